// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the user's certificate and key for a received message, and the signer's certificate:
// entries named by key identifier, a protected key's password asked once per job, and one
// enumeration of the stores however many recipient entries a message lists.

#include "core/check/CheckSignature.h"
#include "core/providers/ProviderDiscovery.h"
#include "core/sign/SignAndEncrypt.h"
#include "core/status/StatusText.h"
#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/keys/PasswordPrompt.h"
#include "platform/fs/PosixFileSystem.h"
#include "support/FailingStoreApi.h"
#include "support/DerRewrite.h"
#include "support/FaultPlan.h"
#include "support/PeerMessages.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

namespace korvelin::core {
namespace {

using test::KeyFile;
using test::NamedBy;

test::IssuedCertificate issue(const std::string& name, std::vector<std::uint8_t> serial,
                              std::optional<std::vector<std::uint8_t>> keyId = std::nullopt)
{
    test::CertificateDraft draft;
    draft.subject = {{"CN", name}};
    draft.serial = std::move(serial);
    draft.subjectKeyIdentifier = std::move(keyId);
    return test::sharedCertificateFactory().issue(draft);
}

// Answers every prompt alike and counts them.
class CountingPrompt final : public platform::PasswordPrompt {
public:
    explicit CountingPrompt(std::optional<std::string> answer) : answer_(std::move(answer)) {}

    std::optional<platform::SecretText> askPassword(const platform::KeyOwner&, int) override
    {
        ++asked;
        if (!answer_)
            return std::nullopt;
        return platform::SecretText(*answer_);
    }

    int asked = 0;

private:
    std::optional<std::string> answer_;
};

class RecipientKeys : public testing::Test {
protected:
    test::TestStoreHome home;
    test::IssuedCertificate me = issue("Получатель", {0x21}, std::vector<std::uint8_t>{0xA1, 0xA2, 0xA3, 0xA4});
    test::IssuedCertificate sender = issue("Отправитель", {0x10}, std::vector<std::uint8_t>{0x5E, 0x4D});
    test::IssuedCertificate stranger = issue("Посторонний", {0x21, 0x01}, std::vector<std::uint8_t>{0x0F});

    test::FaultPlan plan;
    platform::OpenSslStoreApi realStores;
    test::FailingStoreApi stores{realStores};
    platform::OpenSslMessageApi messages{stores};
    platform::OpenSslProviderApi providers;
    platform::PosixFileSystem files;
    platform::PlatformServices services{&providers, &stores, &files, &messages};

    test::OpenSslPeer peer;
    test::TemporaryDirectory folder;
    StoreSlots slots;
    std::vector<std::string> statuses;
    const std::string archive = test::zipArchive({{.name = "report.htm", .data = "<p>Протокол</p>", .method = 8}});

    void SetUp() override { stores.plan = &plan; }

    void TearDown() override
    {
        realStores.setPasswordPrompt(nullptr);
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U);
        EXPECT_EQ(platform::PosixFileSystem::liveFiles(), 0U);
    }

    // Checks `message` as received.vq7: whether it succeeded; its status, if any, in `statuses`.
    bool check(const std::string& message)
    {
        statuses.clear();
        test::writeFile(folder / "received.vq7", message);
        return CheckSignature(
            (folder / "received.vq7").string(), services, slots,
            [this](std::string_view text, platform::ErrorCode code) { statuses.push_back(StatusText(text, code)); },
            [](const std::string&, const auto&) {});
    }

    std::set<std::string> filesInFolder() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    int callsOf(const std::string& name) const
    {
        return static_cast<int>(std::count_if(plan.calls().begin(), plan.calls().end(),
                                              [&](const test::FaultPlan::Call& call) { return call.name == name; }));
    }
};

TEST_F(RecipientKeys, EntriesNamedByKeyIdentifierAreFound)
{
    home.put("My", "me", me, KeyFile::plain);
    home.put("AddressBook", "sender", sender);
    const std::string decryptFailed
        = "Ошибка при дешифровании (Не удается найти сертификат и закрытый ключ для расшифровки).";
    const std::string signerNotFound = "Ошибка при поиске подходящего сертификата (Объект или свойство не найдено).";
    const struct {
        const char* label;
        NamedBy recipient;
        NamedBy signer;
        const test::IssuedCertificate* to;
        const test::IssuedCertificate* from;
        std::string status;  // empty: the check succeeds
    } cases[] = {
        {"recipient by key identifier", NamedBy::keyIdentifier, NamedBy::issuerAndSerial, &me, &sender, ""},
        {"signer by key identifier", NamedBy::issuerAndSerial, NamedBy::keyIdentifier, &me, &sender, ""},
        {"both by key identifier", NamedBy::keyIdentifier, NamedBy::keyIdentifier, &me, &sender, ""},
        {"a key identifier none of my certificates has", NamedBy::keyIdentifier, NamedBy::issuerAndSerial, &stranger,
         &sender, decryptFailed},
        {"a signer's key identifier no stored certificate has", NamedBy::issuerAndSerial, NamedBy::keyIdentifier, &me,
         &stranger, signerNotFound},
    };
    for (const auto& c : cases) {
        const std::string inner = test::peerSign(peer, archive, {c.from}, false, c.signer);
        const bool checked = check(test::peerEncryptFor(peer, inner, {c.to}, c.recipient));
        EXPECT_EQ(checked, c.status.empty()) << c.label;
        EXPECT_EQ(statuses, c.status.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.status})
            << c.label;
        if (checked) {
            EXPECT_EQ(test::readFile(folder / "received.zip"), archive) << c.label;
        }
        std::filesystem::remove(folder / "received.zip");
    }
}

