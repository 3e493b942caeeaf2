// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Content under PBES2 with the GOST algorithms (RFC 9337; the key containers of RFC 9548 and
// R 50.1.112-2016) decrypted with a password: PBKDF2 on HMAC-Streebog-512, then Kuznyechik or Magma in
// CTR-ACPKM with or without OMAC, or GOST 28147-89 in CFB. The ciphers and Streebog are our own.

#include "platform/secrets/SecretBytes.h"
#include "platform/system/SystemError.h"

#include <cstdint>
#include <span>

namespace korvelin::platform {

// Whether `algorithmIdentifier` is PBES2 with Kuznyechik or Magma in CTR-ACPKM (with or without
// OMAC), which the engine cannot decrypt under PBES2.
bool isCtrAcpkmPbes2(std::span<const std::uint8_t> algorithmIdentifier);

// Whether `algorithmIdentifier` is PBES2 with GOST 28147-89, which OpenSSL may decrypt too.
bool isGost28147Pbes2(std::span<const std::uint8_t> algorithmIdentifier);

// Decrypts `ciphertext` under `algorithmIdentifier`, the DER of the whole AlgorithmIdentifier
// (id-PBES2 and its parameters), with `password` as the bytes PBKDF2 takes (UTF-8 for RFC 9548).
// Gives error::success with the plaintext, or:
//   error::wrongPassword  the scheme carries an OMAC and it does not match: a wrong password or
//                         damaged content (without an OMAC a wrong password gives other bytes, which
//                         the caller finds do not parse);
//   error::unknownAlgorithm  another scheme, key derivation, PRF or cipher;
//   error::badData        parameters that do not fit (among them a key derivation that alone asks
//                         for more than passwordWorkBudget), or a ciphertext shorter than its OMAC.
// `plaintext` is empty unless it succeeds.
ErrorCode decryptGostPbes2(std::span<const std::uint8_t> algorithmIdentifier, std::span<const std::uint8_t> password,
                           std::span<const std::uint8_t> ciphertext, SecretBytes& plaintext);

}  // namespace korvelin::platform
