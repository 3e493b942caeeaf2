// SPDX-License-Identifier: GPL-3.0-or-later
// Kuznyechik in vector registers, for CPUs with AVX-512 VBMI and GFNI.
//
// The state is kept through an isomorphism φ from Kuznyechik's field GF(2^8) mod
// x^8 + x^7 + x^6 + x + 1 to the field of GF2P8MULB (mod x^8 + x^4 + x^3 + x + 1): φ is linear over
// GF(2), so key XORs pass through it, and products map to products, so L becomes a sum of
// GF2P8MULB products. π is looked up by byte permutes over four 64-byte tables of φ∘π∘φ⁻¹; the
// state is φ of the block in each 128-bit lane of a vector, and lane k multiplies bytes
// lanes·m + k of the state by their columns of L, so a few products and a fold of the lanes make a
// round.

#include "platform/gost/Avx512Intrinsics.h"
#include "platform/gost/CpuFeatures.h"
#include "platform/gost/Kuznyechik.h"
#include "platform/gost/KuznyechikTables.h"
#include "platform/gost/SecureWipe.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace korvelin::gost {

namespace {

// Multiplication in the field of GF2P8MULB.
std::uint8_t multiply(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t product = 0;
    while (b != 0) {
        if (b & 1)
            product ^= a;
        a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b >>= 1;
    }
    return product;
}

// The matrix GF2P8AFFINEQB takes for a GF(2)-linear map of bytes: byte 7 - i of the word is the
// row that makes bit i of the image.
std::uint64_t affineMatrix(const std::uint8_t (&map)[256])
{
    std::uint64_t matrix = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint64_t row = 0;
        for (int k = 0; k < 8; ++k)
            row |= static_cast<std::uint64_t>((map[1u << k] >> i) & 1) << k;
        matrix |= row << (8 * (7 - i));
    }
    return matrix;
}

// Every bit of the image is bit 7 of the byte: 0xff where the byte is 0x80 or more, for choosing
// between the two halves of the substitution.
constexpr std::uint64_t upperHalfMatrix = 0x8080808080808080;

struct alignas(64) VectorTables {
    std::uint8_t substitution[256]; // φ∘π∘φ⁻¹
    // For the kernel with `lanes` 128-bit lanes: lane k of spread[m] holds byte lanes·m + k in every
    // byte, lane k of columns[m] φ of L's column lanes·m + k.
    std::uint8_t spread2[8][32];
    std::uint8_t columns2[8][32];
    std::uint8_t spread4[4][64];
    std::uint8_t columns4[4][64];
    // For independent blocks, one in each 128-bit lane: spread16[i] is byte i of its lane
    // everywhere, columns16[i] φ of L's column i in every lane.
    std::uint8_t spread16[16][64];
    std::uint8_t columns16[16][64];
    std::uint64_t toField; // φ
    std::uint64_t fromField; // φ⁻¹

    VectorTables()
    {
        // φ(x) = Σ x_k β^k for a root β of Kuznyechik's polynomial in the other field.
        std::uint8_t phi[256] = {};
        for (unsigned beta = 2; beta < 256; ++beta) {
            std::uint8_t powers[9] = { 1 };
            for (int k = 1; k < 9; ++k)
                powers[k] = multiply(powers[k - 1], static_cast<std::uint8_t>(beta));
            if ((powers[8] ^ powers[7] ^ powers[6] ^ powers[1] ^ powers[0]) != 0)
                continue;
            for (unsigned x = 0; x < 256; ++x) {
                std::uint8_t image = 0;
                for (int k = 0; k < 8; ++k)
                    image ^= ((x >> k) & 1) ? powers[k] : 0;
                phi[x] = image;
            }
            break;
        }
        std::uint8_t inversePhi[256] = {};
        for (unsigned x = 0; x < 256; ++x)
            inversePhi[phi[x]] = static_cast<std::uint8_t>(x);
        toField = affineMatrix(phi);
        fromField = affineMatrix(inversePhi);
        for (unsigned y = 0; y < 256; ++y)
            substitution[y] = phi[kuznyechik::pi[inversePhi[y]]];
        for (int position = 0; position < 16; ++position) {
            const std::array<std::uint8_t, 16> column = kuznyechik::linearColumn(position);
            for (int j = 0; j < 16; ++j) {
                const std::uint8_t product = phi[column[static_cast<std::size_t>(j)]];
                const int at2 = 16 * (position % 2) + j;
                spread2[position / 2][at2] = static_cast<std::uint8_t>(position);
                columns2[position / 2][at2] = product;
                const int at4 = 16 * (position % 4) + j;
                spread4[position / 4][at4] = static_cast<std::uint8_t>(position);
                columns4[position / 4][at4] = product;
                for (int lane = 0; lane < 4; ++lane) {
                    spread16[position][16 * lane + j] = static_cast<std::uint8_t>(position);
                    columns16[position][16 * lane + j] = product;
                }
            }
        }
    }
};

const VectorTables& vectorTables()
{
    static const VectorTables tables;
    return tables;
}

