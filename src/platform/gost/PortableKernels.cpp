#include "platform/gost/BlockKernels.h"
#include "platform/gost/TableRounds.h"

namespace korvelin::gost {

namespace {

using rounds::loadWord;
using rounds::storeWord;

// `lanes` independent blocks go through the rounds side by side, so that the table lookups of one
// hide the latency of the others. Block j uses keys[j].
template <int lanes>
inline void encryptLanes(
    rounds::Tables tables, const std::uint32_t* const* keys, const std::uint8_t* const* in, std::uint8_t* const* out)
{
    std::uint32_t n1[lanes];
    std::uint32_t n2[lanes];
    for (int j = 0; j < lanes; ++j) {
        n1[j] = loadWord(in[j]);
        n2[j] = loadWord(in[j] + 4);
    }
    const auto twoRounds = [&](int ka, int kb) {
#pragma GCC unroll 4
        for (int j = 0; j < lanes; ++j)
            n2[j] ^= rounds::substitute(tables, n1[j] + keys[j][ka]);
#pragma GCC unroll 4
        for (int j = 0; j < lanes; ++j)
            n1[j] ^= rounds::substitute(tables, n2[j] + keys[j][kb]);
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
        storeWord(out[j], n2[j]);
        storeWord(out[j] + 4, n1[j]);
    }
}

void encryptBlocks(const KeySchedule& schedule, const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    constexpr int lanes = 4;
    const std::uint32_t* const keys[lanes] = { schedule.key, schedule.key, schedule.key, schedule.key };
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const std::uint8_t* const from[lanes] = { in + 8 * i, in + 8 * i + 8, in + 8 * i + 16, in + 8 * i + 24 };
        std::uint8_t* const to[lanes] = { out + 8 * i, out + 8 * i + 8, out + 8 * i + 16, out + 8 * i + 24 };
        encryptLanes<lanes>(schedule.tables, keys, from, to);
    }
    for (; i < count; ++i)
        rounds::encryptBlock(schedule.tables, schedule.key, in + 8 * i, out + 8 * i);
}

void encryptFour(const KeySchedule* const schedules[4], const std::uint8_t in[4][8], std::uint8_t out[4][8])
{
    const std::uint32_t* const keys[4] = { schedules[0]->key, schedules[1]->key, schedules[2]->key, schedules[3]->key };
    const std::uint8_t* const from[4] = { in[0], in[1], in[2], in[3] };
    std::uint8_t* const to[4] = { out[0], out[1], out[2], out[3] };
    // The four keys of a hash step share one parameter set.
    encryptLanes<4>(schedules[0]->tables, keys, from, to);
}

} // namespace

const BlockKernels& portableKernels()
{
    static constexpr BlockKernels kernels { "portable", encryptBlocks, encryptFour };
    return kernels;
}

} // namespace korvelin::gost
