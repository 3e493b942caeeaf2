// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/Kuznyechik.h"

#include "platform/gost/KuznyechikTables.h"
#include "platform/gost/SecureWipe.h"

#include <algorithm>
#include <cstring>

namespace korvelin::gost {

namespace kuznyechik {

// π, the substitution of bytes.
const std::uint8_t pi[256] = {
    252, 238, 221, 17, 207, 110, 49, 22, 251, 196, 250, 218, 35, 197, 4, 77,
    233, 119, 240, 219, 147, 46, 153, 186, 23, 54, 241, 187, 20, 205, 95, 193,
    249, 24, 101, 90, 226, 92, 239, 33, 129, 28, 60, 66, 139, 1, 142, 79,
    5, 132, 2, 174, 227, 106, 143, 160, 6, 11, 237, 152, 127, 212, 211, 31,
    235, 52, 44, 81, 234, 200, 72, 171, 242, 42, 104, 162, 253, 58, 206, 204,
    181, 112, 14, 86, 8, 12, 118, 18, 191, 114, 19, 71, 156, 183, 93, 135,
    21, 161, 150, 41, 16, 123, 154, 199, 243, 145, 120, 111, 157, 158, 178, 177,
    50, 117, 25, 61, 255, 53, 138, 126, 109, 84, 198, 128, 195, 189, 13, 87,
    223, 245, 36, 169, 62, 168, 67, 201, 215, 121, 214, 246, 124, 34, 185, 3,
    224, 15, 236, 222, 122, 148, 176, 188, 220, 232, 40, 80, 78, 51, 10, 74,
    167, 151, 96, 115, 30, 0, 98, 68, 26, 184, 56, 130, 100, 159, 38, 65,
    173, 69, 70, 146, 39, 94, 85, 47, 140, 163, 165, 125, 105, 213, 149, 59,
    7, 88, 179, 64, 134, 172, 29, 247, 48, 55, 107, 228, 136, 217, 231, 137,
    225, 27, 131, 73, 76, 63, 248, 254, 141, 83, 170, 144, 202, 216, 133, 97,
    32, 113, 103, 164, 45, 43, 9, 91, 203, 155, 37, 208, 190, 229, 108, 82,
    89, 166, 116, 210, 230, 244, 180, 192, 209, 102, 175, 194, 57, 75, 99, 182,
};

} // namespace kuznyechik

namespace {

using kuznyechik::pi;

// The coefficients of l, for the bytes in printed order.
constexpr std::uint8_t linearCoefficients[16] = { 148, 32, 133, 16, 194, 192, 1, 251, 1, 192, 194, 16, 133, 32, 148, 1 };

// Multiplication in GF(2^8) modulo x^8 + x^7 + x^6 + x + 1.
std::uint8_t multiply(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t product = 0;
    while (b != 0) {
        if (b & 1)
            product ^= a;
        // Doubles a. A set top bit means the shift produces x^8, and 0xc3 stands for the x^7 + x^6
        // + x + 1 that x^8 reduces to. So multiply(0x80, 2) turns a into 0xc3 on the first pass
        // and adds it to the product on the second.
        a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0xc3 : 0));
        b >>= 1;
    }
    return product;
}

using Bytes16 = std::array<std::uint8_t, 16>;

// L: sixteen times R, which puts l of the block in front and drops the last byte.
Bytes16 linear(Bytes16 x)
{
    for (int step = 0; step < 16; ++step) {
        std::uint8_t l = 0;
        for (int i = 0; i < 16; ++i)
            l ^= multiply(linearCoefficients[i], x[i]);
        // l has to be complete before the shift, because it depends on byte 15, which the shift
        // overwrites. The ranges overlap, hence memmove.
        std::memmove(x.data() + 1, x.data(), 15);
        x[0] = l;
    }
    return x;
}

// Undoes linear one R at a time. R left its sum l in x[0] and moved the other bytes up by one, so
// moving them back leaves only the dropped byte 15 to find. Its coefficient is 1, so it equals l
// XORed with the fifteen other products, and no field division is needed.
Bytes16 inverseLinear(Bytes16 x)
{
    for (int step = 0; step < 16; ++step) {
        // Saved first, since the shift overwrites x[0].
        std::uint8_t last = x[0];
        std::memmove(x.data(), x.data() + 1, 15);
        for (int i = 0; i < 15; ++i)
            last ^= multiply(linearCoefficients[i], x[i]);
        x[15] = last;
    }
    return x;
}

} // namespace

namespace kuznyechik {

std::array<std::uint8_t, 16> linearColumn(int position)
{
    Bytes16 x {};
    // position must be 0 to 15, as it is used as an index without a check.
    x[static_cast<std::size_t>(position)] = 1;
    return linear(x);
}

} // namespace kuznyechik

