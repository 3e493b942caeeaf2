// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/BlockKernels.h"
#include "platform/gost/HashCompression.h"
#include "platform/gost/SecureWipe.h"
#include "platform/gost/TableRounds.h"

#include <cstring>

namespace korvelin::gost {

namespace {

using rounds::loadWord;
using rounds::storeWord;

// `lanes` independent blocks, one after the other in `in`, go through the rounds side by side, so
// that the table lookups of one hide the latency of the others.
template <int lanes>
inline void encryptLanes(rounds::Tables tables, const std::uint32_t* key, const std::uint8_t* in, std::uint8_t* out)
{
    std::uint32_t n1[lanes];
    std::uint32_t n2[lanes];
    for (int j = 0; j < lanes; ++j) {
        n1[j] = loadWord(in + 8 * j);
        n2[j] = loadWord(in + 8 * j + 4);
    }
    const auto twoRounds = [&](int ka, int kb) {
#pragma GCC unroll 8
        for (int j = 0; j < lanes; ++j)
            n2[j] ^= rounds::substitute(tables, n1[j] + key[ka]);
#pragma GCC unroll 8
        for (int j = 0; j < lanes; ++j)
            n1[j] ^= rounds::substitute(tables, n2[j] + key[kb]);
    };
    for (int pass = 0; pass < 3; ++pass) {
        twoRounds(0, 1);
        twoRounds(2, 3);
        twoRounds(4, 5);
        twoRounds(6, 7);
    }
    twoRounds(7, 6);
    twoRounds(5, 4);
    twoRounds(3, 2);
    twoRounds(1, 0);
    for (int j = 0; j < lanes; ++j) {
        storeWord(out + 8 * j, n2[j]);
        storeWord(out + 8 * j + 4, n1[j]);
    }
}

void encryptBlocks(const KeySchedule& schedule, const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    // Four side by side measured faster here than six or eight, which run out of registers.
    constexpr int lanes = 4;
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes)
        encryptLanes<lanes>(schedule.tables, schedule.key, in + 8 * i, out + 8 * i);
    for (; i < count; ++i)
        rounds::encryptBlock(schedule.tables, schedule.key, in + 8 * i, out + 8 * i);
}

// One chain, the feedback kept in two registers.
void encryptCfb(const KeySchedule& schedule, std::uint8_t (&feedback)[8], const std::uint8_t* in, std::uint8_t* out,
    std::size_t count)
{
    const rounds::Tables tables = schedule.tables;
    std::uint32_t key[8];
    std::memcpy(key, schedule.key, sizeof key);
    std::uint32_t n1 = loadWord(feedback);
    std::uint32_t n2 = loadWord(feedback + 4);
    for (std::size_t i = 0; i < count; ++i, in += 8, out += 8) {
        rounds::encryptWords(tables, key, n1, n2);
        // The keystream block is n2 || n1; the ciphertext is the next block to encrypt.
        const std::uint32_t first = loadWord(in) ^ n2;
        const std::uint32_t second = loadWord(in + 4) ^ n1;
        storeWord(out, first);
        storeWord(out + 4, second);
        n1 = first;
        n2 = second;
    }
    storeWord(feedback, n1);
    storeWord(feedback + 4, n2);
    secureWipe(key, sizeof key);
}

// One round of the hash's encryptions: other ^ f(x) in three lookups, which go into two independent
// halves so that only the last XOR waits for the slowest one.
struct HashRound {
    const HashTables& tables;

    [[gnu::always_inline]] std::uint32_t operator()(std::uint32_t other, std::uint32_t x) const
    {
        std::uint32_t low = other ^ tables.low[x & 0xfff];
        std::uint32_t high = tables.middle[(x >> 12) & 0xfff] ^ tables.high[x >> 24];
        // Keeps the compiler from chaining the lookups one after the other again.
        asm("" : "+r"(low), "+r"(high));
        return low ^ high;
    }
};

void compressBlocks(HashState& state, const HashTables& tables, const std::uint8_t* blocks, std::size_t count)
{
    compression::compressBlocks(HashRound { tables }, state, blocks, count);
}

} // namespace

const BlockKernel& portableBlockKernel()
{
    static constexpr BlockKernel kernel { "portable", encryptBlocks };
    return kernel;
}

const CfbEncryptionKernel& portableCfbEncryptionKernel()
{
    static constexpr CfbEncryptionKernel kernel { "portable", encryptCfb };
    return kernel;
}

const HashKernel& portableHashKernel()
{
    static constexpr HashKernel kernel { "portable", compressBlocks };
    return kernel;
}

} // namespace korvelin::gost
