// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/Avx512Intrinsics.h"
#include "platform/gost/BlockKernels.h"
#include "platform/gost/CpuFeatures.h"
#include "platform/gost/HashCompression.h"
#include "platform/gost/SecureWipe.h"

#include <array>

namespace korvelin::gost {

namespace {

// Sixteen blocks travel in two vectors: one holds the word n1 of every block, the other n2. The
// substitution looks up each 4-bit group with a byte permute over 64-byte tables: byte j of a word
// holds groups 2j and 2j + 1, so the index of a lookup is the group's value in bits 0-3 and j in
// bits 4-5, and the table for the low groups holds boxes 0, 2, 4, 6 while the table for the high
// groups holds boxes 1, 3, 5, 7 already shifted into the high half of the byte.
struct SubstitutionTables {
    __m512i lowGroups;
    __m512i highGroups;
};

SubstitutionTables loadSubstitution(const SubstitutionBoxes& sboxes)
{
    const __m512i boxes0to3 = _mm512_loadu_si512(sboxes.box[0]);
    const __m512i boxes4to7 = _mm512_loadu_si512(sboxes.box[4]);
    const __m512i evenBoxes = _mm512_set_epi64(13, 12, 9, 8, 5, 4, 1, 0);
    const __m512i oddBoxes = _mm512_set_epi64(15, 14, 11, 10, 7, 6, 3, 2);
    const __m512i groupMask = _mm512_set1_epi8(0x0F);
    const __m512i even = _mm512_and_si512(_mm512_permutex2var_epi64(boxes0to3, evenBoxes, boxes4to7), groupMask);
    const __m512i odd = _mm512_and_si512(_mm512_permutex2var_epi64(boxes0to3, oddBoxes, boxes4to7), groupMask);
    return { even, _mm512_slli_epi16(odd, 4) };
}

// (a & b) | c and a ^ b ^ c for vpternlog.
constexpr int andThenOr = 0xEA;
constexpr int xorOfThree = 0x96;

// other ^ S(x) for every word, without the rotation by 11 bits.
inline __m512i substituteInto(__m512i other, __m512i x, const SubstitutionTables& tables)
{
    const __m512i groupMask = _mm512_set1_epi8(0x0F);
    const __m512i bytePosition = _mm512_set1_epi32(0x30201000);
    const __m512i lowIndex = _mm512_ternarylogic_epi32(x, groupMask, bytePosition, andThenOr);
    const __m512i highIndex = _mm512_ternarylogic_epi32(_mm512_srli_epi32(x, 4), groupMask, bytePosition, andThenOr);
    const __m512i low = _mm512_permutexvar_epi8(lowIndex, tables.lowGroups);
    const __m512i high = _mm512_permutexvar_epi8(highIndex, tables.highGroups);
    return _mm512_ternarylogic_epi32(other, low, high, xorOfThree);
}

// The rounds keep both halves turned, rotated right by 11 bits: ror11(other ^ rol11(S(x + k))) is
// ror11(other) ^ S(x + k), so a round rotates its input once instead of each of its lookups.
inline __m512i turn(__m512i words)
{
    return _mm512_ror_epi32(words, 11);
}

inline __m512i unturn(__m512i words)
{
    return _mm512_rol_epi32(words, 11);
}

// One round on turned halves: `other` ^= S(x + key), x given turned.
inline __m512i turnedRound(__m512i other, __m512i turnedX, __m512i key, const SubstitutionTables& tables)
{
    return substituteInto(other, _mm512_add_epi32(unturn(turnedX), key), tables);
}

// The key word of each of the 32 rounds.
constexpr int roundKey[32]
    = { 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0 };

// The 32 rounds over `Vectors` independent pairs of word vectors, interleaved so that the latency
// of one round is hidden behind the others. Rounds alternate between updating n2 and n1, which is
// the standard's swap without moving data; after the last round n2 and n1 hold the output words.
template <int Vectors>
inline void encryptRounds(
    const std::uint32_t (&key)[8], const SubstitutionTables& tables, __m512i (&n1)[Vectors], __m512i (&n2)[Vectors])
{
    for (int v = 0; v < Vectors; ++v) {
        n1[v] = turn(n1[v]);
        n2[v] = turn(n2[v]);
    }
    for (int r = 0; r < 32; r += 2) {
        const __m512i oddKey = _mm512_set1_epi32(static_cast<int>(key[roundKey[r]]));
        const __m512i evenKey = _mm512_set1_epi32(static_cast<int>(key[roundKey[r + 1]]));
#pragma GCC unroll 8
        for (int v = 0; v < Vectors; ++v)
            n2[v] = turnedRound(n2[v], n1[v], oddKey, tables);
#pragma GCC unroll 8
        for (int v = 0; v < Vectors; ++v)
            n1[v] = turnedRound(n1[v], n2[v], evenKey, tables);
    }
    for (int v = 0; v < Vectors; ++v) {
        n1[v] = unturn(n1[v]);
        n2[v] = unturn(n2[v]);
    }
}

// Which 8-byte blocks of one pair of vectors (sixteen blocks) are present when `blocks` remain from
// the pair's first block on.
struct BlockMasks {
    __mmask8 lower;
    __mmask8 upper;
};

BlockMasks masksFor(std::size_t blocks)
{
    const auto fill = [](std::size_t n) { return static_cast<__mmask8>(n >= 8 ? 0xFF : (1u << n) - 1); };
    return { fill(blocks), fill(blocks > 8 ? blocks - 8 : 0) };
}

// Encrypts up to 16 * Vectors consecutive blocks; the blocks past `blocks` are neither read nor
// written.
template <int Vectors>
void encryptGroup(const std::uint32_t (&key)[8], const SubstitutionTables& tables, const std::uint8_t* in,
    std::uint8_t* out, std::size_t blocks)
{
    const __m512i firstWords = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i secondWords = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    const __m512i interleaveLower = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
    const __m512i interleaveUpper = _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
    const bool whole = blocks == 16 * static_cast<std::size_t>(Vectors);

    __m512i n1[Vectors];
    __m512i n2[Vectors];
#pragma GCC unroll 8
    for (int v = 0; v < Vectors; ++v) {
        const std::uint8_t* source = in + 128 * v;
        __m512i lower;
        __m512i upper;
        if (whole) {
            lower = _mm512_loadu_si512(source);
            upper = _mm512_loadu_si512(source + 64);
        } else {
            const std::size_t remaining = blocks > 16u * v ? blocks - 16u * v : 0;
            const BlockMasks masks = masksFor(remaining);
            lower = _mm512_maskz_loadu_epi64(masks.lower, source);
            upper = _mm512_maskz_loadu_epi64(masks.upper, source + 64);
        }
        n1[v] = _mm512_permutex2var_epi32(lower, firstWords, upper);
        n2[v] = _mm512_permutex2var_epi32(lower, secondWords, upper);
    }

    encryptRounds(key, tables, n1, n2);

#pragma GCC unroll 8
    for (int v = 0; v < Vectors; ++v) {
        std::uint8_t* target = out + 128 * v;
        const __m512i lower = _mm512_permutex2var_epi32(n2[v], interleaveLower, n1[v]);
        const __m512i upper = _mm512_permutex2var_epi32(n2[v], interleaveUpper, n1[v]);
        if (whole) {
            _mm512_storeu_si512(target, lower);
            _mm512_storeu_si512(target + 64, upper);
        } else {
            const std::size_t remaining = blocks > 16u * v ? blocks - 16u * v : 0;
            const BlockMasks masks = masksFor(remaining);
            _mm512_mask_storeu_epi64(target, masks.lower, lower);
            _mm512_mask_storeu_epi64(target + 64, masks.upper, upper);
        }
    }
}

// Encrypts 1 to 16 * Vectors blocks with the fewest vectors that hold them.
template <int Vectors>
void encryptTail(const std::uint32_t (&key)[8], const SubstitutionTables& tables, const std::uint8_t* in,
    std::uint8_t* out, std::size_t blocks)
{
    if constexpr (Vectors > 1) {
        if (blocks <= 16 * (Vectors - 1)) {
            encryptTail<Vectors - 1>(key, tables, in, out, blocks);
            return;
        }
    }
    encryptGroup<Vectors>(key, tables, in, out, blocks);
}

// Vectors in flight at once: eight hide the latency of a round (about 17 cycles) and still
// fit the registers; they carry 128 blocks, the kilobyte the CFB mode works in.
constexpr int vectorsPerGroup = 8;
constexpr std::size_t blocksPerGroup = 16 * vectorsPerGroup;

void encryptBlocks(const KeySchedule& schedule, const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    const SubstitutionTables tables = loadSubstitution(*schedule.sboxes);
    for (; count >= blocksPerGroup; count -= blocksPerGroup, in += 8 * blocksPerGroup, out += 8 * blocksPerGroup)
        encryptGroup<vectorsPerGroup>(schedule.key, tables, in, out, blocksPerGroup);
    if (count > 0)
        encryptTail<vectorsPerGroup>(schedule.key, tables, in, out, count);
}

// Single chains (CFB encryption, the hash's four encryptions) wait on each round, so what counts
// for them is a round's latency, which depends on the width of the byte permute: two forms of the
// round, each a set of lanes for the kernels below.
//
// Sixteen words in 512 bits, each 4-bit group looked up with one permute over 64-byte tables.
struct WideLanes {
    using Vector = __m512i;
    using Tables = SubstitutionTables;

