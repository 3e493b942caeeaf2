// SPDX-License-Identifier: GPL-3.0-or-later
// GOST 28147-89 CFB and GOST R 34.11-94 of our own, against published vectors and against the GOST
// engine on random inputs, for every set of kernels this CPU can run.

#include "gost/GostEngineReference.h"

#include "platform/gost/BlockKernels.h"
#include "platform/gost/Gost28147.h"
#include "platform/gost/Gost28147KeyWrap.h"
#include "platform/gost/Gost3411_94.h"
#include "platform/gost/KernelChoice.h"
#include "platform/gost/Kuznyechik.h"
#include "platform/gost/Streebog.h"
#include "support/HexText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using namespace korvelin::gost;
using korvelin::test::hexText;
using korvelin::test::engineCfb;
using korvelin::test::engineHash;
using Bytes = std::vector<std::uint8_t>;

// Each identifier must be known both to cipherParametersByOid and to the engine: the tests below
// loop over this list, some dereference the lookup's result at once, and the same text is handed
// to engineCfb as the name of the set.
const std::string_view parameterSetOids[] = {
    "1.2.643.2.2.31.0",
    "1.2.643.2.2.31.1",
    "1.2.643.2.2.31.2",
    "1.2.643.2.2.31.3",
    "1.2.643.2.2.31.4",
    "1.2.643.7.1.2.5.1.1",
};

// Takes one draw of the generator per byte and keeps its low eight bits. The bytes a test sees
// therefore depend on the order and length of all earlier calls on the same generator, so adding a
// call shifts the data that follows it.
Bytes randomBytes(std::mt19937_64& random, std::size_t count)
{
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

Bytes textBytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Copies exactly `size` bytes from the front without looking at the vector's length. The caller
// must pass at least that many; further bytes are dropped.
template <std::size_t size> std::array<std::uint8_t, size> toArray(const Bytes& bytes)
{
    std::array<std::uint8_t, size> array {};
    std::copy_n(bytes.begin(), size, array.begin());
    return array;
}

// Calls `feed(offset, size)` over `total` bytes cut as `pieces` repeats (whole when empty).
template <typename Feed> void inPieces(std::size_t total, const std::vector<std::size_t>& pieces, Feed feed)
{
    std::size_t offset = 0;
    // Walks the piece sizes round and round until `total` is used up. With a total of 100 and
    // pieces 7, 31, 32, 33, 1000 the calls are (0, 7), (7, 31), (38, 32) and (70, 30), the last
    // one cut to what remains. A total of zero makes no call at all, and the list must hold at
    // least one size above zero or the loop would not end.
    for (std::size_t i = 0; offset < total; ++i) {
        const std::size_t size = std::min(pieces.empty() ? total : pieces[i % pieces.size()], total - offset);
        feed(offset, size);
        offset += size;
    }
}

// An empty message never reaches update here, since inPieces makes no call for it, so the digest
// comes from final on a fresh object. One object takes all the pieces, which makes the result
// depend on the state it carries between them.
Digest ourHash(const HashParameters& parameters, const HashKernel& kernel, const Bytes& data,
    const std::vector<std::size_t>& pieces = {})
{
    Gost3411_94 hash(parameters, kernel);
    inPieces(data.size(), pieces,
        [&](std::size_t offset, std::size_t size) { hash.update(std::span(data).subspan(offset, size)); });
    return hash.final();
}

// CFB over `data` fed in `pieces`, out of place or in place; encryption with `kernel` when it is a
// CFB encryption kernel, decryption when it is a block kernel.
template <typename KernelType>
Bytes ourCfb(const CipherParameters& parameters, const KernelType& kernel, const Bytes& key, const Bytes& iv,
    const Bytes& data, const std::vector<std::size_t>& pieces, bool inPlace = false)
{
    // In place, the output starts as a copy of the data and `in` refers to that same buffer, so
    // each call below gets two spans over the same memory. Otherwise the output starts as zeros
    // and the input stays untouched.
    Bytes out = inPlace ? data : Bytes(data.size());
    const Bytes& in = inPlace ? out : data;
    // The type of the kernel picks the direction at compile time. The two differ because CFB
    // encryption needs each ciphertext block before it can make the next keystream block, while in
    // decryption all the ciphertext is there from the start, so a kernel for many independent
    // blocks can serve it.
    if constexpr (std::is_same_v<KernelType, CfbEncryptionKernel>) {
        // The stream object is made once, outside the piece loop: the position within a block and
        // the chaining value must survive from one piece to the next for the cut to make no
        // difference.
        CfbEncryptor encryptor(parameters, toArray<32>(key), toArray<8>(iv), kernel);
        inPieces(data.size(), pieces, [&](std::size_t offset, std::size_t size) {
            encryptor.encrypt(std::span(in).subspan(offset, size), std::span(out).subspan(offset, size));
        });
    } else {
        CfbDecryptor decryptor(parameters, toArray<32>(key), toArray<8>(iv), kernel);
        inPieces(data.size(), pieces, [&](std::size_t offset, std::size_t size) {
            decryptor.decrypt(std::span(in).subspan(offset, size), std::span(out).subspan(offset, size));
        });
    }
    return out;
}

class GostPrimitives : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the tests of this fixture can call the
    // engine without checking for it again.
    void SetUp() override
    {
        if (!korvelin::test::gostEngineAvailable())
            GTEST_SKIP() << "the GOST engine is not installed";
    }

    // GoogleTest builds a new fixture object for each test, so each one starts from this seed
    // whatever ran before it, and a failure comes back with the same bytes when the test is run
    // alone.
    std::mt19937_64 random { 20261215 };
};

