// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Bytes of a key, a password or plaintext key material: moved, never copied, kept on locked pages
// that are wiped when they are given back.

#include "platform/system/LockedPages.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvelin::platform {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t> bytes);
    // Takes the bytes over: they move to locked pages and the buffer they came in is wiped.
    explicit SecretBytes(std::vector<std::uint8_t>&& bytes);
    SecretBytes(SecretBytes&& other) noexcept = default;
    SecretBytes& operator=(SecretBytes&& other) noexcept = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() = default;

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    // Holds `size` bytes, the new ones zero, to be filled through `writable`.
    void resize(std::size_t size);
    std::span<std::uint8_t> writable() { return bytes_; }
    // Wipes what it held and holds a copy of `bytes`.
    void assign(std::span<const std::uint8_t> bytes);
    // Wipes what it held and holds nothing.
    void clear() noexcept;

private:
    // Pages go back wiped (LockedAllocator), so a move, a reallocation or the destructor leaves
    // nothing behind.
    std::vector<std::uint8_t, LockedAllocator<std::uint8_t>> bytes_;
};

}  // namespace korvelin::platform
