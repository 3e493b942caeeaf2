// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How a signer of a signed message names its certificate, read from the message OpenSSL parsed.

#include <openssl/cms.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvelin::platform::cms {

// The issuer name (DER) and serial number (two's complement, most significant byte first) of a
// signer, both empty for a signer named by its key identifier; or that subject key identifier,
// empty for a signer named by issuer and serial number.
struct SignerIdentifier {
    std::vector<std::uint8_t> issuer;
    std::vector<std::uint8_t> serial;
    std::vector<std::uint8_t> keyId;
};

// The signer at `index` of a signed message; null, with the last error set, when the message is not
// a signed one or has no such signer.
CMS_SignerInfo* signerInfoAt(CMS_ContentInfo* message, std::uint32_t index);

// How a signer or a recipient entry names a certificate: by issuer and serial number when both are
// given, else by subject key identifier.
SignerIdentifier identifierOf(const X509_NAME* issuer, const ASN1_INTEGER* serial, const ASN1_OCTET_STRING* keyId);

// The identifier of the signer at `index` of a signed message; sets the last error when the message
// is not a signed one or has no such signer.
std::optional<SignerIdentifier> signerIdentifier(CMS_ContentInfo* message, std::uint32_t index);

}  // namespace korvelin::platform::cms