// `cryptoPro` picks the hash parameters and also decides whether the engine is asked for the same
// digest. `digest` is compared as text, so it has to be written just as hexText prints it.
struct HashVector {
    bool cryptoPro;
    std::string message;
    std::string_view digest;
};

TEST_F(GostPrimitives, HashGivesThePublishedDigests)
{
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    const std::string length32 = "This is message, length=32 bytes";
    const std::string length50 = "Suppose the original message has length = 50 bytes";
    const std::vector<HashVector> vectors = {
        // The engine's digest of nothing: see EmptyMessageFollowsTheEngine.
        { true, "", "3f25bc1fbbce27ca10fb1958f319473ae7e17482c3b53ecf47a7e2de8aabe4c8" },
        { true, "a", "e74c52dd282183bf37af0079c9f78055715a103f17e3133ceff1aacf2f403011" },
        { true, "abc", "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c" },
        { true, "message digest", "bc6041dd2aa401ebfa6e9886734174febdb4729aa972d60f549ac39b29721ba0" },
        { true, fox, "9004294a361a508c586fe53d1f1b02746765e71b765472786e4770d565830a76" },
        { true, length32, "2cefc2f7b7bdc514e18ea57fa74ff357e7fa17d652c75f69cb1be7893ede48eb" },
        { true, length50, "c3730c5cbccacf915ac292676f21e8bd4ef75331d9405e5f1a61dc3130a65011" },
        { true, std::string(128, 'U'), "1c4ac7614691bbf427fa2316216be8f10d92edfd37cd1027514c1008f649c4e8" },
        { true, std::string(1000000, 'a'), "8693287aa62f9478f7cb312ec0866b6c4e4a0f11160441e8f4ffcd2715dd554f" },
        // RFC 5831, section 7, and the other published digests with the test parameters.
        { false, length32, "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa" },
        { false, length50, "471aba57a60a770d3a76130635c1fbea4ef14de51f78b4ae57dd893b62f55208" },
        { false, "a", "d42c539e367c66e9c88a801f6649349c21871b4344c6a573f849fdce62f314dd" },
        { false, "abc", "f3134348c44fb1b2a277729e2285ebb5cb5e0f29c975bc753b70497c06a4d51d" },
        { false, "message digest", "ad4434ecb18f2c99b60cbe59ec3d2469582b65273f48de72db2fde16a4889a4d" },
        { false, fox, "77b7fa410c9ac58a25f49bca7d0468c9296529315eaca76bd1a10f376d1f4294" },
        { false, std::string(128, 'U'), "53a3a3ed25180cef0c1d85a074273e551c25660a87062a52d926a9e8fe5733a4" },
        { false, std::string(1000000, 'a'), "5c00ccc2734cdd3332d3d4749576e3c1a7dbaf0e7ea74e9fa602413c90a129fa" },
    };
    for (const HashKernel& kernel : hashKernels()) {
        for (const HashVector& vector : vectors) {
            // Only the first 60 characters go into the trace; one of the messages is a million
            // letters long.
            SCOPED_TRACE(std::string(kernel.name) + " " + vector.message.substr(0, 60));
            const Bytes message = textBytes(vector.message);
            const HashParameters& parameters = vector.cryptoPro ? cryptoProHashParameters() : testHashParameters();
            EXPECT_EQ(hexText(ourHash(parameters, kernel, message)), vector.digest);
            // engineHash takes no parameter set and is compared with the CryptoPro digests only.
            // The vectors for the test parameters rest on the published values alone.
            if (vector.cryptoPro) {
                EXPECT_EQ(hexText(engineHash(message)), vector.digest);
            }
        }
    }
}

