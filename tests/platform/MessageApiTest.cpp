// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/crypto/OpenSslMessageApi.h"

#include "core/providers/ProviderDiscovery.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/system/SystemError.h"
#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <memory>
#include <optional>
#include <span>

namespace korvelin::platform {
namespace {

using test::CertificateDraft;
using test::KeyFile;

std::string oidOf(const ASN1_OBJECT* object)
{
    char text[128];
    OBJ_obj2txt(text, sizeof text, object, 1);
    return text;
}

CmsContentInfoPtr parseDer(std::span<const std::uint8_t> der)
{
    const unsigned char* cursor = der.data();
    return CmsContentInfoPtr(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
}

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

CertificateDraft draft(const std::string& commonName, std::vector<std::uint8_t> serial)
{
    CertificateDraft result;
    result.subject = {{"CN", commonName}};
    result.serial = std::move(serial);
    return result;
}

std::string textOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A signer with a key in "My", a correspondent with a key in "AddressBook" (the same person's
// other end), and the services to reach them.
class Messages : public testing::Test {
protected:
    test::TestStoreHome home;
    test::CertificateFactory factory;
    test::IssuedCertificate signer = factory.issue(draft("Отправитель", {0x10}));
    test::IssuedCertificate recipient = factory.issue(draft("Получатель", {0x00, 0x90}));
    OpenSslStoreApi stores;
    OpenSslProviderApi providers;
    OpenSslMessageApi messages{stores};
    test::OpenSslPeer peer;

    void SetUp() override
    {
        home.put("My", "signer", signer, KeyFile::plain);
        home.put("AddressBook", "recipient", recipient, KeyFile::plain);
    }

    void TearDown() override
    {
        EXPECT_EQ(OpenSslMessageApi::liveMessages(), 0U);
        EXPECT_EQ(OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(OpenSslStoreApi::liveCertificates(), 0U);
        EXPECT_EQ(OpenSslProviderApi::liveContexts(), 0U);
    }

    CertificateHandle first(CertificateStore& store) { return stores.enumCertificates(store, {}); }

    // Calls `use` with what signing as the first of "My" for the first of "AddressBook" with the
    // GOST provider takes, and returns what it returns.
    template <typename Use>
    auto withSigningParameters(const Use& use)
    {
        StoreHandle my = stores.openSystemStore("My");
        StoreHandle book = stores.openSystemStore("AddressBook");
        CertificateHandle signing = first(*my);
        CertificateHandle to = first(*book);
        const auto gost = core::FillProviders(providers);
        auto provider = core::AcquireProvider(providers, gost.at(0).name, gost.at(0).type);
        const SignParameters sign{signing.get(), gostR3411_94Oid, {signing.get()}};
        const EncryptParameters encrypt{provider.get(), gost28147Oid};
        const CertificateContext* recipients[] = {to.get()};
        return use(sign, encrypt, std::span<const CertificateContext* const>(recipients));
    }

    std::optional<Bytes> signAndEncrypt(const std::string& content)
    {
        return withSigningParameters([&](const SignParameters& sign, const EncryptParameters& encrypt,
                                         std::span<const CertificateContext* const> recipients) {
            return messages.signAndEncrypt(sign, encrypt, recipients, bytesOf(content));
        });
    }

    // Decrypts with all stores, finds the first signer in them and verifies: the check's road.
    std::optional<Bytes> decryptAndVerify(const Bytes& message)
    {
        StoreHandle collection = stores.openCollection();
        StoreHandle my = stores.openSystemStore("My");
        StoreHandle book = stores.openSystemStore("AddressBook");
        stores.addStoreToCollection(*collection, *my);
        stores.addStoreToCollection(*collection, *book);
        const auto inner = messages.decryptMessage({{collection.get()}}, message);
        if (!inner)
            return std::nullopt;
        MessageHandle query = messages.queryMessage(*inner);
        if (!query)
            return std::nullopt;
        const auto signerId = messages.signerInfo(*query, 0);
        if (!signerId)
            return std::nullopt;
        std::vector<CertificateHandle> found = messages.findSubjectCertificates(*collection, *signerId);
        if (found.size() != 1)
            return std::nullopt;
        VerifyParameters verify{[&found](const SignerInfo&) { return found.front().get(); }};
        return messages.verifyMessageSignature(verify, 0, *inner);
    }

    std::string pemFile(const std::string& name, const std::string& pem) { return peer.write(name, pem).string(); }
};

TEST_F(Messages, SignAndEncryptMakesTheDesignedLayers)
{
    const auto message = signAndEncrypt("report contents");
    ASSERT_TRUE(message);

    auto envelope = parseDer(*message);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(envelope.get())), NID_pkcs7_enveloped);
    STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(envelope.get());
    ASSERT_EQ(sk_CMS_RecipientInfo_num(recipients), 1);
    CMS_RecipientInfo* only = sk_CMS_RecipientInfo_value(recipients, 0);
    EXPECT_EQ(CMS_RecipientInfo_type(only), CMS_RECIPINFO_TRANS);
    EXPECT_EQ(CMS_RecipientInfo_ktri_cert_cmp(only, recipient.certificate.get()), 0);
    const auto envelopeText = peer.run({"cms", "-cmsout", "-print", "-inform", "DER"}, textOf(*message));
    EXPECT_NE(envelopeText.out.find("algorithm: GOST 28147-89 (1.2.643.2.2.21)"), std::string::npos)
        << envelopeText.out << envelopeText.err;

    StoreHandle book = stores.openSystemStore("AddressBook");
    CertificateHandle to = first(*book);
    const auto inner = messages.decryptMessage({{book.get()}}, *message);
    ASSERT_TRUE(inner);
    auto signedData = parseDer(*inner);
    ASSERT_TRUE(signedData);
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(signedData.get())), NID_pkcs7_signed);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(signedData.get());
    ASSERT_EQ(sk_CMS_SignerInfo_num(signers), 1);
    CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(signers, 0);
    EXPECT_EQ(CMS_signed_get_attr_count(signerInfo), -1) << "no signed attributes";
    EXPECT_EQ(CMS_unsigned_get_attr_count(signerInfo), -1) << "no unsigned attributes";
    EXPECT_EQ(CMS_SignerInfo_cert_cmp(signerInfo, signer.certificate.get()), 0);
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, &digest, nullptr);
    const ASN1_OBJECT* digestObject = nullptr;
    X509_ALGOR_get0(&digestObject, nullptr, nullptr, digest);
    EXPECT_EQ(oidOf(digestObject), gostR3411_94Oid);

