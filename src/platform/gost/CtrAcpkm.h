// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Counter mode (GOST R 34.13-2015) with the ACPKM change of key every section (R 1323565.1.017-2018),
// over Kuznyechik or Magma, for a stream given in pieces of any length. Encryption and decryption
// are the same operation.

#include "platform/gost/Gost28147.h"
#include "platform/gost/Kuznyechik.h"
#include "platform/gost/Magma.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvelin::gost {

// The key of the next section: the cipher under the current key applied to the bytes 80 81 … 9F.
template <typename Cipher> Key acpkmNextKey(const Cipher& cipher);

template <typename Cipher> class CtrAcpkm {
public:
    // The IV is the first half of the initial counter block; the second half starts at zero.
    static constexpr std::size_t ivSize = Cipher::blockSize / 2;

    // `sectionSize` bytes of keystream are made under each key, a whole number of blocks; 0 keeps
    // the first key (plain CTR). Throws std::invalid_argument for another size.
    CtrAcpkm(const Key& key, std::span<const std::uint8_t, ivSize> iv, std::size_t sectionSize,
        const typename Cipher::Kernels& kernels = Cipher::chosenKernels());
    ~CtrAcpkm();
    CtrAcpkm(const CtrAcpkm&) = delete;
    CtrAcpkm& operator=(const CtrAcpkm&) = delete;

    // `out` has the size of `in`; the two may be the same memory.
    void apply(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

private:
    static constexpr std::size_t batchBlocks = 64;

    void nextSectionIfDue();
    void advanceCounter();
    void nextKeystream();
    // Applies the keystream of at most `blocks` whole blocks from the start of a block, up to the
    // section's end; gives the bytes done.
    std::size_t applyWholeBlocks(const std::uint8_t* from, std::uint8_t* to, std::size_t blocks);

    Cipher cipher_;
    typename Cipher::Kernels kernels_;
    typename Cipher::Block counter_ {};
    typename Cipher::Block keystream_ {};
    std::array<std::uint8_t, batchBlocks * Cipher::blockSize> batch_ {};
    // Bytes of `keystream_` consumed; a whole block when the next byte needs a new one.
    std::size_t used_ = Cipher::blockSize;
    std::size_t sectionSize_;
    std::size_t madeUnderKey_ = 0;
};

extern template Key acpkmNextKey<Kuznyechik>(const Kuznyechik&);
extern template Key acpkmNextKey<Magma>(const Magma&);
extern template class CtrAcpkm<Kuznyechik>;
extern template class CtrAcpkm<Magma>;

} // namespace korvelin::gost
