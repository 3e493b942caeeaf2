// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/secrets/SecretText.h"

#include <openssl/crypto.h>

namespace korvelin::platform {

SecretText::SecretText(std::string_view text)
{
    if (text.empty())
        return;
    // Sized once, so that no reallocation leaves a copy behind.
    text_.reserve(text.size() + 1);
    text_.assign(text.begin(), text.end());
    text_.push_back('\0');
}

SecretText::~SecretText()
{
    wipe();
}

SecretText::SecretText(SecretText&& other) noexcept
{
    text_.swap(other.text_);
}

SecretText& SecretText::operator=(SecretText&& other) noexcept
{
    if (this != &other) {
        wipe();
        text_.clear();
        text_.swap(other.text_);
    }
    return *this;
}

void SecretText::wipe() noexcept
{
    if (!text_.empty())
        OPENSSL_cleanse(text_.data(), text_.size());
}

}  // namespace korvelin::platform
