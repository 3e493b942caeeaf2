#include "platform/gost/BlockKernels.h"
#include "platform/gost/TableRounds.h"

namespace korvelin::gost {

namespace {

using rounds::loadWord;
using rounds::storeWord;

// `lanes` independent blocks, one after the other in `in`, go through the rounds side by side, so
// that the table lookups of one hide the latency of the others. Block j uses keys[j], or keys[0]
// for all when `oneKey`.
template <int lanes, bool oneKey>
inline void encryptLanes(
    rounds::Tables tables, const std::uint32_t* const* keys, const std::uint8_t* in, std::uint8_t* out)
{
    std::uint32_t n1[lanes];
    std::uint32_t n2[lanes];
    for (int j = 0; j < lanes; ++j) {
        n1[j] = loadWord(in + 8 * j);
        n2[j] = loadWord(in + 8 * j + 4);
    }
    const auto key = [&](int j, int k) { return oneKey ? keys[0][k] : keys[j][k]; };
    const auto twoRounds = [&](int ka, int kb) {
#pragma GCC unroll 8
        for (int j = 0; j < lanes; ++j)
            n2[j] ^= rounds::substitute(tables, n1[j] + key(j, ka));
#pragma GCC unroll 8
        for (int j = 0; j < lanes; ++j)
            n1[j] ^= rounds::substitute(tables, n2[j] + key(j, kb));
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
    const std::uint32_t* const keys[1] = { schedule.key };
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes)
        encryptLanes<lanes, true>(schedule.tables, keys, in + 8 * i, out + 8 * i);
    for (; i < count; ++i)
        rounds::encryptBlock(schedule.tables, schedule.key, in + 8 * i, out + 8 * i);
}

void encryptFour(const KeySchedule* const schedules[4], const std::uint8_t in[4][8], std::uint8_t out[4][8])
{
    const std::uint32_t* const keys[4] = { schedules[0]->key, schedules[1]->key, schedules[2]->key, schedules[3]->key };
    // The four keys of a hash step share one parameter set.
    encryptLanes<4, false>(schedules[0]->tables, keys, in[0], out[0]);
}

} // namespace

const BlockKernels& portableKernels()
{
    static constexpr BlockKernels kernels { "portable", encryptBlocks, encryptFour };
    return kernels;
}

} // namespace korvelin::gost