// π in the field of φ on every byte of x, by two permutes over 128 bytes each.
template <typename Vector> inline Vector substitute(Vector x, const __m512i (&substitution)[4])
{
    const __m512i wide = [&] {
        if constexpr (sizeof(Vector) == 32)
            return _mm512_castsi256_si512(x);
        else
            return x;
    }();
    const __m512i lower = _mm512_permutex2var_epi8(substitution[0], wide, substitution[1]);
    const __m512i upper = _mm512_permutex2var_epi8(substitution[2], wide, substitution[3]);
    if constexpr (sizeof(Vector) == 32) {
        const __m256i upperHalf = _mm256_gf2p8affine_epi64_epi8(x, _mm256_set1_epi64x(upperHalfMatrix), 0);
        return _mm256_ternarylogic_epi64(upperHalf, _mm512_castsi512_si256(upper), _mm512_castsi512_si256(lower), 0xca);
    } else {
        const __m512i upperHalf = _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(upperHalfMatrix), 0);
        return _mm512_ternarylogic_epi64(upperHalf, upper, lower, 0xca);
    }
}

// The state in two 128-bit lanes: eight products, then the two lanes folded.
struct TwoLanes {
    using Vector = __m256i;
    static constexpr std::string_view name = "avx512-gfni";

    __m512i substitution[4];
    __m256i spread[8];
    __m256i columns[8];
    __m256i toField;

    explicit TwoLanes(const VectorTables& t)
    {
        for (int i = 0; i < 4; ++i)
            substitution[i] = _mm512_load_si512(t.substitution + 64 * i);
        for (int i = 0; i < 8; ++i) {
            spread[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.spread2[i]));
            columns[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.columns2[i]));
        }
        toField = _mm256_set1_epi64x(static_cast<long long>(t.toField));
    }

    Vector load(const void* bytes) const
    {
        return _mm256_gf2p8affine_epi64_epi8(
            _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(bytes))), toField, 0);
    }

    static Vector add(Vector a, Vector b, Vector c) { return _mm256_ternarylogic_epi64(a, b, c, 0x96); }

    // S, L and the key.
    Vector round(Vector x, Vector key) const
    {
        const Vector y = substitute(x, substitution);
        Vector p[8];
#pragma GCC unroll 8
        for (int m = 0; m < 8; ++m)
            p[m] = _mm256_gf2p8mul_epi8(_mm256_shuffle_epi8(y, spread[m]), columns[m]);
        const Vector sum = add(add(p[0], p[1], p[2]), add(p[3], p[4], p[5]), _mm256_xor_si256(p[6], p[7]));
        return add(sum, _mm256_permute2x128_si256(sum, sum, 0x01), key);
    }

    static __m128i first(Vector x)
    {
        return _mm256_castsi256_si128(x);
    }
};

// The state in four 128-bit lanes: four products, then the lanes folded twice.
struct FourLanes {
    using Vector = __m512i;
    static constexpr std::string_view name = "avx512-gfni-zmm";

    __m512i substitution[4];
    __m512i spread[4];
    __m512i columns[4];
    __m512i toField;

    explicit FourLanes(const VectorTables& t)
    {
        for (int i = 0; i < 4; ++i) {
            substitution[i] = _mm512_load_si512(t.substitution + 64 * i);
            spread[i] = _mm512_load_si512(t.spread4[i]);
            columns[i] = _mm512_load_si512(t.columns4[i]);
        }
        toField = _mm512_set1_epi64(static_cast<long long>(t.toField));
    }

    Vector load(const void* bytes) const
    {
        return _mm512_gf2p8affine_epi64_epi8(
            _mm512_broadcast_i32x4(_mm_loadu_si128(static_cast<const __m128i*>(bytes))), toField, 0);
    }

    static Vector add(Vector a, Vector b, Vector c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }

    Vector round(Vector x, Vector key) const
    {
        const Vector y = substitute(x, substitution);
        Vector p[4];
#pragma GCC unroll 4
        for (int m = 0; m < 4; ++m)
            p[m] = _mm512_gf2p8mul_epi8(_mm512_shuffle_epi8(y, spread[m]), columns[m]);
        // Lanes (0 1 2 3) plus (1 0 3 2), then plus (2 3 0 1): every lane holds the sum of all four.
        Vector sum = add(p[0], p[1], _mm512_xor_si512(p[2], p[3]));
        sum = _mm512_xor_si512(sum, _mm512_shuffle_i64x2(sum, sum, 0xb1));
        return add(sum, _mm512_shuffle_i64x2(sum, sum, 0x4e), key);
    }

    static __m128i first(Vector x)
    {
        return _mm512_castsi512_si128(x);
    }
};