namespace {

// A block as two machine words: low holds bytes 0 to 7 in memory order, high bytes 8 to 15. byteAt
// and transform take byte 0 from the lowest bits of low, which matches this layout on a
// little-endian CPU.
struct Word {
    std::uint64_t low;
    std::uint64_t high;
};

Word wordOf(const Bytes16& bytes)
{
    Word word;
    std::memcpy(&word.low, bytes.data(), 8);
    std::memcpy(&word.high, bytes.data() + 8, 8);
    return word;
}

Word load(const std::uint8_t* bytes)
{
    Word word;
    std::memcpy(&word.low, bytes, 8);
    std::memcpy(&word.high, bytes + 8, 8);
    return word;
}

void store(std::uint8_t* bytes, Word word)
{
    std::memcpy(bytes, &word.low, 8);
    std::memcpy(bytes + 8, &word.high, 8);
}

Word operator^(Word a, Word b)
{
    return { a.low ^ b.low, a.high ^ b.high };
}

// i counts in memory order, so byte 9 is high >> 8.
std::uint8_t byteAt(Word word, int i)
{
    return static_cast<std::uint8_t>(i < 8 ? word.low >> (8 * i) : word.high >> (8 * (i - 8)));
}

// L∘S and L⁻¹∘S⁻¹ as sixteen tables each, one per byte position: L is linear, so the transform of
// a block is the XOR of the transforms of its bytes alone.
struct Tables {
    // Each table is 16 × 256 × 16 bytes, 64 KiB. With this alignment no 16-byte entry crosses a
    // 64-byte boundary.
    alignas(64) Word forward[16][256];
    Word inverse[16][256];
    std::uint8_t inversePi[256];
    // The key schedule's constants C_i = L(i), i = 1 … 32.
    Word constants[32];

    Tables()
    {
        // Inverts π by walking it forwards. This must finish before the loops below, which read
        // inversePi for the inverse tables.
        for (int b = 0; b < 256; ++b)
            inversePi[pi[b]] = static_cast<std::uint8_t>(b);
        for (int position = 0; position < 16; ++position) {
            for (int b = 0; b < 256; ++b) {
                // Only x[position] is ever non-zero. linear and inverseLinear take their argument
                // by value, so x can be reused for the second table.
                Bytes16 x {};
                x[position] = pi[b];
                forward[position][b] = wordOf(linear(x));
                x[position] = inversePi[b];
                inverse[position][b] = wordOf(inverseLinear(x));
            }
        }
        for (int i = 0; i < 32; ++i) {
            Bytes16 index {};
            // The index is a 128-bit number in printed order, so its low byte is the last one.
            // constants[0] is L of the block ending in 1, and constants[31] of the block ending in
            // 32.
            index[15] = static_cast<std::uint8_t>(i + 1);
            constants[i] = wordOf(linear(index));
        }
    }
};

const Tables& tables()
{
    // Built on the first call and shared from then on. C++ makes the initialisation of a local
    // static safe when several threads arrive at once.
    static const Tables instance;
    return instance;
}

// Applies L∘S or L⁻¹∘S⁻¹ to a whole block, depending on the table passed. Byte i of low goes
// through table i and byte i of high through table i + 8, and the sixteen results are XORed.
Word transform(const Word (&table)[16][256], Word x)
{
    Word result { 0, 0 };
    for (int i = 0; i < 8; ++i) {
        const Word a = table[i][(x.low >> (8 * i)) & 0xff];
        const Word b = table[i + 8][(x.high >> (8 * i)) & 0xff];
        result.low ^= a.low ^ b.low;
        result.high ^= a.high ^ b.high;
    }
    return result;
}

Word keyWord(const std::uint64_t (&key)[2])
{
    return { key[0], key[1] };
}

// Keeps the key's bytes in memory order, so that encryptLanes, chainPortable and the constructor
// can copy round keys out with plain memcpy.
void setKey(std::uint64_t (&key)[2], Word word)
{
    key[0] = word.low;
    key[1] = word.high;
}

// Substitution without the linear layer, for the two ends of decryption where the combined tables
// do not fit. box must have 256 entries.
Word substituted(Word x, const std::uint8_t* box)
{
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = box[byteAt(x, i)];
    Word result = load(bytes);
    secureWipe(bytes, sizeof bytes);
    return result;
}

// Each round takes the state's bytes from memory and XORs sixteen 16-byte table entries in a tree,
// so that a single block waits for one level of lookups and four of XORs; the lanes interleave
// their rounds.
template <std::size_t lanes>
void encryptLanes(const KuznyechikRoundKeys& keys, const std::uint8_t* in, std::uint8_t* out)
{
    using Vector = std::uint64_t __attribute__((vector_size(16)));
    constexpr std::size_t blockSize = Kuznyechik::blockSize;
    const Tables& t = tables();
    const auto entry = [&t](int position, std::uint8_t byte) {
        Vector v;
        std::memcpy(&v, &t.forward[position][byte], sizeof v);
        return v;
    };
    Vector roundKeys[10];
    std::memcpy(roundKeys, keys.words, sizeof roundKeys);
    Vector x[lanes];
    alignas(16) std::uint8_t bytes[lanes][16];
    // Every lane is read here before any output is written at the end, which is what lets in and
    // out be the same memory.
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        std::memcpy(&x[lane], in + lane * blockSize, blockSize);
        x[lane] ^= roundKeys[0];
    }
    // Nine rounds of S, L and key follow the first key XOR, so all ten round keys are used and the
    // last round keeps its L.
    for (int round = 1; round < 10; ++round) {
        for (std::size_t lane = 0; lane < lanes; ++lane)
            std::memcpy(bytes[lane], &x[lane], 16);
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const std::uint8_t* b = bytes[lane];
            Vector sums[4];
            // Each sum takes four bytes spaced four apart: sums[1] covers bytes 1, 5, 9 and 13.
            // Together the four sums cover all sixteen.
            for (int i = 0; i < 4; ++i)
                sums[i] = entry(i, b[i]) ^ entry(i + 4, b[i + 4]) ^ (entry(i + 8, b[i + 8]) ^ entry(i + 12, b[i + 12]));
            x[lane] = (sums[0] ^ sums[1]) ^ (sums[2] ^ sums[3]) ^ roundKeys[round];
        }
    }
    for (std::size_t lane = 0; lane < lanes; ++lane)
        std::memcpy(out + lane * blockSize, &x[lane], blockSize);
    secureWipe(roundKeys, sizeof roundKeys);
    secureWipe(bytes, sizeof bytes);
}