    static Tables load(const SubstitutionBoxes& sboxes) { return loadSubstitution(sboxes); }
    static Vector fromWide(__m512i words) { return words; }
    static Vector fromWord(const std::uint8_t* bytes) { return _mm512_zextsi128_si512(_mm_loadu_si32(bytes)); }
    static void storeWord(std::uint8_t* bytes, Vector words) { _mm_storeu_si32(bytes, _mm512_castsi512_si128(words)); }
    static Vector broadcast(std::uint32_t word) { return _mm512_set1_epi32(static_cast<int>(word)); }
    static Vector add(Vector a, Vector b) { return _mm512_add_epi32(a, b); }
    static Vector exclusiveOr(Vector a, Vector b) { return _mm512_xor_si512(a, b); }
    static Vector turn(Vector words) { return gost::turn(words); }
    static Vector unturn(Vector words) { return gost::unturn(words); }
    static Vector substituteInto(const Tables& tables, Vector other, Vector x)
    {
        return gost::substituteInto(other, x, tables);
    }
    // 64-bit words c = n2[c] | n1[c] << 32, c = 0 to 3.
    static __m256i interleave(Vector n2, Vector n1)
    {
        const __m512i pairs = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
        return _mm512_castsi512_si256(_mm512_permutex2var_epi32(n2, pairs, n1));
    }
};

// Four words in 128 bits, each 4-bit group looked up in its own box with a 128-bit byte permute,
// which reads only the low four bits of each index byte: eight lookups a round, but no index to
// build and a latency far shorter than the 512-bit permute's on some CPUs. Each lookup keeps only
// the bytes of its box, and the XORs that join them also add them to the other half.
struct NarrowLanes {
    using Vector = __m128i;
    struct Tables {
        __m128i boxes[8]; // the odd ones shifted into the high half of the byte
    };

