// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A fixed-size byte buffer whose bytes start unset: its memory is touched only where data is put, so
// a buffer sized for large messages costs a small one nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace korvelin::platform {

class ScratchBuffer {
public:
    explicit ScratchBuffer(std::size_t size)
        : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size)
    {
    }

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::uint8_t operator[](std::size_t index) const { return bytes_[index]; }
    std::span<std::uint8_t> span() { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_;
};

}  // namespace korvelin::platform
