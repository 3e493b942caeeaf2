// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/check/CheckSignature.h"
#include "core/providers/ProviderDiscovery.h"
#include "core/sign/SignAndEncrypt.h"
#include "core/status/StatusText.h"
#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/openssl/OpenSslPointers.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "support/PeerMessages.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/objects.h>

#include <map>
#include <random>

namespace korvelin::core {
namespace {

using test::KeyFile;
using test::KeyKind;

// The three GOST kinds give distinct texts, and SetUp relies on that when it builds store entries
// such as "me-2001" and "them-2012-256". A kind without its own case would share "other".
std::string kindName(KeyKind kind)
{
    switch (kind) {
    case KeyKind::gost2001: return "2001";
    case KeyKind::gost2012_256: return "2012-256";
    case KeyKind::gost2012_512: return "2012-512";
    default: return "other";
    }
}

// The seed is fixed, so equal sizes give equal bytes on each run, and a shorter result is a prefix
// of a longer one. A size of 0 gives an empty string, which the small Magma case uses.
std::string randomBytes(std::size_t size)
{
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// The digest and signature algorithms of the first signer of a signed message's DER.
std::pair<std::string, std::string> signerAlgorithms(const std::string& der)
{
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    platform::CmsContentInfoPtr message(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
    // Bytes that do not parse give two empty strings, which match no expected pair, so the
    // comparison in the test fails and no null message is read.
    if (!message)
        return {};
    // The signer and both algorithms belong to the message and are not freed here. They stay valid
    // because `message` lives until the function returns.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(message.get()), 0);
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, &signature);
    char digestOid[80];
    char signatureOid[80];
    // The last argument, 1, asks for the dotted number even where OpenSSL knows a name, so the
    // result can be compared with the dotted texts in the test's table.
    OBJ_obj2txt(digestOid, sizeof digestOid, digest->algorithm, 1);
    OBJ_obj2txt(signatureOid, sizeof signatureOid, signature->algorithm, 1);
    return {digestOid, signatureOid};
}

// A user and a correspondent of every GOST key kind, each in both stores that play a part: the
// user's own certificates with their keys in "My", the correspondents' in "AddressBook".
class Gost2012Keys : public testing::Test {
protected:
    static constexpr KeyKind kinds[] = {KeyKind::gost2001, KeyKind::gost2012_256, KeyKind::gost2012_512};

    test::TestStoreHome home;
    test::CertificateFactory factory;
    std::map<KeyKind, test::IssuedCertificate> mine;
    std::map<KeyKind, test::IssuedCertificate> theirs;
    platform::OpenSslProviderApi providers;
    platform::OpenSslStoreApi stores;
    platform::PosixFileSystem files;
    // Members are built in the order of declaration. `messages` takes `stores`, and `services`
    // takes the addresses of four members, so those must stay above the lines that use them.
    platform::OpenSslMessageApi messages{stores};
    platform::PlatformServices services{&providers, &stores, &files, &messages};
    test::OpenSslPeer peer;
    test::TemporaryDirectory folder;
    std::vector<std::string> statuses;

    // Both certificates of a kind are issued from one draft, so they share the kind of key and
    // differ in name and serial.
    void SetUp() override
    {
        // The counter rises twice per kind: 0x10 and 0x11 for 2001, 0x12 and 0x13 for 2012-256,
        // 0x14 and 0x15 for 2012-512. sign() names certificates by issuer and serial, so a
        // repeated serial would make its choice ambiguous.
        std::uint8_t serial = 0x10;
        for (const KeyKind kind : kinds) {
            test::CertificateDraft draft;
            draft.key = kind;
            draft.subject = {{"CN", "Я " + kindName(kind)}};
            draft.serial = {serial++};
            mine.emplace(kind, factory.issue(draft));
            draft.subject = {{"CN", "Корреспондент " + kindName(kind)}};
            draft.serial = {serial++};
            theirs.emplace(kind, factory.issue(draft));
            home.put("My", "me-" + kindName(kind), mine.at(kind), KeyFile::plain);
            home.put("AddressBook", "them-" + kindName(kind), theirs.at(kind));
        }
    }

    // The sink appends to `statuses` across calls, so a test that loops has to clear them before
    // each round. It holds `this` and must not outlive the fixture.
    StatusSink collect()
    {
        return [this](std::string_view text, platform::ErrorCode code) { statuses.push_back(StatusText(text, code)); };
    }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    // Every serial here is one byte.
    static std::string serialText(const test::IssuedCertificate& certificate)
    {
        char digits[8];
        // Writes two upper-case hex digits: serial 0x12, which ASN1_INTEGER_get returns as 18,
        // becomes "12".
        std::snprintf(digits, sizeof digits, "%02lX", ASN1_INTEGER_get(X509_get0_serialNumber(certificate.certificate.get())));
        return digits;
    }

    // Signs with a certificate from `mine` and encrypts for one from `theirs`. Nothing is
    // returned, so callers judge the result by `statuses` and the output file.
    void sign(KeyKind signer, KeyKind recipient, const std::string& input, const std::string& output,
              const std::string& cipher = platform::gost28147Oid, const std::vector<KeyKind>& ownAlso = {})
    {
        const auto listed = FillProviders(providers);
        SignRequest request;
        request.inputName = input;
        request.outputName = output;
        request.providerName = listed.at(0).name;
        request.providerType = [type = listed.at(0).type] { return type; };
        request.signer = {0, "", "Тестовый УЦ", serialText(mine.at(signer))};
        request.recipient = {7, "", "Тестовый УЦ", serialText(theirs.at(recipient))};
        // These are the user's own certificates as further recipients, which lets a test read the
        // message back with a key from "My".
        for (const KeyKind own : ownAlso)
            request.moreRecipients.push_back({0, "", "Тестовый УЦ", serialText(mine.at(own))});
        request.contentEncryptionAlgorithm = cipher;
        SignAndEncrypt(request, services, collect());
    }

    // The signed message inside a message for `recipient`, as the peer decrypts it; empty when it cannot.
    std::string peerDecrypts(const std::string& message, const test::IssuedCertificate& recipient)
    {
        // `-recip` and `-inkey` choose the recipient to decrypt as, and `-binary` keeps the
        // content bytes free of text conversion. A failed run becomes an empty string, which
        // callers rule out before they parse the result.
        const auto decrypted
            = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", message, "-recip",
                        peer.write("recipient.pem", recipient.pem()).string(), "-inkey",
                        peer.write("recipient.key", recipient.pkcs8Pem()).string(), "-outform", "DER"});
        return decrypted.exitCode == 0 ? decrypted.out : std::string();
    }

