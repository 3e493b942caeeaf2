// SPDX-License-Identifier: GPL-3.0-or-later
// Kuznyechik and Magma of our own with CTR, CTR-ACPKM, OMAC and RFC 9337's CTR-ACPKM-OMAC, against the
// published examples (tests/fixtures/gost-published/vectors) and against the GOST engine on random
// inputs of many lengths, fed in odd pieces.

#include "gost/GostEngineReference.h"

#include "platform/gost/CtrAcpkm.h"
#include "platform/gost/CtrAcpkmOmac.h"
#include "platform/gost/Kuznyechik.h"
#include "platform/gost/Magma.h"
#include "platform/gost/Omac.h"
#include "support/HexText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace korvelin::gost;
using korvelin::test::bytesFromHex;
using korvelin::test::engineCipher;
using Bytes = std::vector<std::uint8_t>;

Key keyOf(const Bytes& bytes)
{
    Key key {};
    std::copy_n(bytes.begin(), key.size(), key.begin());
    return key;
}

Bytes randomBytes(std::mt19937_64& random, std::size_t count)
{
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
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

template <typename Cipher> Bytes ourEcb(const Bytes& key, const Bytes& data, bool encrypt)
{
    const Cipher cipher(keyOf(key));
    Bytes out(data.size());
    for (std::size_t offset = 0; offset + Cipher::blockSize <= data.size(); offset += Cipher::blockSize) {
        if (encrypt)
            cipher.encryptBlock(data.data() + offset, out.data() + offset);
        else
            cipher.decryptBlock(data.data() + offset, out.data() + offset);
    }
    return out;
}

// Encryption of all the blocks in one call, several at a time.
template <typename Cipher>
Bytes ourBlocks(const Bytes& key, const Bytes& data, const typename Cipher::Kernels& kernels = Cipher::chosenKernels())
{
    Bytes out(data.size());
    Cipher(keyOf(key), kernels).encryptBlocks(data.data(), out.data(), data.size() / Cipher::blockSize);
    return out;
}

template <typename Cipher>
Bytes ourCtr(const Bytes& key, const Bytes& iv, std::size_t section, const Bytes& data,
    const std::vector<std::size_t>& pieces = {}, const typename Cipher::Kernels& kernels = Cipher::chosenKernels())
{
    CtrAcpkm<Cipher> ctr(
        keyOf(key), std::span<const std::uint8_t, CtrAcpkm<Cipher>::ivSize>(iv.data(), iv.size()), section, kernels);
    Bytes out = data;
    inPieces(out.size(), pieces, [&](std::size_t offset, std::size_t size) {
        const auto piece = std::span(out).subspan(offset, size);
        ctr.apply(piece, piece);
    });
    return out;
}

template <typename Cipher>
Bytes ourOmac(const Bytes& key, const Bytes& data, const std::vector<std::size_t>& pieces = {},
    const typename Cipher::Kernels& kernels = Cipher::chosenKernels())
{
    Omac<Cipher> omac(keyOf(key), kernels);
    inPieces(data.size(), pieces, [&](std::size_t offset, std::size_t size) {
        omac.update(std::span(data).subspan(offset, size));
    });
    const auto tag = omac.final();
    return Bytes(tag.begin(), tag.end());
}

// The examples of GOST R 34.12-2015 and 34.13-2015, appendix A, and of R 1323565.1.017-2018.
const Bytes kuznyechikKey = bytesFromHex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");
const Bytes kuznyechikPlain = bytesFromHex("1122334455667700ffeeddccbbaa9988 00112233445566778899aabbcceeff0a"
                                      "112233445566778899aabbcceeff0a00 2233445566778899aabbcceeff0a0011");
const Bytes magmaKey = bytesFromHex("ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const Bytes magmaPlain = bytesFromHex("92def06b3c130a59 db54c704f8189d20 4a98fb2e67a8024c 8912409b17b57e41");

TEST(BlockCiphers, GiveThePublishedExamples)
{
    const Bytes kuznyechikEcb = bytesFromHex("7f679d90bebc24305a468d42b9d4edcd b429912c6e0032f9285452d76718d08b"
                                        "f0ca33549d247ceef3f5a5313bd4b157 d0b09ccde830b9eb3a02c4c5aa8ada98");
    EXPECT_EQ(ourEcb<Kuznyechik>(kuznyechikKey, kuznyechikPlain, true), kuznyechikEcb);
    EXPECT_EQ(ourEcb<Kuznyechik>(kuznyechikKey, kuznyechikEcb, false), kuznyechikPlain);
    EXPECT_EQ(ourEcb<Magma>(magmaKey, bytesFromHex("fedcba9876543210"), true), bytesFromHex("4ee901e5c2d8ca3d"));
    const Bytes magmaEcb = bytesFromHex("2b073f0494f372a0 de70e715d3556e48 11d8d9e9eacfbc1e 7c68260996c67efb");
    EXPECT_EQ(ourEcb<Magma>(magmaKey, magmaPlain, true), magmaEcb);
    EXPECT_EQ(ourEcb<Magma>(magmaKey, magmaEcb, false), magmaPlain);
}

TEST(BlockCipherModes, GiveThePublishedExamples)
{
    // CTR is CTR-ACPKM that never changes its key.
    EXPECT_EQ(ourCtr<Kuznyechik>(kuznyechikKey, bytesFromHex("1234567890abcef0"), 0, kuznyechikPlain),
        bytesFromHex("f195d8bec10ed1dbd57b5fa240bda1b8 85eee733f6a13e5df33ce4b33c45dee4"
                "a5eae88be6356ed3d5e877f13564a3a5 cb91fab1f20cbab6d1c6d15820bdba73"));
    EXPECT_EQ(ourCtr<Magma>(magmaKey, bytesFromHex("12345678"), 0, magmaPlain),
        bytesFromHex("4e98110c97b7b93c 3e250d93d6e85d69 136d868807b2dbef 568eb680ab52a12d"));

    const Bytes acpkmPlain = bytesFromHex("1122334455667700ffeeddccbbaa9988 00112233445566778899aabbcceeff0a"
                                     "112233445566778899aabbcceeff0a00 2233445566778899aabbcceeff0a0011"
                                     "33445566778899aabbcceeff0a001122 445566778899aabbcceeff0a00112233"
                                     "5566778899aabbcceeff0a0011223344");
    EXPECT_EQ(ourCtr<Kuznyechik>(kuznyechikKey, bytesFromHex("1234567890abcef0"), 32, acpkmPlain),
        bytesFromHex("f195d8bec10ed1dbd57b5fa240bda1b8 85eee733f6a13e5df33ce4b33c45dee4"
                "4bceeb8f646f4c55001706275e85e800 587c4df568d094393e4834afd0805046"
                "cf30f57686aeece11cfc6c316b8a896e dffd07ec813636460c4f3b743423163e"
                "6409a9c282fac8d469d221e7fbd6de5d"));
    EXPECT_EQ(ourCtr<Magma>(kuznyechikKey, bytesFromHex("12345678"), 16, Bytes(acpkmPlain.begin(), acpkmPlain.begin() + 56)),
        bytesFromHex("2ab81deeeb1e4cab68e104c4bd6b94ea c72c67af6c2e5b6b0eafb61770f1b32e"
                "a1ae71149eed1382abd467180672ec6f 84a2f15b3fca72c1"));

    for (const Kuznyechik::Kernels& kernels : Kuznyechik::everyKernels()) {
        EXPECT_EQ(ourOmac<Kuznyechik>(kuznyechikKey, kuznyechikPlain, {}, kernels), bytesFromHex("336f4d296059fbe34ddeb35b37749c67"))
            << kernels.name();
        EXPECT_EQ(ourBlocks<Kuznyechik>(kuznyechikKey, kuznyechikPlain, kernels),
            bytesFromHex("7f679d90bebc24305a468d42b9d4edcd b429912c6e0032f9285452d76718d08b"
                    "f0ca33549d247ceef3f5a5313bd4b157 d0b09ccde830b9eb3a02c4c5aa8ada98"))
            << kernels.name();
    }
    for (const Magma::Kernels& kernels : Magma::everyKernels()) {
        EXPECT_EQ(ourOmac<Magma>(magmaKey, magmaPlain, {}, kernels), bytesFromHex("154e72102030c5bb")) << kernels.name();
        EXPECT_EQ(ourBlocks<Magma>(magmaKey, magmaPlain, kernels),
            bytesFromHex("2b073f0494f372a0 de70e715d3556e48 11d8d9e9eacfbc1e 7c68260996c67efb"))
            << kernels.name();
    }
}

TEST(BlockCipherModes, AcpkmGivesThePublishedSectionKeys)
{
    const std::vector<std::string_view> kuznyechikKeys = {
        "2666ed40ae687811745ca0b448f57a7b390adb5780307e8e9659ac403ae60c60",
        "bb3dd5402e999b7a3debb0db45448ec530f07365dfee3aba8415f77ac8f34ce8",
        "23362fd553cad2178299a5b5a2d4722e3bb83c730a8bf57ce2dd004017f8c565",
    };
    const std::vector<std::string_view> magmaKeys = {
        "863ea017842c3d372b18a85a28e2317d74befc107720de0c9e8ab974abd00ca0",
        "49a5e2677de555982b8ad5e826652d17eec847bf5b3997a81cf7fe7f1187bd27",
        "3256bf3f97b5667426a9fb1c5eaabe41893ccdd5a868f9b63b0aa90720fa43c4",
    };
    Key kuznyechik = keyOf(kuznyechikKey);
    Key magma = keyOf(kuznyechikKey);
    for (std::size_t i = 0; i < kuznyechikKeys.size(); ++i) {
        kuznyechik = acpkmNextKey(Kuznyechik(kuznyechik));
        magma = acpkmNextKey(Magma(magma));
        EXPECT_EQ(Bytes(kuznyechik.begin(), kuznyechik.end()), bytesFromHex(kuznyechikKeys[i])) << "K" << i + 2;
        EXPECT_EQ(Bytes(magma.begin(), magma.end()), bytesFromHex(magmaKeys[i])) << "K" << i + 2;
    }
}

TEST(BlockCipherModes, RefuseASectionOfPartBlocks)
{
    const Bytes iv(8);
    EXPECT_THROW(ourCtr<Kuznyechik>(kuznyechikKey, iv, 24, Bytes(1)), std::invalid_argument);
    EXPECT_NO_THROW(ourCtr<Magma>(kuznyechikKey, Bytes(4), 24, Bytes(1)));
}

class BlockCipherModesAgainstEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!korvelin::test::gostEngineAvailable())
            GTEST_SKIP() << "the GOST engine is not installed";
    }

    std::mt19937_64 random { 20260412 };
};

