// SPDX-License-Identifier: GPL-3.0-or-later
// HMAC and PBKDF2 on our GOST R 34.11-2012, against the published examples and against OpenSSL's HMAC
// and PBKDF2 over the GOST engine's digest, for every kernel this CPU can run.

#include "gost/GostEngineReference.h"
#include "gost/StreebogEngineReference.h"

#include "platform/gost/StreebogHmac.h"
#include "support/HexText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace korvelin::gost;
using korvelin::test::hexText;
using korvelin::test::bytesFromHex;
using Bytes = std::vector<std::uint8_t>;

// Each kernel that streebogKernels() lists is run through the same MAC and key derivation inputs,
// and the results are compared with fixed hex strings or with the engine's answers. The small
// helpers turn text or random numbers into byte vectors and wrap one whole computation with a
// given kernel. The test on published values needs no engine, while those on the fixture are
// skipped without it. The random inputs come from a generator with a fixed seed, and both sides of
// a comparison get the same bytes.
Bytes textBytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Takes one generator step per byte and keeps its low eight bits. The generator is passed by
// reference, so successive calls continue one sequence: adding or reordering calls changes all
// later inputs. A count of 0 draws nothing.
Bytes randomBytes(std::mt19937_64& random, std::size_t count)
{
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// The buffer takes its size from macSize(), so a wrong size there also shows up as a mismatch with
// the expected text.
Bytes ourHmac(const StreebogKernel& kernel, StreebogSize size, const Bytes& key, const Bytes& data)
{
    StreebogHmac hmac(size, key, kernel);
    hmac.update(data);
    Bytes mac(hmac.macSize());
    hmac.final(mac);
    return mac;
}

// The wanted length reaches streebogPbkdf2 only as the size of `derived`, so the vector must be
// sized before the call.
Bytes ourPbkdf2(const StreebogKernel& kernel, StreebogSize size, const Bytes& password, const Bytes& salt,
    std::uint32_t iterations, std::size_t length)
{
    Bytes derived(length);
    streebogPbkdf2(size, password, salt, iterations, derived, kernel);
    return derived;
}

// HMAC_GOSTR3411_2012_256 and _512 of R 50.1.113-2016 (RFC 7836, 4.1.1 and 4.1.2) and PBKDF2 of
// R 50.1.111-2016, one of its examples with an output of two blocks, the second cut.
TEST(StreebogHmac, GivesThePublishedValues)
{
    const Bytes key = bytesFromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes data = bytesFromHex("0126bdb87800af214341456563780100");
    const struct {
        std::string_view password;
        std::string_view salt;
        std::uint32_t iterations;
        std::string_view derived;
    } pbkdf2Examples[] = {
        { "password", "salt", 1,
            "64770af7f748c3b1c9ac831dbcfd85c26111b30a8a657ddc3056b80ca73e040d2854fd36811f6d825cc4ab66ec0a68a490a9e5cf51"
            "56b3a2b7eecddbf9a16b47" },
        { "password", "salt", 2,
            "5a585bafdfbb6e8830d6d68aa3b43ac00d2e4aebce01c9b31c2caed56f0236d4d34b2b8fbd2c4e89d54d46f50e47d45bbac3015717"
            "43119e8d3c42ba66d348de" },
        { "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
            "b2d8f1245fc4d29274802057e4b54e0a0753aa22fc53760b301cf008679e58fe4bee9addcae99ba2b0b20f431a9c5e50f395c89387"
            "d0945aedeca6eb4015dfc2bd2421ee9bb71183ba882ceebfef259f33f9e27dc6178cb89dc37428cf9cc52a2baa2d3a" },
    };
    for (const StreebogKernel& kernel : streebogKernels()) {
        SCOPED_TRACE(kernel.name);
        EXPECT_EQ(hexText(ourHmac(kernel, StreebogSize::bits256, key, data)),
            "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9");
        EXPECT_EQ(hexText(ourHmac(kernel, StreebogSize::bits512, key, data)),
            "a59bab22ecae19c65fbde6e5f4e9f5d8549d31f037f9df9b905500e171923a773d5f1530f2ed7e964cb2eedc29e9ad2f3afe93b281"
            "4f79f5000ffc0366c251e6");
        for (const auto& example : pbkdf2Examples) {
            // The output length follows from the expected text, two hex digits to a byte: the last
            // example has 200 digits, so 100 bytes are asked for, a block of 64 and 36 bytes of
            // the next.
            EXPECT_EQ(hexText(ourPbkdf2(kernel, StreebogSize::bits512, textBytes(example.password),
                          textBytes(example.salt), example.iterations, example.derived.size() / 2)),
                example.derived)
                << example.iterations << " iterations";
        }
    }
}

class StreebogHmacAgainstEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies can call the engine
        // without checking again.
        if (!korvelin::test::gostEngineAvailable())
            GTEST_SKIP() << "the GOST engine is not installed";
    }
    // GoogleTest builds a new fixture for each test, so each starts from this seed and its inputs
    // do not depend on which tests ran before.
    std::mt19937_64 random { 113 };
};

