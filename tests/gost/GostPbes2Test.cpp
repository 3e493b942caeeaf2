// SPDX-License-Identifier: GPL-3.0-or-later
// PBES2 with the GOST algorithms, on the encrypted parts of the published key containers: RFC 9548
// A.2 and A.3 (Kuznyechik and Magma in CTR-ACPKM, with and without OMAC) and R 50.1.112-2016
// (GOST 28147-89 CFB); passwords as SOURCES.md there gives them.

#include "gost/GostEngineReference.h"

#include "platform/gost/StreebogHmac.h"
#include "platform/keys/GostPbes2.h"
#include "platform/keys/PasswordWork.h"
#include "platform/openssl/OpenSslPointers.h"

#include <openssl/asn1.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace korvelin::platform;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path fixtures = KORVELIN_PUBLISHED_FIXTURES;

Bytes readFixture(const std::filesystem::path& name)
{
    std::ifstream file(fixtures / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// One PBES2-encrypted part of a container: its AlgorithmIdentifier, its ciphertext, and what its
// plaintext is (a SafeContents or a PrivateKeyInfo).
struct EncryptedPart {
    Bytes algorithm;
    Bytes ciphertext;
    bool keyBag = false;
};

using Pkcs12Ptr = std::unique_ptr<PKCS12, OpenSslFree<PKCS12_free>>;
using SafesPtr = std::unique_ptr<STACK_OF(PKCS7), OpenSslFree<+[](STACK_OF(PKCS7) * s) { sk_PKCS7_pop_free(s, PKCS7_free); }>>;
using BagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG),
    OpenSslFree<+[](STACK_OF(PKCS12_SAFEBAG) * s) { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }>>;

// The parts as OpenSSL's PKCS#12 parser finds them: EncryptedData content, shrouded key bags.
std::vector<EncryptedPart> encryptedParts(const std::string& container)
{
    const Bytes der = readFixture(container);
    const unsigned char* cursor = der.data();
    const Pkcs12Ptr pkcs12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())));
    EXPECT_NE(pkcs12, nullptr) << container;
    std::vector<EncryptedPart> parts;
    if (pkcs12 == nullptr)
        return parts;
    const SafesPtr safes(PKCS12_unpack_authsafes(pkcs12.get()));
    for (int i = 0; safes != nullptr && i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        if (OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted) {
            const PKCS7_ENC_CONTENT* content = safe->d.encrypted->enc_data;
            parts.push_back({ derOf(content->algorithm, i2d_X509_ALGOR),
                Bytes(content->enc_data->data, content->enc_data->data + content->enc_data->length), false });
            continue;
        }
        const BagsPtr bags(PKCS12_unpack_p7data(safe));
        for (int j = 0; bags != nullptr && j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
            if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag)
                continue;
            const X509_ALGOR* algorithm = nullptr;
            const ASN1_OCTET_STRING* digest = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, &digest);
            parts.push_back({ derOf(algorithm, i2d_X509_ALGOR), Bytes(digest->data, digest->data + digest->length), true });
        }
    }
    return parts;
}

Bytes password(const std::string& folder)
{
    return readFixture(std::filesystem::path(folder) / "password.txt");
}

// The next element at `cursor` (its tag and content), or false.
bool nextElement(const unsigned char*& cursor, const unsigned char* end, int& tag, int& objectClass,
    std::span<const unsigned char>& content)
{
    long length = 0;
    const unsigned char* start = cursor;
    if (ASN1_get_object(&cursor, &length, &tag, &objectClass, end - start) & 0x80)
        return false;
    content = std::span(cursor, static_cast<std::size_t>(length));
    cursor += length;
    return true;
}