TEST_F(GostPrimitives, EmptyMessageFollowsTheEngine)
{
    // A literal reading of RFC 5831 gives 981e5f3c...c0 for nothing with the CryptoPro parameters;
    // the engine hashes one block of zero bytes first, without counting it in the length.
    const Bytes zeroBlock(32, 0);
    // The two must differ because the length goes into the hash: a real block of 32 zero bytes
    // counts as 256 bits, the one put in for an empty message as none. Were they equal, an
    // implementation that simply hashed a zero block would pass unnoticed.
    EXPECT_NE(hexText(engineHash({})), hexText(engineHash(zeroBlock)));
    EXPECT_EQ(hexText(engineHash({})), "3f25bc1fbbce27ca10fb1958f319473ae7e17482c3b53ecf47a7e2de8aabe4c8");
    for (const HashKernel& kernel : hashKernels()) {
        Gost3411_94 hash(cryptoProHashParameters(), kernel);
        // Calls update with an empty span on purpose. ourHash skips update for an empty message,
        // so this is the other way to reach final with no data, and it must give the same digest.
        hash.update({});
        EXPECT_EQ(hexText(hash.final()), "3f25bc1fbbce27ca10fb1958f319473ae7e17482c3b53ecf47a7e2de8aabe4c8")
            << kernel.name;
    }
}

TEST_F(GostPrimitives, HashMatchesTheEngineOnRandomMessages)
{
    // Lengths one below, at and one above the 32-byte block and its double, then longer runs, some
    // of which end inside a block.
    const std::size_t lengths[] = { 1, 31, 32, 33, 63, 64, 65, 100, 1000, 1024, 4096, 65537, 1 << 20 };
    // The cuts are whole, byte by byte, uneven, and 4093. The uneven list puts the boundaries at
    // 7, 38, 70 and 103, none a multiple of 32, so a partly filled block is carried over each
    // time. A piece of 4093 is three short of 128 blocks, so the offset within a block moves by
    // three with each piece.
    const std::vector<std::vector<std::size_t>> piecings = { {}, { 1 }, { 7, 31, 32, 33, 1000 }, { 4093 } };
    for (std::size_t length : lengths) {
        const Bytes message = randomBytes(random, length);
        const std::string expected = hexText(engineHash(message));
        for (const HashKernel& kernel : hashKernels()) {
            for (const auto& pieces : piecings) {
                // Leaves out byte-by-byte feeding for the message of 1 << 20 bytes only; 65537 is
                // under the limit and still gets it.
                if (length > 100000 && pieces.size() == 1 && pieces[0] == 1)
                    continue;
                // The trace names a cut by its first size, with 0 for the whole message, so the
                // first sizes must stay distinct for a failure to be told apart.
                SCOPED_TRACE(std::string(kernel.name) + " length " + std::to_string(length) + " pieces "
                    + std::to_string(pieces.empty() ? 0 : pieces[0]));
                EXPECT_EQ(hexText(ourHash(cryptoProHashParameters(), kernel, message, pieces)), expected);
            }
        }
    }
}

TEST_F(GostPrimitives, CfbMatchesTheEngineForEveryParameterSet)
{
    // The short lengths lie around the 8-byte block. Those near 1024 and 2048 lie around the
    // points where CryptoPro key meshing replaces the key and the IV, which it does after every
    // 1024 bytes.
    const std::size_t lengths[] = { 1, 7, 8, 9, 1023, 1024, 1025, 2047, 2048, 2049, 5000, 65536 + 3, 1 << 20 };
    // The sizes are chosen against the meshing points. In 7, 1017, 3 the second piece ends exactly
    // at 1024 and the third starts there; in 4095, 1, 8 a single byte completes 4096. Pieces of
    // 1024 end on such a point each time.
    const std::vector<std::vector<std::size_t>> piecings = { {}, { 1 }, { 7, 1017, 3 }, { 1024 }, { 4095, 1, 8 } };
    for (std::string_view oid : parameterSetOids) {
        const CipherParameters* parameters = cipherParametersByOid(oid);
        ASSERT_NE(parameters, nullptr) << oid;
        for (std::size_t length : lengths) {
            const Bytes key = randomBytes(random, 32);
            const Bytes iv = randomBytes(random, 8);
            const Bytes plain = randomBytes(random, length);
            const Bytes cipher = engineCfb(oid, key, iv, plain, true);
            // The engine has to undo its own encryption before it serves as the reference. As an
            // ASSERT this ends the test at once, instead of reporting a mismatch for each kernel
            // and cut.
            ASSERT_EQ(engineCfb(oid, key, iv, cipher, false), plain);
            for (std::size_t p = 0; p < piecings.size(); ++p) {
                const auto& pieces = piecings[p];
                if (length > 100000 && p == 1)
                    continue;
                // Ties the buffer mode to the index of the cut: 0, 2 and 4 run in place, 1 and 3
                // with separate buffers. Reordering or inserting a cut therefore changes which
                // mode it is tested in.
                const bool inPlace = p % 2 == 0;
                const std::string trace = std::string(oid) + " length " + std::to_string(length) + " piecing "
                    + std::to_string(p) + " kernel ";
                // Encryption kernels are checked from plain to cipher and block kernels from
                // cipher to plain, both against the engine's bytes. Neither direction is checked
                // merely by undoing our own other one, so an error common to both would still
                // show.
                for (const CfbEncryptionKernel& kernel : cfbEncryptionKernels()) {
                    SCOPED_TRACE(trace + std::string(kernel.name));
                    EXPECT_EQ(ourCfb(*parameters, kernel, key, iv, plain, pieces, inPlace), cipher);
                }
                for (const BlockKernel& kernel : blockKernels()) {
                    SCOPED_TRACE(trace + std::string(kernel.name));
                    EXPECT_EQ(ourCfb(*parameters, kernel, key, iv, cipher, pieces, inPlace), plain);
                }
            }
        }
    }
}

