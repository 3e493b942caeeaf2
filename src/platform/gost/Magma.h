// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// GOST R 34.12-2015 Magma, the 64-bit block cipher: GOST 28147-89's rounds with the substitution of
// parameter set TC26 Z, on keys and blocks in the byte order the standard prints them (the order
// the GOST engine takes them in).

#include "platform/gost/Gost28147.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvelin::gost {

class Magma {
public:
    static constexpr std::size_t blockSize = 8;
    using Block = std::array<std::uint8_t, blockSize>;

    explicit Magma(const Key& key);
    ~Magma();
    Magma(const Magma&) = default;
    Magma& operator=(const Magma&) = default;

    // One block each; `in` and `out` may be the same memory.
    void encryptBlock(const std::uint8_t* in, std::uint8_t* out) const;
    void decryptBlock(const std::uint8_t* in, std::uint8_t* out) const;
    // `blocks` independent blocks (as counter mode makes them), several at a time so that their
    // lookups overlap; `in` and `out` may be the same memory.
    void encryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const;

private:
    std::uint32_t key_[8];
    const std::uint32_t (*tables_)[256];
};

} // namespace korvelin::gost
