// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/secrets/SecretBytes.h"

#include <openssl/crypto.h>

namespace korvelin::platform {

// Copies secrets into locked storage and wipes what is dropped, because a vector's clear or shrink
// leaves the old bytes in its buffer.
SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

SecretBytes::SecretBytes(std::vector<std::uint8_t>&& bytes) : bytes_(bytes.begin(), bytes.end())
{
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void SecretBytes::resize(std::size_t size)
{
    // Shrinking from 32 to 16 wipes bytes 16 to 31 while they are still elements.
    if (size < bytes_.size())
        OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
}

void SecretBytes::assign(std::span<const std::uint8_t> bytes)
{
    // `bytes` must not view this object's own storage, which is wiped before the copy.
    clear();
    bytes_.assign(bytes.begin(), bytes.end());
}

void SecretBytes::clear() noexcept
{
    if (!bytes_.empty())
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
}

}  // namespace korvelin::platform