    STACK_OF(X509)* carried = CMS_get1_certs(signedData.get());
    ASSERT_EQ(sk_X509_num(carried), 1);
    EXPECT_EQ(X509_cmp(sk_X509_value(carried, 0), signer.certificate.get()), 0);
    sk_X509_pop_free(carried, X509_free);
    ASN1_OCTET_STRING** content = CMS_get0_content(signedData.get());
    ASSERT_TRUE(content != nullptr && *content != nullptr) << "content inside";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)), ASN1_STRING_length(*content)),
              "report contents");
}

TEST_F(Messages, RoundTripIncludingAnEmptyContent)
{
    for (const std::string& content : {std::string("протокол\0binary\xff", 17), std::string()}) {
        const auto message = signAndEncrypt(content);
        ASSERT_TRUE(message);
        const auto checked = decryptAndVerify(*message);
        ASSERT_TRUE(checked) << std::hex << lastError();
        EXPECT_EQ(textOf(*checked), content);
    }
}

TEST_F(Messages, TheOpenSslPeerDecryptsAndVerifiesOurMessage)
{
    const auto message = signAndEncrypt("peer reads this");
    ASSERT_TRUE(message);
    const auto recipientCert = pemFile("recipient.pem", recipient.pem());
    const auto recipientKey = pemFile("recipient.key", recipient.pkcs8Pem());
    const auto signerCert = pemFile("signer.pem", signer.pem());

    const auto decrypted = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-recip", recipientCert, "-inkey",
                                     recipientKey, "-outform", "DER"},
                                    textOf(*message));
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    const auto verified = peer.run({"cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-nointern",
                                    "-certfile", signerCert},
                                   decrypted.out);
    ASSERT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, "peer reads this");
}