    static Tables load(const SubstitutionBoxes& sboxes)
    {
        Tables tables;
        for (int i = 0; i < 8; ++i) {
            const __m128i box = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sboxes.box[i]));
            tables.boxes[i] = i % 2 == 0 ? box : _mm_slli_epi16(box, 4);
        }
        return tables;
    }
    static Vector fromWide(__m512i words) { return _mm512_castsi512_si128(words); }
    static Vector fromWord(const std::uint8_t* bytes) { return _mm_loadu_si32(bytes); }
    static void storeWord(std::uint8_t* bytes, Vector words) { _mm_storeu_si32(bytes, words); }
    static Vector broadcast(std::uint32_t word) { return _mm_set1_epi32(static_cast<int>(word)); }
    static Vector add(Vector a, Vector b) { return _mm_add_epi32(a, b); }
    static Vector exclusiveOr(Vector a, Vector b) { return _mm_xor_si128(a, b); }
    static Vector turn(Vector words) { return _mm_ror_epi32(words, 11); }
    static Vector unturn(Vector words) { return _mm_rol_epi32(words, 11); }

    static Vector substituteInto(const Tables& tables, Vector other, Vector x)
    {
        // Byte j of every word: its low group in box 2j, its high group in box 2j + 1.
        constexpr __mmask16 byte[4] = { 0x1111, 0x2222, 0x4444, 0x8888 };
        const __m128i high = _mm_srli_epi32(x, 4);
        const auto lookUp = [&](int box, __m128i index) {
            return _mm_maskz_permutexvar_epi8(byte[box / 2], index, tables.boxes[box]);
        };
        // The low groups need no shift, so they are joined first.
        const __m128i lows
            = _mm_ternarylogic_epi32(_mm_ternarylogic_epi32(other, lookUp(0, x), lookUp(2, x), xorOfThree),
                lookUp(4, x), lookUp(6, x), xorOfThree);
        const __m128i highs = _mm_ternarylogic_epi32(lookUp(1, high), lookUp(3, high), lookUp(5, high), xorOfThree);
        return _mm_ternarylogic_epi32(lows, highs, lookUp(7, high), xorOfThree);
    }