const std::vector<std::size_t> lengths = { 0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 1000, 4097, 20011 };
const std::vector<std::vector<std::size_t>> piecePatterns = { {}, { 1 }, { 3, 17, 5 }, { 16 }, { 8, 1, 40 }, { 4099 } };

TEST_F(BlockCipherModesAgainstEngine, EcbOfBothCiphers)
{
    for (std::size_t blocks : { 1, 2, 3, 4, 5, 7, 8, 9, 17, 64 }) {
        const Bytes key = randomBytes(random, 32);
        const Bytes kuznyechikData = randomBytes(random, 16 * blocks);
        const Bytes kuznyechik = ourEcb<Kuznyechik>(key, kuznyechikData, true);
        EXPECT_EQ(kuznyechik, engineCipher("kuznyechik-ecb", key, {}, kuznyechikData, true)) << blocks;
        EXPECT_EQ(ourEcb<Kuznyechik>(key, kuznyechik, false), kuznyechikData) << blocks;
        EXPECT_EQ(ourEcb<Kuznyechik>(key, kuznyechikData, false), engineCipher("kuznyechik-ecb", key, {}, kuznyechikData, false));

        for (const Kuznyechik::Kernels& kernels : Kuznyechik::everyKernels())
            EXPECT_EQ(ourBlocks<Kuznyechik>(key, kuznyechikData, kernels), kuznyechik) << blocks << " " << kernels.name();

        const Bytes magmaData = randomBytes(random, 8 * blocks);
        const Bytes magma = korvelin::test::engineMagmaEcb(key, magmaData, true);
        EXPECT_EQ(ourEcb<Magma>(key, magmaData, true), magma) << blocks;
        for (const Magma::Kernels& kernels : Magma::everyKernels())
            EXPECT_EQ(ourBlocks<Magma>(key, magmaData, kernels), magma) << blocks << " " << kernels.name();
        EXPECT_EQ(ourEcb<Magma>(key, magmaData, false), korvelin::test::engineMagmaEcb(key, magmaData, false)) << blocks;
    }
}

