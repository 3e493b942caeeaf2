// SPDX-License-Identifier: GPL-3.0-or-later
// GOST 28147-89 CFB and GOST R 34.11-94 of our own, against published vectors and against the GOST
// engine on random inputs, for every set of kernels this CPU can run.

#include "gost/GostEngineReference.h"

#include "platform/gost/BlockKernels.h"
#include "platform/gost/Gost28147.h"
#include "platform/gost/Gost28147KeyWrap.h"
#include "platform/gost/Gost3411_94.h"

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
using korvelin::test::engineCfb;
using korvelin::test::engineHash;
using Bytes = std::vector<std::uint8_t>;

const std::string_view parameterSetOids[] = {
    "1.2.643.2.2.31.0",
    "1.2.643.2.2.31.1",
    "1.2.643.2.2.31.2",
    "1.2.643.2.2.31.3",
    "1.2.643.2.2.31.4",
    "1.2.643.7.1.2.5.1.1",
};

std::vector<const BlockKernels*> kernelSets()
{
    std::vector<const BlockKernels*> sets { &portableKernels() };
    if (const BlockKernels* fast = avx512Kernels())
        sets.push_back(fast);
    return sets;
}

std::string hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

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
    for (std::size_t i = 0; offset < total; ++i) {
        const std::size_t size = std::min(pieces.empty() ? total : pieces[i % pieces.size()], total - offset);
        feed(offset, size);
        offset += size;
    }
}

Digest ourHash(const HashParameters& parameters, const BlockKernels& kernels, const Bytes& data,
    const std::vector<std::size_t>& pieces = {})
{
    Gost3411_94 hash(parameters, kernels);
    inPieces(data.size(), pieces,
        [&](std::size_t offset, std::size_t size) { hash.update(std::span(data).subspan(offset, size)); });
    return hash.final();
}

Bytes ourCfb(const CipherParameters& parameters, const BlockKernels& kernels, const Bytes& key, const Bytes& iv,
    const Bytes& data, bool encrypt, const std::vector<std::size_t>& pieces, bool inPlace = false)
{
    Bytes out = inPlace ? data : Bytes(data.size());
    const Bytes& in = inPlace ? out : data;
    if (encrypt) {
        CfbEncryptor encryptor(parameters, toArray<32>(key), toArray<8>(iv), kernels);
        inPieces(data.size(), pieces, [&](std::size_t offset, std::size_t size) {
            encryptor.encrypt(std::span(in).subspan(offset, size), std::span(out).subspan(offset, size));
        });
    } else {
        CfbDecryptor decryptor(parameters, toArray<32>(key), toArray<8>(iv), kernels);
        inPieces(data.size(), pieces, [&](std::size_t offset, std::size_t size) {
            decryptor.decrypt(std::span(in).subspan(offset, size), std::span(out).subspan(offset, size));
        });
    }
    return out;
}

class GostPrimitives : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!korvelin::test::gostEngineAvailable())
            GTEST_SKIP() << "the GOST engine is not installed";
    }

    std::mt19937_64 random { 20261215 };
};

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
    for (const BlockKernels* kernels : kernelSets()) {
        for (const HashVector& vector : vectors) {
            SCOPED_TRACE(std::string(kernels->name) + " " + vector.message.substr(0, 60));
            const Bytes message = textBytes(vector.message);
            const HashParameters& parameters = vector.cryptoPro ? cryptoProHashParameters() : testHashParameters();
            EXPECT_EQ(hex(ourHash(parameters, *kernels, message)), vector.digest);
            if (vector.cryptoPro) {
                EXPECT_EQ(hex(engineHash(message)), vector.digest);
            }
        }
    }
}

TEST_F(GostPrimitives, EmptyMessageFollowsTheEngine)
{
    // A literal reading of RFC 5831 gives 981e5f3c...c0 for nothing with the CryptoPro parameters;
    // the engine hashes one block of zero bytes first, without counting it in the length.
    const Bytes zeroBlock(32, 0);
    EXPECT_NE(hex(engineHash({})), hex(engineHash(zeroBlock)));
    EXPECT_EQ(hex(engineHash({})), "3f25bc1fbbce27ca10fb1958f319473ae7e17482c3b53ecf47a7e2de8aabe4c8");
    for (const BlockKernels* kernels : kernelSets()) {
        Gost3411_94 hash(cryptoProHashParameters(), *kernels);
        hash.update({});
        EXPECT_EQ(hex(hash.final()), "3f25bc1fbbce27ca10fb1958f319473ae7e17482c3b53ecf47a7e2de8aabe4c8")
            << kernels->name;
    }
}