    std::string peerVerifies(const std::string& signedMessage, const test::IssuedCertificate& signer)
    {
        // `-nointern` makes the peer ignore certificates inside the message and look for the
        // signer in `-certfile`, so the signature must match the certificate given here.
        // `-noverify` leaves out the check of that certificate's chain.
        const auto verified = peer.run({"cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-nointern",
                                        "-certfile", peer.write("signer.pem", signer.pem()).string()},
                                       signedMessage);
        // The failure text differs from the signed content, so the caller's comparison fails and
        // the start of this text shows why.
        return verified.exitCode == 0 ? verified.out : "(not verified) " + verified.err;
    }
};

// The peer decrypts each message as the correspondent, the algorithms are read from what it
// decrypted, and then it verifies the signature. The signer's key alone decides the algorithms: a
// 2012-256 signer expects the same pair for a 2012-256 and for a 2001 recipient.
TEST_F(Gost2012Keys, OurMessagesSignWithTheHashOfTheKeyAndThePeerReadsThem)
{
    struct Case {
        KeyKind signer;
        KeyKind recipient;
        const char* digest;
        const char* signature;
    };
    const Case cases[] = {
        {KeyKind::gost2012_256, KeyKind::gost2012_256, "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.1.1"},
        {KeyKind::gost2012_512, KeyKind::gost2012_512, "1.2.643.7.1.1.2.3", "1.2.643.7.1.1.1.2"},
        {KeyKind::gost2001, KeyKind::gost2012_512, "1.2.643.2.2.9", "1.2.643.2.2.19"},
        {KeyKind::gost2012_256, KeyKind::gost2001, "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.1.1"},
        {KeyKind::gost2012_512, KeyKind::gost2012_256, "1.2.643.7.1.1.2.3", "1.2.643.7.1.1.1.2"},
    };
    const std::string content = randomBytes(300000);
    test::writeFile(folder / "input.bin", content);
    for (const Case& c : cases) {
        SCOPED_TRACE(kindName(c.signer) + " for " + kindName(c.recipient));
        statuses.clear();
        sign(c.signer, c.recipient, path("input.bin"), path("out.vq7"));
        ASSERT_THAT(statuses, testing::ElementsAre("Файл зашифрован и подписан."));
        const std::string inner = peerDecrypts(path("out.vq7"), theirs.at(c.recipient));
        ASSERT_FALSE(inner.empty());
        EXPECT_EQ(signerAlgorithms(inner), std::make_pair(std::string(c.digest), std::string(c.signature)));
        const std::string verified = peerVerifies(inner, mine.at(c.signer));
        // The comparison sits inside EXPECT_TRUE so that a mismatch prints 200 bytes and not two
        // strings of 300000.
        EXPECT_TRUE(verified == content) << verified.substr(0, 200);
    }
}

// Every content cipher the peer puts into a message for a 2012 key, with a content that spans
// several of the 256 KiB sections the newer modes re-key at; signers of both sizes, with and
// without signed attributes.
TEST_F(Gost2012Keys, PeerMessagesForOur2012KeysAreReadWithEveryCipherThePeerWrites)
{
    // 600000 bytes go past 524288, the end of the second 256 KiB section, so the content reaches
    // into a third.
    const std::string archive = test::zipArchive(
        {{.name = "received.htm", .data = "<p>Протокол</p>"}, {.name = "data.bin", .data = randomBytes(600000)}});
    const char* ciphers[] = {"-gost89", "-magma-ctr-acpkm", "-magma-ctr-acpkm-omac", "-kuznyechik-ctr-acpkm",
                             "-kuznyechik-ctr-acpkm-omac"};
    // The flag flips after each round and the signer's size follows it. Five ciphers per recipient
    // is an odd number, so the second recipient meets each cipher with the opposite flag: -gost89
    // comes without attributes for the 2012-256 key and with them for the 2012-512 key. An even
    // number of ciphers would lose this.
    bool attributes = false;
    for (const KeyKind recipient : {KeyKind::gost2012_256, KeyKind::gost2012_512}) {
        for (const char* cipher : ciphers) {
            const KeyKind signer = attributes ? KeyKind::gost2012_512 : KeyKind::gost2012_256;
            SCOPED_TRACE(std::string(cipher) + " for " + kindName(recipient) + " signed by " + kindName(signer)
                         + (attributes ? " with attributes" : ""));
            const std::string signedMessage = test::peerSign(peer, archive, {&theirs.at(signer)}, attributes);
            test::writeFile(folder / "received.vq7", test::peerEncrypt(peer, signedMessage, mine.at(recipient), cipher));
            // Each round signs the same archive, so one left over from the round before would pass
            // the comparison below even if this check wrote nothing.
            std::filesystem::remove(folder / "received.zip");
            statuses.clear();
            StoreSlots slots;
            EXPECT_TRUE(CheckSignature(path("received.vq7"), services, slots, collect(), [](const std::string&, const auto&) {}));
            EXPECT_THAT(statuses, testing::IsEmpty());
            EXPECT_TRUE(test::readFile(folder / "received.zip") == archive) << "the archive differs from what was signed";
            attributes = !attributes;
        }
    }
}

// Both ciphers here put a MAC over the content into an attribute at the end of the message. One
// altered byte must end in one status and no archive, so that content which failed its MAC is
// never left in the folder.
TEST_F(Gost2012Keys, AContentWhoseMacDoesNotMatchIsADecryptionFailureThatWritesNothing)
{
    const std::string archive = test::zipArchive({{.name = "received.htm", .data = "<p>Протокол</p>"}});
    const std::string signedMessage = test::peerSign(peer, archive, {&theirs.at(KeyKind::gost2012_256)}, false);
    for (const auto& [cipher, macSize] : {std::pair{"-magma-ctr-acpkm-omac", 8}, std::pair{"-kuznyechik-ctr-acpkm-omac", 16}}) {
        std::string message = test::peerEncrypt(peer, signedMessage, mine.at(KeyKind::gost2012_256), cipher);
        // The MAC, the content, and the last byte of the MAC attribute's type: a message without its MAC.
        const std::size_t attributeType = message.size() - static_cast<std::size_t>(macSize) - 5;
        // The message ends with the last byte of the attribute's type, two bytes of SET header,
        // two of OCTET STRING header and the MAC. The type therefore ends at size - 13 for the
        // 8-byte MAC and at size - 21 for the 16-byte one. This holds while those two headers have
        // one-byte lengths.
        for (const std::size_t position : {message.size() - 1, message.size() - 100, attributeType}) {
            SCOPED_TRACE(std::string(cipher) + " altered at " + std::to_string(position));
            std::string altered = message;
            // The XOR flips a single bit, so the byte changes whatever value it had.
            altered[position] = static_cast<char>(altered[position] ^ 0x04);
            test::writeFile(folder / "received.vq7", altered);
            statuses.clear();
            StoreSlots slots;
            EXPECT_FALSE(CheckSignature(path("received.vq7"), services, slots, collect(), [](const std::string&, const auto&) {}));
            ASSERT_EQ(statuses.size(), 1U);
            EXPECT_THAT(statuses.front(), testing::StartsWith("Ошибка при дешифровании"));
            EXPECT_FALSE(std::filesystem::exists(folder / "received.zip"));
        }
    }
}

// RFC 5652's nested form (the encrypted content's type id-signedData, a bare SignedData inside), as
// other implementations write it, is checked as ours is: 2001 and 2012-256 keys, the SignedData in
// DER and in BER, a content within the key meshing's first kilobyte and one past it.
TEST_F(Gost2012Keys, SignedDataInTheNestedFormIsCheckedAsOurs)
{
    for (const KeyKind kind : {KeyKind::gost2001, KeyKind::gost2012_256}) {
        for (const std::size_t size : {std::size_t{300}, std::size_t{5000}}) {
            const std::string archive = test::zipArchive({{.name = "received.htm", .data = "<p>Протокол</p>"},
                                                          {.name = "data.bin", .data = randomBytes(size)}});
            for (const bool ber : {false, true}) {
                SCOPED_TRACE(kindName(kind) + ", " + std::to_string(archive.size()) + " bytes, "
                             + (ber ? "BER" : "DER"));
                const std::string signedMessage = ber
                                                      ? test::peerSignStreamed(peer, archive, {&theirs.at(kind)}, true)
                                                      : test::peerSign(peer, archive, {&theirs.at(kind)}, false);
                test::writeFile(folder / "received.vq7", test::encryptNested(signedMessage, mine.at(kind)));
                std::filesystem::remove(folder / "received.zip");
                statuses.clear();
                StoreSlots slots;
                CheckOptions options;
                // Being called at all fails the test, even if the check then goes on to succeed.
                options.contentNotSigned = [] { ADD_FAILURE() << "told as no signed message"; };
                EXPECT_TRUE(CheckSignature(path("received.vq7"), services, slots, collect(),
                                           [](const std::string&, const auto&) {}, {}, options));
                EXPECT_THAT(statuses, testing::IsEmpty());
                EXPECT_TRUE(test::readFile(folder / "received.zip") == archive)
                    << "the archive differs from what was signed";
            }
        }
    }
}

// Kuznyechik and Magma content as we write it, for recipients with keys of both sizes at once: our
// own check reads it as the user, the engine decrypting with the sections its CMS encrypts with
// (256 KiB for Kuznyechik, 8 KiB for Magma; the larger content spans several), and the peer decrypts it as the
// correspondent and verifies the signature. The peer's decryption re-keys every 4 KiB (Kuznyechik)
// or 1 KiB (Magma) instead, so it reads only what fits in its first section: messages of the
// engine's own CMS of more than that it cannot read either.
TEST_F(Gost2012Keys, OurKuznyechikAndMagmaMessagesAreReadByThePeerAndByOurCheck)
{
    // `correspondent` and `own` are recipients of the same message: the peer opens it with the
    // first key, our check with the second. `size` counts the bytes of data.bin alone. Where
    // `peerReads` is false the peer's part is skipped; the test does not demand that the peer
    // fails.
    struct Case {
        const char* cipher;
        KeyKind correspondent;
        KeyKind own;
        std::size_t size;
        bool peerReads;
    };
    // The archive and the signed message add their own bytes to data.bin, so the sizes the peer
    // must read stay well below its first section: 2000 against 4096 for Kuznyechik, 0 against
    // 1024 for Magma. 600000 bytes cross two borders at 256 KiB and 73 at 8 KiB.
    const Case cases[] = {
        {platform::kuznyechikCtrAcpkmOmacOid, KeyKind::gost2012_256, KeyKind::gost2012_512, 600000, false},
        {platform::kuznyechikCtrAcpkmOmacOid, KeyKind::gost2012_512, KeyKind::gost2012_256, 2000, true},
        {platform::magmaCtrAcpkmOmacOid, KeyKind::gost2012_512, KeyKind::gost2012_256, 600000, false},
        {platform::magmaCtrAcpkmOmacOid, KeyKind::gost2012_256, KeyKind::gost2012_512, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cipher) + " for " + kindName(c.correspondent) + " and " + kindName(c.own) + ", "
                     + std::to_string(c.size) + " bytes");
        const std::string archive = test::zipArchive(
            {{.name = "received.htm", .data = "<p>Протокол</p>"}, {.name = "data.bin", .data = randomBytes(c.size)}});
        test::writeFile(folder / "input.bin", archive);
        statuses.clear();
        sign(KeyKind::gost2012_256, c.correspondent, path("input.bin"), path("out.vq7"), c.cipher, {c.own});
        ASSERT_THAT(statuses, testing::ElementsAre("Файл зашифрован и подписан."));

        if (c.peerReads) {
            const std::string inner = peerDecrypts(path("out.vq7"), theirs.at(c.correspondent));
            ASSERT_FALSE(inner.empty());
            const std::string verified = peerVerifies(inner, mine.at(KeyKind::gost2012_256));
            EXPECT_TRUE(verified == archive) << verified.substr(0, 200);
        }

        std::filesystem::remove(folder / "out.zip");
        statuses.clear();
        StoreSlots slots;
        EXPECT_TRUE(CheckSignature(path("out.vq7"), services, slots, collect(), [](const std::string&, const auto&) {}));
        EXPECT_THAT(statuses, testing::IsEmpty());
        EXPECT_TRUE(test::readFile(folder / "out.zip") == archive) << "the archive differs from what was signed";
    }
}

