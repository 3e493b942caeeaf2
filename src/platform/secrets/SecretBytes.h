// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Bytes of key material: moved, never copied, kept on locked pages and wiped from memory when they go.

#include "platform/system/LockedPages.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace korvelin::platform {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t> bytes);
    // Takes the bytes over: they move to locked pages and the buffer they came in is wiped.
    explicit SecretBytes(std::vector<std::uint8_t>&& bytes);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    void wipe() noexcept;

    std::vector<std::uint8_t, LockedAllocator<std::uint8_t>> bytes_;
};

}  // namespace korvelin::platform
