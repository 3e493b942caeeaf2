// SPDX-License-Identifier: GPL-3.0-or-later
// The work counted for the password-based schemes as OpenSSL and the GOST documents encode them.

#include "gost/GostEngineReference.h"

#include "platform/openssl/GostEngine.h"
#include "platform/openssl/OpenSslPointers.h"
#include "platform/keys/PasswordWork.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace korvelin::platform;

using AlgorPtr = std::unique_ptr<X509_ALGOR, OpenSslFree<X509_ALGOR_free>>;

// Checks schemeWork, macWork and addWork on structures that OpenSSL builds or decodes, with the
// expected figures written as products so that each factor can be seen.
class PasswordWorkOf : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The availability check comes first, so activation is tried only when it succeeds. A skip
        // in SetUp keeps the test body from running, and the bodies look up GOST algorithms that
        // need the engine.
        if (!korvelin::test::gostEngineAvailable() || GostEngine::activate() == nullptr)
            GTEST_SKIP() << "the GOST engine is not installed";
    }
};

TEST_F(PasswordWorkOf, EachSchemeIsItsIterationsTimesItsHashsWeightTimesItsBlocks)
{
    const EVP_CIPHER* kuznyechik = EVP_get_cipherbyname("kuznyechik-ctr-acpkm-omac");
    ASSERT_NE(kuznyechik, nullptr);
    // The figures follow from iterations, blocks and weight. A 32-byte key takes one SHA-256 block
    // of weight 2, two 20-byte SHA-1 blocks of weight 1, or one Streebog-512 block of weight 20.
    // For scrypt it is 5 * N * r * p, so the first case gives 655360. The last gives 5 * 2^32, too
    // large for 32 bits, hence the ULL on its first factor. Salts are left to OpenSSL and play no
    // part in the result.
    const struct Case {
        const char* what;
        AlgorPtr scheme;
        PasswordWork work;
    } cases[] = {
        // OpenSSL's default: one block of HMAC-SHA-256 for AES-256.
        {"PBES2, AES-256, HMAC-SHA-256", AlgorPtr(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 2048, nullptr, 0, nullptr,
                                                                      NID_hmacWithSHA256)),
         2048 * 2},
        // No PRF written: HMAC-SHA-1, two blocks of it for a 32-byte key.
        {"PBES2, AES-256, HMAC-SHA-1",
         AlgorPtr(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 2048, nullptr, 0, nullptr, NID_hmacWithSHA1)), 2048 * 2},
        {"PBES2, Kuznyechik, HMAC-Streebog-512",
         AlgorPtr(PKCS5_pbe2_set_iv(kuznyechik, 2000, nullptr, 0, nullptr, NID_id_tc26_hmac_gost_3411_2012_512)),
         2000 * 20},
        // Key (24 bytes: two SHA-1 blocks) and IV (one) apart.
        {"PKCS#12 PBE, 3DES", AlgorPtr(PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048, nullptr, 0)),
         2048 * 3},
        {"scrypt", AlgorPtr(PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 16384, 8, 1)),
         5 * 16384 * 8},
        // Within OpenSSL's 32 MiB for scrypt, yet hours of work.
        {"scrypt with a parallelism beyond reason",
         AlgorPtr(PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 1 << 16, 2, 1 << 15)),
         5ULL * (1 << 16) * 2 * (1 << 15)},
    };
    for (const Case& c : cases) {
        // A null scheme means OpenSSL could not build it; stopping here keeps the null from
        // reaching schemeWork.
        ASSERT_NE(c.scheme, nullptr) << c.what;
        EXPECT_EQ(schemeWork(c.scheme.get()), c.work) << c.what;
    }
}

TEST_F(PasswordWorkOf, ACountBeyondSixtyFourBitsIsBeyondAnyBudget)
{
    AlgorPtr scheme(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 2048, nullptr, 0, nullptr, NID_hmacWithSHA256));
    ASSERT_NE(scheme, nullptr);
    using Pbe2Ptr = std::unique_ptr<PBE2PARAM, OpenSslFree<PBE2PARAM_free>>;
    using Pbkdf2Ptr = std::unique_ptr<PBKDF2PARAM, OpenSslFree<PBKDF2PARAM_free>>;
    // The iteration count sits two encodings deep: the scheme's parameter holds PBES2, whose key
    // function holds PBKDF2. Unpacking gives separate objects, so a change to them reaches the
    // scheme only when they are packed again.
    const Pbe2Ptr pbes2(static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme->parameter)));
    const Pbkdf2Ptr pbkdf2(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
    // Nine bytes make a number above 2^70, more than 64 bits can hold.
    const std::vector<unsigned char> huge(9, 0x7f);
    ASN1_STRING_set(pbkdf2->iter, huge.data(), static_cast<int>(huge.size()));
    // The inner structure is packed first, because the outer one encodes whatever its key function
    // holds at that moment. In the other order the scheme would keep the count of 2048.
    ASSERT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbkdf2.get(), &pbes2->keyfunc->parameter), nullptr);
    ASSERT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbes2.get(), &scheme->parameter), nullptr);
    EXPECT_EQ(schemeWork(scheme.get()), std::numeric_limits<PasswordWork>::max());
    // Plain addition would wrap to 0 here and make the largest work look like none; the sum has to
    // stay at the maximum.
    EXPECT_EQ(addWork(std::numeric_limits<PasswordWork>::max(), 1), std::numeric_limits<PasswordWork>::max());
}

// The MAC of RFC 9548 A.2: 2048 iterations of HMAC-Streebog-512 for the 96 bytes OpenSSL derives.
TEST_F(PasswordWorkOf, TheMacOfAPublishedContainer)
{
    const std::filesystem::path file
        = std::filesystem::path(KORVELIN_PUBLISHED_FIXTURES) / "rfc9548/a2-pfx-kuznyechik-ctr-acpkm-omac.p12";
    // Binary mode keeps the DER bytes unchanged on platforms that translate line ends. A file that
    // cannot be opened reads as no bytes, which do not decode, so the assertion on container
    // fails.
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> der(std::istreambuf_iterator<char>(in), {});
    // d2i_PKCS12 moves the pointer it is given past what it has read, so it gets a copy.
    const unsigned char* cursor = der.data();
    const std::unique_ptr<PKCS12, OpenSslFree<PKCS12_free>> container(
        d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())));
    ASSERT_NE(container, nullptr);
    // 96 bytes need two 64-byte blocks, the second used in half: 2048 * 20 * 2 = 81920.
    EXPECT_EQ(macWork(container.get()), 2048 * 20 * 2);
}

}  // namespace
