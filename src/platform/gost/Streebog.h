// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// GOST R 34.11-2012 (Streebog), 256 and 512 bits, incremental, with the digest bytes in the order the
// GOST engine gives them. The compression runs in a kernel: a portable one and one for CPUs with
// AVX-512 VBMI and GFNI; the faster one the CPU can run is chosen once, unless
// KORVELIN_GOST_PORTABLE=1 forces the portable one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvelin::gost {

// The hash between blocks, each value as little-endian 64-bit words (word 0 the least significant).
struct StreebogState {
    std::uint64_t hash[8];
    std::uint64_t length[8]; // N, the bits hashed so far, modulo 2^512
    std::uint64_t sum[8]; // Σ, the sum of the blocks modulo 2^512
};

struct StreebogKernel {
    std::string_view name;
    // Hashes `count` whole 64-byte blocks: for each block m, hash = g_N(hash, m), N += 512, Σ += m.
    void (*compressBlocks)(StreebogState& state, const std::uint8_t* blocks, std::size_t count);
    // hash = g_N(hash, block) alone, for the last steps, which set N and Σ themselves.
    void (*compress)(std::uint64_t (&hash)[8], const std::uint64_t (&length)[8], const std::uint64_t (&block)[8]);
};

const StreebogKernel& portableStreebogKernel();
// Null when this CPU cannot run it.
const StreebogKernel* avx512StreebogKernel();
// Every kernel this CPU runs, the portable one first.
std::span<const StreebogKernel> streebogKernels();
// The kernel chosen for this process (by measurement, with the others of BlockKernels.h).
const StreebogKernel& activeStreebogKernel();

enum class StreebogSize : std::size_t { bits256 = 32, bits512 = 64 };

class Streebog {
public:
    static constexpr std::size_t blockSize = 64;

    explicit Streebog(StreebogSize size, const StreebogKernel& kernel = activeStreebogKernel());
    ~Streebog();
    // A copy goes on from where the original is, as HMAC needs.
    Streebog(const Streebog&) = default;
    Streebog& operator=(const Streebog&) = default;

    std::size_t digestSize() const { return static_cast<std::size_t>(size_); }

    void update(std::span<const std::uint8_t> data);
    // Writes the digest, digestSize() bytes, into `digest`; the object is spent afterwards.
    void final(std::span<std::uint8_t> digest);

private:
    const StreebogKernel* kernel_;
    StreebogSize size_;
    StreebogState state_ {};
    std::uint8_t pending_[blockSize];
    std::size_t pendingSize_ = 0;
};

} // namespace korvelin::gost
