// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/SecureWipe.h"
#include "platform/gost/Streebog.h"
#include "platform/gost/StreebogConstants.h"
#include "platform/gost/StreebogCounters.h"

#include <cstring>

namespace korvelin::gost {

namespace {

using streebog::linearMap;
using streebog::roundConstants;
using streebog::substitution;

// LPS as eight lookups a word: entry[c][b] = l(π(b) << 8c), so word w of LPS(x) is the XOR over c of
// entry[c][byte w of word c of x]; the transposition P is in the choice of the bytes.
struct LookupTables {
    std::uint64_t entry[8][256];
};

consteval LookupTables makeLookupTables()
{
    LookupTables tables {};
    for (int column = 0; column < 8; ++column) {
        for (int byte = 0; byte < 256; ++byte)
            tables.entry[column][byte] = linearMap(static_cast<std::uint64_t>(substitution[byte]) << (8 * column));
    }
    return tables;
}

alignas(64) constexpr LookupTables lookup = makeLookupTables();

using Words = std::uint64_t[8];

// Word w of LPS(x), its index bytes read from memory: that costs a load each but spares the shifts
// and masks that taking them out of registers would.
[[gnu::always_inline]] inline std::uint64_t lpsWord(const std::uint8_t* x, int w)
{
    const auto& entry = lookup.entry;
    return entry[0][x[w]] ^ entry[1][x[8 + w]] ^ entry[2][x[16 + w]] ^ entry[3][x[24 + w]] ^ entry[4][x[32 + w]]
        ^ entry[5][x[40 + w]] ^ entry[6][x[48 + w]] ^ entry[7][x[56 + w]];
}

[[gnu::always_inline]] inline void lps(const Words& x, Words& out)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(x);
#pragma GCC unroll 8
    for (int w = 0; w < 8; ++w)
        out[w] = lpsWord(bytes, w);
}

// The state's step and the key schedule's step are independent: done word by word together, the
// lookups of one fill the time the other's wait for memory.
[[gnu::always_inline]] inline void lpsTwo(const Words& x, const Words& y, Words& outX, Words& outY)
{
    const auto* xBytes = reinterpret_cast<const std::uint8_t*>(x);
    const auto* yBytes = reinterpret_cast<const std::uint8_t*>(y);
#pragma GCC unroll 8
    for (int w = 0; w < 8; ++w) {
        outX[w] = lpsWord(xBytes, w);
        outY[w] = lpsWord(yBytes, w);
    }
}

struct Scratch {
    Words key;
    Words state;
    Words x;
    Words y;
    ~Scratch() { secureWipe(this, sizeof *this); }
};

// hash = g_N(hash, m) = E(LPS(hash ^ N), m) ^ hash ^ m.
[[gnu::always_inline]] inline void compressWith(
    Scratch& s, std::uint64_t (&hash)[8], const std::uint64_t (&length)[8], const Words& m)
{
    for (int i = 0; i < 8; ++i)
        s.x[i] = hash[i] ^ length[i];
    lps(s.x, s.key);
    std::memcpy(s.state, m, sizeof s.state);
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < 8; ++i) {
            s.x[i] = s.state[i] ^ s.key[i];
            s.y[i] = s.key[i] ^ roundConstants[round][i];
        }
        lpsTwo(s.x, s.y, s.state, s.key);
    }
    for (int i = 0; i < 8; ++i)
        hash[i] ^= s.state[i] ^ s.key[i] ^ m[i];
}

void compress(std::uint64_t (&hash)[8], const std::uint64_t (&length)[8], const std::uint64_t (&block)[8])
{
    Scratch scratch;
    compressWith(scratch, hash, length, block);
}

void compressBlocks(StreebogState& state, const std::uint8_t* blocks, std::size_t count)
{
    Scratch scratch;
    Words m;
    for (; count > 0; --count, blocks += 64) {
        std::memcpy(m, blocks, sizeof m);
        compressWith(scratch, state.hash, state.length, m);
        streebog::countBlock(state, m);
    }
    secureWipe(m, sizeof m);
}

constexpr StreebogKernel kernel { "portable", &compressBlocks, &compress };

} // namespace

const StreebogKernel& portableStreebogKernel()
{
    return kernel;
}

} // namespace korvelin::gost
