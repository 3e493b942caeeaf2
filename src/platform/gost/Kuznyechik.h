// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// GOST R 34.12-2015 Kuznyechik, the 128-bit block cipher. Keys and blocks are byte strings in the
// order the standard prints them, the order the GOST engine takes them in.

#include "platform/gost/BlockKernels.h"
#include "platform/gost/Gost28147.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvelin::gost {

// The ten round keys, each as two 64-bit words of its bytes as they lie in memory.
struct KuznyechikRoundKeys {
    std::uint64_t words[10][2];
};

// Runs `count` 16-byte blocks through the cipher as OMAC chains them: state = E(state ⊕ block).
using KuznyechikChainKernel = Kernel<void (*)(
    const KuznyechikRoundKeys& keys, std::uint8_t* state, const std::uint8_t* blocks, std::size_t count)>;

// Encrypts `count` independent 16-byte blocks (as counter mode makes them); `in` and `out` may be
// the same memory.
using KuznyechikBlocksKernel
    = Kernel<void (*)(const KuznyechikRoundKeys& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t count)>;

const KuznyechikChainKernel& portableKuznyechikChainKernel();
const KuznyechikBlocksKernel& portableKuznyechikBlocksKernel();
// Empty on a CPU without AVX-512 VBMI and GFNI.
std::span<const KuznyechikChainKernel> avx512KuznyechikChainKernels();
std::span<const KuznyechikBlocksKernel> avx512KuznyechikBlocksKernels();
// The kernels this CPU runs, the portable one first, and the one this process uses (BlockKernels.h).
std::span<const KuznyechikChainKernel> kuznyechikChainKernels();
const KuznyechikChainKernel& chosenKuznyechikChainKernel();
std::span<const KuznyechikBlocksKernel> kuznyechikBlocksKernels();
const KuznyechikBlocksKernel& chosenKuznyechikBlocksKernel();

class Kuznyechik {
public:
    static constexpr std::size_t blockSize = 16;
    using Block = std::array<std::uint8_t, blockSize>;

    // The kernels one cipher object runs on.
    struct Kernels {
        const KuznyechikChainKernel* chain;
        const KuznyechikBlocksKernel* blocks;
        std::string name() const;
    };
    static Kernels chosenKernels();
    // Every kernel of this CPU, each in at least one set, for tests.
    static std::vector<Kernels> everyKernels();

    explicit Kuznyechik(const Key& key, const Kernels& kernels = chosenKernels());
    ~Kuznyechik();
    Kuznyechik(const Kuznyechik&) = default;
    Kuznyechik& operator=(const Kuznyechik&) = default;

    // One block each; `in` and `out` may be the same memory.
    void encryptBlock(const std::uint8_t* in, std::uint8_t* out) const;
    void decryptBlock(const std::uint8_t* in, std::uint8_t* out) const;
    // `blocks` independent blocks (as counter mode makes them); `in` and `out` may be the same memory.
    void encryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const;
    // state = E(state ⊕ block) for each of `blocks` blocks, as OMAC chains them.
    void chainBlocks(std::uint8_t* state, const std::uint8_t* blocks, std::size_t count) const;

private:
    KuznyechikRoundKeys roundKeys_;
    // The first round key and L⁻¹ of the others, for decryption by the tables of L⁻¹∘S⁻¹.
    std::uint64_t inverseRoundKeys_[10][2];
    Kernels kernels_;
};

} // namespace korvelin::gost