    static __m256i interleave(Vector n2, Vector n1)
    {
        const __m256i pairs = _mm256_set_epi32(11, 3, 10, 2, 9, 1, 8, 0);
        return _mm256_permutex2var_epi32(_mm256_zextsi128_si256(n2), pairs, _mm256_zextsi128_si256(n1));
    }
};

// One round on turned halves: `other` ^= S(x + key), x given turned.
template <typename Lanes>
inline typename Lanes::Vector laneRound(const typename Lanes::Tables& tables, typename Lanes::Vector other,
    typename Lanes::Vector turnedX, typename Lanes::Vector key)
{
    return Lanes::substituteInto(tables, other, Lanes::add(Lanes::unturn(turnedX), key));
}

// CFB encryption is one chain: each block's rounds wait on the one before, so the chain runs in
// lane 0 alone, its feedback kept turned from block to block. The keystream's XOR with the
// plaintext is done turned too, ror11(c) = ror11(k) ^ ror11(p), so a block boundary adds one XOR to
// the chain.
template <typename Lanes>
void encryptCfb(const KeySchedule& schedule, std::uint8_t (&feedback)[8], const std::uint8_t* in, std::uint8_t* out,
    std::size_t count)
{
    using Vector = typename Lanes::Vector;
    const typename Lanes::Tables tables = Lanes::load(*schedule.sboxes);
    Vector key[8];
    for (int i = 0; i < 8; ++i)
        key[i] = Lanes::broadcast(schedule.key[i]);
    Vector n1 = Lanes::turn(Lanes::fromWord(feedback));
    Vector n2 = Lanes::turn(Lanes::fromWord(feedback + 4));
    for (std::size_t i = 0; i < count; ++i, in += 8, out += 8) {
        Vector a = n1;
        Vector b = n2;
#pragma GCC unroll 32
        for (int r = 0; r < 32; r += 2) {
            b = laneRound<Lanes>(tables, b, a, key[roundKey[r]]);
            a = laneRound<Lanes>(tables, a, b, key[roundKey[r + 1]]);
        }
        // The keystream block is (b, a).
        n1 = Lanes::exclusiveOr(b, Lanes::turn(Lanes::fromWord(in)));
        n2 = Lanes::exclusiveOr(a, Lanes::turn(Lanes::fromWord(in + 4)));
        Lanes::storeWord(out, Lanes::unturn(n1));
        Lanes::storeWord(out + 4, Lanes::unturn(n2));
    }
    Lanes::storeWord(feedback, Lanes::unturn(n1));
    Lanes::storeWord(feedback + 4, Lanes::unturn(n2));
}

// The hash's compression on the general registers with the portable kernel's lookups, BMI
// extracting the middle twelve bits in one instruction: where the vector rounds' latency is long
// this is the faster hash.
struct ScalarHashRound {
    // BEXTR's start bit and length.
    static constexpr std::uint64_t bitsTwelveToTwentyThree = 12 | 12 << 8;
    const HashTables& tables;

    [[gnu::always_inline]] std::uint32_t operator()(std::uint32_t other, std::uint32_t x) const
    {
        // Written out: GCC turns _bextr_u32 with constant bounds back into a shift and a mask. The
        // 64-bit form needs no zero extension before it indexes.
        std::uint64_t middle;
        asm("bextr %q2, %q1, %0" : "=r"(middle) : "r"(x), "r"(bitsTwelveToTwentyThree));
        std::uint32_t low = other ^ tables.low[x & 0xfff];
        std::uint32_t high = tables.middle[middle] ^ tables.high[x >> 24];
        // Keeps the compiler from chaining the lookups one after the other again.
        asm("" : "+r"(low), "+r"(high));
        return low ^ high;
    }
};

