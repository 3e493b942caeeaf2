// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Writes a signed-and-encrypted message for one or more recipients as its content streams: the DER of the enveloped message
// and of the signed message inside it, with definite lengths from the content's length, our own
// GOST R 34.11-94 and GOST 28147-89, and the engine's signature and key transport.

#include "platform/cms/MessageStreams.h"

#include <openssl/types.h>

#include <memory>
#include <span>
#include <string>

namespace korvelin::platform::cms {

struct SignAndEncryptSetup {
    X509* signerCertificate = nullptr;
    EVP_PKEY* signerKey = nullptr;
    std::string digestAlgorithm;
    std::span<X509* const> messageCertificates;
    // One key transport entry each (at least one), in the order DER sorts them.
    std::span<X509* const> recipients;
    ENGINE* provider = nullptr;  // whose cipher names the content encryption's parameters
    std::string contentEncryptionAlgorithm;
    std::uint64_t contentLength = 0;
};

// Nothing on failure, with the last error set.
std::unique_ptr<SignAndEncryptStream> openSignAndEncrypt(const SignAndEncryptSetup& setup);

}  // namespace korvelin::platform::cms