// Two certificates of mine carry the name an entry gives (issuer and serial number, or key
// identifier) with keys of their own: neither is taken on a guess, each key is tried and the key's
// MAC tells the right one. Two such certificates of a signer are not guessed at either.
TEST_F(RecipientKeys, EveryKeyOfCertificatesThatShareAnEntrysNameIsTried)
{
    const test::IssuedCertificate myTwin = issue("Получатель", {0x21}, std::vector<std::uint8_t>{0xA1, 0xA2, 0xA3, 0xA4});
    const test::IssuedCertificate senderTwin = issue("Отправитель", {0x10}, std::vector<std::uint8_t>{0x5E, 0x4D});
    // Enumerated before mine.
    home.put("My", "0-twin", myTwin, KeyFile::plain);
    home.put("My", "me", me, KeyFile::plain);
    home.put("AddressBook", "sender", sender);
    const std::string inner = test::peerSign(peer, archive, {&sender}, false);
    for (const test::IssuedCertificate* to : std::initializer_list<const test::IssuedCertificate*>{&me, &myTwin}) {
        for (const NamedBy naming : {NamedBy::issuerAndSerial, NamedBy::keyIdentifier}) {
            EXPECT_TRUE(check(test::peerEncryptFor(peer, inner, {to}, naming)))
                << (to == &me ? "mine" : "the twin's") << (statuses.empty() ? "" : ": " + statuses.front());
            EXPECT_EQ(test::readFile(folder / "received.zip"), archive);
            std::filesystem::remove(folder / "received.zip");
        }
    }

    home.put("TrustedPeople", "sender twin", senderTwin);
    const std::string byKeyId = test::peerSign(peer, archive, {&sender}, false, NamedBy::keyIdentifier, false);
    EXPECT_FALSE(check(test::peerEncryptFor(peer, byKeyId, {&me})));
    EXPECT_EQ(statuses, std::vector<std::string>{
                            "Сертификат определён неоднозначно: идентификатору ключа 5E4D отвечает больше одного "
                            "сертификата."});
}

// A stranger lists the user's certificate many times between entries of its own; whatever the
// answer, the password is asked once, and a declined or wrong answer ends the job.
TEST_F(RecipientKeys, AProtectedKeysPasswordIsAskedOncePerJob)
{
    home.put("My", "me", me, KeyFile::protectedByPassword, "верный");
    home.put("AddressBook", "sender", sender, KeyFile::plain);
    std::vector<const test::IssuedCertificate*> recipients;
    for (int i = 0; i < 40; ++i) {
        recipients.push_back(&stranger);
        recipients.push_back(&me);
    }
    const std::string received = test::peerEncryptFor(peer, test::peerSign(peer, archive, {&sender}, false), recipients);

    const std::string listed = "верный";
    const struct {
        const char* label;
        std::optional<std::string> answer;
        std::string status;  // empty: success
    } cases[] = {
        {"the right password", listed, ""},
        {"declined", std::nullopt, "Операция была отменена пользователем."},
        {"a wrong password", "неверный", "Неверный пароль закрытого ключа."},
    };
    for (const auto& c : cases) {
        CountingPrompt prompt(c.answer);
        realStores.setPasswordPrompt(&prompt);
        const bool checked = check(received);
        EXPECT_EQ(prompt.asked, 1) << c.label;
        EXPECT_EQ(checked, c.status.empty()) << c.label;
        EXPECT_EQ(statuses, c.status.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.status})
            << c.label;
        const std::set<std::string> left = c.status.empty() ? std::set<std::string>{"received.vq7", "received.zip"}
                                                             : std::set<std::string>{"received.vq7"};
        EXPECT_EQ(filesInFolder(), left) << c.label;
        std::filesystem::remove(folder / "received.zip");
    }
}