// A GOST R 34.10-2001 key cannot take a Kuznyechik or Magma key: the signing stops before anything
// is asked or written, also when the 2001 key is only one of several recipients.
TEST_F(Gost2012Keys, KuznyechikOrMagmaForA2001RecipientWritesNothing)
{
    test::writeFile(folder / "input.bin", "content");
    for (const char* cipher : {platform::kuznyechikCtrAcpkmOmacOid, platform::magmaCtrAcpkmOmacOid}) {
        // In the first pair the 2001 key is the only recipient; in the second it comes behind a
        // 2012-256 correspondent. The signer has a 2012-256 key in both, so the refusal can only
        // come from a recipient.
        for (const auto& [correspondent, own] : {std::pair{KeyKind::gost2001, std::vector<KeyKind>{}},
                                                  std::pair{KeyKind::gost2012_256, std::vector{KeyKind::gost2001}}}) {
            SCOPED_TRACE(std::string(cipher) + " for " + kindName(correspondent));
            statuses.clear();
            sign(KeyKind::gost2012_256, correspondent, path("input.bin"), path("out.vq7"), cipher, own);
            EXPECT_THAT(statuses, testing::ElementsAre(std::string(cipherNeeds2012KeysText)));
            EXPECT_FALSE(std::filesystem::exists(folder / "out.vq7"));
        }
    }
}