TEST_F(GostPrimitives, CfbWithoutKeyMeshingMatchesTheEngineWithout)
{
    for (std::string_view oid : parameterSetOids) {
        // Works on a copy, since the flag is changed on the next line and the set that the lookup
        // points to is shared with the other tests.
        CipherParameters parameters = *cipherParametersByOid(oid);
        parameters.keyMeshing = false;
        const Bytes key = randomBytes(random, 32);
        const Bytes iv = randomBytes(random, 8);
        const Bytes plain = randomBytes(random, 3001);
        const Bytes cipher = engineCfb(oid, key, iv, plain, true, false);
        // Shows that the data is long enough for meshing to matter. The two results can differ
        // only after byte 1024, and 3001 bytes pass that point and 2048 as well; with a shorter
        // text the checks below would hold even if the flag were ignored.
        ASSERT_NE(cipher, engineCfb(oid, key, iv, plain, true, true)) << oid;
        // The pieces 100 and 13 repeat every 113 bytes, so 1024 falls 7 bytes into a piece of 100
        // (9 * 113 = 1017) and 2048 falls 14 bytes into another (18 * 113 = 2034). Both points are
        // thus crossed inside a call.
        for (const CfbEncryptionKernel& kernel : cfbEncryptionKernels())
            EXPECT_EQ(ourCfb(parameters, kernel, key, iv, plain, { 100, 13 }), cipher) << oid << " " << kernel.name;
        for (const BlockKernel& kernel : blockKernels())
            EXPECT_EQ(ourCfb(parameters, kernel, key, iv, cipher, { 100, 13 }), plain) << oid << " " << kernel.name;
    }
}

// The caller's parameter set may change or go once a stream is made.
TEST_F(GostPrimitives, CfbKeepsTheParametersItWasMadeWith)
{
    const std::string_view oid = "1.2.643.7.1.2.5.1.1";
    const Bytes key = randomBytes(random, 32);
    const Bytes iv = randomBytes(random, 8);
    // Long enough to pass 1024 and 2048, so the stream must go on working from its own parameters
    // after the caller's have changed, not just use what it set up at the start.
    const Bytes plain = randomBytes(random, 2500);
    const Bytes cipher = engineCfb(oid, key, iv, plain, true);
    for (const CfbEncryptionKernel& kernel : cfbEncryptionKernels()) {
        CipherParameters parameters = *cipherParametersByOid(oid);
        CfbEncryptor encryptor(parameters, toArray<32>(key), toArray<8>(iv), kernel);
        // Overwrites the very object the stream was made from, after construction and before any
        // data. A stream that kept a reference or pointer to it would go on with the substitution
        // of another set and miss the expected bytes.
        parameters = cryptoProA();
        Bytes encrypted(plain.size());
        encryptor.encrypt(plain, encrypted);
        EXPECT_EQ(encrypted, cipher) << kernel.name;
    }
    for (const BlockKernel& kernel : blockKernels()) {
        CipherParameters parameters = *cipherParametersByOid(oid);
        CfbDecryptor decryptor(parameters, toArray<32>(key), toArray<8>(iv), kernel);
        parameters = cryptoProA();
        Bytes decrypted(cipher.size());
        decryptor.decrypt(cipher, decrypted);
        EXPECT_EQ(decrypted, plain) << kernel.name;
    }
}

// One block's encryption as the engine makes it: the first CFB keystream block of IV `block`.
Bytes engineEncryptBlock(std::string_view oid, const Bytes& key, std::span<const std::uint8_t> block)
{
    // CFB adds the encrypted IV to the text, so eight zero bytes of text leave the encrypted IV
    // itself. The meshing argument can be left out because eight bytes end long before the first
    // meshing point.
    return engineCfb(oid, key, block, Bytes(8, 0), true);
}

// The schedule returned holds pointers to `tables` and to the S-boxes inside `parameters`, not
// copies. Both belong to the caller and must outlive each use of the schedule.
KeySchedule scheduleFor(const CipherParameters& parameters, const Bytes& key, std::uint32_t (&tables)[4][256])
{
    KeySchedule schedule {};
    // Reads the 32 key bytes as eight little-endian words: the bytes 01 02 03 04 become
    // 0x04030201. The casts come before the shifts so that a top byte of 0x80 or more is not
    // shifted into the sign bit of an int.
    for (int i = 0; i < 8; ++i) {
        schedule.key[i] = static_cast<std::uint32_t>(key[4 * i]) | static_cast<std::uint32_t>(key[4 * i + 1]) << 8
            | static_cast<std::uint32_t>(key[4 * i + 2]) << 16 | static_cast<std::uint32_t>(key[4 * i + 3]) << 24;
    }
    expandSubstitution(parameters.sboxes, tables);
    schedule.tables = tables;
    schedule.sboxes = &parameters.sboxes;
    return schedule;
}