TEST_F(RecipientKeys, ASigningKeysPasswordIsAskedOnceAndADeclineCancels)
{
    home.put("My", "me", me, KeyFile::protectedByPassword, "верный");
    home.put("AddressBook", "sender", sender);
    const auto input = folder / "in.txt";
    const auto output = folder / "out.vq7";
    test::writeFile(input, "content");
    test::writeFile(output, "earlier output");
    const auto gost = FillProviders(providers);
    ASSERT_FALSE(gost.empty());
    SignRequest request;
    request.inputName = input.string();
    request.outputName = output.string();
    request.providerName = gost.front().name;
    request.providerType = [type = gost.front().type] { return type; };
    request.signer = {0, "", "Тестовый УЦ", "21"};
    request.recipient = {7, "", "Тестовый УЦ", "10"};

    const struct {
        const char* label;
        std::optional<std::string> answer;
        std::string status;
    } cases[] = {
        {"declined", std::nullopt, "Операция была отменена пользователем."},
        {"a wrong password", "неверный", "Неверный пароль закрытого ключа."},
        {"the right password", "верный", "Файл зашифрован и подписан."},
    };
    for (const auto& c : cases) {
        CountingPrompt prompt(c.answer);
        realStores.setPasswordPrompt(&prompt);
        statuses.clear();
        SignAndEncrypt(request, services, [this](std::string_view text, platform::ErrorCode code) {
            statuses.push_back(StatusText(text, code));
        });
        EXPECT_EQ(prompt.asked, 1) << c.label;
        EXPECT_EQ(statuses, std::vector<std::string>{c.status}) << c.label;
        if (c.answer != "верный") {
            EXPECT_EQ(test::readFile(output), "earlier output") << c.label;
        }
    }
}

// The entries before the user's own are the stranger's: the stores are still enumerated once,
// not once for each entry, and only the user's key is reached for.
TEST_F(RecipientKeys, RecipientEntriesAreLookedUpInOneEnumerationOfTheStores)
{
    home.put("My", "me", me, KeyFile::plain);
    constexpr int others = 20;
    for (int i = 0; i < others; ++i)
        home.put("AddressBook", "other" + std::to_string(i), issue("Другой", {0x30, static_cast<std::uint8_t>(i)}));
    std::vector<const test::IssuedCertificate*> recipients(30, &stranger);
    recipients.push_back(&me);
    const std::string message = test::peerEncryptFor(peer, "inner", recipients);

    platform::StoreHandle my = stores.openSystemStore("My");
    platform::StoreHandle book = stores.openSystemStore("AddressBook");
    platform::StoreHandle collection = stores.openCollection();
    ASSERT_TRUE(my && book && collection);
    ASSERT_TRUE(stores.addStoreToCollection(*collection, *my) && stores.addStoreToCollection(*collection, *book));
    plan.reset();

    const std::vector<std::uint8_t> bytes(message.begin(), message.end());
    const auto decrypted = messages.decryptMessage({{collection.get()}}, bytes);
    ASSERT_TRUE(decrypted);
    EXPECT_EQ(std::string(decrypted->begin(), decrypted->end()), "inner");
    // Every certificate once, and the end of the collection once.
    EXPECT_EQ(callsOf("stores.enumCertificates"), 1 + others + 1);
    EXPECT_EQ(callsOf("stores.hasPrivateKey"), 1);
    EXPECT_EQ(callsOf("stores.acquirePrivateKey"), 1);
}

// The content cipher's parameters are read before any key is reached for: a GOST 28147-89 IV of
// another size than 8 bytes makes a damaged message, and no password is asked for it.
TEST_F(RecipientKeys, AContentIvOfAnotherSizeIsRefusedAsDamagedBeforeAnyPasswordIsAsked)
{
    home.put("My", "me", me, KeyFile::protectedByPassword, "верный");
    home.put("AddressBook", "sender", sender, KeyFile::plain);
    const std::string received = test::peerEncryptFor(peer, test::peerSign(peer, archive, {&sender}, false), {&me});
    // ContentInfo { type, [0] { EnvelopedData { version, recipientInfos, EncryptedContentInfo {
    // type, { GOST 28147-89, { iv, parameter set } }, [0] encrypted content } } } }
    const std::vector<std::size_t> iv = {1, 0, 2, 1, 1, 0};
    ASSERT_EQ(test::derAt(received, iv).substr(0, 2), std::string("\x04\x08", 2));
    for (const std::size_t size : {7, 9, 0, 16}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string damaged = test::rewriteDer(received, iv, [size](const std::string& element) {
            std::string content = test::derContent(element);
            content.resize(size, '\x33');
            return test::derElement(0x04, content);
        });
        CountingPrompt prompt("верный");
        realStores.setPasswordPrompt(&prompt);
        EXPECT_FALSE(check(damaged));
        EXPECT_EQ(statuses, std::vector<std::string>{"Ошибка при дешифровании (ASN1: неверный тег)."});
        EXPECT_EQ(prompt.asked, 0);
        EXPECT_EQ(filesInFolder(), std::set<std::string>{"received.vq7"});
    }
}

}  // namespace
}  // namespace korvelin::core