void compressBlocksScalar(HashState& state, const HashTables& tables, const std::uint8_t* blocks, std::size_t count)
{
    compression::compressBlocks(ScalarHashRound { tables }, state, blocks, count);
}

// The hash in vector registers. A step's four encryptions depend on one round after another, so
// they run side by side in lanes 0-3 of one vector (lane c encrypting the hash's 64-bit word c under
// the step's key c), in either form of the round. The keys come straight from H and M by byte
// permutes, and the psi maps of the output transform are word permutes, so the hash value never
// leaves the vector registers.
namespace vectorhash {

// Which 64-bit words of y the words of A^n(y) are sums of, as bit sets: A(y4 || y3 || y2 || y1) =
// (y1 ^ y2) || y4 || y3 || y2.
constexpr std::array<unsigned, 4> aPower(int n)
{
    std::array<unsigned, 4> words { 1, 2, 4, 8 };
    for (int i = 0; i < n; ++i)
        words = { words[1], words[2], words[3], words[0] ^ words[1] };
    return words;
}

// The constant C3 of the key generation, as little-endian 64-bit words, and A(C3).
constexpr std::uint64_t c3[4] = { 0xff00ff00ff00ff00, 0x00ff00ff00ff00ff, 0xff0000ff00ffff00, 0xff00ffff000000ff };
constexpr std::uint64_t ac3[4] = { c3[1], c3[2], c3[3], c3[0] ^ c3[1] };

// A byte permute's index that picks the zero byte of a 256-bit value widened to 512 bits.
constexpr std::uint8_t zeroByte = 32;

// Half h of a step's keys: byte 16w + 4c + t is byte t of key word 4h + w of step c. Key word k
// of step c is byte k of each 64-bit word of W = U ^ V, where U = A^c(H) (^ C3 from c = 2 on) and
// V = A^2c(M): a sum of at most two bytes of H, three of M and a constant.
struct KeyPermutes {
    std::array<std::array<std::uint8_t, 64>, 2> fromH {};
    std::array<std::array<std::uint8_t, 64>, 3> fromM {};
    std::array<std::uint8_t, 64> constant {};
};

constexpr KeyPermutes keyPermutes(int half)
{
    KeyPermutes permutes;
    for (int w = 0; w < 4; ++w) {
        for (int c = 0; c < 4; ++c) {
            for (int t = 0; t < 4; ++t) {
                const int at = 16 * w + 4 * c + t;
                const int byte = 4 * half + w;
                const auto pick = [&](unsigned words, auto& indexes) {
                    for (auto& index : indexes)
                        index[at] = zeroByte;
                    std::size_t used = 0;
                    for (int word = 0; word < 4; ++word) {
                        if (words >> word & 1)
                            indexes[used++][at] = static_cast<std::uint8_t>(8 * word + byte);
                    }
                };
                pick(aPower(c)[t], permutes.fromH);
                pick(aPower(2 * c)[t], permutes.fromM);
                const std::uint64_t constant = c == 2 ? c3[t] : c == 3 ? ac3[t] : 0;
                permutes.constant[at] = static_cast<std::uint8_t>(constant >> (8 * byte));
            }
        }
    }
    return permutes;
}

constexpr KeyPermutes lowKeys = keyPermutes(0);
constexpr KeyPermutes highKeys = keyPermutes(1);

// A linear map of the sixteen 16-bit words of a 256-bit value, as the masks of eight word
// permutes: permute d takes word (i + d) mod 16 into word i and word (i + d + 8) mod 16 into word
// 16 + i, where its mask has those bits; the two halves of their sum are the map.
using WordMapMasks = std::array<std::uint32_t, 8>;

// psi^n: psi shifts the words y16..y1 down by one and puts y1 ^ y2 ^ y3 ^ y4 ^ y13 ^ y16 on top.
constexpr WordMapMasks psiPower(int n)
{
    // rows[i] bit j: word j of the input is in word i of the output.
    std::array<std::uint32_t, 16> rows {};
    for (int i = 0; i < 16; ++i)
        rows[i] = 1u << i;
    for (int step = 0; step < n; ++step) {
        const std::uint32_t top = rows[0] ^ rows[1] ^ rows[2] ^ rows[3] ^ rows[12] ^ rows[15];
        for (int i = 0; i < 15; ++i)
            rows[i] = rows[i + 1];
        rows[15] = top;
    }
    WordMapMasks masks {};
    for (int d = 0; d < 8; ++d) {
        for (int i = 0; i < 16; ++i) {
            masks[d] |= (rows[i] >> ((i + d) % 16) & 1) << i;
            masks[d] |= (rows[i] >> ((i + d + 8) % 16) & 1) << (16 + i);
        }
    }
    return masks;
}

constexpr WordMapMasks psi1 = psiPower(1);
constexpr WordMapMasks psi61 = psiPower(61);
constexpr WordMapMasks psi74 = psiPower(74);

constexpr std::array<std::uint16_t, 32> rotation(int d)
{
    std::array<std::uint16_t, 32> words {};
    for (int i = 0; i < 16; ++i) {
        words[i] = static_cast<std::uint16_t>((i + d) % 16);
        words[16 + i] = static_cast<std::uint16_t>((i + d + 8) % 16);
    }
    return words;
}

constexpr std::array<std::array<std::uint16_t, 32>, 8> rotations
    = { rotation(0), rotation(1), rotation(2), rotation(3), rotation(4), rotation(5), rotation(6), rotation(7) };

inline __m512i load(const auto& array)
{
    static_assert(sizeof array == 64);
    return _mm512_loadu_si512(array.data());
}

// map(x) ^ extra.
inline __m256i applyWordMap(const WordMapMasks& masks, __m256i x, __m256i extra)
{
    const __m512i wide = _mm512_zextsi256_si512(x);
    __m512i parts[8];
#pragma GCC unroll 8
    for (int d = 0; d < 8; ++d)
        parts[d] = _mm512_maskz_permutexvar_epi16(masks[d], load(rotations[d]), wide);
    const __m512i first = _mm512_ternarylogic_epi32(parts[0], parts[1], parts[2], xorOfThree);
    const __m512i second = _mm512_ternarylogic_epi32(parts[3], parts[4], parts[5], xorOfThree);
    const __m512i third = _mm512_ternarylogic_epi32(parts[6], parts[7], _mm512_zextsi256_si512(extra), xorOfThree);
    const __m512i sum = _mm512_ternarylogic_epi32(first, second, third, xorOfThree);
    return _mm256_xor_si256(_mm512_castsi512_si256(sum), _mm512_extracti64x4_epi64(sum, 1));
}

// Half of a step's keys (see KeyPermutes) from H and from M's part, made beforehand.
inline __m512i keysFromH(const KeyPermutes& permutes, __m512i wideH, __m512i fromM)
{
    return _mm512_ternarylogic_epi32(_mm512_permutexvar_epi8(load(permutes.fromH[0]), wideH),
        _mm512_permutexvar_epi8(load(permutes.fromH[1]), wideH), fromM, xorOfThree);
}

inline __m512i keysFromM(const KeyPermutes& permutes, __m512i wideM)
{
    return _mm512_ternarylogic_epi32(_mm512_permutexvar_epi8(load(permutes.fromM[0]), wideM),
        _mm512_permutexvar_epi8(load(permutes.fromM[1]), wideM),
        _mm512_xor_si512(_mm512_permutexvar_epi8(load(permutes.fromM[2]), wideM), load(permutes.constant)), xorOfThree);
}

template <typename Lanes>
void compressBlocks(HashState& state, const HashTables& hashTables, const std::uint8_t* blocks, std::size_t count)
{
    using Vector = typename Lanes::Vector;
    const typename Lanes::Tables tables = Lanes::load(hashTables.sboxes);
    const __m512i firstWords = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i secondWords = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state.hash));
    std::uint64_t sum[4] = { state.sum[0], state.sum[1], state.sum[2], state.sum[3] };
    // Key words 1-3 and 5-7 of the four steps, read back from here in lanes 0-3: a load is
    // cheaper than a permute, whose port the rounds keep busy.
    alignas(64) std::uint8_t keyBytes[128];
    for (; count > 0; --count, blocks += 32) {
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks));
        const __m512i wideM = _mm512_zextsi256_si512(m);
        const __m512i wideH = _mm512_zextsi256_si512(h);
        const __m512i lowKeyWords = keysFromH(lowKeys, wideH, keysFromM(lowKeys, wideM));
        const __m512i highKeyWords = keysFromH(highKeys, wideH, keysFromM(highKeys, wideM));
        _mm512_store_si512(keyBytes, lowKeyWords);
        _mm512_store_si512(keyBytes + 64, highKeyWords);
        Vector key[8];
        key[0] = Lanes::fromWide(lowKeyWords);
        key[4] = Lanes::fromWide(highKeyWords);
        for (int j : { 1, 2, 3, 5, 6, 7 })
            key[j] = Lanes::fromWide(
                _mm512_zextsi128_si512(_mm_load_si128(reinterpret_cast<const __m128i*>(keyBytes + 16 * j))));

        // The first round takes n1 as it is, so its rotation is off the path.
        const Vector n1 = Lanes::fromWide(_mm512_permutexvar_epi32(firstWords, wideH));
        Vector b = Lanes::substituteInto(
            tables, Lanes::turn(Lanes::fromWide(_mm512_permutexvar_epi32(secondWords, wideH))), Lanes::add(n1, key[0]));
        Vector a = laneRound<Lanes>(tables, Lanes::turn(n1), b, key[1]);
