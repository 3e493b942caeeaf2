// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The key transport structures that the GOST engine unwraps, checked field by field against what
// their algorithms define and encoded anew before the engine sees them: the engine takes the sizes
// of what it parses on trust (a UKM, a wrapped key or a MAC of another size aborts the process, an
// exported key one byte too long overruns its buffer), so what it gets must already fit.

#include "platform/openssl/OpenSslPointers.h"

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvelin::platform::cms {

// The UKM sizes the key wraps define: 8 bytes for GOST 28147-89 (RFC 4357), 32 for KExp15.
inline constexpr std::size_t gost28147UkmSize = 8;
inline constexpr std::size_t kexp15UkmSize = 32;

// Whether the engine unwraps for `key`: a GOST R 34.10-2001 or 2012 key.
bool isGostKey(const EVP_PKEY* key);

// The public key of a SubjectPublicKeyInfo when it is a valid point of the algorithm and curve of
// `ownKey`, a GOST key, encoded as an OCTET STRING of that curve's size; nothing otherwise.
EvpPkeyPtr peerKeyFor(std::span<const std::uint8_t> publicKeyInfo, EVP_PKEY* ownKey);

// GostR3410-KeyTransport { Gost28147-89-EncryptedKey { encryptedKey (32 bytes), macKey (4 bytes) },
// [0] { encryptionParamSet (a GOST 28147-89 parameter set), [0] ephemeralPublicKey, ukm (8 bytes) } }
// (RFC 4490), with nothing after it: the DER to give the engine, or nothing when a field does not fit.
std::optional<std::vector<std::uint8_t>> checkedGostKeyTransport(std::span<const std::uint8_t> transport,
                                                                 EVP_PKEY* recipientKey);

// PSKeyTransport { psexp (32 bytes and the MAC of `exportCipher`: 8 for Magma, 16 for
// Kuznyechik), ephemeralPublicKey, ukm (32 bytes) } for KExp15 (R 1323565.1.025), likewise.
std::optional<std::vector<std::uint8_t>> checkedPsKeyTransport(std::span<const std::uint8_t> transport,
                                                               int exportCipher, EVP_PKEY* recipientKey);

}  // namespace korvelin::platform::cms
