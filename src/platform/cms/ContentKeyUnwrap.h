// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The content-encryption key of an enveloped message, unwrapped with the recipient's private key:
// from a key transport entry, or from a key agreement entry with the originator's public key. The
// engine computes every shared key and unwraps every key it knows how to; the GOST 28147-89 key
// wrap without diversification, which it does not offer, is undone by our own cipher.

#include "platform/secrets/SecretBytes.h"
#include "platform/system/SystemError.h"

#include <openssl/types.h>
#include <openssl/x509.h>

#include <cstdint>
#include <span>
#include <vector>

namespace korvelin::platform::cms {

// What a key agreement entry holds for one of its recipients.
struct AgreedKey {
    std::vector<std::uint8_t> originatorKey;           // the originator's SubjectPublicKeyInfo
    std::vector<std::uint8_t> ukm;                     // empty when the entry has none
    std::vector<std::uint8_t> keyEncryptionAlgorithm;  // the whole AlgorithmIdentifier
    std::vector<std::uint8_t> encryptedKey;            // the content of the recipient's OCTET STRING
};

// Each gives error::success with the key, or the reason it cannot be had: error::badData for a
// wrapped key that does not unwrap (its MAC does not match: damaged, or made for another key
// pair) or an entry whose values do not fit, error::unknownAlgorithm for a key wrap we do not know.
ErrorCode unwrapTransportedKey(EVP_PKEY* privateKey, const X509_ALGOR* keyEncryption,
                               std::span<const std::uint8_t> encryptedKey, SecretBytes& key);
ErrorCode unwrapAgreedKey(EVP_PKEY* privateKey, const AgreedKey& agreed, SecretBytes& key);

}  // namespace korvelin::platform::cms
