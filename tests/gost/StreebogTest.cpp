// SPDX-License-Identifier: GPL-3.0-or-later
// GOST R 34.11-2012 of our own, against the standard's examples and against the GOST engine on
// random messages given in odd pieces, for every kernel this CPU can run.

#include "gost/GostEngineReference.h"
#include "gost/StreebogEngineReference.h"

#include "platform/gost/Streebog.h"
#include "support/HexText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace korvelin::gost;
using korvelin::test::hexText;
using korvelin::test::bytesFromHex;
using korvelin::test::engineStreebog;
using Bytes = std::vector<std::uint8_t>;

Bytes ourDigest(const StreebogKernel& kernel, StreebogSize size, std::span<const std::uint8_t> data,
    const std::vector<std::size_t>& pieces = {})
{
    Streebog hash(size, kernel);
    for (std::size_t offset = 0, i = 0; offset < data.size(); ++i) {
        const std::size_t piece
            = std::min(pieces.empty() ? data.size() : pieces[i % pieces.size()], data.size() - offset);
        hash.update(data.subspan(offset, piece));
        offset += piece;
    }
    Bytes digest(hash.digestSize());
    hash.final(digest);
    return digest;
}

// The examples M1 and M2 of GOST R 34.11-2012 (RFC 6986), the digests in the engine's byte order,
// which is the reverse of the numbers the standard prints.
TEST(Streebog, GivesThePublishedDigests)
{
    const std::string_view m1 = "012345678901234567890123456789012345678901234567890123456789012";
    const Bytes m2
        = bytesFromHex("d1e520e2e5f2f0e82c20d1f2f0e8e1eee6e820e2edf3f6e82c20e2e5fef2fa20f120eceef0ff20f1f2f0e5ebe0ece8"
                  "20ede020f5f0e0e1f0fbff20efebfaeafb20c8e3eef0e5e2fb");
    const struct {
        Bytes message;
        StreebogSize size;
        std::string_view digest;
    } examples[] = {
        { Bytes(m1.begin(), m1.end()), StreebogSize::bits512,
            "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa"
            "00ad30f8767b3a82384c6574f024c311e2a481332b08ef7f41797891c1646f48" },
        { Bytes(m1.begin(), m1.end()), StreebogSize::bits256,
            "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500" },
        { m2, StreebogSize::bits512,
            "1e88e62226bfca6f9994f1f2d51569e0daf8475a3b0fe61a5300eee46d961376"
            "035fe83549ada2b8620fcd7c496ce5b33f0cb9dddc2b6460143b03dabac9fb28" },
        { m2, StreebogSize::bits256, "9dd2fe4e90409e5da87f53976d7405b0c0cac628fc669a741d50063c557e8f50" },
    };
    for (const StreebogKernel& kernel : streebogKernels()) {
        for (const auto& example : examples) {
            SCOPED_TRACE(std::string(kernel.name) + " " + std::string(example.digest.substr(0, 16)));
            EXPECT_EQ(hexText(ourDigest(kernel, example.size, example.message)), example.digest);
            EXPECT_EQ(hexText(ourDigest(kernel, example.size, example.message, { 1 })), example.digest);
        }
    }
}