void encryptBlocksPortable(
    const KuznyechikRoundKeys& keys, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks)
{
    constexpr std::size_t lanes = 4;
    constexpr std::size_t blockSize = Kuznyechik::blockSize;
    // Nine blocks make two calls of four lanes and one single-block call below. Zero blocks make
    // none.
    for (; blocks >= lanes; blocks -= lanes, in += lanes * blockSize, out += lanes * blockSize)
        encryptLanes<lanes>(keys, in, out);
    for (; blocks > 0; --blocks, in += blockSize, out += blockSize)
        encryptLanes<1>(keys, in, out);
}

// The state stays in a vector register from block to block; each round takes its bytes from a
// stored copy, as encryptLanes does.
void chainPortable(const KuznyechikRoundKeys& keys, std::uint8_t* state, const std::uint8_t* blocks, std::size_t count)
{
    using Vector = std::uint64_t __attribute__((vector_size(16)));
    const Tables& t = tables();
    const auto entry = [&t](int position, std::uint8_t byte) {
        Vector v;
        std::memcpy(&v, &t.forward[position][byte], sizeof v);
        return v;
    };
    Vector roundKeys[10];
    std::memcpy(roundKeys, keys.words, sizeof roundKeys);
    Vector x;
    std::memcpy(&x, state, sizeof x);
    alignas(16) std::uint8_t bytes[16];
    for (; count > 0; --count, blocks += 16) {
        Vector block;
        std::memcpy(&block, blocks, sizeof block);
        // The chaining XOR and the first round key go in together. Each block needs the finished
        // state of the one before, so blocks cannot be interleaved here as encryptLanes does.
        x ^= block ^ roundKeys[0];
        for (int round = 1; round < 10; ++round) {
            std::memcpy(bytes, &x, sizeof bytes);
            Vector sums[4];
            for (int i = 0; i < 4; ++i)
                sums[i] = entry(i, bytes[i]) ^ entry(i + 4, bytes[i + 4])
                    ^ (entry(i + 8, bytes[i + 8]) ^ entry(i + 12, bytes[i + 12]));
            x = (sums[0] ^ sums[1]) ^ (sums[2] ^ sums[3]) ^ roundKeys[round];
        }
    }
    // The caller's state is written once, after the last block.
    std::memcpy(state, &x, sizeof x);
    secureWipe(roundKeys, sizeof roundKeys);
    secureWipe(bytes, sizeof bytes);
    secureWipe(&x, sizeof x);
}

constexpr KuznyechikChainKernel portableChain { "portable", &chainPortable };
constexpr KuznyechikBlocksKernel portableBlocks { "portable", &encryptBlocksPortable };

} // namespace

const KuznyechikChainKernel& portableKuznyechikChainKernel()
{
    return portableChain;
}

const KuznyechikBlocksKernel& portableKuznyechikBlocksKernel()
{
    return portableBlocks;
}

std::string Kuznyechik::Kernels::name() const
{
    return "chain " + std::string(chain->name) + ", blocks " + std::string(blocks->name);
}