TEST_F(Messages, WeCheckMessagesThePeerMadeWithAndWithoutSignedAttributes)
{
    const auto signerCert = pemFile("signer.pem", signer.pem());
    const auto signerKey = pemFile("signer.key", signer.pkcs8Pem());
    const auto recipientCert = pemFile("recipient.pem", recipient.pem());
    const auto content = peer.write("content.bin", "archive bytes");
    for (const bool attributes : {false, true}) {
        std::vector<std::string> sign{"cms",     "-sign",   "-binary", "-nodetach", "-md",        "md_gost94",
                                      "-in",     content.string(), "-signer", signerCert, "-inkey", signerKey,
                                      "-outform", "DER",     "-out",    peer.file("signed.der").string()};
        if (!attributes)
            sign.push_back("-noattr");
        ASSERT_EQ(peer.run(sign).exitCode, 0);
        const auto encrypted
            = peer.run({"cms", "-encrypt", "-binary", "-gost89", "-in", peer.file("signed.der").string(), "-outform",
                        "DER", "-out", peer.file("message.der").string(), recipientCert});
        ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;

        const auto checked = decryptAndVerify(bytesOf(test::readFile(peer.file("message.der"))));
        ASSERT_TRUE(checked) << "attributes " << attributes << " error " << std::hex << lastError();
        EXPECT_EQ(textOf(*checked), "archive bytes");
    }
}

TEST_F(Messages, WeCheckPeerMessagesInIndefiniteLengthEncoding)
{
    const auto signerCert = pemFile("signer.pem", signer.pem());
    const auto signerKey = pemFile("signer.key", signer.pkcs8Pem());
    const auto recipientCert = pemFile("recipient.pem", recipient.pem());
    std::string archive(70000, '\0');
    for (std::size_t i = 0; i < archive.size(); ++i)
        archive[i] = static_cast<char>(i * 7);
    const auto content = peer.write("content.bin", archive);
    // Streamed: indefinite lengths, the contents in pieces.
    ASSERT_EQ(peer.run({"cms", "-sign", "-stream", "-binary", "-nodetach", "-noattr", "-md", "md_gost94", "-in",
                        content.string(), "-signer", signerCert, "-inkey", signerKey, "-outform", "DER", "-out",
                        peer.file("signed.ber").string()})
                  .exitCode,
              0);
    ASSERT_EQ(peer.run({"cms", "-encrypt", "-stream", "-binary", "-gost89", "-in", peer.file("signed.ber").string(),
                        "-outform", "DER", "-out", peer.file("message.ber").string(), recipientCert})
                  .exitCode,
              0);
    const Bytes message = bytesOf(test::readFile(peer.file("message.ber")));
    ASSERT_GE(message.size(), 2U);
    ASSERT_EQ(message[1], 0x80) << "indefinite length";

    const auto checked = decryptAndVerify(message);
    ASSERT_TRUE(checked) << std::hex << lastError();
    EXPECT_EQ(textOf(*checked), archive);
}

