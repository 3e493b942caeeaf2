// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/Streebog.h"

#include "platform/gost/SecureWipe.h"
#include "platform/gost/StreebogCounters.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace korvelin::gost {

static_assert(std::endian::native == std::endian::little, "the kernels read blocks as little-endian words");

Streebog::Streebog(StreebogSize size, const StreebogKernel& kernel)
    : kernel_(&kernel)
    , size_(size)
{
    // The 256-bit hash starts from bytes 0x01, the 512-bit one from zeros.
    if (size == StreebogSize::bits256)
        std::memset(state_.hash, 0x01, sizeof state_.hash);
}

Streebog::~Streebog()
{
    secureWipe(&state_, sizeof state_);
    secureWipe(pending_, sizeof pending_);
}

void Streebog::update(std::span<const std::uint8_t> data)
{
    if (data.empty())
        return; // an empty span may have no address at all
    const std::uint8_t* from = data.data();
    std::size_t left = data.size();
    if (pendingSize_ > 0) {
        const std::size_t taken = std::min(left, blockSize - pendingSize_);
        std::memcpy(pending_ + pendingSize_, from, taken);
        pendingSize_ += taken;
        from += taken;
        left -= taken;
        if (pendingSize_ < blockSize)
            return;
        kernel_->compressBlocks(state_, pending_, 1);
        pendingSize_ = 0;
    }
    if (left >= blockSize) {
        kernel_->compressBlocks(state_, from, left / blockSize);
        from += left - left % blockSize;
        left %= blockSize;
    }
    if (left > 0)
        std::memcpy(pending_, from, left);
    pendingSize_ = left;
}

void Streebog::final(std::span<std::uint8_t> digest)
{
    if (digest.size() != digestSize())
        throw std::invalid_argument("Streebog: the digest buffer is not of the digest's size");
    // The rest of the message, padded with one bit and zeros, even when nothing is left.
    std::uint64_t last[8] = {};
    std::memcpy(last, pending_, pendingSize_);
    reinterpret_cast<std::uint8_t*>(last)[pendingSize_] = 0x01;
    kernel_->compress(state_.hash, state_.length, last);
    const std::uint64_t lastBits[8] = { 8 * pendingSize_ };
    streebog::add512(state_.length, lastBits);
    streebog::add512(state_.sum, last);

    constexpr std::uint64_t zero[8] = {};
    kernel_->compress(state_.hash, zero, state_.length);
    kernel_->compress(state_.hash, zero, state_.sum);
    // The 256-bit digest is the upper half of the hash.
    std::memcpy(
        digest.data(), reinterpret_cast<const std::uint8_t*>(state_.hash) + (blockSize - digest.size()), digest.size());
    secureWipe(last, sizeof last);
    pendingSize_ = 0;
}

} // namespace korvelin::gost
