// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// GOST R 34.12-2015 Kuznyechik, the 128-bit block cipher. Keys and blocks are byte strings in the
// order the standard prints them, the order the GOST engine takes them in.

#include "platform/gost/Gost28147.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvelin::gost {

class Kuznyechik {
public:
    static constexpr std::size_t blockSize = 16;
    using Block = std::array<std::uint8_t, blockSize>;

    explicit Kuznyechik(const Key& key);
    ~Kuznyechik();
    Kuznyechik(const Kuznyechik&) = default;
    Kuznyechik& operator=(const Kuznyechik&) = default;

    // One block each; `in` and `out` may be the same memory.
    void encryptBlock(const std::uint8_t* in, std::uint8_t* out) const;
    void decryptBlock(const std::uint8_t* in, std::uint8_t* out) const;
    // `blocks` independent blocks (as counter mode makes them), several at a time so that their
    // lookups overlap; `in` and `out` may be the same memory.
    void encryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const;

private:
    using Vector = std::uint64_t __attribute__((vector_size(16)));
    template <std::size_t lanes> void encryptLanes(const std::uint8_t* in, std::uint8_t* out) const;

    // Each key as two 64-bit words of its bytes as they lie in memory.
    std::uint64_t roundKeys_[10][2];
    // The first round key and L⁻¹ of the others, for decryption by the tables of L⁻¹∘S⁻¹.
    std::uint64_t inverseRoundKeys_[10][2];
};

} // namespace korvelin::gost