struct StreamCase {
    const char* engineName;
    bool kuznyechik;
    std::size_t section;  // 0: plain CTR
};

TEST_F(BlockCipherModesAgainstEngine, CtrAndCtrAcpkmInPieces)
{
    const std::vector<StreamCase> cases = {
        { "kuznyechik-ctr", true, 0 },
        { "magma-ctr", false, 0 },
        { "kuznyechik-ctr-acpkm", true, 32 },
        { "kuznyechik-ctr-acpkm", true, 48 },
        { "kuznyechik-ctr-acpkm", true, 4096 },
        { "magma-ctr-acpkm", false, 16 },
        { "magma-ctr-acpkm", false, 8 },
        { "magma-ctr-acpkm", false, 8192 },
    };
    for (const StreamCase& c : cases) {
        for (std::size_t length : lengths) {
            const auto& pieces = piecePatterns[length % piecePatterns.size()];
            const Bytes key = randomBytes(random, 32);
            const Bytes iv = randomBytes(random, c.kuznyechik ? 8 : 4);
            const Bytes data = randomBytes(random, length);
            const std::optional<std::size_t> section = c.section != 0 ? std::optional(c.section) : std::nullopt;
            const Bytes expected = engineCipher(c.engineName, key, iv, data, true, section, pieces);
            const auto check = [&]<typename Cipher>(const std::vector<typename Cipher::Kernels>& everyKernels) {
                for (const typename Cipher::Kernels& kernels : everyKernels)
                    EXPECT_EQ(ourCtr<Cipher>(key, iv, c.section, data, pieces, kernels), expected)
                        << c.engineName << " section " << c.section << " length " << length << " " << kernels.name();
            };
            if (c.kuznyechik)
                check.operator()<Kuznyechik>(Kuznyechik::everyKernels());
            else
                check.operator()<Magma>(Magma::everyKernels());
        }
    }
}

