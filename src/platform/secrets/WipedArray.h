// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Key bytes of a fixed size where they are declared (a key derived from a password, say), wiped
// when they go.

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvelin::platform {

template <std::size_t size>
struct WipedArray {
    std::array<std::uint8_t, size> bytes{};
    WipedArray() = default;
    WipedArray(const WipedArray&) = delete;
    WipedArray& operator=(const WipedArray&) = delete;
    ~WipedArray() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace korvelin::platform
