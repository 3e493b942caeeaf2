// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A certificate that a user names by its file (PEM or DER, one certificate), read to find its
// equal in the stores.

#include "platform/certificates/CertificateContext.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace korvelin::platform {

enum class CertificateFileStatus {
    read,
    unreadable,           // no small regular file that could be read (`problem` says why)
    notACertificate,      // neither a PEM certificate nor a DER one
    severalCertificates,  // a PEM file with more than one certificate: which one is meant is unclear
};

struct CertificateFile {
    CertificateFileStatus status = CertificateFileStatus::unreadable;
    std::string problem;
    std::unique_ptr<CertificateContext> certificate;  // when read; it belongs to no store
};

CertificateFile readCertificateFile(const std::filesystem::path& file);

// A certificate in DER that takes all of `der`, belonging to no store; nothing when it is none.
std::unique_ptr<CertificateContext> decodeCertificate(std::span<const std::uint8_t> der);

}  // namespace korvelin::platform