TEST_F(BlockCipherModesAgainstEngine, OmacInPieces)
{
    for (std::size_t length : lengths) {
        const auto& pieces = piecePatterns[(length + 1) % piecePatterns.size()];
        const Bytes key = randomBytes(random, 32);
        const Bytes data = randomBytes(random, length);
        const Bytes kuznyechik = korvelin::test::engineOmac("kuznyechik-mac", key, data, pieces);
        for (const Kuznyechik::Kernels& kernels : Kuznyechik::everyKernels())
            EXPECT_EQ(ourOmac<Kuznyechik>(key, data, pieces, kernels), kuznyechik) << length << " " << kernels.name();
        const Bytes magma = korvelin::test::engineOmac("magma-mac", key, data, pieces);
        for (const Magma::Kernels& kernels : Magma::everyKernels())
            EXPECT_EQ(ourOmac<Magma>(key, data, pieces, kernels), magma) << length << " " << kernels.name();
    }
}

// RFC 9337's combination rebuilt from the engine's own parts: its OMAC of the data under the MAC key,
// appended, and the whole through its CTR-ACPKM under the encryption key. (The engine's CMS cipher
// "…-ctr-acpkm-omac" did not serve: with the seed its parameters report, its output matched no
// derivation tried.) The published RFC 9548 containers check the key derivation (GostPbes2Test).
struct CombinationCase {
    bool kuznyechik;
    std::size_t section;
};

