// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

// Every kernel of every primitive against a plain reading of GOST 28147-89 written here, under
// random substitution boxes, and the block kernels against the GOST engine under two published
// parameter sets.

#include "platform/openssl/GostEngine.h"
#include "platform/gost/BlockKernels.h"

#include <gtest/gtest.h>

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace korvelin::gost {
namespace {

using Bytes = std::vector<std::uint8_t>;

// id-Gost28147-89-CryptoPro-A-ParamSet (RFC 4357), box[0] = K1.
constexpr SubstitutionBoxes cryptoProA { {
    { 0x9, 0x6, 0x3, 0x2, 0x8, 0xB, 0x1, 0x7, 0xA, 0x4, 0xE, 0xF, 0xC, 0x0, 0xD, 0x5 },
    { 0x3, 0x7, 0xE, 0x9, 0x8, 0xA, 0xF, 0x0, 0x5, 0x2, 0x6, 0xC, 0xB, 0x4, 0xD, 0x1 },
    { 0xE, 0x4, 0x6, 0x2, 0xB, 0x3, 0xD, 0x8, 0xC, 0xF, 0x5, 0xA, 0x0, 0x7, 0x1, 0x9 },
    { 0xE, 0x7, 0xA, 0xC, 0xD, 0x1, 0x3, 0x9, 0x0, 0x2, 0xB, 0x4, 0xF, 0x8, 0x5, 0x6 },
    { 0xB, 0x5, 0x1, 0x9, 0x8, 0xD, 0xF, 0x0, 0xE, 0x4, 0x2, 0x3, 0xC, 0x7, 0xA, 0x6 },
    { 0x3, 0xA, 0xD, 0xC, 0x1, 0x2, 0x0, 0xB, 0x7, 0x5, 0x9, 0x4, 0x8, 0xF, 0xE, 0x6 },
    { 0x1, 0xD, 0x2, 0x9, 0x7, 0xA, 0x6, 0x0, 0x8, 0xC, 0x4, 0x5, 0xF, 0x3, 0xB, 0xE },
    { 0xB, 0xA, 0xF, 0x5, 0x0, 0xC, 0xE, 0x8, 0x6, 0x2, 0x3, 0x9, 0x1, 0x7, 0xD, 0x4 },
} };

// id-tc26-gost-28147-param-Z (RFC 7836), box[0] = pi0.
constexpr SubstitutionBoxes tc26Z { {
    { 12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1 },
    { 6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15 },
    { 11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0 },
    { 12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11 },
    { 7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12 },
    { 5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0 },
    { 8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7 },
    { 1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2 },
} };

// Little-endian: bytes 01 02 03 80 give 0x80030201. The first three bytes are shifted as int,
// where they fit. The last is widened to unsigned first, because a byte of 0x80 or more shifted by
// 24 would run into the sign bit of an int.
std::uint32_t wordAt(const std::uint8_t* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The inverse of wordAt, lowest byte first. The shift binds looser than the product, so this is
// word >> (8 * i), and the cast keeps the low eight bits.
void putWord(std::uint32_t word, std::uint8_t* bytes)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(word >> 8 * i);
}

// One block, nibble by nibble, as the standard describes it.
void referenceEncrypt(
    const std::uint32_t (&key)[8], const SubstitutionBoxes& sboxes, const std::uint8_t* in, std::uint8_t* out)
{
    // The round function: nibble i of x, counted from the lowest, goes through box[i] and back to
    // the same place, then the whole word turns left by 11 bits. With cryptoProA and x = 0 the
    // first entries of the boxes make 0xB13BEE39, and the rotation turns that into 0xDF71CD89.
    const auto f = [&](std::uint32_t x) {
        std::uint32_t substituted = 0;
        for (int i = 0; i < 8; ++i)
            substituted |= static_cast<std::uint32_t>(sboxes.box[i][(x >> 4 * i) & 0xF]) << 4 * i;
        return substituted << 11 | substituted >> 21;
    };
    // Both halves are read before anything is written, so in and out may be the same block; the
    // CFB test relies on that.
    std::uint32_t n1 = wordAt(in);
    std::uint32_t n2 = wordAt(in + 4);
    for (int round = 0; round < 32; ++round) {
        // Rounds 0 to 23 take key words 0 to 7 three times over, and the last eight take them
        // backwards: round 24 uses key[7] and round 31 uses key[0].
        const std::uint32_t k = key[round < 24 ? round % 8 : 31 - round];
        // The sum wraps modulo 2^32, which unsigned arithmetic gives without a mask.
        n2 ^= f(n1 + k);
        std::swap(n1, n2);
    }
    // The last round does not swap.
    putWord(n2, out);
    putWord(n1, out + 4);
}

// Supplies random inputs and the expected ciphertext for the tests below. GoogleTest makes a new
// fixture for each test, so each one starts from the same seed, whatever ran before it.
class KernelReferenceTest : public ::testing::Test {
protected:
    Bytes randomBytes(std::size_t size)
    {
        Bytes bytes(size);
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(random());
        return bytes;
    }

    // Each box is a shuffled 0 to 15, so it stays a permutation as the published boxes are. How
    // std::shuffle uses the generator is left to the standard library, so the boxes can differ
    // between platforms despite the fixed seed.
    SubstitutionBoxes randomBoxes()
    {
        SubstitutionBoxes sboxes;
        for (auto& box : sboxes.box) {
            std::iota(std::begin(box), std::end(box), 0);
            std::shuffle(std::begin(box), std::end(box), random);
        }
        return sboxes;
    }

    // A random key with the boxes and their portable tables, as the modes and the hash make them.
    KeySchedule randomSchedule(const SubstitutionBoxes& sboxes)
    {
        // The schedule only points at its boxes and tables. The caller's sboxes must outlive it,
        // so tests declare the boxes first; the tables live as long as the fixture.
        KeySchedule schedule {};
        for (auto& word : schedule.key)
            word = static_cast<std::uint32_t>(random());
        schedule.sboxes = &sboxes;
        expandSubstitution(sboxes, expandedTables.emplace_back().words);
        schedule.tables = expandedTables.back().words;
        return schedule;
    }

    // Each block is encrypted on its own, with no chaining. Empty input gives empty output, and a
    // tail shorter than 8 bytes would stay zero, though the callers pass whole blocks.
    Bytes referenceEncryptBlocks(const KeySchedule& schedule, const Bytes& in)
    {
        Bytes out(in.size());
        for (std::size_t offset = 0; offset + 8 <= in.size(); offset += 8)
            referenceEncrypt(schedule.key, *schedule.sboxes, in.data() + offset, out.data() + offset);
        return out;
    }

    // One expanded set takes 4 * 256 * 4 = 4096 bytes, and the fixture keeps each one it made
    // until the test ends.
    struct Tables {
        std::uint32_t words[4][256];
    };

    std::mt19937 random { 28147 };
    // A deque, because adding at its end leaves earlier elements where they are. A vector could
    // move them when it grows and leave the tables pointers of earlier schedules dangling.
    std::deque<Tables> expandedTables;
};

TEST_F(KernelReferenceTest, EncryptBlocksMatchesTheReferenceForEveryCountAndLeavesTheRestAlone)
{
    for (const BlockKernel& kernel : blockKernels()) {
        // The counts lie on and beside sizes such as 8, 16, 128 and 256, so a kernel that works in
        // batches meets full batches as well as leftovers. With 0 the input vector is empty and
        // its pointer may be null; the kernel must then write nothing.
        for (const std::size_t count : { 0, 1, 7, 8, 9, 15, 16, 17, 63, 100, 112, 113, 127, 128, 129, 255, 256, 1000 }) {
            SCOPED_TRACE(std::string(kernel.name) + " " + std::to_string(count));
            const SubstitutionBoxes sboxes = randomBoxes();
            const KeySchedule schedule = randomSchedule(sboxes);
            const Bytes in = randomBytes(8 * count);
            // Room past the blocks, which must stay as it was.
            Bytes out(8 * count + 136, 0xA5);
            kernel.run(schedule, in.data(), out.data(), count);

            const Bytes expected = referenceEncryptBlocks(schedule, in);
            // The comparison covers the 8 * count bytes of expected only; out is longer, and the
            // next check takes its last 136 bytes, the room of 17 blocks.
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
            EXPECT_TRUE(std::all_of(out.begin() + 8 * count, out.end(), [](std::uint8_t b) { return b == 0xA5; }));
        }
    }
}

TEST_F(KernelReferenceTest, EncryptBlocksInPlace)
{
    for (const BlockKernel& kernel : blockKernels()) {
        for (const std::size_t count : { 5, 64, 150 }) {
            SCOPED_TRACE(std::string(kernel.name) + " " + std::to_string(count));
            const KeySchedule schedule = randomSchedule(cryptoProA);
            Bytes blocks = randomBytes(8 * count);
            // Computed before the kernel runs, since the run overwrites the plaintext. A kernel
            // that stored a result before it had loaded all the input it still needs would show up
            // here.
            const Bytes expected = referenceEncryptBlocks(schedule, blocks);
            kernel.run(schedule, blocks.data(), blocks.data(), count);
            EXPECT_EQ(blocks, expected);
        }
    }
}

// The chain of CFB encryption, in place and not, from a random feedback block; the feedback the
// kernel leaves is the last ciphertext block, and the bytes past the blocks stay as they were.
TEST_F(KernelReferenceTest, CfbEncryptionChainsAsTheReference)
{
    for (const CfbEncryptionKernel& kernel : cfbEncryptionKernels()) {
        for (const std::size_t count : { 0, 1, 2, 3, 17, 128 }) {
            SCOPED_TRACE(std::string(kernel.name) + " " + std::to_string(count));
            const SubstitutionBoxes sboxes = randomBoxes();
            const KeySchedule schedule = randomSchedule(sboxes);
            const Bytes iv = randomBytes(8);
            const Bytes plain = randomBytes(8 * count);
            Bytes expected(plain.size());
            std::uint8_t block[8];
            std::copy_n(iv.begin(), 8, block);
            for (std::size_t offset = 0; offset < plain.size(); offset += 8) {
                referenceEncrypt(schedule.key, sboxes, block, block);
                // Each ciphertext byte goes into both expected and block, so the next turn
                // encrypts the ciphertext just made. After the loop block holds the last
                // ciphertext block, or still the initial vector when count is 0.
                for (std::size_t i = 0; i < 8; ++i)
                    block[i] = expected[offset + i] = block[i] ^ plain[offset + i];
            }

            for (const bool inPlace : { false, true }) {
                std::uint8_t feedback[8];
                // Copied anew for each run, because the kernel replaces the feedback as it goes.
                std::copy_n(iv.begin(), 8, feedback);
                Bytes out = inPlace ? plain : Bytes(plain.size());
                // Appends 8 guard bytes in both cases. This may reallocate, so out.data() is taken
                // only afterwards.
                out.resize(plain.size() + 8, 0xA5);
                kernel.run(schedule, feedback, inPlace ? out.data() : plain.data(), out.data(), count);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << inPlace;
                // For a count of 0 this asks that the feedback still be the initial vector.
                EXPECT_TRUE(std::equal(block, block + 8, feedback)) << inPlace;
                EXPECT_TRUE(std::all_of(out.end() - 8, out.end(), [](std::uint8_t b) { return b == 0xA5; }));
            }
        }
    }
}

// Every hash kernel against the portable one, which the published digests prove, under random
// boxes from random states: the same hash value and sum after any number of blocks.
TEST_F(KernelReferenceTest, HashKernelsCompressAsThePortableOne)
{
    for (const std::size_t count : { 0, 1, 2, 3, 33 }) {
        // Boxes, start state and message are made once for each count, outside the kernel loop, so
        // every kernel is compared on the same input.
        const SubstitutionBoxes sboxes = randomBoxes();
        auto tables = std::make_unique<HashTables>();
        expandHashTables(sboxes, *tables);
        HashState start;
        // Two 32-bit draws fill one word. Which half gets the first draw is up to the compiler,
        // but that does not matter, as all kernels start from the same state.
        for (std::uint64_t& word : start.hash)
            word = static_cast<std::uint64_t>(random()) << 32 | random();
        // Leaves each word 0 to 2 below the maximum: adding 3 to any of them already overflows,
        // and a kernel that lost the carry into the next word would end with a different sum.
        for (std::uint64_t& word : start.sum)
            word = ~std::uint64_t { 0 } - random() % 3; // near the top, so the sums carry
        const Bytes blocks = randomBytes(32 * count);
        HashState expected = start;
        portableHashKernel().run(expected, *tables, blocks.data(), count);
        for (const HashKernel& kernel : hashKernels()) {
            SCOPED_TRACE(std::string(kernel.name) + " " + std::to_string(count));
            // A fresh copy, since run updates the state in place.
            HashState state = start;
            kernel.run(state, *tables, blocks.data(), count);
            EXPECT_TRUE(std::equal(std::begin(state.hash), std::end(state.hash), std::begin(expected.hash)));
            EXPECT_TRUE(std::equal(std::begin(state.sum), std::end(state.sum), std::begin(expected.sum)));
        }
    }
}

// Ties the kernels to an independent implementation, where the other tests rest on the reference
// above. The engine must be present: without it the first assertion fails the test, it does not
// skip.
TEST_F(KernelReferenceTest, EncryptBlocksMatchesTheGostEngine)
{
    ENGINE* engine = platform::GostEngine::activate();
    ASSERT_NE(engine, nullptr);
    // The engine has no ECB cipher; CBC from a zero vector encrypts one block as ECB does.
    const EVP_CIPHER* cbc = ENGINE_get_cipher(engine, NID_gost89_cbc);
    ASSERT_NE(cbc, nullptr);
    const std::uint8_t zeroVector[8] {};

    struct ParameterSet {
        const char* name;
        const SubstitutionBoxes& sboxes;
    };
    for (const ParameterSet& set : { ParameterSet { SN_id_Gost28147_89_CryptoPro_A_ParamSet, cryptoProA },
             ParameterSet { SN_id_tc26_gost_28147_param_Z, tc26Z } }) {
        SCOPED_TRACE(set.name);
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
            EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
        // Chooses the cipher only, with no key yet. The substitution box is set on this context
        // next, and the later calls pass a null cipher so that both choices stay while key and
        // vector change.
        ASSERT_EQ(EVP_EncryptInit_ex(context.get(), cbc, engine, nullptr, nullptr), 1);
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_SET_SBOX, 0, const_cast<char*>(set.name)), 1);
        // Only whole blocks go in, and no final call is made that could add padding.
        EVP_CIPHER_CTX_set_padding(context.get(), 0);

        const std::size_t count = 40;
        for (int trial = 0; trial < 4; ++trial) {
            const Bytes keyBytes = randomBytes(32);
            const Bytes in = randomBytes(8 * count);
            Bytes expected(in.size());
            for (std::size_t offset = 0; offset < in.size(); offset += 8) {
                // Started again for every block to bring back the zero vector. Without this the
                // second block would be mixed with the first ciphertext block, as CBC does, and
                // would no longer match independent blocks.
                ASSERT_EQ(EVP_EncryptInit_ex(context.get(), nullptr, nullptr, keyBytes.data(), zeroVector), 1);
                int written = 0;
                ASSERT_EQ(
                    EVP_EncryptUpdate(context.get(), expected.data() + offset, &written, in.data() + offset, 8), 1);
                ASSERT_EQ(written, 8);
            }

            KeySchedule schedule {};
            // The engine takes the key as bytes, the kernels as eight little-endian words: bytes 4
            // to 7 become key[1].
            for (int i = 0; i < 8; ++i)
                schedule.key[i] = wordAt(keyBytes.data() + 4 * i);
            schedule.sboxes = &set.sboxes;
            // Local to the trial, which is long enough: the schedule pointing here is used only in
            // the loop below.
            std::uint32_t tables[4][256];
            expandSubstitution(set.sboxes, tables);
            schedule.tables = tables;
            for (const BlockKernel& kernel : blockKernels()) {
                Bytes out(in.size());
                kernel.run(schedule, in.data(), out.data(), count);
                EXPECT_EQ(out, expected) << kernel.name;
            }
        }
    }
}

} // namespace
} // namespace korvelin::gost