TEST_F(Messages, OurMessagesAreDerWhateverTheLengthsTake)
{
    const auto recipientCert = pemFile("recipient.pem", recipient.pem());
    const auto recipientKey = pemFile("recipient.key", recipient.pkcs8Pem());
    const auto reencoded = [](const Bytes& der) {
        CmsContentInfoPtr parsed = parseDer(der);
        unsigned char* encoding = nullptr;
        const int length = parsed ? i2d_CMS_ContentInfo(parsed.get(), &encoding) : 0;
        Bytes result(encoding, encoding + std::max(length, 0));
        OPENSSL_free(encoding);
        return result;
    };
    // Contents around the sizes where a length takes one more octet.
    for (const std::size_t size : {0, 127, 128, 255, 256, 65535, 65536}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>(i * 13);
        const auto message = signAndEncrypt(content);
        ASSERT_TRUE(message) << size;
        // DER comes back unchanged from parsing and encoding again.
        EXPECT_EQ(reencoded(*message), *message) << size;

        const auto decrypted = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-recip", recipientCert,
                                         "-inkey", recipientKey, "-outform", "DER"},
                                        textOf(*message));
        ASSERT_EQ(decrypted.exitCode, 0) << size << decrypted.err;
        const Bytes inner = bytesOf(decrypted.out);
        EXPECT_EQ(reencoded(inner), inner) << size;
        auto signedData = parseDer(inner);
        ASSERT_TRUE(signedData);
        ASN1_OCTET_STRING** inside = CMS_get0_content(signedData.get());
        ASSERT_TRUE(inside != nullptr && *inside != nullptr);
        const auto* insideData = reinterpret_cast<const char*>(ASN1_STRING_get0_data(*inside));
        EXPECT_EQ(std::string(insideData, static_cast<std::size_t>(ASN1_STRING_length(*inside))), content);
        const auto checked = decryptAndVerify(*message);
        ASSERT_TRUE(checked) << size;
        EXPECT_EQ(textOf(*checked), content);
    }
}

TEST_F(Messages, FailuresCarryTheirCodes)
{
    const auto message = signAndEncrypt("content");
    ASSERT_TRUE(message);

    // Addressed to nobody whose key the stores hold.
    {
        StoreHandle my = stores.openSystemStore("My");
        EXPECT_FALSE(messages.decryptMessage({{my.get()}}, *message));
        EXPECT_EQ(lastError(), error::noDecryptCertificate);
    }
    // Not a message at all, and nothing.
    {
        StoreHandle book = stores.openSystemStore("AddressBook");
        EXPECT_FALSE(messages.decryptMessage({{book.get()}}, bytesOf("not DER")));
        EXPECT_FALSE(messages.decryptMessage({{book.get()}}, {}));
        EXPECT_EQ(lastError(), error::asn1EndOfData);
    }
    // An enveloped message has no signers.
    {
        MessageHandle query = messages.queryMessage(*message);
        ASSERT_TRUE(query);
        EXPECT_FALSE(messages.signerInfo(*query, 0));
        EXPECT_EQ(lastError(), error::invalidMessageType);
    }
    // A signature checked with the wrong certificate, and a content altered after signing.
    {
        StoreHandle book = stores.openSystemStore("AddressBook");
        auto inner = messages.decryptMessage({{book.get()}}, *message);
        ASSERT_TRUE(inner);
        CertificateHandle wrong = first(*book);
        VerifyParameters withWrong{[&wrong](const SignerInfo&) { return wrong.get(); }};
        EXPECT_FALSE(messages.verifyMessageSignature(withWrong, 0, *inner));
        EXPECT_EQ(lastError(), error::badSignature);

        StoreHandle my = stores.openSystemStore("My");
        CertificateHandle right = first(*my);
        VerifyParameters withRight{[&right](const SignerInfo&) { return right.get(); }};
        EXPECT_FALSE(messages.verifyMessageSignature(withRight, 1, *inner));
        EXPECT_EQ(lastError(), error::invalidIndex);
        const std::string marker = "content";
        const auto at = std::search(inner->begin(), inner->end(), marker.begin(), marker.end());
        ASSERT_NE(at, inner->end());
        *at = 'C';
        EXPECT_FALSE(messages.verifyMessageSignature(withRight, 0, *inner));
        EXPECT_EQ(lastError(), error::badSignature);
        EXPECT_FALSE(messages.verifyMessageSignature({}, 0, *inner));
        EXPECT_EQ(lastError(), error::signerNotFound);
    }
}