template <typename Lanes>
void chain(const KuznyechikRoundKeys& keys, std::uint8_t* state, const std::uint8_t* blocks, std::size_t count)
{
    const VectorTables& t = vectorTables();
    const Lanes lanes(t);
    using Vector = typename Lanes::Vector;
    Vector roundKeys[10];
    for (int i = 0; i < 10; ++i)
        roundKeys[i] = lanes.load(keys.words[i]);
    Vector x = lanes.load(state);
    for (; count > 0; --count, blocks += 16) {
        x = Lanes::add(x, lanes.load(blocks), roundKeys[0]);
#pragma GCC unroll 9
        for (int i = 1; i < 10; ++i)
            x = lanes.round(x, roundKeys[i]);
    }
    const __m128i result
        = _mm_gf2p8affine_epi64_epi8(Lanes::first(x), _mm_set1_epi64x(static_cast<long long>(t.fromField)), 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), result);
    secureWipe(roundKeys, sizeof roundKeys);
}

// Independent blocks, four to a 512-bit register and `vectors` registers at a time, so that the
// rounds of one overlap the latency of the others'.
template <int vectors>
void encryptBlocks(const KuznyechikRoundKeys& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    constexpr std::size_t blocksAtOnce = 4 * vectors;
    const VectorTables& t = vectorTables();
    __m512i substitution[4];
    for (int i = 0; i < 4; ++i)
        substitution[i] = _mm512_load_si512(t.substitution + 64 * i);
    const __m512i toField = _mm512_set1_epi64(static_cast<long long>(t.toField));
    const __m512i fromField = _mm512_set1_epi64(static_cast<long long>(t.fromField));
    __m512i roundKeys[10];
    for (int i = 0; i < 10; ++i)
        roundKeys[i] = _mm512_gf2p8affine_epi64_epi8(
            _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys.words[i]))), toField, 0);
    alignas(64) std::uint8_t partial[blocksAtOnce * 16];
    while (count > 0) {
        const std::size_t blocks = std::min(count, blocksAtOnce);
        const std::uint8_t* from = in;
        if (blocks < blocksAtOnce) {
            std::memcpy(partial, in, blocks * 16);
            from = partial;
        }
        __m512i x[vectors];
        for (int v = 0; v < vectors; ++v)
            x[v] = _mm512_xor_si512(
                _mm512_gf2p8affine_epi64_epi8(_mm512_loadu_si512(from + 64 * v), toField, 0), roundKeys[0]);
        for (int round = 1; round < 10; ++round) {
#pragma GCC unroll 4
            for (int v = 0; v < vectors; ++v) {
                const __m512i y = substitute(x[v], substitution);
                __m512i p[16];
#pragma GCC unroll 16
                for (int i = 0; i < 16; ++i)
                    p[i] = _mm512_gf2p8mul_epi8(
                        _mm512_shuffle_epi8(y, _mm512_load_si512(t.spread16[i])), _mm512_load_si512(t.columns16[i]));
                const auto add
                    = [](__m512i a, __m512i b, __m512i c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); };
                const __m512i a = add(p[0], p[1], p[2]);
                const __m512i b = add(p[3], p[4], p[5]);
                const __m512i c = add(p[6], p[7], p[8]);
                const __m512i d = add(p[9], p[10], p[11]);
                const __m512i e = add(p[12], p[13], p[14]);
                const __m512i f = _mm512_xor_si512(p[15], roundKeys[round]);
                x[v] = add(add(a, b, c), add(d, e, f), _mm512_setzero_si512());
            }
        }
        std::uint8_t* to = blocks < blocksAtOnce ? partial : out;
        for (int v = 0; v < vectors; ++v)
            _mm512_storeu_si512(to + 64 * v, _mm512_gf2p8affine_epi64_epi8(x[v], fromField, 0));
        if (blocks < blocksAtOnce)
            std::memcpy(out, partial, blocks * 16);
        in += blocks * 16;
        out += blocks * 16;
        count -= blocks;
    }
    secureWipe(partial, sizeof partial);
    secureWipe(roundKeys, sizeof roundKeys);
}

constexpr KuznyechikBlocksKernel blocksKernels[] = {
    { "avx512-gfni-x8", &encryptBlocks<2> },
    { "avx512-gfni-x4", &encryptBlocks<1> },
};

constexpr KuznyechikChainKernel chainKernels[] = {
    { TwoLanes::name, &chain<TwoLanes> },
    { FourLanes::name, &chain<FourLanes> },
};

// Runs on any x86-64 CPU: it decides whether the rest of this file may run.
__attribute__((target("no-avx"))) bool supported()
{
    return cpuFeatures().avx512Vbmi && cpuFeatures().gfni;
}

} // namespace

__attribute__((target("no-avx"))) std::span<const KuznyechikBlocksKernel> avx512KuznyechikBlocksKernels()
{
    return supported() ? std::span<const KuznyechikBlocksKernel>(blocksKernels)
                       : std::span<const KuznyechikBlocksKernel>();
}

__attribute__((target("no-avx"))) std::span<const KuznyechikChainKernel> avx512KuznyechikChainKernels()
{
    return supported() ? std::span<const KuznyechikChainKernel>(chainKernels) : std::span<const KuznyechikChainKernel>();
}

} // namespace korvelin::gost