TEST_F(GostPrimitives, HashMatchesTheEngineOnRandomMessages)
{
    const std::size_t lengths[] = { 1, 31, 32, 33, 63, 64, 65, 100, 1000, 1024, 4096, 65537, 1 << 20 };
    const std::vector<std::vector<std::size_t>> piecings = { {}, { 1 }, { 7, 31, 32, 33, 1000 }, { 4093 } };
    for (std::size_t length : lengths) {
        const Bytes message = randomBytes(random, length);
        const std::string expected = hex(engineHash(message));
        for (const BlockKernels* kernels : kernelSets()) {
            for (const auto& pieces : piecings) {
                if (length > 100000 && pieces.size() == 1 && pieces[0] == 1)
                    continue;
                SCOPED_TRACE(std::string(kernels->name) + " length " + std::to_string(length) + " pieces "
                    + std::to_string(pieces.empty() ? 0 : pieces[0]));
                EXPECT_EQ(hex(ourHash(cryptoProHashParameters(), *kernels, message, pieces)), expected);
            }
        }
    }
}

TEST_F(GostPrimitives, CfbMatchesTheEngineForEveryParameterSet)
{
    const std::size_t lengths[] = { 1, 7, 8, 9, 1023, 1024, 1025, 2047, 2048, 2049, 5000, 65536 + 3, 1 << 20 };
    const std::vector<std::vector<std::size_t>> piecings = { {}, { 1 }, { 7, 1017, 3 }, { 1024 }, { 4095, 1, 8 } };
    for (std::string_view oid : parameterSetOids) {
        const CipherParameters* parameters = cipherParametersByOid(oid);
        ASSERT_NE(parameters, nullptr) << oid;
        for (std::size_t length : lengths) {
            const Bytes key = randomBytes(random, 32);
            const Bytes iv = randomBytes(random, 8);
            const Bytes plain = randomBytes(random, length);
            const Bytes cipher = engineCfb(oid, key, iv, plain, true);
            ASSERT_EQ(engineCfb(oid, key, iv, cipher, false), plain);
            for (const BlockKernels* kernels : kernelSets()) {
                for (std::size_t p = 0; p < piecings.size(); ++p) {
                    const auto& pieces = piecings[p];
                    if (length > 100000 && p == 1)
                        continue;
                    SCOPED_TRACE(std::string(oid) + " " + std::string(kernels->name) + " length "
                        + std::to_string(length) + " piecing " + std::to_string(p));
                    const bool inPlace = p % 2 == 0;
                    EXPECT_EQ(ourCfb(*parameters, *kernels, key, iv, plain, true, pieces, inPlace), cipher);
                    EXPECT_EQ(ourCfb(*parameters, *kernels, key, iv, cipher, false, pieces, inPlace), plain);
                }
            }
        }
    }
}

TEST_F(GostPrimitives, CfbWithoutKeyMeshingMatchesTheEngineWithout)
{
    for (std::string_view oid : parameterSetOids) {
        CipherParameters parameters = *cipherParametersByOid(oid);
        parameters.keyMeshing = false;
        const Bytes key = randomBytes(random, 32);
        const Bytes iv = randomBytes(random, 8);
        const Bytes plain = randomBytes(random, 3001);
        const Bytes cipher = engineCfb(oid, key, iv, plain, true, false);
        ASSERT_NE(cipher, engineCfb(oid, key, iv, plain, true, true)) << oid;
        for (const BlockKernels* kernels : kernelSets()) {
            SCOPED_TRACE(std::string(oid) + " " + std::string(kernels->name));
            EXPECT_EQ(ourCfb(parameters, *kernels, key, iv, plain, true, { 100, 13 }), cipher);
            EXPECT_EQ(ourCfb(parameters, *kernels, key, iv, cipher, false, { 100, 13 }), plain);
        }
    }
}

// The caller's parameter set may change or go once a stream is made.
TEST_F(GostPrimitives, CfbKeepsTheParametersItWasMadeWith)
{
    const std::string_view oid = "1.2.643.7.1.2.5.1.1";
    const Bytes key = randomBytes(random, 32);
    const Bytes iv = randomBytes(random, 8);
    const Bytes plain = randomBytes(random, 2500);
    const Bytes cipher = engineCfb(oid, key, iv, plain, true);
    for (const BlockKernels* kernels : kernelSets()) {
        CipherParameters parameters = *cipherParametersByOid(oid);
        CfbEncryptor encryptor(parameters, toArray<32>(key), toArray<8>(iv), *kernels);
        CfbDecryptor decryptor(parameters, toArray<32>(key), toArray<8>(iv), *kernels);
        parameters = cryptoProA();
        Bytes encrypted(plain.size());
        encryptor.encrypt(plain, encrypted);
        EXPECT_EQ(encrypted, cipher) << kernels->name;
        Bytes decrypted(cipher.size());
        decryptor.decrypt(cipher, decrypted);
        EXPECT_EQ(decrypted, plain) << kernels->name;
    }
}

