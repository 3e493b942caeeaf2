// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/Avx512Intrinsics.h"
#include "platform/gost/CpuFeatures.h"
#include "platform/gost/SecureWipe.h"
#include "platform/gost/Streebog.h"
#include "platform/gost/StreebogConstants.h"
#include "platform/gost/StreebogCounters.h"

#include <cstring>

namespace korvelin::gost {

namespace {

// The 64 bytes of a value fill one vector; in the plain layout lane c holds word c. LPS without
// tables: S is two 128-byte permutes, L is linear over GF(2) byte by byte, so byte r of word w of
// L(P(y)) is the sum over c of an 8x8 bit matrix M(r, c) applied to byte w of word c of y. One
// vgf2p8affineqb applies one matrix a lane; with y rotated by k lanes, lane r meets word r + k, and
// eight such products summed give every M(r, c). They leave byte r of word w in lane r, byte w: the
// result comes out byte-transposed. The rounds keep the state and the key transposed: their XORs and
// S do not care, and the rotations become byte permutes that undo the transposition on the way in.
// So P costs nothing, and only the block going in and the result coming out are transposed.
struct VectorTables {
    alignas(64) std::uint8_t substitution[256];
    // gf2p8affineqb's matrices: in lane r of matrices[k], M(r, r + k mod 8); row i (output bit i) is
    // byte 7 - i of the lane, its bit t the input bit t.
    alignas(64) std::uint64_t matrices[8][8];
    // Byte permutes: lane r, byte j of rotations[k] takes lane j, byte r + k mod 8 of a transposed
    // value, which is byte j of word r + k of the plain one. rotations[0] is the transposition.
    alignas(64) std::uint8_t rotations[8][64];
    alignas(64) std::uint64_t transposedConstants[12][8];
};

consteval VectorTables makeVectorTables()
{
    using streebog::linearRows;
    VectorTables tables {};
    for (int i = 0; i < 256; ++i)
        tables.substitution[i] = streebog::substitution[i];
    for (int k = 0; k < 8; ++k) {
        for (int r = 0; r < 8; ++r) {
            const int c = (r + k) % 8;
            std::uint64_t matrix = 0;
            for (int i = 0; i < 8; ++i) {
                std::uint64_t row = 0;
                for (int t = 0; t < 8; ++t)
                    row |= ((linearRows[63 - 8 * c - t] >> (8 * r + i)) & 1) << t;
                matrix |= row << (8 * (7 - i));
            }
            tables.matrices[k][r] = matrix;
            for (int j = 0; j < 8; ++j)
                tables.rotations[k][8 * r + j] = static_cast<std::uint8_t>(8 * j + c);
        }
    }
    for (int round = 0; round < 12; ++round) {
        for (int lane = 0; lane < 8; ++lane) {
            std::uint64_t word = 0;
            for (int byte = 0; byte < 8; ++byte)
                word |= ((streebog::roundConstants[round][byte] >> (8 * lane)) & 0xff) << (8 * byte);
            tables.transposedConstants[round][lane] = word;
        }
    }
    return tables;
}

constexpr VectorTables vectorTables = makeVectorTables();

constexpr int xorOfThree = 0x96;

inline __m512i load(const void* from)
{
    return _mm512_loadu_si512(from);
}

inline __m512i xor3(__m512i a, __m512i b, __m512i c)
{
    return _mm512_ternarylogic_epi64(a, b, c, xorOfThree);
}

// The tables in registers for a run of blocks.
struct Registers {
    __m512i substitution[4];
    __m512i matrices[8];
    __m512i rotations[8];

    Registers()
    {
        for (int i = 0; i < 4; ++i)
            substitution[i] = load(vectorTables.substitution + 64 * i);
        for (int k = 0; k < 8; ++k) {
            matrices[k] = load(vectorTables.matrices[k]);
            rotations[k] = load(vectorTables.rotations[k]);
        }
    }

    __m512i substitute(__m512i x) const
    {
        const __m512i low = _mm512_permutex2var_epi8(substitution[0], x, substitution[1]);
        const __m512i high = _mm512_permutex2var_epi8(substitution[2], x, substitution[3]);
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
    }

