// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// GOST R 34.11-2012's two counters beside the hash: N, the bits hashed, and Σ, the sum of the
// blocks, each modulo 2^512 in little-endian 64-bit words.

#include "platform/gost/Streebog.h"

#include <cstdint>

namespace korvelin::gost::streebog {

// a += b modulo 2^512.
[[gnu::always_inline]] inline void add512(std::uint64_t (&a)[8], const std::uint64_t (&b)[8])
{
    std::uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t partial = a[i] + carry;
        const std::uint64_t total = partial + b[i];
        carry = static_cast<std::uint64_t>(partial < carry) + static_cast<std::uint64_t>(total < partial);
        a[i] = total;
    }
}

// N += 512 and Σ += `block`: the counters after a whole block.
[[gnu::always_inline]] inline void countBlock(StreebogState& state, const std::uint64_t (&block)[8])
{
    std::uint64_t carry = 512;
    for (int i = 0; i < 8 && carry != 0; ++i) {
        state.length[i] += carry;
        carry = static_cast<std::uint64_t>(state.length[i] < carry);
    }
    add512(state.sum, block);
}

}  // namespace korvelin::gost::streebog
