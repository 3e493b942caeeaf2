// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The encoding of a signed message around a content that is not there yet, made by OpenSSL's CMS
// code with the signer's key: the streaming writer fills in the content and the signature.

#include "platform/cms/DerSplice.h"

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace korvelin::platform::cms {

// The DER of a signed message around a content of `contentLength` bytes (one signer, no attributes,
// the given certificates), with the signature over `signedContent`: the streaming writer signs over
// nothing and replaces the signature, the last element, with its own. Sets the last error when it fails.
std::optional<der::Splice> signedDataTemplate(X509* signerCertificate, EVP_PKEY* signerKey, const EVP_MD* digest,
                                              std::span<X509* const> messageCertificates, std::size_t contentLength,
                                              std::span<const std::uint8_t> signedContent = {});

}  // namespace korvelin::platform::cms