    __m512i transpose(__m512i x) const { return _mm512_permutexvar_epi8(rotations[0], x); }

    __m512i product(__m512i rotated, int k) const { return _mm512_gf2p8affine_epi64_epi8(rotated, matrices[k], 0); }

    // L(P(y)) transposed, for y in the plain layout.
    __m512i linearOfPlain(__m512i y) const
    {
        const __m512i p0 = product(y, 0);
        const __m512i p1 = product(_mm512_alignr_epi64(y, y, 1), 1);
        const __m512i p2 = product(_mm512_alignr_epi64(y, y, 2), 2);
        const __m512i p3 = product(_mm512_alignr_epi64(y, y, 3), 3);
        const __m512i p4 = product(_mm512_alignr_epi64(y, y, 4), 4);
        const __m512i p5 = product(_mm512_alignr_epi64(y, y, 5), 5);
        const __m512i p6 = product(_mm512_alignr_epi64(y, y, 6), 6);
        const __m512i p7 = product(_mm512_alignr_epi64(y, y, 7), 7);
        return _mm512_xor_si512(xor3(p0, p1, p2), xor3(xor3(p3, p4, p5), p6, p7));
    }

    // L(P(y)) transposed, for y transposed.
    __m512i linearOfTransposed(__m512i y) const
    {
        __m512i p[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            p[k] = product(_mm512_permutexvar_epi8(rotations[k], y), k);
        return _mm512_xor_si512(xor3(p[0], p[1], p[2]), xor3(xor3(p[3], p[4], p[5]), p[6], p[7]));
    }
};

// g_N(h, m) with h, N and m in the plain layout.
[[gnu::always_inline]] inline __m512i compressVector(const Registers& regs, __m512i h, __m512i length, __m512i m)
{
    __m512i key = regs.linearOfPlain(regs.substitute(_mm512_xor_si512(h, length)));
    __m512i state = regs.transpose(m);
#pragma GCC unroll 12
    for (int round = 0; round < 12; ++round) {
        const __m512i nextState = regs.linearOfTransposed(regs.substitute(_mm512_xor_si512(state, key)));
        key = regs.linearOfTransposed(
            regs.substitute(_mm512_xor_si512(key, load(vectorTables.transposedConstants[round]))));
        state = nextState;
    }
    return xor3(h, m, regs.transpose(_mm512_xor_si512(state, key)));
}

void compress(std::uint64_t (&hash)[8], const std::uint64_t (&length)[8], const std::uint64_t (&block)[8])
{
    const Registers regs;
    _mm512_storeu_si512(hash, compressVector(regs, load(hash), load(length), load(block)));
}

void compressBlocks(StreebogState& state, const std::uint8_t* blocks, std::size_t count)
{
    const Registers regs;
    __m512i hash = load(state.hash);
    __m512i length = load(state.length);
    // N grows by 512 a block in its lowest word, in the vector as in memory; only when that word
    // wraps does the carry have to go through the memory copy.
    const __m512i blockBits = _mm512_maskz_set1_epi64(1, 512);
    for (; count > 0; --count, blocks += 64) {
        const __m512i m = load(blocks);
        hash = compressVector(regs, hash, length, m);
        std::uint64_t words[8];
        std::memcpy(words, blocks, sizeof words);
        streebog::countBlock(state, words);
        length = state.length[0] >= 512 ? _mm512_add_epi64(length, blockBits) : load(state.length);
    }
    _mm512_storeu_si512(state.hash, hash);
}

constexpr StreebogKernel kernel { "avx512-gfni", &compressBlocks, &compress };

// Runs on any x86-64 CPU: it decides whether the rest of this file may run.
__attribute__((target("no-avx"))) bool supported()
{
    return cpuFeatures().avx512Vbmi && cpuFeatures().gfni;
}

} // namespace

__attribute__((target("no-avx"))) const StreebogKernel* avx512StreebogKernel()
{
    return supported() ? &kernel : nullptr;
}

} // namespace korvelin::gost