// The private key structure of RFC 5958 as one whole element: SEQUENCE { version 0 or 1,
// AlgorithmIdentifier, OCTET STRING, [0] attributes OPTIONAL, [1] publicKey OPTIONAL }; its public
// key, if any, goes to `publicKey`.
bool parsesAsPrivateKey(std::span<const std::uint8_t> plain, Bytes* publicKey = nullptr)
{
    const unsigned char* cursor = plain.data();
    const unsigned char* const end = plain.data() + plain.size();
    int tag = 0;
    int objectClass = 0;
    std::span<const unsigned char> content;
    if (!nextElement(cursor, end, tag, objectClass, content) || tag != V_ASN1_SEQUENCE || cursor != end)
        return false;
    cursor = content.data();
    const unsigned char* const inner = content.data() + content.size();
    if (!nextElement(cursor, inner, tag, objectClass, content) || tag != V_ASN1_INTEGER || content.size() != 1
        || content[0] > 1)
        return false;
    if (!nextElement(cursor, inner, tag, objectClass, content) || tag != V_ASN1_SEQUENCE)
        return false;
    if (!nextElement(cursor, inner, tag, objectClass, content) || tag != V_ASN1_OCTET_STRING)
        return false;
    while (cursor != inner) {
        if (!nextElement(cursor, inner, tag, objectClass, content) || objectClass != V_ASN1_CONTEXT_SPECIFIC || tag > 1)
            return false;
        if (tag == 1 && publicKey != nullptr && !content.empty())
            publicKey->assign(content.begin() + 1, content.end());
    }
    return true;
}

// Whether the plaintext is one whole DER element of the expected kind: a SafeContents of bags, or
// a private key.
bool parsesAs(std::span<const std::uint8_t> plain, bool keyBag)
{
    if (keyBag)
        return parsesAsPrivateKey(plain);
    const unsigned char* cursor = plain.data();
    const BagsPtr bags(reinterpret_cast<STACK_OF(PKCS12_SAFEBAG)*>(
        ASN1_item_d2i(nullptr, &cursor, static_cast<long>(plain.size()), ASN1_ITEM_rptr(PKCS12_SAFEBAGS))));
    return bags != nullptr && sk_PKCS12_SAFEBAG_num(bags.get()) > 0 && cursor == plain.data() + plain.size();
}

class GostPbes2 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!korvelin::test::gostEngineAvailable())
            GTEST_SKIP() << "the GOST engine is not installed";
    }
};

struct ContainerCase {
    std::string folder;
    std::string container;
    std::size_t parts;
    // Whether a wrong password is caught by an OMAC, for each part in order.
    std::vector<bool> withOmac;
};

TEST_F(GostPbes2, DecryptsThePublishedContainers)
{
    const std::vector<ContainerCase> cases = {
        { "rfc9548", "a2-pfx-kuznyechik-ctr-acpkm-omac.p12", 1, { true } },
        { "rfc9548", "a3-pfx-magma-ctr-acpkm.p12", 2, { true, false } },
        { "r50.1.112-2016", "pfx-masked-key.p12", 2, { false, false } },
    };
    for (const ContainerCase& c : cases) {
        const std::vector<EncryptedPart> parts = encryptedParts(c.folder + "/" + c.container);
        ASSERT_EQ(parts.size(), c.parts) << c.container;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const EncryptedPart& part = parts[i];
            SecretBytes plain;
            ASSERT_EQ(decryptGostPbes2(part.algorithm, password(c.folder), part.ciphertext, plain), error::success)
                << c.container << " part " << i;
            EXPECT_TRUE(parsesAs(plain.bytes(), part.keyBag)) << c.container << " part " << i;

            const Bytes wrong = { 'p', 'a', 's', 's', 'w', 'o', 'r', 'd' };
            SecretBytes other;
            const ErrorCode code = decryptGostPbes2(part.algorithm, wrong, part.ciphertext, other);
            if (c.withOmac[i]) {
                EXPECT_EQ(code, error::wrongPassword) << c.container << " part " << i;
                EXPECT_TRUE(other.empty());
            } else {
                EXPECT_EQ(code, error::success) << c.container << " part " << i;
                EXPECT_FALSE(parsesAs(other.bytes(), part.keyBag)) << c.container << " part " << i;
            }
        }
    }
}

