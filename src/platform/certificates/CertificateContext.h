// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One certificate handed out by a store, with the fields the program reads and where it lives.

#include "platform/certificates/IntegerBlob.h"
#include "platform/certificates/SystemTime.h"
#include "platform/openssl/OpenSslPointers.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::platform {

inline constexpr std::uint32_t x509AsnEncoding = 1;         // X509_ASN_ENCODING
inline constexpr std::uint32_t pkcs7AsnEncoding = 0x10000;  // PKCS_7_ASN_ENCODING
inline constexpr std::uint32_t messageEncoding = x509AsnEncoding | pkcs7AsnEncoding;

// A certificate as a store keeps it: the parsed certificate and the file it was read from.
struct StoredCertificate {
    X509Ptr certificate;
    std::filesystem::path file;
    bool deleted = false;  // removed from its store while the store was open
};

class CertificateContext {
public:
    // `position` is the certificate's place in the enumeration of the store that handed it out.
    CertificateContext(std::shared_ptr<StoredCertificate> stored, std::size_t position);
    ~CertificateContext();
    CertificateContext(const CertificateContext&) = delete;
    CertificateContext& operator=(const CertificateContext&) = delete;

    // Another context for the same certificate at the same place.
    std::unique_ptr<CertificateContext> duplicate() const;

    std::uint32_t encodingType() const { return x509AsnEncoding; }
    X509* x509() const { return stored_->certificate.get(); }
    std::vector<std::uint8_t> encoded() const;

    const std::filesystem::path& file() const { return stored_->file; }
    // Where the certificate's private key lies, when its owner has one: beside it, ending in ".key".
    std::filesystem::path keyFile() const;
    std::size_t position() const { return position_; }
    // The store enumerates it no more.
    void markDeleted() { stored_->deleted = true; }

    IntegerBlob serialNumber() const;
    // Nothing when the time cannot be read or lies outside what the calendar conversion takes.
    std::optional<SystemTime> notBefore() const;
    std::optional<SystemTime> notAfter() const;
    // The dotted object identifier of the signature algorithm.
    std::optional<std::string> signatureAlgorithm() const;

    // Contexts alive now, over the whole process.
    static std::size_t live() noexcept;

private:
    std::shared_ptr<StoredCertificate> stored_;
    std::size_t position_;
};

// An ASN.1 time as calendar fields; nothing when it cannot be read or lies outside 1601 to 30827.
std::optional<SystemTime> systemTimeOf(const ASN1_TIME* time);

// The certificate's serial number as a blob.
IntegerBlob serialNumberOf(const X509* certificate);

}  // namespace korvelin::platform
