// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// HMAC (RFC 2104) on GOST R 34.11-2012, HMAC_GOSTR3411_2012_256 and _512 with their 64-byte block,
// and PBKDF2 (RFC 8018) on it, as the key containers protected by a password use them.

#include "platform/gost/Streebog.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvelin::gost {

class StreebogHmac {
public:
    StreebogHmac(
        StreebogSize size, std::span<const std::uint8_t> key, const StreebogKernel& kernel = activeStreebogKernel());
    StreebogHmac(const StreebogHmac&) = delete;
    StreebogHmac& operator=(const StreebogHmac&) = delete;

    std::size_t macSize() const { return inner_.digestSize(); }

    void update(std::span<const std::uint8_t> data);
    // Writes the MAC, macSize() bytes, into `mac`, and starts over for another message under the
    // same key.
    void final(std::span<std::uint8_t> mac);

private:
    // The hashes with the padded key already in, from which every message starts; all of them wipe
    // themselves when they go.
    Streebog keyedInner_;
    Streebog keyedOuter_;
    Streebog inner_;
};

// PBKDF2 with HMAC on Streebog of `size` as the PRF: fills `derived` from `password`, `salt` and
// `iterations` (at least one).
void streebogPbkdf2(StreebogSize size, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
    std::uint32_t iterations, std::span<std::uint8_t> derived, const StreebogKernel& kernel = activeStreebogKernel());

// KDF_TREE_GOSTR3411_2012_256 of R 50.1.113-2016 (RFC 7836) with a one-byte counter: `out.size()`
// bytes, a whole number of 32-byte blocks, each HMAC-Streebog-256(key, i || label || 0 || seed || L).
// False when the size does not fit.
bool kdfTreeStreebog256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> label,
    std::span<const std::uint8_t> seed, std::span<std::uint8_t> out);

} // namespace korvelin::gost