// A stream opened for a content of N bytes signs N bytes only: given one fewer, one more or none,
// it refuses to finish.
TEST_F(Messages, AStreamFinishesOnlyWithTheContentLengthItWasOpenedFor)
{
    constexpr std::size_t announced = 1000;
    withSigningParameters([&](const SignParameters& sign, const EncryptParameters& encrypt,
                              std::span<const CertificateContext* const> recipients) {
        for (const std::size_t given : {announced, announced - 1, announced + 1, std::size_t{0}}) {
            SCOPED_TRACE(given);
            auto stream = messages.signAndEncrypt(sign, encrypt, recipients, announced);
            ASSERT_TRUE(stream);
            const Bytes content(given, 0x5A);
            Bytes encrypted(given);
            stream->write(content, encrypted);
            const auto tail = stream->finish();
            EXPECT_EQ(tail.has_value(), given == announced);
            if (!tail) {
                EXPECT_EQ(lastError(), error::invalidData);
            }
        }
    });
}

TEST_F(Messages, TheSignerIsFoundByIssuerAndSerialOnly)
{
    const auto message = signAndEncrypt("content");
    ASSERT_TRUE(message);
    StoreHandle book = stores.openSystemStore("AddressBook");
    const auto inner = messages.decryptMessage({{book.get()}}, *message);
    ASSERT_TRUE(inner);
    MessageHandle query = messages.queryMessage(*inner);
    const auto signerId = messages.signerInfo(*query, 0);
    ASSERT_TRUE(signerId);
    EXPECT_EQ(signerId->serialNumber, (IntegerBlob{0x10}));
    // Our own messages carry no signed attributes, so no signing time.
    EXPECT_EQ(signerId->signingTime, std::nullopt);

    // The signer's certificate is carried in the message, but only the stores count.
    EXPECT_TRUE(messages.findSubjectCertificates(*book, *signerId).empty());
    EXPECT_EQ(lastError(), error::notFound);
    StoreHandle my = stores.openSystemStore("My");
    EXPECT_EQ(messages.findSubjectCertificates(*my, *signerId).size(), 1U);
}

// The signing time a signer states is read as OpenSSL parsed it, UTCTime or GeneralizedTime; a
// value that is no time, or of another type, states none.
TEST_F(Messages, TheSignerInfoCarriesTheSigningTimeOfTheSignedAttributes)
{
    const struct {
        const char* name;
        int type;
        std::string value;
        std::optional<SystemTime> expected;
    } rows[] = {
        {"UTCTime", V_ASN1_UTCTIME, "261218023200Z", SystemTime{2026, 12, 18, 2, 32, 0}},
        {"GeneralizedTime", V_ASN1_GENERALIZEDTIME, "20510101000000Z", SystemTime{2051, 1, 1, 0, 0, 0}},
        {"not a time", V_ASN1_UTCTIME, "26131899", std::nullopt},
        {"another type", V_ASN1_OCTET_STRING, "261218023200Z", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<BIO, OpenSslFree<BIO_free>> content(BIO_new_mem_buf("archive bytes", -1));
        CmsContentInfoPtr signedData(CMS_sign(nullptr, nullptr, nullptr, content.get(), CMS_BINARY | CMS_PARTIAL));
        ASSERT_TRUE(signedData);
        CMS_SignerInfo* info = CMS_add1_signer(signedData.get(), signer.certificate.get(), signer.key.get(),
                                               EVP_get_digestbyname("md_gost94"), CMS_BINARY);
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(CMS_signed_add1_attr_by_NID(info, NID_pkcs9_signingTime, row.type, row.value.data(),
                                              static_cast<int>(row.value.size())),
                  1);
        ASSERT_EQ(CMS_final(signedData.get(), content.get(), nullptr, CMS_BINARY), 1);
        const Bytes blob = platform::derOf(signedData.get(), i2d_CMS_ContentInfo);
        ASSERT_FALSE(blob.empty());

        MessageHandle query = messages.queryMessage(blob);
        ASSERT_TRUE(query);
        const auto signerInfo = messages.signerInfo(*query, 0);
        ASSERT_TRUE(signerInfo);
        EXPECT_EQ(signerInfo->signingTime, row.expected);
    }
}

}  // namespace
}  // namespace korvelin::platform