TEST_F(GostPbes2, TheCertificatePartGivesThePublishedPlaintext)
{
    const std::vector<EncryptedPart> parts = encryptedParts("r50.1.112-2016/pfx-masked-key.p12");
    ASSERT_EQ(parts.size(), 2u);
    const EncryptedPart& certificates = parts[0].keyBag ? parts[1] : parts[0];
    SecretBytes plain;
    ASSERT_EQ(decryptGostPbes2(certificates.algorithm, password("r50.1.112-2016"), certificates.ciphertext, plain),
        error::success);
    EXPECT_EQ(Bytes(plain.bytes().begin(), plain.bytes().end()), readFixture("r50.1.112-2016/certbag-plain.der"));
}

// The key in the A.2 container carries its public key, which is the one in the container's
// certificate (in the certificate, wrapped in an OCTET STRING).
TEST_F(GostPbes2, TheKeyOfA2MatchesItsCertificate)
{
    const std::vector<EncryptedPart> parts = encryptedParts("rfc9548/a2-pfx-kuznyechik-ctr-acpkm-omac.p12");
    ASSERT_EQ(parts.size(), 1u);
    SecretBytes plain;
    ASSERT_EQ(decryptGostPbes2(parts[0].algorithm, password("rfc9548"), parts[0].ciphertext, plain), error::success);
    Bytes publicKey;
    ASSERT_TRUE(parsesAsPrivateKey(plain.bytes(), &publicKey));
    ASSERT_EQ(publicKey.size(), 128u);

    const Bytes pem = readFixture("rfc9548/originator512-cert.pem");
    const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(certificate, nullptr);
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(certificate.get());
    ASSERT_GE(bits->length, 128);
    EXPECT_EQ(Bytes(bits->data + bits->length - 128, bits->data + bits->length), publicKey);
}

TEST_F(GostPbes2, ADamagedPartWithOmacIsRefused)
{
    const std::vector<EncryptedPart> parts = encryptedParts("rfc9548/a2-pfx-kuznyechik-ctr-acpkm-omac.p12");
    ASSERT_EQ(parts.size(), 1u);
    for (std::size_t flipped : { std::size_t { 0 }, parts[0].ciphertext.size() / 2, parts[0].ciphertext.size() - 1 }) {
        Bytes damaged = parts[0].ciphertext;
        damaged[flipped] ^= 0x80;
        SecretBytes plain;
        EXPECT_EQ(decryptGostPbes2(parts[0].algorithm, password("rfc9548"), damaged, plain), error::wrongPassword)
            << flipped;
        EXPECT_TRUE(plain.empty());
    }
    SecretBytes plain;
    const Bytes tooShort(parts[0].ciphertext.begin(), parts[0].ciphertext.begin() + 15);
    EXPECT_EQ(decryptGostPbes2(parts[0].algorithm, password("rfc9548"), tooShort, plain), error::badData);
}

// A PBES2 AlgorithmIdentifier with its PBKDF2 parameters changed by `change`.
template <typename Change>
Bytes withPbkdf2(const Bytes& algorithm, Change change)
{
    using AlgorPtr = std::unique_ptr<X509_ALGOR, OpenSslFree<X509_ALGOR_free>>;
    using Pbe2Ptr = std::unique_ptr<PBE2PARAM, OpenSslFree<PBE2PARAM_free>>;
    using Pbkdf2Ptr = std::unique_ptr<PBKDF2PARAM, OpenSslFree<PBKDF2PARAM_free>>;
    const unsigned char* cursor = algorithm.data();
    const AlgorPtr scheme(d2i_X509_ALGOR(nullptr, &cursor, static_cast<long>(algorithm.size())));
    EXPECT_NE(scheme, nullptr);
    if (scheme == nullptr)
        return {};
    const Pbe2Ptr pbes2(static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme->parameter)));
    const Pbkdf2Ptr pbkdf2(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
    change(*pbkdf2);
    EXPECT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbkdf2.get(), &pbes2->keyfunc->parameter), nullptr);
    EXPECT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbes2.get(), &scheme->parameter), nullptr);
    return derOf(scheme.get(), i2d_X509_ALGOR);
}

