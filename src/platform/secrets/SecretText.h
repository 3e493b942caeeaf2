// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A password or other secret text, held as secret bytes with a terminating zero: moved, never
// copied, wiped from memory when it goes.

#include "platform/secrets/SecretBytes.h"

#include <string_view>

namespace korvelin::platform {

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text);

    // The text, followed by a zero byte.
    const char* data() const { return text_.empty() ? "" : reinterpret_cast<const char*>(text_.data()); }
    std::size_t size() const { return text_.empty() ? 0 : text_.size() - 1; }

private:
    // The text and its terminating zero; empty for an empty text. Never on the stack, as a short
    // string would be.
    SecretBytes text_;
};

}  // namespace korvelin::platform
