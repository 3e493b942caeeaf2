// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/CtrAcpkm.h"

#include "platform/gost/SecureWipe.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace korvelin::gost {

template <typename Cipher> Key acpkmNextKey(const Cipher& cipher)
{
    Key constant;
    for (std::size_t i = 0; i < constant.size(); ++i)
        constant[i] = static_cast<std::uint8_t>(0x80 + i);
    Key next;
    for (std::size_t offset = 0; offset < next.size(); offset += Cipher::blockSize)
        cipher.encryptBlock(constant.data() + offset, next.data() + offset);
    return next;
}

template <typename Cipher>
CtrAcpkm<Cipher>::CtrAcpkm(const Key& key, std::span<const std::uint8_t, ivSize> iv, std::size_t sectionSize,
    const typename Cipher::Kernels& kernels)
    : cipher_(key, kernels)
    , kernels_(kernels)
    , sectionSize_(sectionSize)
{
    if (sectionSize % Cipher::blockSize != 0)
        throw std::invalid_argument("CTR-ACPKM: the section is not a whole number of blocks");
    std::copy(iv.begin(), iv.end(), counter_.begin());
}

template <typename Cipher> CtrAcpkm<Cipher>::~CtrAcpkm()
{
    secureWipe(keystream_.data(), keystream_.size());
    secureWipe(batch_.data(), batch_.size());
}

template <typename Cipher> void CtrAcpkm<Cipher>::nextSectionIfDue()
{
    if (sectionSize_ != 0 && madeUnderKey_ == sectionSize_) {
        Key next = acpkmNextKey(cipher_);
        cipher_ = Cipher(next, kernels_);
        secureWipe(next.data(), next.size());
        madeUnderKey_ = 0;
    }
}

template <typename Cipher> void CtrAcpkm<Cipher>::advanceCounter()
{
    // The counter is one big-endian number of the whole block.
    for (std::size_t i = counter_.size(); i-- > 0;) {
        if (++counter_[i] != 0)
            break;
    }
}

template <typename Cipher> void CtrAcpkm<Cipher>::nextKeystream()
{
    nextSectionIfDue();
    cipher_.encryptBlock(counter_.data(), keystream_.data());
    madeUnderKey_ += Cipher::blockSize;
    used_ = 0;
    advanceCounter();
}

template <typename Cipher>
std::size_t CtrAcpkm<Cipher>::applyWholeBlocks(const std::uint8_t* from, std::uint8_t* to, std::size_t blocks)
{
    constexpr std::size_t n = Cipher::blockSize;
    nextSectionIfDue();
    if (sectionSize_ != 0)
        blocks = std::min(blocks, (sectionSize_ - madeUnderKey_) / n);
    blocks = std::min(blocks, batchBlocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        std::copy(counter_.begin(), counter_.end(), batch_.begin() + static_cast<std::ptrdiff_t>(b * n));
        advanceCounter();
    }
    cipher_.encryptBlocks(batch_.data(), batch_.data(), blocks);
    madeUnderKey_ += blocks * n;
    for (std::size_t i = 0; i < blocks * n; i += 8) {
        std::uint64_t data;
        std::uint64_t key;
        std::memcpy(&data, from + i, 8);
        std::memcpy(&key, batch_.data() + i, 8);
        data ^= key;
        std::memcpy(to + i, &data, 8);
    }
    return blocks * n;
}

template <typename Cipher> void CtrAcpkm<Cipher>::apply(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    const std::uint8_t* from = in.data();
    std::uint8_t* to = out.data();
    std::size_t left = std::min(in.size(), out.size());
    while (left > 0) {
        if (used_ == Cipher::blockSize && left >= Cipher::blockSize) {
            // Whole blocks at a stretch: their counters are encrypted together.
            const std::size_t count = applyWholeBlocks(from, to, left / Cipher::blockSize);
            from += count;
            to += count;
            left -= count;
            continue;
        }
        if (used_ == Cipher::blockSize)
            nextKeystream();
        const std::size_t count = std::min(left, Cipher::blockSize - used_);
        for (std::size_t i = 0; i < count; ++i)
            to[i] = static_cast<std::uint8_t>(from[i] ^ keystream_[used_ + i]);
        used_ += count;
        from += count;
        to += count;
        left -= count;
    }
}

template Key acpkmNextKey<Kuznyechik>(const Kuznyechik&);
template Key acpkmNextKey<Magma>(const Magma&);
template class CtrAcpkm<Kuznyechik>;
template class CtrAcpkm<Magma>;

} // namespace korvelin::gost