Kuznyechik::Kernels Kuznyechik::chosenKernels()
{
    return { &chosenKuznyechikChainKernel(), &chosenKuznyechikBlocksKernel() };
}

// Pairs the two lists by index and repeats the last entry of the shorter one: three chain kernels
// and two block kernels give (0,0), (1,1), (2,1). Neither list may be empty, or size() - 1 would
// wrap. The sets point into the lists, whose storage must outlive them.
std::vector<Kuznyechik::Kernels> Kuznyechik::everyKernels()
{
    const std::span<const KuznyechikChainKernel> chains = kuznyechikChainKernels();
    const std::span<const KuznyechikBlocksKernel> blocks = kuznyechikBlocksKernels();
    std::vector<Kernels> all;
    for (std::size_t i = 0; i < std::max(chains.size(), blocks.size()); ++i)
        all.push_back({ &chains[std::min(i, chains.size() - 1)], &blocks[std::min(i, blocks.size() - 1)] });
    return all;
}

Kuznyechik::Kuznyechik(const Key& key, const Kernels& kernels)
    : kernels_(kernels)
{
    const Tables& t = tables();
    // The first half of the key is round key 0 and the second half round key 1, both used
    // unchanged.
    Word a = load(key.data());
    Word b = load(key.data() + 16);
    setKey(roundKeys_.words[0], a);
    setKey(roundKeys_.words[1], b);
    // Eight Feistel rounds with the constants C_i = L(i) make each next pair of keys.
    for (int pair = 1; pair < 5; ++pair) {
        // Pair 1 uses constants[0] to constants[7] and fills keys 2 and 3; pair 4 uses 24 to 31
        // and fills keys 8 and 9. a and b carry on from pair to pair.
        for (int round = 1; round <= 8; ++round) {
            const Word next = transform(t.forward, a ^ t.constants[8 * (pair - 1) + round - 1]) ^ b;
            b = a;
            a = next;
        }
        setKey(roundKeys_.words[2 * pair], a);
        setKey(roundKeys_.words[2 * pair + 1], b);
    }
    secureWipe(&a, sizeof a);
    secureWipe(&b, sizeof b);

    // Key 0 is XORed after the final S⁻¹, with no L⁻¹ behind it, so it stays as it is. The other
    // nine get L⁻¹ because L⁻¹(x ⊕ K) = L⁻¹(x) ⊕ L⁻¹(K).
    setKey(inverseRoundKeys_[0], keyWord(roundKeys_.words[0]));
    for (int i = 1; i < 10; ++i) {
        Bytes16 bytes;
        std::memcpy(bytes.data(), &roundKeys_.words[i], 16);
        Bytes16 inverse = inverseLinear(bytes);
        std::memcpy(&inverseRoundKeys_[i], inverse.data(), 16);
        secureWipe(bytes.data(), bytes.size());
        secureWipe(inverse.data(), inverse.size());
    }
}

// Copies hold their own round keys, and each object wipes its own.
Kuznyechik::~Kuznyechik()
{
    secureWipe(roundKeys_.words, sizeof roundKeys_.words);
    secureWipe(inverseRoundKeys_, sizeof inverseRoundKeys_);
}

void Kuznyechik::encryptBlock(const std::uint8_t* in, std::uint8_t* out) const
{
    // Uses the table code directly, whichever kernels the object was given.
    encryptLanes<1>(roundKeys_, in, out);
}

void Kuznyechik::chainBlocks(std::uint8_t* state, const std::uint8_t* blocks, std::size_t count) const
{
    // A kernel is run only with at least one block; with none, state is left untouched.
    if (count == 0)
        return;
    kernels_.chain->run(roundKeys_, state, blocks, count);
}

void Kuznyechik::encryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const
{
    if (blocks > 0)
        kernels_.blocks->run(roundKeys_, in, out, blocks);
}

// X[K1] S⁻¹ (L⁻¹ X[K2] S⁻¹) … (L⁻¹ X[K9] S⁻¹) L⁻¹ X[K10]: with L⁻¹ moved over each key XOR, every
// middle step is one pass of the L⁻¹∘S⁻¹ tables. The first L⁻¹ is those tables after S.
void Kuznyechik::decryptBlock(const std::uint8_t* in, std::uint8_t* out) const
{
    const Tables& t = tables();
    const auto inverseKey = [&](int i) { return keyWord(inverseRoundKeys_[i]); };
    Word x = transform(t.inverse, substituted(load(in), pi)) ^ inverseKey(9);
    // Inverse keys 8 down to 1; key 9 was used above and key 0 comes last.
    for (int i = 8; i >= 1; --i)
        x = transform(t.inverse, x) ^ inverseKey(i);
    // The last step has no L⁻¹, so it goes through the bare inverse box instead of the tables.
    store(out, substituted(x, t.inversePi) ^ inverseKey(0));
}

} // namespace korvelin::gost