TEST(Streebog, MatchesTheEngineOnRandomMessagesInOddPieces)
{
    if (!korvelin::test::gostEngineAvailable())
        GTEST_SKIP() << "the GOST engine is not installed";
    std::mt19937_64 random(20261218);
    std::vector<std::size_t> lengths { 0, 1, 31, 32, 55, 56, 63, 64, 65, 127, 128, 129, 191, 192, 193, 4095, 70001 };
    for (int i = 0; i < 6; ++i)
        lengths.push_back(random() % 70000);
    const std::vector<std::vector<std::size_t>> cuts { {}, { 1 }, { 7, 63 }, { 65, 3, 128 }, { 129, 1000, 64 } };
    for (const std::size_t length : lengths) {
        Bytes message(length);
        for (auto& byte : message)
            byte = static_cast<std::uint8_t>(random());
        for (const StreebogSize size : { StreebogSize::bits256, StreebogSize::bits512 }) {
            const std::string expected = hexText(engineStreebog(static_cast<std::size_t>(size), message));
            for (const StreebogKernel& kernel : streebogKernels()) {
                for (const auto& pieces : cuts) {
                    SCOPED_TRACE(std::string(kernel.name) + " length " + std::to_string(length) + " digest "
                        + std::to_string(static_cast<std::size_t>(size)) + " pieces from "
                        + std::to_string(pieces.empty() ? length : pieces.front()));
                    EXPECT_EQ(hexText(ourDigest(kernel, size, message, pieces)), expected);
                }
            }
        }
    }
}

// The counter N carries out of its lowest word only after 2^55 blocks and Σ out of each word at
// random; a state set up just before such carries shows whether every kernel takes them.
TEST(StreebogKernels, CarryTheCountersAcrossWords)
{
    std::mt19937_64 random(31);
    Bytes blocks(5 * Streebog::blockSize);
    for (auto& byte : blocks)
        byte = static_cast<std::uint8_t>(random() | 0x80);
    StreebogState start {};
    for (int i = 0; i < 8; ++i) {
        start.hash[i] = random();
        start.length[i] = ~std::uint64_t { 0 };
        start.sum[i] = ~std::uint64_t { 0 };
    }
    start.length[0] = ~std::uint64_t { 0 } - 4 * 512 + 2; // wraps with the fourth block
    start.length[7] = 5;

    StreebogState reference = start;
    // N after five blocks: the carry runs through words 1 to 6 into word 7.
    const std::uint64_t expectedLength[8] = { 512 + 1, 0, 0, 0, 0, 0, 0, 6 };
    for (const StreebogKernel& kernel : streebogKernels()) {
        SCOPED_TRACE(kernel.name);
        StreebogState state = start;
        kernel.compressBlocks(state, blocks.data(), 2);
        kernel.compressBlocks(state, blocks.data() + 2 * Streebog::blockSize, 3);
        EXPECT_TRUE(std::equal(state.length, state.length + 8, expectedLength));

        // Block by block, the carries falling between the calls.
        StreebogState stepwise = start;
        for (std::size_t b = 0; b < 5; ++b)
            kernel.compressBlocks(stepwise, blocks.data() + b * Streebog::blockSize, 1);
        EXPECT_TRUE(std::equal(state.hash, state.hash + 8, stepwise.hash));
        EXPECT_TRUE(std::equal(state.sum, state.sum + 8, stepwise.sum));

        if (&kernel == &streebogKernels().front())
            reference = state;
        EXPECT_TRUE(std::equal(state.hash, state.hash + 8, reference.hash));
        EXPECT_TRUE(std::equal(state.sum, state.sum + 8, reference.sum));
    }
}

// The choice is made once per process, so each case runs in a fresh one.
TEST(StreebogKernelChoice, IsAKernelOfThisCpuUnlessThePortableOneIsForced)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto chosenName = [](const char* forced) {
        if (forced != nullptr)
            setenv("KORVELIN_GOST_PORTABLE", forced, 1);
        else
            unsetenv("KORVELIN_GOST_PORTABLE");
        std::fprintf(stderr, "chosen: %s\n", std::string(activeStreebogKernel().name).c_str());
        std::exit(0);
    };
    const std::string either = avx512StreebogKernel() != nullptr
        ? "chosen: (portable|" + std::string(avx512StreebogKernel()->name) + ")\n"
        : "chosen: portable\n";
    EXPECT_EXIT(chosenName(nullptr), ::testing::ExitedWithCode(0), either);
    EXPECT_EXIT(chosenName("1"), ::testing::ExitedWithCode(0), "chosen: portable\n");
}

} // namespace