// One block's encryption as the engine makes it: the first CFB keystream block of IV `block`.
Bytes engineEncryptBlock(std::string_view oid, const Bytes& key, std::span<const std::uint8_t> block)
{
    return engineCfb(oid, key, block, Bytes(8, 0), true);
}

KeySchedule scheduleFor(const CipherParameters& parameters, const Bytes& key, std::uint32_t (&tables)[4][256])
{
    KeySchedule schedule {};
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
        std::uint32_t tables[4][256];
        const Bytes key = randomBytes(random, 32);
        const KeySchedule schedule = scheduleFor(parameters, key, tables);
        for (std::size_t count : { 1, 2, 3, 4, 5, 8, 13, 128 }) {
            const Bytes blocks = randomBytes(random, 8 * count);
            Bytes expected;
            for (std::size_t i = 0; i < count; ++i) {
                const Bytes one = engineEncryptBlock(oid, key, std::span(blocks).subspan(8 * i, 8));
                expected.insert(expected.end(), one.begin(), one.end());
            }
            for (const BlockKernels* kernels : kernelSets()) {
                SCOPED_TRACE(std::string(oid) + " " + std::string(kernels->name) + " " + std::to_string(count));
                Bytes out(blocks.size());
                kernels->encryptBlocks(schedule, blocks.data(), out.data(), count);
                EXPECT_EQ(out, expected);
                Bytes inPlace = blocks;
                kernels->encryptBlocks(schedule, inPlace.data(), inPlace.data(), count);
                EXPECT_EQ(inPlace, expected);
            }
        }
    }
}

// The choice is made once per process, so each case runs in a fresh one.
TEST(GostKernelChoice, FollowsTheCpuUnlessThePortableOnesAreForced)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto chosenName = [](const char* forced) {
        if (forced != nullptr)
            setenv("KORVELIN_GOST_PORTABLE", forced, 1);
        else
            unsetenv("KORVELIN_GOST_PORTABLE");
        std::fprintf(stderr, "chosen: %s\n", std::string(activeKernels().name).c_str());
        std::exit(0);
    };
    const std::string fastest = "chosen: " + std::string(avx512Kernels() ? avx512Kernels()->name : "portable");
    EXPECT_EXIT(chosenName(nullptr), ::testing::ExitedWithCode(0), fastest);
    EXPECT_EXIT(chosenName("0"), ::testing::ExitedWithCode(0), fastest);
    EXPECT_EXIT(chosenName("1"), ::testing::ExitedWithCode(0), "chosen: portable");
}

TEST(GostParameterSets, AreFoundByTheirIdentifiers)
{
    for (std::string_view oid : parameterSetOids) {
        const CipherParameters* parameters = cipherParametersByOid(oid);
        ASSERT_NE(parameters, nullptr) << oid;
        EXPECT_EQ(parameters->oid, oid);
    }
    EXPECT_EQ(&cryptoProA(), cipherParametersByOid("1.2.643.2.2.31.1"));
    EXPECT_EQ(cipherParametersByOid("1.2.643.2.2.31.5"), nullptr);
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
                const Bytes expected = korvelin::test::engineCfb(oid, kek, std::span(key).subspan(8 * block, 8),
                    Bytes(8, 0), true, false);
                EXPECT_EQ(Bytes(wrapped.encrypted.begin() + 8 * block, wrapped.encrypted.begin() + 8 * block + 8),
                    expected);
            }
            EXPECT_EQ(unwrapKey(parameters, kek, ukm, wrapped.encrypted, wrapped.mac), key);
            Iv otherUkm = ukm;
            otherUkm[round % 8] ^= 1;
            EXPECT_FALSE(unwrapKey(parameters, kek, otherUkm, wrapped.encrypted, wrapped.mac));
            WrappedKey damaged = wrapped.encrypted;
            damaged[static_cast<std::size_t>(round) % 32] ^= 0x80;
            EXPECT_FALSE(unwrapKey(parameters, kek, ukm, damaged, wrapped.mac));
            for (std::size_t at = 0; at < wrapped.mac.size(); ++at) {
                KeyMac flipped = wrapped.mac;
                flipped[at] ^= 0x01;
                EXPECT_FALSE(unwrapKey(parameters, kek, ukm, wrapped.encrypted, flipped)) << "MAC byte " << at;
            }
            Key otherKek = kek;
            otherKek[31] ^= 1;
            EXPECT_FALSE(unwrapKey(parameters, otherKek, ukm, wrapped.encrypted, wrapped.mac));
        }
    }
}

} // namespace