// A content decrypted whole that holds no signed message keeps the status it always had, and the
// check tells it apart; a signer that is not found is not such a content.
TEST_F(Gost2012Keys, ADecryptedContentThatIsNoSignedMessageIsToldApart)
{
    const test::IssuedCertificate& recipient = mine.at(KeyKind::gost2012_256);
    const std::string signedMessage
        = test::peerSign(peer, test::zipArchive({{.name = "received.htm", .data = "<p>Протокол</p>"}}),
                         {&theirs.at(KeyKind::gost2012_256)}, false);
    test::CertificateDraft draft;
    draft.subject = {{"CN", "Посторонний"}};
    draft.serial = {0x77};
    // The stranger is issued but put into no store, so a message it signed is well formed while
    // the lookup of its certificate has to fail.
    const test::IssuedCertificate stranger = factory.issue(draft);
    // `notSigned` says whether contentNotSigned must run. The first three contents are no
    // SignedData; the third is a readable message of another type, hence its different reason. The
    // last is a signed message whose signer is missing, so the callback must stay silent although
    // the status begins with the same words.
    const struct {
        const char* label;
        std::string message;
        std::string status;
        bool notSigned;
    } cases[] = {
        {"an EnvelopedData under the nested type",
         test::encryptNested(test::peerEncrypt(peer, signedMessage, recipient), recipient),
         "Ошибка при поиске подходящего сертификата (ASN1: неверный тег).", true},
        {"plain data", test::peerEncrypt(peer, "plain text", recipient),
         "Ошибка при поиске подходящего сертификата (ASN1: неверный тег).", true},
        {"an enveloped message inside", test::peerEncrypt(peer, test::peerEncrypt(peer, "x", recipient), recipient),
         "Ошибка при поиске подходящего сертификата (Неверный тип криптографического сообщения).", true},
        {"a signer in no store", test::encryptNested(test::peerSign(peer, "x", {&stranger}, false), recipient),
         "Ошибка при поиске подходящего сертификата (Объект или свойство не найдено).", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::writeFile(folder / "received.vq7", c.message);
        statuses.clear();
        StoreSlots slots;
        bool toldNotSigned = false;
        CheckOptions options;
        options.contentNotSigned = [&toldNotSigned] { toldNotSigned = true; };
        EXPECT_FALSE(CheckSignature(path("received.vq7"), services, slots, collect(),
                                    [](const std::string&, const auto&) {}, {}, options));
        EXPECT_THAT(statuses, testing::ElementsAre(c.status));
        EXPECT_EQ(toldNotSigned, c.notSigned);
        EXPECT_FALSE(std::filesystem::exists(folder / "received.zip"));
    }
}

}  // namespace
}  // namespace korvelin::core
