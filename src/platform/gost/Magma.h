// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// GOST R 34.12-2015 Magma, the 64-bit block cipher: GOST 28147-89's rounds with the substitution of
// parameter set TC26 Z, on keys and blocks in the byte order the standard prints them (the order
// the GOST engine takes them in).

#include "platform/gost/BlockKernels.h"
#include "platform/gost/Gost28147.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvelin::gost {

class Magma {
public:
    static constexpr std::size_t blockSize = 8;
    using Block = std::array<std::uint8_t, blockSize>;

    // The kernels one cipher object runs on: GOST 28147-89's, on the block with its bytes reversed.
    struct Kernels {
        const CfbEncryptionKernel* chain; // OMAC's chain, which is CFB encryption shifted by a block
        const BlockKernel* blocks;
        std::string name() const;
    };
    static Kernels chosenKernels();
    // Every kernel of this CPU, each in at least one set, for tests.
    static std::vector<Kernels> everyKernels();

    explicit Magma(const Key& key, const Kernels& kernels = chosenKernels());
    ~Magma();
    Magma(const Magma&) = default;
    Magma& operator=(const Magma&) = default;

    // One block each; `in` and `out` may be the same memory.
    void encryptBlock(const std::uint8_t* in, std::uint8_t* out) const;
    void decryptBlock(const std::uint8_t* in, std::uint8_t* out) const;
    // `blocks` independent blocks (as counter mode makes them), several at a time so that their
    // lookups overlap; `in` and `out` may be the same memory.
    void encryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const;
    // state = E(state ⊕ block) for each of `blocks` blocks, as OMAC chains them.
    void chainBlocks(std::uint8_t* state, const std::uint8_t* blocks, std::size_t count) const;

private:
    // The key words are the standard's big-endian ones.
    KeySchedule schedule_;
    Kernels kernels_;
};

} // namespace korvelin::gost
