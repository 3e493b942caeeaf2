// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Writes a signed-and-encrypted message for one or more recipients as its content streams: the DER of the enveloped message
// and of the signed message inside it, with definite lengths from the content's length, our own
// GOST R 34.11-94 and content encryption (GOST 28147-89, or Kuznyechik or Magma CTR-ACPKM-OMAC for
// GOST R 34.10-2012 recipients), and the engine's signature and key transport.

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
    // GOST 28147-89, or Kuznyechik or Magma CTR-ACPKM-OMAC, which need every recipient's key to be
    // GOST R 34.10-2012 (error::badAlgorithm otherwise).
    std::string contentEncryptionAlgorithm;
    std::uint64_t contentLength = 0;
};

// Nothing on failure, with the last error set.
std::unique_ptr<SignAndEncryptStream> openSignAndEncrypt(const SignAndEncryptSetup& setup);

}  // namespace korvelin::platform::cms