TEST_F(GostPrimitives, KernelsEncryptBlocksAsTheEngine)
{
    for (std::string_view oid : parameterSetOids) {
        const CipherParameters& parameters = *cipherParametersByOid(oid);
        // Left unset here and filled by scheduleFor below. It lives in the same scope as the
        // schedule because the schedule points into it.
        std::uint32_t tables[4][256];
        const Bytes key = randomBytes(random, 32);
        const KeySchedule schedule = scheduleFor(parameters, key, tables);
        // Small counts, powers of two and 13, which leaves a remainder after batches of 2, 4 or 8.
        // The largest, 128 blocks, is 1024 bytes.
        for (std::size_t count : { 1, 2, 3, 4, 5, 8, 13, 128 }) {
            const Bytes blocks = randomBytes(random, 8 * count);
            Bytes expected;
            // The reference is built with one engine call per block, so no block can affect
            // another. A kernel that mixed up its lanes or their order would differ from it.
            for (std::size_t i = 0; i < count; ++i) {
                const Bytes one = engineEncryptBlock(oid, key, std::span(blocks).subspan(8 * i, 8));
                expected.insert(expected.end(), one.begin(), one.end());
            }
            for (const BlockKernel& kernel : blockKernels()) {
                SCOPED_TRACE(std::string(oid) + " " + std::string(kernel.name) + " " + std::to_string(count));
                Bytes out(blocks.size());
                kernel.run(schedule, blocks.data(), out.data(), count);
                EXPECT_EQ(out, expected);
                // Source and destination are the same memory here, so a kernel has to load each
                // block before it stores anything over it.
                Bytes inPlace = blocks;
                kernel.run(schedule, inPlace.data(), inPlace.data(), count);
                EXPECT_EQ(inPlace, expected);
            }
        }
    }
}

// The chooser with timings given: each kernel's first run warms it up and is not counted, the best
// of the others is, and a tie goes to the earlier kernel (the portable one comes first).
TEST(GostKernelChoice, TakesTheKernelWithTheBestTimedRunUnlessOneIsNamed)
{
    using std::chrono::nanoseconds;
    const std::vector<std::string_view> names { "portable", "scalar-bmi", "avx512-vbmi" };
    const std::vector<PrimitiveKernelNames> known { { "gost94-hash", names } };
    std::string warning;
    const KernelRequest none = KernelRequest::parse(nullptr, nullptr, known, warning);
    const KernelRequest named = KernelRequest::parse(nullptr, "scalar-bmi", known, warning);
    // A warm-up run of `warmUp`, then every try `time` but the last, which is `last`.
    const auto runs = [](int warmUp, int time, int last) {
        // Makes the whole script of one kernel: the warm-up, then kernelTimingTries timed runs.
        // runs(9, 99, 50) is 9, then 99s, then a final 50. With the odd value in the last slot, a
        // chooser that stopped one run early would miss it.
        std::vector<int> times(1 + kernelTimingTries, time);
        times.front() = warmUp;
        times.back() = last;
        return times;
    };
    // In the second case the middle kernel's 1 is its warm-up; its counted runs are all 95, so the
    // third wins with 80. In the third case the middle kernel is slow at 99 but has one run of 50,
    // which beats 60 and 70; an average would choose otherwise. `request` is a reference, so
    // `none` and `named` must outlive the table.
    const struct {
        const char* what;
        std::vector<std::vector<int>> runs; // per kernel, in the order they are timed
        const KernelRequest& request;
        std::size_t chosen;
        bool forced;
    } cases[] = {
        { "the fastest", { runs(9, 90, 90), runs(9, 70, 70), runs(9, 80, 80) }, none, 1, false },
        { "the warm-up is not counted", { runs(9, 90, 90), runs(1, 95, 95), runs(9, 80, 80) }, none, 2, false },
        { "the best try counts", { runs(9, 60, 60), runs(9, 99, 50), runs(9, 70, 70) }, none, 1, false },
        { "a tie goes to the earlier", { runs(9, 50, 50), runs(9, 50, 50), runs(9, 90, 90) }, none, 0, false },
        { "a named kernel is not timed", { {}, {}, {} }, named, 1, true },
    };
    for (const auto& c : cases) {
        // One counter per kernel, so the script is followed properly whether the chooser times
        // kernels one after another or in turns.
        std::vector<std::size_t> timed(names.size(), 0);
        const KernelChoice choice = chooseKernel("gost94-hash", names, c.request, [&](std::size_t index) {
            // Fails when a kernel is run more often than its script allows. In the named case the
            // scripts are empty, so even one timing call is an error.
            EXPECT_LT(timed[index], c.runs[index].size()) << c.what;
            // For an empty script, size() - 1 wraps round to the largest value and the minimum is
            // just the count. The next line tests for an empty script before it indexes.
            const std::size_t run = std::min(timed[index]++, c.runs[index].size() - 1);
            return nanoseconds(c.runs[index].empty() ? 0 : c.runs[index][run]);
        });
        EXPECT_EQ(choice.index, c.chosen) << c.what;
        EXPECT_EQ(choice.forced, c.forced) << c.what;
    }
    // One kernel needs no timing.
    const std::string_view portableOnly[] = { "portable" };
    const KernelChoice only = chooseKernel("gost94-hash", portableOnly, none, [](std::size_t) -> nanoseconds {
        ADD_FAILURE() << "timed a lone kernel";
        return nanoseconds(0);
    });
    EXPECT_EQ(only.index, 0U);
    EXPECT_FALSE(only.forced);
}

