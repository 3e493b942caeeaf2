// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A password or other secret: moved, never copied, kept on locked pages and wiped from memory when
// it goes.

#include "platform/system/LockedPages.h"

#include <string_view>
#include <vector>

namespace korvelin::platform {

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text);
    ~SecretText();
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    // The text, followed by a zero byte.
    const char* data() const { return text_.empty() ? "" : text_.data(); }
    std::size_t size() const { return text_.empty() ? 0 : text_.size() - 1; }

private:
    void wipe() noexcept;

    // The text and its terminating zero; empty for an empty text. Never on the stack, as a short
    // string would be.
    std::vector<char, LockedAllocator<char>> text_;
};

}  // namespace korvelin::platform
