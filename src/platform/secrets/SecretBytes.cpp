// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/secrets/SecretBytes.h"

#include <openssl/crypto.h>

namespace korvelin::platform {

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

SecretBytes::SecretBytes(std::vector<std::uint8_t>&& bytes) : bytes_(bytes.begin(), bytes.end())
{
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

SecretBytes::~SecretBytes()
{
    wipe();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
{
    bytes_.swap(other.bytes_);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        wipe();
        bytes_.clear();
        bytes_.swap(other.bytes_);
    }
    return *this;
}

void SecretBytes::wipe() noexcept
{
    if (!bytes_.empty())
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

}  // namespace korvelin::platform
