// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Integers as the crypto service holds them: bytes of a two's-complement number, least significant first.

#include <cstdint>
#include <vector>

namespace korvelin::platform {

using IntegerBlob = std::vector<std::uint8_t>;

// True when both blobs hold the same signed integer: leading zero bytes of a positive number and
// leading 0xFF bytes of a negative one do not count. An empty blob is zero.
bool compareIntegerBlobs(const IntegerBlob& first, const IntegerBlob& second);

}  // namespace korvelin::platform