// The A.2 key bag's AlgorithmIdentifier with one element changed.
TEST_F(GostPbes2, RefusesParametersThatDoNotFit)
{
    const std::vector<EncryptedPart> parts = encryptedParts("rfc9548/a2-pfx-kuznyechik-ctr-acpkm-omac.p12");
    ASSERT_EQ(parts.size(), 1u);
    const Bytes& original = parts[0].algorithm;
    const auto replaced = [&](const Bytes& from, const Bytes& to) {
        const auto at = std::search(original.begin(), original.end(), from.begin(), from.end());
        EXPECT_NE(at, original.end());
        Bytes changed(original.begin(), at);
        changed.insert(changed.end(), to.begin(), to.end());
        changed.insert(changed.end(), at + static_cast<std::ptrdiff_t>(from.size()), original.end());
        return changed;
    };
    struct Case {
        const char* what;
        Bytes algorithm;
        ErrorCode expected;
    };
    // OIDs: 1.2.643.7.1.1.5.2.2 (the cipher), 1.2.643.7.1.1.4.2 (the PRF); the UKM is 16 bytes.
    const Bytes cipherOid = { 0x06, 0x09, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x05, 0x02, 0x02 };
    const Bytes prfOid = { 0x06, 0x08, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x04, 0x02 };
    const std::vector<Case> cases = {
        { "unknown cipher", replaced(cipherOid, { 0x06, 0x09, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x05, 0x02, 0x03 }),
            error::unknownAlgorithm },
        { "HMAC-Streebog-256 as the PRF", replaced(prfOid, { 0x06, 0x08, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x04, 0x01 }),
            error::unknownAlgorithm },
        { "Magma with Kuznyechik's UKM", replaced(cipherOid, { 0x06, 0x09, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x05, 0x01, 0x02 }),
            error::badData },
        { "trailing bytes", [&] { Bytes b = original; b.push_back(0); return b; }(), error::badData },
        { "PBKDF2 iterations beyond the whole budget",
            withPbkdf2(original,
                [](PBKDF2PARAM& p) {
                    const auto iterations = passwordWorkBudget / pbkdf2Work(1, NID_id_GostR3411_2012_512, 32) + 1;
                    EXPECT_EQ(ASN1_INTEGER_set_int64(p.iter, static_cast<std::int64_t>(iterations)), 1);
                }),
            error::badData },
        // PBKDF2 without a PRF means HMAC-SHA-1, which the GOST schemes do not take.
        { "no PRF",
            withPbkdf2(original,
                [](PBKDF2PARAM& p) {
                    X509_ALGOR_free(p.prf);
                    p.prf = nullptr;
                }),
            error::unknownAlgorithm },
        { "nothing", {}, error::badData },
    };
    for (const Case& c : cases) {
        SecretBytes plain;
        EXPECT_EQ(decryptGostPbes2(c.algorithm, password("rfc9548"), parts[0].ciphertext, plain), c.expected) << c.what;
        EXPECT_TRUE(plain.empty()) << c.what;
    }
}