#pragma GCC unroll 32
        for (int r = 2; r < 32; r += 2) {
            b = laneRound<Lanes>(tables, b, a, key[roundKey[r]]);
            a = laneRound<Lanes>(tables, a, b, key[roundKey[r + 1]]);
        }
        // H' = psi^61(H ^ psi(M)) ^ psi^74(S), S the four encryptions: the first half is made
        // while the rounds run.
        const __m256i early = applyWordMap(psi61, applyWordMap(psi1, m, h), _mm256_setzero_si256());
        const __m256i encrypted = Lanes::interleave(Lanes::unturn(b), Lanes::unturn(a));
        h = applyWordMap(psi74, encrypted, early);

        const std::uint64_t words[4] = { compression::load64(blocks), compression::load64(blocks + 8),
            compression::load64(blocks + 16), compression::load64(blocks + 24) };
        compression::add256(sum, words);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state.hash), h);
    for (int i = 0; i < 4; ++i)
        state.sum[i] = sum[i];
    secureWipe(keyBytes, sizeof keyBytes);
}

} // namespace vectorhash

constexpr BlockKernel vectorBlockKernels[] = { { "avx512-vbmi", encryptBlocks } };
constexpr CfbEncryptionKernel vectorCfbEncryptionKernels[]
    = { { "avx512-vbmi", encryptCfb<WideLanes> }, { "avx512-vbmi-xmm", encryptCfb<NarrowLanes> } };
constexpr HashKernel vectorHashKernels[]
    = { { "scalar-bmi", compressBlocksScalar }, { "avx512-vbmi", vectorhash::compressBlocks<WideLanes> },
          { "avx512-vbmi-xmm", vectorhash::compressBlocks<NarrowLanes> } };

// Runs on any x86-64 CPU: it decides whether the rest of this file may run.
__attribute__((target("no-avx"))) bool supported()
{
    return cpuFeatures().avx512Vbmi && cpuFeatures().bmi;
}

} // namespace

__attribute__((target("no-avx"))) std::span<const BlockKernel> avx512BlockKernels()
{
    return supported() ? std::span<const BlockKernel>(vectorBlockKernels) : std::span<const BlockKernel>();
}

__attribute__((target("no-avx"))) std::span<const CfbEncryptionKernel> avx512CfbEncryptionKernels()
{
    return supported() ? std::span<const CfbEncryptionKernel>(vectorCfbEncryptionKernels)
                       : std::span<const CfbEncryptionKernel>();
}

__attribute__((target("no-avx"))) std::span<const HashKernel> avx512HashKernels()
{
    return supported() ? std::span<const HashKernel>(vectorHashKernels) : std::span<const HashKernel>();
}

} // namespace korvelin::gost
