// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/secrets/SecretText.h"

#include <algorithm>

namespace korvelin::platform {

SecretText::SecretText(std::string_view text)
{
    if (text.empty())
        return;
    // Sized once, so that no reallocation is needed.
    text_.resize(text.size() + 1);
    const std::span<std::uint8_t> place = text_.writable();
    std::copy(text.begin(), text.end(), place.begin());
}

}  // namespace korvelin::platform