TEST(GostKernelChoice, ReadsTheEnvironmentAndWarnsOnceOfWhatItCannotUse)
{
    // The primitives have different kernels on purpose: a bare name should reach those that have
    // it and pass by the rest, so avx512-vbmi reaches the first two and scalar-bmi only the first.
    const std::vector<PrimitiveKernelNames> known {
        { "gost94-hash", { "portable", "scalar-bmi", "avx512-vbmi" } },
        { "gost89-blocks", { "portable", "avx512-vbmi" } },
        { "gost89-cfb-encryption", { "portable" } },
    };
    // An empty `expected` entry means that nothing was asked for that primitive. The cases fix the
    // precedence: portable "1" wins over any kernel named, "0" counts as unset, and
    // primitive=kernel wins over a bare name whichever comes first in the list. Empty items
    // between commas are passed over without a warning.
    const struct {
        const char* portable;
        const char* kernels;
        std::array<std::string_view, 3> expected; // per primitive of `known`
        std::string_view warned; // in the warning, empty when none is given
    } cases[] = {
        { nullptr, nullptr, { "", "", "" }, "" },
        { nullptr, "", { "", "", "" }, "" },
        { "0", nullptr, { "", "", "" }, "" },
        { "1", nullptr, { "portable", "portable", "portable" }, "" },
        { "1", "avx512-vbmi", { "portable", "portable", "portable" }, "" },
        { nullptr, "portable", { "portable", "portable", "portable" }, "" },
        { nullptr, "avx512-vbmi", { "avx512-vbmi", "avx512-vbmi", "" }, "" },
        { nullptr, "scalar-bmi", { "scalar-bmi", "", "" }, "" },
        { nullptr, "avx512-vbmi,gost94-hash=portable", { "portable", "avx512-vbmi", "" }, "" },
        { nullptr, "gost94-hash=portable,,avx512-vbmi", { "portable", "avx512-vbmi", "" }, "" },
        { nullptr, "avx3", { "", "", "" }, "\"avx3\"" },
        { nullptr, "gost89-cfb-encryption=avx512-vbmi", { "", "", "" }, "\"gost89-cfb-encryption=avx512-vbmi\"" },
        { nullptr, "sha=portable,gost89-blocks=portable,=", { "", "portable", "" }, "\"sha=portable\", \"=\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.portable ? c.portable : "unset") + " " + (c.kernels ? c.kernels : "unset"));
        // Starts with old text so that the check for an empty warning also proves that parse
        // clears what it is given.
        std::string warning = "left from before";
        const KernelRequest request = KernelRequest::parse(c.portable, c.kernels, known, warning);
        for (std::size_t i = 0; i < known.size(); ++i)
            EXPECT_EQ(request.kernelFor(known[i].primitive), c.expected[i]) << known[i].primitive;
        if (c.warned.empty()) {
            EXPECT_EQ(warning, "");
        } else {
            EXPECT_NE(warning.find(c.warned), std::string::npos) << warning;
            // The warning has to list the kernels that could have been named, and stay on one line
            // even when, as in the last case, it reports two bad entries.
            EXPECT_NE(warning.find("gost89-blocks: portable avx512-vbmi"), std::string::npos) << warning;
            EXPECT_EQ(warning.find('\n'), std::string::npos) << warning;
        }
    }
}

// The process's own choice: every primitive gets one of its kernels, measured.
TEST(GostKernelChoice, EveryPrimitiveUsesAKernelItHas)
{
    const std::vector<KernelInUse> measured = kernelsInUse();
    // An ASSERT, because the fixed indices 0 to 5 are read below. The order is checked as well:
    // each entry's kernel is looked up in the list of its own primitive.
    ASSERT_EQ(measured.size(), 6U);
    const auto has = [](auto kernels, std::string_view name) {
        return std::any_of(kernels.begin(), kernels.end(), [&](const auto& kernel) { return kernel.name == name; });
    };
    EXPECT_EQ(measured[0].primitive, "GOST R 34.11-94");
    EXPECT_TRUE(has(hashKernels(), measured[0].kernel)) << measured[0].kernel;
    EXPECT_EQ(measured[1].primitive, "GOST 28147-89 blocks");
    EXPECT_TRUE(has(blockKernels(), measured[1].kernel)) << measured[1].kernel;
    EXPECT_EQ(measured[2].primitive, "GOST 28147-89 CFB encryption");
    EXPECT_TRUE(has(cfbEncryptionKernels(), measured[2].kernel)) << measured[2].kernel;
    EXPECT_EQ(measured[3].primitive, "GOST R 34.11-2012");
    EXPECT_TRUE(has(streebogKernels(), measured[3].kernel)) << measured[3].kernel;
    EXPECT_EQ(measured[4].primitive, "Kuznyechik OMAC chain");
    EXPECT_TRUE(has(kuznyechikChainKernels(), measured[4].kernel)) << measured[4].kernel;
    EXPECT_EQ(measured[5].primitive, "Kuznyechik blocks");
    EXPECT_TRUE(has(kuznyechikBlocksKernels(), measured[5].kernel)) << measured[5].kernel;
    // A forced kernel is a proper outcome when either variable is set for the test run, so the
    // flag is checked only when both are unset.
    if (std::getenv("KORVELIN_GOST_KERNEL") == nullptr && std::getenv("KORVELIN_GOST_PORTABLE") == nullptr) {
        for (const KernelInUse& kernel : measured)
            EXPECT_FALSE(kernel.forced) << kernel.primitive;
    }
    // Compares addresses, not contents: the choice is made once and later calls must return the
    // same kernel object. The next line ties it to what kernelsInUse reports.
    EXPECT_EQ(&chosenHashKernel(), &chosenHashKernel());
    EXPECT_EQ(chosenHashKernel().name, measured[0].kernel);
}

// The environment names kernels. The choice is made once per process, so each case runs in a
// fresh one, which makes its choice only after the variables are set.
TEST(GostKernelChoice, TheEnvironmentNamesKernels)
{
    // In this style each death test starts the test program afresh and runs this test up to the
    // statement in question. A plain fork would inherit any choice that earlier tests had already
    // made in the parent, and the variables would then come too late.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Writes the choice as primitive=kernel; with a "!" after the name of a forced kernel. The
    // patterns below depend on that mark to tell a named kernel from a measured one.
    const auto inUse = [] {
        std::string text;
        for (const KernelInUse& kernel : kernelsInUse())
            text += std::string(kernel.primitive) + "=" + std::string(kernel.kernel) + (kernel.forced ? "!" : "") + ";";
        return text;
    };
    // Runs only in the child. Both variables are cleared first, so one inherited from the test run
    // cannot mix with the one under test, and the set must come before the first call that makes
    // the choice.
    const auto inChild = [&](const char* name, const char* value) {
        unsetenv("KORVELIN_GOST_PORTABLE");
        unsetenv("KORVELIN_GOST_KERNEL");
        setenv(name, value, 1);
        // Goes to stderr because that is the stream EXPECT_EXIT matches its pattern against. The
        // exit that follows is needed too: a death test whose statement returns counts as failed.
        std::fprintf(stderr, "in use: %s\n", inUse().c_str());
        std::exit(0);
    };
    const std::string allPortable
        = "in use: GOST R 34.11-94=portable!;GOST 28147-89 blocks=portable!;GOST 28147-89 CFB encryption=portable!;"
          "GOST R 34.11-2012=portable!;Kuznyechik OMAC chain=portable!;Kuznyechik blocks=portable!;";
    EXPECT_EXIT(inChild("KORVELIN_GOST_PORTABLE", "1"), ::testing::ExitedWithCode(0), allPortable);
    EXPECT_EXIT(inChild("KORVELIN_GOST_KERNEL", "portable"), ::testing::ExitedWithCode(0), allPortable);
    // Only the named primitive may carry the "!". The class [a-z0-9-] does not contain it, so a
    // forced kernel in any later entry breaks the match; the [^\n]* at the front skips the hash
    // entry whatever it says.
    EXPECT_EXIT(inChild("KORVELIN_GOST_KERNEL", "gost89-blocks=portable"), ::testing::ExitedWithCode(0),
        "in use: [^\n]*GOST 28147-89 blocks=portable!;GOST 28147-89 CFB encryption=[a-z0-9-]+;"
        "GOST R 34.11-2012=[a-z0-9-]+;Kuznyechik OMAC chain=[a-z0-9-]+;Kuznyechik blocks=[a-z0-9-]+;\n");
    // An unknown name: one warning, then the kernels are measured.
    EXPECT_EXIT(inChild("KORVELIN_GOST_KERNEL", "no-such-kernel"), ::testing::ExitedWithCode(0),
        "warning: KORVELIN_GOST_KERNEL: \"no-such-kernel\" names no kernel this CPU runs[^\n]*\nin use: "
        "GOST R 34.11-94=[a-z0-9-]+;");
    // Names in turn each hash kernel this CPU can run, so a forced choice is seen to be followed
    // even where measuring would have picked another.
    for (const HashKernel& kernel : hashKernels()) {
        const std::string value = "gost94-hash=" + std::string(kernel.name);
        EXPECT_EXIT(inChild("KORVELIN_GOST_KERNEL", value.c_str()), ::testing::ExitedWithCode(0),
            "in use: GOST R 34.11-94=" + std::string(kernel.name) + "!;");
    }
}

TEST(GostParameterSets, AreFoundByTheirIdentifiers)
{
    for (std::string_view oid : parameterSetOids) {
        const CipherParameters* parameters = cipherParametersByOid(oid);
        ASSERT_NE(parameters, nullptr) << oid;
        EXPECT_EQ(parameters->oid, oid);
    }
    // Compares addresses: the accessor and the lookup must give the same object, not two equal
    // ones.
    EXPECT_EQ(&cryptoProA(), cipherParametersByOid("1.2.643.2.2.31.1"));
    EXPECT_EQ(cipherParametersByOid("1.2.643.2.2.31.5"), nullptr);
    // The common prefix of the known identifiers, one component short. It must not be found, which
    // holds the lookup to comparing whole identifiers.
    EXPECT_EQ(cipherParametersByOid("1.2.643.2.2.31"), nullptr);
    EXPECT_EQ(cipherParametersByOid(""), nullptr);
}

} // namespace

