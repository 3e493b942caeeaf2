// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/Omac.h"

#include "platform/gost/SecureWipe.h"

#include <algorithm>

namespace korvelin::gost {

namespace {

// The block shifted left by one bit, as one big-endian number, reduced by the polynomial of the
// block size (R ends in 0x87 for 128 bits, 0x1B for 64).
template <typename Block> Block doubled(const Block& block)
{
    Block result;
    const bool carry = (block[0] & 0x80) != 0;
    for (std::size_t i = 0; i + 1 < block.size(); ++i)
        result[i] = static_cast<std::uint8_t>((block[i] << 1) | (block[i + 1] >> 7));
    result.back() = static_cast<std::uint8_t>(block.back() << 1);
    if (carry)
        result.back() ^= block.size() == 16 ? 0x87 : 0x1b;
    return result;
}

} // namespace

template <typename Cipher>
Omac<Cipher>::Omac(const Key& key, const typename Cipher::Kernels& kernels)
    : cipher_(key, kernels)
{
}

template <typename Cipher> Omac<Cipher>::~Omac()
{
    secureWipe(state_.data(), state_.size());
    secureWipe(pending_.data(), pending_.size());
}

template <typename Cipher> void Omac<Cipher>::update(std::span<const std::uint8_t> data)
{
    constexpr std::size_t n = Cipher::blockSize;
    std::size_t offset = 0;
    while (offset < data.size()) {
        if (pendingSize_ == n) {
            cipher_.chainBlocks(state_.data(), pending_.data(), 1);
            pendingSize_ = 0;
            // The blocks before the last are chained straight from the data.
            const std::size_t blocks = (data.size() - offset - 1) / n;
            cipher_.chainBlocks(state_.data(), data.data() + offset, blocks);
            offset += blocks * n;
        }
        const std::size_t count = std::min(n - pendingSize_, data.size() - offset);
        std::copy_n(data.data() + offset, count, pending_.begin() + pendingSize_);
        pendingSize_ += count;
        offset += count;
    }
}

template <typename Cipher> typename Cipher::Block Omac<Cipher>::final()
{
    constexpr std::size_t n = Cipher::blockSize;
    typename Cipher::Block r {};
    cipher_.encryptBlock(r.data(), r.data());
    typename Cipher::Block subkey = doubled(r);
    if (pendingSize_ < n) {
        subkey = doubled(subkey);
        pending_[pendingSize_] = 0x80;
        std::fill(pending_.begin() + pendingSize_ + 1, pending_.end(), 0);
    }
    for (std::size_t i = 0; i < n; ++i)
        state_[i] ^= pending_[i] ^ subkey[i];
    cipher_.encryptBlock(state_.data(), state_.data());
    secureWipe(r.data(), r.size());
    secureWipe(subkey.data(), subkey.size());
    return state_;
}

template class Omac<Kuznyechik>;
template class Omac<Magma>;

} // namespace korvelin::gost