TEST_F(BlockCipherModesAgainstEngine, CtrAcpkmOmacFromTheEnginesParts)
{
    for (const CombinationCase& c : { CombinationCase { true, 256 * 1024 }, CombinationCase { false, 8 * 1024 },
             CombinationCase { true, 32 }, CombinationCase { false, 16 } }) {
        for (std::size_t length : { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 16 }, std::size_t { 1000 },
                 std::size_t { 8192 + 13 }, std::size_t { 256 * 1024 + 100 } }) {
            if (c.section < 1024 && length > 10000)
                continue;
            CtrAcpkmOmacKeys keys;
            const Bytes encryptionKey = randomBytes(random, 32);
            const Bytes macKey = randomBytes(random, 32);
            std::copy(encryptionKey.begin(), encryptionKey.end(), keys.encryption.begin());
            std::copy(macKey.begin(), macKey.end(), keys.mac.begin());
            const Bytes iv = randomBytes(random, c.kuznyechik ? 8 : 4);
            const Bytes data = randomBytes(random, length);

            Bytes withMac = data;
            const Bytes mac = korvelin::test::engineOmac(c.kuznyechik ? "kuznyechik-mac" : "magma-mac", macKey, data);
            withMac.insert(withMac.end(), mac.begin(), mac.end());
            const Bytes expected = engineCipher(
                c.kuznyechik ? "kuznyechik-ctr-acpkm" : "magma-ctr-acpkm", encryptionKey, iv, withMac, true, c.section);

            const auto roundTrip = [&]<typename Cipher>(Cipher*) {
                const std::span<const std::uint8_t, CtrAcpkm<Cipher>::ivSize> ivSpan(iv.data(), iv.size());
                const Bytes ciphertext = encryptCtrAcpkmOmac<Cipher>(keys, ivSpan, c.section, data);
                EXPECT_EQ(ciphertext, expected) << c.section << " " << length;
                Bytes decrypted(data.size());
                EXPECT_TRUE(decryptCtrAcpkmOmac<Cipher>(keys, ivSpan, c.section, ciphertext, decrypted));
                EXPECT_EQ(decrypted, data);
                for (std::size_t flipped : { std::size_t { 0 }, ciphertext.size() / 2, ciphertext.size() - 1 }) {
                    Bytes damaged = ciphertext;
                    damaged[flipped] ^= 0x01;
                    EXPECT_FALSE(decryptCtrAcpkmOmac<Cipher>(keys, ivSpan, c.section, damaged, decrypted)) << flipped;
                    EXPECT_TRUE(std::all_of(decrypted.begin(), decrypted.end(), [](std::uint8_t b) { return b == 0; }));
                }
            };
            if (c.kuznyechik)
                roundTrip(static_cast<Kuznyechik*>(nullptr));
            else
                roundTrip(static_cast<Magma*>(nullptr));
        }
    }
}

TEST(BlockCipherModes, CtrAcpkmOmacRefusesACiphertextShorterThanTheMac)
{
    CtrAcpkmOmacKeys keys;
    const std::uint8_t iv[8] {};
    const Bytes short15(15);
    Bytes plain;
    EXPECT_FALSE(decryptCtrAcpkmOmac<Kuznyechik>(keys, iv, 0, short15, plain));
}

} // namespace