// The Magma parts of A.3 are shorter than a section of 8 KiB: content of several sections, encrypted
// by the engine under A.3's parameters, must come out as it went in.
TEST_F(GostPbes2, MagmaContentOfSeveralSectionsOpens)
{
    const std::vector<EncryptedPart> parts = encryptedParts("rfc9548/a3-pfx-magma-ctr-acpkm.p12");
    ASSERT_EQ(parts.size(), 2u);
    const Bytes secret = password("rfc9548");
    const EVP_MD* streebog512 = EVP_get_digestbynid(NID_id_GostR3411_2012_512);
    ASSERT_NE(streebog512, nullptr);
    Bytes plain(3 * 8192 + 100);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    for (const EncryptedPart& part : parts) {
        using AlgorPtr = std::unique_ptr<X509_ALGOR, OpenSslFree<X509_ALGOR_free>>;
        using Pbe2Ptr = std::unique_ptr<PBE2PARAM, OpenSslFree<PBE2PARAM_free>>;
        using Pbkdf2Ptr = std::unique_ptr<PBKDF2PARAM, OpenSslFree<PBKDF2PARAM_free>>;
        const unsigned char* cursor = part.algorithm.data();
        const AlgorPtr scheme(d2i_X509_ALGOR(nullptr, &cursor, static_cast<long>(part.algorithm.size())));
        ASSERT_NE(scheme, nullptr);
        const Pbe2Ptr pbes2(
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme->parameter)));
        ASSERT_NE(pbes2, nullptr);
        const Pbkdf2Ptr pbkdf2(static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
        ASSERT_NE(pbkdf2, nullptr);
        const bool withOmac = OBJ_obj2nid(pbes2->encryption->algorithm) == NID_magma_ctr_acpkm_omac;
        // Gost3412-15-Encryption-Parameters ::= SEQUENCE { ukm OCTET STRING }: the IV, then the seed.
        const ASN1_STRING* parameters = pbes2->encryption->parameter->value.sequence;
        const unsigned char* at = parameters->data;
        int tag = 0;
        int objectClass = 0;
        std::span<const unsigned char> sequence;
        std::span<const unsigned char> ukm;
        ASSERT_TRUE(nextElement(at, parameters->data + parameters->length, tag, objectClass, sequence));
        at = sequence.data();
        ASSERT_TRUE(nextElement(at, sequence.data() + sequence.size(), tag, objectClass, ukm));
        ASSERT_EQ(ukm.size(), 12u);
        const Bytes iv(ukm.begin(), ukm.begin() + 4);
        const Bytes seed(ukm.begin() + 4, ukm.end());

        Bytes key(32);
        const ASN1_OCTET_STRING* salt = pbkdf2->salt->value.octet_string;
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(secret.data()), static_cast<int>(secret.size()),
                      salt->data, salt->length, static_cast<int>(ASN1_INTEGER_get(pbkdf2->iter)), streebog512,
                      static_cast<int>(key.size()), key.data()),
            1);
        Bytes ciphertext;
        if (withOmac) {
            const Bytes label = { 'k', 'd', 'f', ' ', 't', 'r', 'e', 'e' };
            Bytes tree(64);
            ASSERT_TRUE(korvelin::gost::kdfTreeStreebog256(key, label, seed, tree));
            const Bytes encryptionKey(tree.begin(), tree.begin() + 32);
            const Bytes macKey(tree.begin() + 32, tree.end());
            Bytes withMac = plain;
            const Bytes mac = korvelin::test::engineOmac("magma-mac", macKey, plain);
            withMac.insert(withMac.end(), mac.begin(), mac.end());
            ciphertext = korvelin::test::engineCipher("magma-ctr-acpkm", encryptionKey, iv, withMac, true, 8192);
        } else {
            ciphertext = korvelin::test::engineCipher("magma-ctr-acpkm", key, iv, plain, true, 8192);
        }
        SecretBytes opened;
        ASSERT_EQ(decryptGostPbes2(part.algorithm, secret, ciphertext, opened), error::success) << withOmac;
        EXPECT_EQ(Bytes(opened.bytes().begin(), opened.bytes().end()), plain) << withOmac;
    }
}

TEST_F(GostPbes2, KdfTreeGivesThePublishedExample)
{
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i);
    const Bytes label = { 0x26, 0xbd, 0xb8, 0x78 };
    const Bytes seed = { 0xaf, 0x21, 0x43, 0x41, 0x45, 0x65, 0x63, 0x78 };
    Bytes out(64);
    ASSERT_TRUE(korvelin::gost::kdfTreeStreebog256(key, label, seed, out));
    const Bytes expected = { 0x22, 0xb6, 0x83, 0x78, 0x45, 0xc6, 0xbe, 0xf6, 0x5e, 0xa7, 0x16, 0x72, 0xb2, 0x65, 0x83,
        0x10, 0x86, 0xd3, 0xc7, 0x6a, 0xeb, 0xe6, 0xda, 0xe9, 0x1c, 0xad, 0x51, 0xd8, 0x3f, 0x79, 0xd1, 0x6b, 0x07, 0x4c,
        0x93, 0x30, 0x59, 0x9d, 0x7f, 0x8d, 0x71, 0x2f, 0xca, 0x54, 0x39, 0x2f, 0x4d, 0xdd, 0xe9, 0x37, 0x51, 0x20, 0x6b,
        0x35, 0x84, 0xc8, 0xf4, 0x3f, 0x9e, 0x6d, 0xc5, 0x15, 0x31, 0xf9 };
    EXPECT_EQ(out, expected);
}

} // namespace
