#pragma once

// The inner loops of GOST 28147-89 that an implementation provides; the modes and the hash are
// built on them. One portable implementation and one for CPUs with AVX-512 VBMI; the faster one
// the CPU can run is chosen once, unless KORVELIN_GOST_PORTABLE=1 forces the portable one.

#include <cstddef>
#include <cstdint>
#include <string_view>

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
    const std::uint32_t (*tables)[256];  // [4][256], shared by every key of one parameter set
    const SubstitutionBoxes* sboxes;
};

// The portable tables for `sboxes`: table[j][b] = rotl11(S(b << 8j)) restricted to byte j.
void expandSubstitution(const SubstitutionBoxes& sboxes, std::uint32_t (&tables)[4][256]);

struct BlockKernels {
    std::string_view name;
    // Encrypts `count` independent 8-byte blocks under one key (32 rounds, ECB). A block is read
    // as two little-endian words n1, n2 and written back as n2', n1', as the standard does. `in`
    // and `out` may be the same memory.
    void (*encryptBlocks)(const KeySchedule& schedule, const std::uint8_t* in, std::uint8_t* out, std::size_t count);
    // Encrypts four blocks, block i under schedules[i]: the four encryptions of a hash step.
    void (*encryptFour)(const KeySchedule* const schedules[4], const std::uint8_t in[4][8], std::uint8_t out[4][8]);
};

const BlockKernels& portableKernels();
// Null when this CPU cannot run them.
const BlockKernels* avx512Kernels();
// The kernels chosen for this process.
const BlockKernels& activeKernels();

}  // namespace korvelin::gost
