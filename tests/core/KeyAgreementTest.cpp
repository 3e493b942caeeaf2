// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/check/CheckSignature.h"
#include "core/status/StatusText.h"
#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/crypto/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "support/AgreementMessages.h"
#include "support/PeerMessages.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace korvelin::core {
namespace {

using test::AgreedWrap;
using test::KeyKind;

const std::string wrappedKeyRefused = "Ошибка при дешифровании (Неправильные данные).";

std::string kindName(KeyKind kind)
{
    switch (kind) {
    case KeyKind::gost2001: return "2001";
    case KeyKind::gost2012_256: return "2012-256";
    default: return "2012-512";
    }
}

std::string wrapName(AgreedWrap wrap)
{
    switch (wrap) {
    case AgreedWrap::cryptoPro28147: return "GOST 28147-89 CryptoPro key wrap";
    case AgreedWrap::plain28147: return "GOST 28147-89 key wrap";
    default: return "KExp15";
    }
}

// Messages whose recipient entry is a key agreement, for keys of every GOST kind in "My"; the
// senders' certificates in "AddressBook".
class KeyAgreement : public testing::Test {
protected:
    static constexpr KeyKind kinds[] = {KeyKind::gost2001, KeyKind::gost2012_256, KeyKind::gost2012_512};

    test::TestStoreHome home;
    std::map<KeyKind, test::IssuedCertificate> mine;
    std::map<KeyKind, test::IssuedCertificate> others;
    test::IssuedCertificate sender = test::issueCertificate("Отправитель", {0x40});
    platform::OpenSslProviderApi providers;
    platform::OpenSslStoreApi stores;
    platform::PosixFileSystem files;
    platform::OpenSslMessageApi messages{stores};
    platform::PlatformServices services{&providers, &stores, &files, &messages};
    test::OpenSslPeer peer;
    test::TemporaryDirectory folder;
    std::string archive = test::zipArchive({{.name = "received.htm", .data = "<p>Протокол</p>"}});
    std::vector<std::string> statuses;

    void SetUp() override
    {
        std::uint8_t serial = 0x50;
        for (const KeyKind kind : kinds) {
            test::CertificateDraft draft;
            draft.key = kind;
            draft.subject = {{"CN", "Я " + kindName(kind)}};
            draft.serial = {serial++};
            mine.emplace(kind, test::sharedCertificateFactory().issue(draft));
            draft.subject = {{"CN", "Другой " + kindName(kind)}};
            draft.serial = {serial++};
            others.emplace(kind, test::sharedCertificateFactory().issue(draft));
            home.put("My", "me-" + kindName(kind), mine.at(kind), test::KeyFile::plain);
        }
        home.put("AddressBook", "sender", sender);
    }

    // The peer's message for my key of `kind`, its content cipher fitting the wrap.
    std::string transported(KeyKind kind, AgreedWrap wrap)
    {
        const std::string signedMessage = test::peerSign(peer, archive, {&sender}, false);
        const char* cipher = wrap != AgreedWrap::kexp15 ? "-gost89"
            : kind == KeyKind::gost2012_512             ? "-magma-ctr-acpkm-omac"
                                                        : "-kuznyechik-ctr-acpkm";
        return test::peerEncrypt(peer, signedMessage, mine.at(kind), cipher);
    }

    // Checks `message` as a received file: whether it succeeded, with what is shown in `statuses`.
    bool check(const std::string& message)
    {
        test::writeFile(folder / "received.vq7", message);
        std::filesystem::remove(folder / "received.zip");
        statuses.clear();
        StoreSlots slots;
        return CheckSignature((folder / "received.vq7").string(), services, slots,
                              [this](std::string_view text, platform::ErrorCode code) {
                                  statuses.push_back(StatusText(text, code));
                              },
                              [](const std::string&, const auto&) {});
    }

