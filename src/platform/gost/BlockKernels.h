// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The inner loops of GOST 28147-89 and of GOST R 34.11-94's compression, the kernels the modes and
// the hash are built on. Each primitive has a portable kernel and others for CPUs with AVX-512
// VBMI; which one a process uses is measured at its first use, unless the environment names one.
// GOST R 34.11-2012's kernels (Streebog.h) are chosen here the same way.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvelin::gost {

// Eight substitution boxes: box[i] substitutes the i-th 4-bit group of a 32-bit word, counted from
// the least significant (K1 of the standard is box[0]).
struct SubstitutionBoxes {
    std::uint8_t box[8][16];
};

// What the kernels need of one key: the eight key words (little-endian words of the 32 key
// bytes) and the substitution in the portable form, four tables of 256 words that fold two boxes
// and the rotation by 11 bits into one lookup (table j for byte j of the word).
struct KeySchedule {
    std::uint32_t key[8];
    const std::uint32_t (*tables)[256]; // [4][256], shared by every key of one parameter set
    const SubstitutionBoxes* sboxes;
};

// The portable tables for `sboxes`: table[j][b] = rotl11(S(b << 8j)) restricted to byte j.
void expandSubstitution(const SubstitutionBoxes& sboxes, std::uint32_t (&tables)[4][256]);

// The substitution of the hash's encryptions in three lookups instead of four: each table gives
// rotl11(S(x)) restricted to bits 0-11, 12-23 or 24-31 of x, indexed by those bits; and the boxes
// themselves, for the kernels that look them up in vector registers.
struct alignas(64) HashTables {
    std::uint32_t low[4096];
    std::uint32_t middle[4096];
    std::uint32_t high[256];
    SubstitutionBoxes sboxes;
};

void expandHashTables(const SubstitutionBoxes& sboxes, HashTables& tables);

// GOST R 34.11-94 between blocks: the hash value and the sum of the blocks modulo 2^256, both as
// little-endian 64-bit words.
struct HashState {
    std::uint64_t hash[4];
    std::uint64_t sum[4];
};

// One implementation of one primitive: its name, as the environment and --version name it, and
// its entry point.
template <typename Function> struct Kernel {
    std::string_view name;
    Function run;
};

// Encrypts `count` independent 8-byte blocks under one key (32 rounds, ECB). A block is read as
// two little-endian words n1, n2 and written back as n2', n1', as the standard does. `in` and
// `out` may be the same memory.
using BlockKernel
    = Kernel<void (*)(const KeySchedule& schedule, const std::uint8_t* in, std::uint8_t* out, std::size_t count)>;

// CFB-64 encryption of `count` whole blocks under one key, the caller meshing the key between
// calls: each keystream block is the encryption of `feedback`, which then becomes the ciphertext
// block; `feedback` holds the last one afterwards. `in` and `out` may be the same memory.
using CfbEncryptionKernel = Kernel<void (*)(const KeySchedule& schedule, std::uint8_t (&feedback)[8],
    const std::uint8_t* in, std::uint8_t* out, std::size_t count)>;

// Runs GOST R 34.11-94's compression over `count` 32-byte blocks, adding each block to the sum.
using HashKernel
    = Kernel<void (*)(HashState& state, const HashTables& tables, const std::uint8_t* blocks, std::size_t count)>;

// The kernels of one primitive that this CPU runs, the portable one first.
std::span<const BlockKernel> blockKernels();
std::span<const CfbEncryptionKernel> cfbEncryptionKernels();
std::span<const HashKernel> hashKernels();

// The kernel of each primitive this process uses, chosen at its first use (see KernelChoice.h).
const BlockKernel& chosenBlockKernel();
const CfbEncryptionKernel& chosenCfbEncryptionKernel();
const HashKernel& chosenHashKernel();

// What the kernel files provide for the lists above; the AVX-512 ones are empty on a CPU that cannot
// run them.
const BlockKernel& portableBlockKernel();
const CfbEncryptionKernel& portableCfbEncryptionKernel();
const HashKernel& portableHashKernel();
std::span<const BlockKernel> avx512BlockKernels();
std::span<const CfbEncryptionKernel> avx512CfbEncryptionKernels();
std::span<const HashKernel> avx512HashKernels();

// Every primitive with the kernel this process uses for it and why, in a fixed order.
struct KernelInUse {
    std::string_view primitive; // "GOST R 34.11-94"
    std::string_view kernel;
    bool forced; // named by the environment rather than measured
};
std::vector<KernelInUse> kernelsInUse();

} // namespace korvelin::gost
