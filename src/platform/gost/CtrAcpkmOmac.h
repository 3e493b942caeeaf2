// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// CTR-ACPKM-OMAC as RFC 9337 uses it for password-protected content: the data followed by its OMAC
// under the MAC key, the two encrypted together in CTR-ACPKM under the encryption key; and what CMS
// and PBES2 content share of it (R 1323565.1.025-2019): the seed of the two keys, how they are
// derived, and the sections the key changes at.

#include "platform/gost/CtrAcpkm.h"
#include "platform/gost/Omac.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvelin::gost {

// The two keys, wiped when they go.
struct CtrAcpkmOmacKeys {
    Key encryption {};
    Key mac {};
    CtrAcpkmOmacKeys() = default;
    CtrAcpkmOmacKeys(const CtrAcpkmOmacKeys&) = delete;
    CtrAcpkmOmacKeys& operator=(const CtrAcpkmOmacKeys&) = delete;
    ~CtrAcpkmOmacKeys();
};

// The UKM of the content cipher's parameters is the IV followed by the seed of the two keys.
inline constexpr std::size_t kdfSeedSize = 8;

// The sections the content's key changes at: 256 KiB for Kuznyechik, 8 KiB for Magma.
template <typename Cipher> constexpr std::size_t contentSectionSize = 0;
template <> inline constexpr std::size_t contentSectionSize<Kuznyechik> = 256 * 1024;
template <> inline constexpr std::size_t contentSectionSize<Magma> = 8 * 1024;

// KDF_TREE_GOSTR3411_2012_256 (R 50.1.113-2016) of `key` with the label "kdf tree" and `seed`: the
// encryption key, then the MAC key. `key` may be one of `keys`.
void deriveCtrAcpkmOmacKeys(const Key& key, std::span<const std::uint8_t, kdfSeedSize> seed, CtrAcpkmOmacKeys& keys);

// The ciphertext, a block longer than `plain`.
template <typename Cipher>
std::vector<std::uint8_t> encryptCtrAcpkmOmac(const CtrAcpkmOmacKeys& keys,
    std::span<const std::uint8_t, CtrAcpkm<Cipher>::ivSize> iv, std::size_t sectionSize,
    std::span<const std::uint8_t> plain);

// Decrypts `ciphertext` into `plain`, which is a block shorter; false, with `plain` wiped, when the
// ciphertext is shorter than a block or its OMAC does not match (a wrong key or damaged data).
template <typename Cipher>
bool decryptCtrAcpkmOmac(const CtrAcpkmOmacKeys& keys, std::span<const std::uint8_t, CtrAcpkm<Cipher>::ivSize> iv,
    std::size_t sectionSize, std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> plain);

} // namespace korvelin::gost