    bool archiveWritten() const { return std::filesystem::exists(folder / "received.zip"); }
};

struct Case {
    KeyKind kind;
    AgreedWrap wrap;
};

const Case everyKind[] = {
    {KeyKind::gost2001, AgreedWrap::cryptoPro28147},     {KeyKind::gost2001, AgreedWrap::plain28147},
    {KeyKind::gost2012_256, AgreedWrap::cryptoPro28147}, {KeyKind::gost2012_256, AgreedWrap::plain28147},
    {KeyKind::gost2012_256, AgreedWrap::kexp15},         {KeyKind::gost2012_512, AgreedWrap::cryptoPro28147},
    {KeyKind::gost2012_512, AgreedWrap::plain28147},     {KeyKind::gost2012_512, AgreedWrap::kexp15},
};

TEST_F(KeyAgreement, MessagesForMyKeyByKeyAgreementAreCheckedLikeKeyTransportOnes)
{
    for (const Case& c : everyKind) {
        SCOPED_TRACE(kindName(c.kind) + ", " + wrapName(c.wrap));
        const std::string message = test::asKeyAgreement(transported(c.kind, c.wrap), mine.at(c.kind), {.wrap = c.wrap});
        EXPECT_TRUE(check(message));
        EXPECT_THAT(statuses, testing::IsEmpty());
        EXPECT_TRUE(test::readFile(folder / "received.zip") == archive);
        if (c.wrap == AgreedWrap::kexp15) {
            // The engine's own CMS reads these entries too: the same message for the peer.
            const auto decrypted = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in",
                                             (folder / "received.vq7").string(), "-inkey",
                                             peer.write("me.key", mine.at(c.kind).pkcs8Pem()).string()});
            EXPECT_EQ(decrypted.exitCode, 0) << decrypted.err;
        }
    }
}

TEST_F(KeyAgreement, AWrappedKeyThatDoesNotUnwrapIsADecryptionFailureThatWritesNothing)
{
    for (const Case& c : everyKind) {
        SCOPED_TRACE(kindName(c.kind) + ", " + wrapName(c.wrap));
        const std::string message = test::asKeyAgreement(transported(c.kind, c.wrap), mine.at(c.kind), {.wrap = c.wrap});
        // The wrapped key is the last OCTET STRING of the entry, before the content's information.
        const std::size_t contentInfo = message.find(std::string("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 11));
        ASSERT_NE(contentInfo, std::string::npos);
        for (const std::size_t back : {4, 12}) {
            std::string damaged = message;
            damaged[contentInfo - 2 - back] = static_cast<char>(damaged[contentInfo - 2 - back] ^ 0x10);
            EXPECT_FALSE(check(damaged));
            EXPECT_THAT(statuses, testing::ElementsAre(wrappedKeyRefused)) << "byte " << back << " from the end";
            EXPECT_FALSE(archiveWritten());
        }
        // Wrapped under my name for another key pair of the same kind.
        EXPECT_FALSE(check(test::asKeyAgreement(transported(c.kind, c.wrap), mine.at(c.kind),
                                                {.wrap = c.wrap, .wrapFor = &others.at(c.kind)})));
        EXPECT_THAT(statuses, testing::ElementsAre(wrappedKeyRefused));
        EXPECT_FALSE(archiveWritten());
    }
}

TEST_F(KeyAgreement, AnOriginatorNamedByCertificateNeedsThatCertificateInTheMessage)
{
    const test::IssuedCertificate originator = [] {
        test::CertificateDraft draft;
        draft.key = KeyKind::gost2012_256;
        draft.subject = {{"CN", "Отправитель со статическим ключом"}};
        draft.serial = {0x7A};
        return test::sharedCertificateFactory().issue(draft);
    }();
    const std::string message = transported(KeyKind::gost2012_256, AgreedWrap::cryptoPro28147);
    EXPECT_TRUE(check(test::asKeyAgreement(message, mine.at(KeyKind::gost2012_256), {.originator = &originator})));
    EXPECT_THAT(statuses, testing::IsEmpty());

    // The openssl command crashes on such a message; we refuse it.
    EXPECT_FALSE(check(test::asKeyAgreement(message, mine.at(KeyKind::gost2012_256),
                                            {.originator = &originator, .carryOriginatorCertificate = false})));
    EXPECT_THAT(statuses, testing::ElementsAre("Ошибка при дешифровании (Не удается найти сертификат и закрытый ключ "
                                               "для расшифровки)."));
    EXPECT_FALSE(archiveWritten());
}

}  // namespace
}  // namespace korvelin::core