namespace {

// The key wrap's encryption is ECB: each block as the engine encrypts it (its CFB over one zero
// block gives the encryption of the IV). Its MAC is checked by unwrapping: a wrap unwraps under
// its own key and UKM and under no other, nor with any byte of its MAC changed, and the published
// key agreement messages (RFC 4490, TC 26) unwrap with it.
TEST(GostKeyWrap, EncryptsAsTheEngineAndUnwrapsOnlyWhatItWrapped)
{
    // This test does not use the fixture above, so it makes its own check for the engine and keeps
    // its own seeded generator.
    if (!korvelin::test::gostEngineAvailable())
        GTEST_SKIP() << "the GOST engine is not installed";
    std::mt19937_64 random { 4357 };
    for (std::string_view oid : { "1.2.643.2.2.31.1", "1.2.643.7.1.2.5.1.1" }) {
        SCOPED_TRACE(oid);
        const CipherParameters& parameters = *cipherParametersByOid(oid);
        for (int round = 0; round < 20; ++round) {
            const Key kek = toArray<32>(randomBytes(random, 32));
            const Key key = toArray<32>(randomBytes(random, 32));
            const Iv ukm = toArray<8>(randomBytes(random, 8));
            const KeyWrapResult wrapped = wrapKey(parameters, kek, ukm, key);
            for (std::size_t block = 0; block < 4; ++block) {
                // The key-encryption key goes in as the key and eight bytes of the wrapped key as
                // the IV, with meshing off. The UKM has no part in this expectation, so the
                // encrypted key must not depend on it.
                const Bytes expected = korvelin::test::engineCfb(oid, kek, std::span(key).subspan(8 * block, 8),
                    Bytes(8, 0), true, false);
                EXPECT_EQ(Bytes(wrapped.encrypted.begin() + 8 * block, wrapped.encrypted.begin() + 8 * block + 8),
                    expected);
            }
            // The result compares equal to the key on success and tests as false on failure, as
            // the checks below rely on.
            EXPECT_EQ(unwrapKey(parameters, kek, ukm, wrapped.encrypted, wrapped.mac), key);
            Iv otherUkm = ukm;
            // One flipped bit, in a byte that moves with the round, so the 20 rounds touch all
            // eight bytes of the UKM. As the UKM does not enter the encryption, the refusal has to
            // come from the MAC.
            otherUkm[round % 8] ^= 1;
            EXPECT_FALSE(unwrapKey(parameters, kek, otherUkm, wrapped.encrypted, wrapped.mac));
            WrappedKey damaged = wrapped.encrypted;
            damaged[static_cast<std::size_t>(round) % 32] ^= 0x80;
            EXPECT_FALSE(unwrapKey(parameters, kek, ukm, damaged, wrapped.mac));
            // Flips one bit in each MAC byte in turn, so a comparison that looked at only part of
            // the MAC would be caught.
            for (std::size_t at = 0; at < wrapped.mac.size(); ++at) {
                KeyMac flipped = wrapped.mac;
                flipped[at] ^= 0x01;
                EXPECT_FALSE(unwrapKey(parameters, kek, ukm, wrapped.encrypted, flipped)) << "MAC byte " << at;
            }
            Key otherKek = kek;
            // Changes the last byte of the key-encryption key, which also shows that the key is
            // used to its full 32 bytes.
            otherKek[31] ^= 1;
            EXPECT_FALSE(unwrapKey(parameters, otherKek, ukm, wrapped.encrypted, wrapped.mac));
        }
    }
}

} // namespace
