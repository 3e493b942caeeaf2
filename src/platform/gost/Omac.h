// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// OMAC (CMAC) of GOST R 34.13-2015 over Kuznyechik or Magma, for data given in pieces of any length.

#include "platform/gost/Gost28147.h"
#include "platform/gost/Kuznyechik.h"
#include "platform/gost/Magma.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvelin::gost {

template <typename Cipher> class Omac {
public:
    explicit Omac(const Key& key, const typename Cipher::Kernels& kernels = Cipher::chosenKernels());
    ~Omac();
    Omac(const Omac&) = delete;
    Omac& operator=(const Omac&) = delete;

    void update(std::span<const std::uint8_t> data);
    // The MAC as a whole block (a shorter MAC is its first bytes); no update may follow.
    typename Cipher::Block final();

private:
    Cipher cipher_;
    typename Cipher::Block state_ {};
    // The last block given, held back because the final one is treated differently.
    typename Cipher::Block pending_ {};
    std::size_t pendingSize_ = 0;
};

extern template class Omac<Kuznyechik>;
extern template class Omac<Magma>;

} // namespace korvelin::gost