// Keys around the block size (longer ones are hashed first), and one object reused for a second
// message.
TEST_F(StreebogHmacAgainstEngine, GivesOpenSslsHmac)
{
    for (const std::size_t keyLength : { 0, 1, 32, 63, 64, 65, 200 }) {
        const Bytes key = randomBytes(random, keyLength);
        // The added byte keeps the message from being empty and, for these key lengths, off a
        // block boundary: 0 gives 1 byte, 64 gives 193. The second message is exactly one block.
        const Bytes first = randomBytes(random, keyLength * 3 + 1);
        const Bytes second = randomBytes(random, 64);
        for (const StreebogSize size : { StreebogSize::bits256, StreebogSize::bits512 }) {
            // The enumerator's value serves as the digest size in bytes, which the engine's
            // functions expect to be 32 or 64.
            const auto digestSize = static_cast<std::size_t>(size);
            for (const StreebogKernel& kernel : streebogKernels()) {
                SCOPED_TRACE(std::string(kernel.name) + " key length " + std::to_string(keyLength) + " MAC size "
                    + std::to_string(digestSize));
                StreebogHmac hmac(size, key, kernel);
                Bytes mac(digestSize);
                hmac.update(first);
                hmac.final(mac);
                EXPECT_EQ(mac, korvelin::test::engineStreebogHmac(digestSize, key, first));
                // Nothing is rekeyed between the messages: final() has to leave the object ready
                // under the same key, and anything kept from `first` would make this MAC differ
                // from the engine's over `second` alone.
                hmac.update(second);
                hmac.final(mac);
                EXPECT_EQ(mac, korvelin::test::engineStreebogHmac(digestSize, key, second));
            }
        }
    }
}

// Passwords shorter and longer than a block, several iterations, and outputs of part of a block, one
// block and several, the last one cut.
TEST_F(StreebogHmacAgainstEngine, GivesOpenSslsPbkdf2)
{
    // The lengths cut differently for the two digests: 100 bytes are three blocks of 32 and 4
    // bytes more, or one of 64 and 36 more.
    const struct {
        std::size_t passwordLength;
        std::size_t saltLength;
        int iterations;
        std::size_t length;
    } cases[] = { { 8, 4, 2, 64 }, { 0, 16, 3, 32 }, { 100, 32, 1000, 100 }, { 64, 0, 7, 1 }, { 20, 8, 2, 200 } };
    for (const auto& entry : cases) {
        const Bytes password = randomBytes(random, entry.passwordLength);
        const Bytes salt = randomBytes(random, entry.saltLength);
        for (const StreebogSize size : { StreebogSize::bits256, StreebogSize::bits512 }) {
            // Computed once per digest size, outside the kernel loop, as the expected bytes do not
            // depend on the kernel.
            const Bytes expected = korvelin::test::engineStreebogPbkdf2(
                static_cast<std::size_t>(size), password, salt, entry.iterations, entry.length);
            for (const StreebogKernel& kernel : streebogKernels()) {
                SCOPED_TRACE(std::string(kernel.name) + " password " + std::to_string(entry.passwordLength)
                    + " iterations " + std::to_string(entry.iterations) + " length " + std::to_string(entry.length));
                EXPECT_EQ(ourPbkdf2(kernel, size, password, salt, static_cast<std::uint32_t>(entry.iterations),
                              entry.length),
                    expected);
            }
        }
    }
}

} // namespace
