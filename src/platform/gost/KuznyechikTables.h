// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What Kuznyechik's kernels share of the cipher's definition: π and the linear layer L.

#include <array>
#include <cstdint>

namespace korvelin::gost::kuznyechik {

// π, the substitution of bytes.
extern const std::uint8_t pi[256];

// L of the block with 1 at byte `position` (in memory order) and 0 elsewhere: L is linear over
// GF(2^8), so L(x) is the sum of x[position] times these columns.
std::array<std::uint8_t, 16> linearColumn(int position);

} // namespace korvelin::gost::kuznyechik
