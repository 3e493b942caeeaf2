// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// GOST 28147-89: the parameter sets a message can name, and CFB encryption and decryption with the
// CryptoPro key meshing (RFC 4357), as the GOST engine does them for CMS content.

#include "platform/gost/BlockKernels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvelin::gost {

using Key = std::array<std::uint8_t, 32>;
using Iv = std::array<std::uint8_t, 8>;

// One parameter set: its object identifier, its eight substitution boxes and whether CFB meshes
// the key every 1024 bytes.
struct CipherParameters {
    std::string_view oid;
    SubstitutionBoxes sboxes;
    bool keyMeshing = true;
};

// The set a message names by `dottedOid`; null when it is none we know.
const CipherParameters* cipherParametersByOid(std::string_view dottedOid);

// CryptoPro A (1.2.643.2.2.31.1). The GOST engine (3.0) itself takes TC26 Z (1.2.643.7.1.2.5.1.1) when
// a cipher context is given no set.
const CipherParameters& cryptoProA();

namespace detail {

// What CFB keeps between pieces, for either direction.
struct CfbState {
    // Each direction gives the kernel it uses.
    CfbState(const CipherParameters& parameters, const Key& key, const Iv& iv, const BlockKernel* blocks,
        const CfbEncryptionKernel* cfbEncryption);
    ~CfbState();
    CfbState(const CfbState&) = delete;
    CfbState& operator=(const CfbState&) = delete;

    // Replaces the key by the decryption of the meshing constant and encrypts the feedback block
    // with the new key, when the parameter set meshes and 1024 bytes were made under the old key.
    void meshIfDue();
    // Makes the keystream block for `feedback`; its bytes are then used from the first.
    void nextKeystream();

    KeySchedule schedule;
    const BlockKernel* blocks;
    const CfbEncryptionKernel* cfbEncryption;
    bool keyMeshing;
    // The block the next keystream block encrypts: the IV, then the last ciphertext block. While
    // a block is partly done, its first `used` bytes already hold that block's ciphertext.
    std::uint8_t feedback[8];
    std::uint8_t keystream[8];
    // Bytes of `keystream` consumed; 8 when the next byte needs a new keystream block.
    std::size_t used = 8;
    // Keystream blocks made under the current key, 0 to 128.
    std::size_t blocksUnderKey = 0;
};

} // namespace detail

// CFB-64 encryption of a stream given in pieces of any length. `out` has the size of `in`; the two
// may be the same memory.
class CfbEncryptor {
public:
    CfbEncryptor(const CipherParameters& parameters, const Key& key, const Iv& iv,
        const CfbEncryptionKernel& kernel = chosenCfbEncryptionKernel());
    ~CfbEncryptor();
    CfbEncryptor(const CfbEncryptor&) = delete;
    CfbEncryptor& operator=(const CfbEncryptor&) = delete;

    void encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

private:
    detail::CfbState state_;
};

// CFB-64 decryption of a stream given in pieces of any length; blocks of one meshing segment are
// decrypted side by side.
class CfbDecryptor {
public:
    CfbDecryptor(const CipherParameters& parameters, const Key& key, const Iv& iv,
        const BlockKernel& kernel = chosenBlockKernel());
    ~CfbDecryptor();
    CfbDecryptor(const CfbDecryptor&) = delete;
    CfbDecryptor& operator=(const CfbDecryptor&) = delete;

    void decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

private:
    detail::CfbState state_;
};

} // namespace korvelin::gost
