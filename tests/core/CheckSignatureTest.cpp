// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/check/CheckSignature.h"

#include "core/certificates/CertificateList.h"
#include "core/protocol/ShowProtocol.h"
#include "core/providers/ProviderDiscovery.h"
#include "core/status/StatusText.h"
#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "platform/system/PlatformError.h"
#include "support/FailingFileSystem.h"
#include "support/FailingStoreApi.h"
#include "support/PeerMessages.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stop_token>

namespace korvelin::core {
namespace {

using platform::Bytes;
using test::KeyFile;
using testing::ElementsAre;
using testing::IsEmpty;

// The real message calls; the certificate that the verification's callback hands over is
// watched while the verification runs.
class WatchedMessageApi final : public platform::MessageApi {
public:
    // Keeps a reference only, so the wrapped object has to outlive this one.
    explicit WatchedMessageApi(platform::MessageApi& real) : real_(real) {}

    // The latest search's certificate if that search gave exactly one, otherwise null. It is kept
    // as an address for comparison and owns nothing, so it must not be dereferenced once the check
    // has returned.
    const platform::CertificateContext* found = nullptr;
    // One entry for each time a verification asked for its signer's certificate, null answers
    // included.
    std::vector<const platform::CertificateContext*> handedOver;
    std::size_t liveAfterVerification = 0;
    platform::IntegerBlob serialAfterVerification;

    // The calls that play no part in the watching are passed on unchanged.
    std::unique_ptr<platform::SignAndEncryptStream> signAndEncrypt(
        const platform::SignParameters& sign, const platform::EncryptParameters& encrypt,
        std::span<const platform::CertificateContext* const> recipients, std::uint64_t contentLength) override
    {
        return real_.signAndEncrypt(sign, encrypt, recipients, contentLength);
    }
    std::unique_ptr<platform::DecryptStream> decryptMessage(const platform::DecryptParameters& parameters,
                                                            platform::cms::ByteSource& message) override
    {
        return real_.decryptMessage(parameters, message);
    }
    platform::MessageHandle queryMessage(platform::cms::ByteSource& content,
                                         const platform::cms::ContentSink& sink) override
    {
        return real_.queryMessage(content, sink);
    }
    std::optional<platform::SignerInfo> signerInfo(platform::Message& message, std::uint32_t index) override
    {
        return real_.signerInfo(message, index);
    }
    std::optional<std::uint32_t> signerCount(platform::Message& message) override
    {
        return real_.signerCount(message);
    }
    std::optional<std::vector<Bytes>> messageCertificates(platform::Message& message) override
    {
        return real_.messageCertificates(message);
    }
    std::vector<platform::CertificateHandle> findSubjectCertificates(platform::CertificateStore& store,
                                                                     const platform::SignerInfo& signer) override
    {
        std::vector<platform::CertificateHandle> certificates = real_.findSubjectCertificates(store, signer);
        // With several matches there is no single certificate that the verification could be
        // expected to receive, so nothing is noted. The full list still goes back to the caller.
        found = certificates.size() == 1 ? certificates.front().get() : nullptr;
        return certificates;
    }
    bool verifyMessageSignature(const platform::VerifyParameters& parameters, std::uint32_t signerIndex,
                                platform::Message& message) override
    {
        // The caller's callback is wrapped rather than replaced: it runs first, and its answer is
        // both noted and returned as it is. The wrapper captures locals by reference, which is
        // sound because it is used only during the call below.
        const platform::VerifyParameters watched{[&](const platform::SignerInfo& signer) {
            const platform::CertificateContext* certificate = parameters.getSignerCertificate(signer);
            handedOver.push_back(certificate);
            return certificate;
        }};
        const bool verified = real_.verifyMessageSignature(watched, signerIndex, message);
        // Sampled before control returns to the check, while the check should still hold the
        // certificate. Reading the serial number now also touches the certificate's memory, so a
        // release that came too early would not go unnoticed. After a null answer there is nothing
        // to read.
        liveAfterVerification = platform::CertificateContext::live();
        if (!handedOver.empty() && handedOver.back() != nullptr)
            serialAfterVerification = handedOver.back()->serialNumber();
        return verified;
    }
    void closeMessage(platform::Message* message) noexcept override { real_.closeMessage(message); }

private:
    platform::MessageApi& real_;
};


std::string textOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The user ("Получатель", key in "My") receives files from a correspondent ("Отправитель", in
// "AddressBook"; its key lies there too so that our own sign operation can sign as the sender).
class Check : public testing::Test {
protected:
    // The order of the members matters. The wrappers take references to the real objects and
    // `services` takes pointers to the wrappers, so each is declared after what it refers to and
    // destroyed before it.
    test::TestStoreHome home;
    test::IssuedCertificate me = test::issueCertificate("Получатель", {0x21});
    // Serial number 0x10 is how the tests below recognise the sender in a message or in a status
    // text.
    test::IssuedCertificate sender = test::issueCertificate("Отправитель", {0x10});
    // SetUp puts this certificate in no store. Its serial number shares the first byte with the
    // sender's, so a comparison of only part of the number would confuse the two.
    test::IssuedCertificate stranger = test::issueCertificate("Посторонний", {0x10, 0x01});

    platform::OpenSslStoreApi realStores;
    platform::PosixFileSystem realFiles;
    platform::OpenSslMessageApi realMessages{realStores};
    platform::OpenSslProviderApi providers;
    test::FailingStoreApi stores{realStores};
    test::FailingFileSystem files{realFiles};
    WatchedMessageApi messages{realMessages};
    // Holds plain pointers. A test may point `files` at another file system, provided it puts the
    // old one back before that object goes away.
    platform::PlatformServices services{&providers, &stores, &files, &messages};

    test::OpenSslPeer peer;
    test::TemporaryDirectory folder;
    StoreSlots slots;
    std::vector<std::string> statuses;
    std::vector<std::string> shownArchives;
    // By default the display only notes the path and never opens the archive, so contents that are
    // no ZIP archive pass as well. Tests that need the page itself assign another function.
    ProtocolDisplay showProtocol = [this](const std::string& archivePath, const std::shared_ptr<platform::OpenFile>&) {
        shownArchives.push_back(archivePath);
    };

    // Method 8 is ZIP's deflate: the entry's data is compressed while its name stays readable in
    // the archive's bytes.
    const std::string archiveContent
        = test::zipArchive({{.name = "report.htm", .data = "<p>Протокол</p>", .method = 8}});

    void SetUp() override
    {
        // Both certificates are stored along with their private keys: the user's serves to
        // decrypt, the sender's to sign in ownMessage.
        home.put("My", "me", me, KeyFile::plain);
        home.put("AddressBook", "sender", sender, KeyFile::plain);
    }

    void TearDown() override
    {
        // Runs while the fixture's members still exist, so what is counted here was left behind by
        // the check or by the test, not by objects about to be destroyed.
        EXPECT_EQ(platform::OpenSslMessageApi::liveMessages(), 0U);
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U);
        EXPECT_EQ(platform::PosixFileSystem::liveFiles(), 0U);
        for (const platform::StoreHandle& slot : slots)
            EXPECT_FALSE(slot);
    }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    // Writes the file directly, past the `files` wrapper, so neither its failures nor its count of
    // opened files is affected.
    std::string receive(const std::string& name, const std::string& bytes) const
    {
        test::writeFile(folder / name, bytes);
        return path(name);
    }

    bool check(const std::string& receivedName, const JobControl& control = {}, const CheckOptions& options = {})
    {
        return CheckSignature(
            receivedName, services, slots,
            [this](std::string_view text, platform::ErrorCode code) { statuses.push_back(StatusText(text, code)); },
            showProtocol, control, options);
    }

    // Lists the names directly in the folder without descending. A set makes the comparison
    // independent of directory order and shows up any leftover temporary file.
    std::set<std::string> filesInFolder() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // A received file made by our own sign operation: signed by the sender, encrypted for me.
    std::string ownMessage(const std::string& content)
    {
        // The real stores are used here, not the failing wrapper, so a test can arm a failure
        // first and still build its message.
        platform::StoreHandle book = realStores.openSystemStore("AddressBook");
        platform::StoreHandle my = realStores.openSystemStore("My");
        // An empty handle starts the enumeration, so this is the store's first certificate. The
        // helper counts on the sender coming first in "AddressBook" and on the user coming first
        // in "My".
        platform::CertificateHandle signing = realStores.enumCertificates(*book, {});
        platform::CertificateHandle to = realStores.enumCertificates(*my, {});
        const auto gost = FillProviders(providers);
        auto provider = AcquireProvider(providers, gost.at(0).name, gost.at(0).type);
        const platform::SignParameters sign{signing.get(), platform::gostR3411_94Oid, {signing.get()}};
        const platform::EncryptParameters encrypt{provider.get(), platform::gost28147Oid};
        const platform::CertificateContext* recipients[] = {to.get()};
        const Bytes input(content.begin(), content.end());
        const auto message = realMessages.signAndEncrypt(sign, encrypt, recipients, input);
        // An ASSERT would need a function that returns void. A failure is recorded here and an
        // empty string handed on.
        EXPECT_TRUE(message);
        return message ? textOf(*message) : std::string();
    }

    // Signs first and encrypts the result, so the check has to decrypt before it can see a signer.
    // Without `signedAttributes` the signature covers the content itself; with them it covers the
    // attributes, which carry the content's digest.
    std::string peerMessage(const std::string& content, const std::vector<const test::IssuedCertificate*>& signers,
                            const test::IssuedCertificate& recipient, bool signedAttributes = false)
    {
        return test::peerEncrypt(peer, test::peerSign(peer, content, signers, signedAttributes), recipient);
    }
};

TEST_F(Check, OurOwnMessageIsSavedBesideTheReceivedFileAndShown)
{
    const std::string received = receive("report.vq7", ownMessage(archiveContent));
    // The archive takes the received file's name with the extension .zip, so this older file is in
    // the way and has to be replaced.
    test::writeFile(folder / "report.zip", "an older archive of the same name");

    EXPECT_TRUE(check(received));

    EXPECT_THAT(statuses, IsEmpty());
    EXPECT_THAT(shownArchives, ElementsAre(path("report.zip")));
    EXPECT_EQ(test::readFile(folder / "report.zip"), archiveContent);
    EXPECT_EQ(filesInFolder(), (std::set<std::string>{"report.vq7", "report.zip"}));
}

TEST_F(Check, PeerMessagesWithAndWithoutSignedAttributesAreAccepted)
{
    for (const bool attributes : {false, true}) {
        const std::string received = receive("peer.vq7", peerMessage(archiveContent, {&sender}, me, attributes));
        EXPECT_TRUE(check(received)) << "attributes " << attributes;
        EXPECT_THAT(statuses, IsEmpty());
        EXPECT_EQ(test::readFile(folder / "peer.zip"), archiveContent);
    }
    // This list is not cleared between the two turns, so the count shows that each check displayed
    // its archive once.
    EXPECT_EQ(shownArchives.size(), 2U);
}

TEST_F(Check, PeerMessagesInBerAreAccepted)
{
    // Contents that cross the reader's buffers; the inner message streamed too.
    std::string content(std::size_t{3} << 20, '\0');
    // Spreads varying byte values over the 3 MiB, so that a buffer lost, repeated or swapped on
    // the way makes the comparison fail.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761U) >> 13);
    const struct {
        const char* label;
        std::function<std::string()> message;
    } cases[] = {
        {"BER outside", [&] { return test::peerEncryptStreamed(peer, test::peerSign(peer, content, {&sender}, true), me); }},
        {"BER outside, DER inside without attributes",
         [&] { return test::peerEncryptStreamed(peer, test::peerSign(peer, content, {&sender}, false), me); }},
    };
    for (const auto& c : cases) {
        statuses.clear();
        EXPECT_TRUE(check(receive("peer.vq7", c.message()))) << c.label;
        EXPECT_THAT(statuses, IsEmpty()) << c.label;
        EXPECT_EQ(test::readFile(folder / "peer.zip"), content) << c.label;
    }
}

// A signed message keeps its signers in the order of their encodings (a DER set), so the first
// signer is the one whose serial number sorts first among signers of the same issuer.
TEST_F(Check, SeveralSignersAreJudgedByTheFirst)
{
    // The issuer and the length of the serial numbers are the same for all, so the encodings sort
    // by serial number: 0x05, then the sender's 0x10, then 0x20.
    const test::IssuedCertificate sortsBefore = test::issueCertificate("Посторонний раньше", {0x05});
    const test::IssuedCertificate sortsAfter = test::issueCertificate("Посторонний позже", {0x20});
    // Reads the signer at index 0 from the signed message, before it is encrypted. If the message
    // cannot be read the result is an empty number, which matches none of the expected ones.
    const auto firstSerial = [this](const std::string& signedMessage) {
        const Bytes bytes(signedMessage.begin(), signedMessage.end());
        platform::MessageHandle message = realMessages.queryMessage(bytes);
        const auto signer = message ? realMessages.signerInfo(*message, 0) : std::nullopt;
        return signer ? signer->serialNumber : platform::IntegerBlob{};
    };

    // The second signer is in no store: it does not matter.
    const std::string senderFirst = test::peerSign(peer, archiveContent, {&sortsAfter, &sender}, false);
    // The signers were passed in the opposite order. This makes sure the encoding did put the
    // sender first; otherwise the check below would prove nothing about which signer decides.
    ASSERT_EQ(firstSerial(senderFirst), (platform::IntegerBlob{0x10}));
    EXPECT_TRUE(check(receive("two.vq7", test::peerEncrypt(peer, senderFirst, me))));
    EXPECT_EQ(test::readFile(folder / "two.zip"), archiveContent);

    // The first signer is in no store: the second, who is, does not help.
    std::filesystem::remove(folder / "two.zip");
    // The sender is passed first and is in a store, yet 0x05 sorts before 0x10, so the unknown
    // signer becomes the one that decides.
    const std::string strangerFirst = test::peerSign(peer, archiveContent, {&sender, &sortsBefore}, false);
    ASSERT_EQ(firstSerial(strangerFirst), (platform::IntegerBlob{0x05}));
    EXPECT_FALSE(check(receive("two.vq7", test::peerEncrypt(peer, strangerFirst, me))));
    EXPECT_THAT(statuses,
                ElementsAre("Ошибка при поиске подходящего сертификата (Объект или свойство не найдено)."));
    EXPECT_FALSE(std::filesystem::exists(folder / "two.zip"));
}

TEST_F(Check, TheCertificateFoundIsHandedToTheVerificationAndReleasedAfterIt)
{
    EXPECT_TRUE(check(receive("report.vq7", ownMessage(archiveContent))));
    ASSERT_NE(messages.found, nullptr);
    // Compares addresses: the verification got the very object that the search returned, exactly
    // once, not a copy or a second lookup.
    EXPECT_THAT(messages.handedOver, ElementsAre(messages.found));
    // Still held, and readable, when the verification has returned.
    EXPECT_GE(messages.liveAfterVerification, 1U);
    EXPECT_EQ(messages.serialAfterVerification, (platform::IntegerBlob{0x10}));
    EXPECT_EQ(platform::CertificateContext::live(), 0U);
}

// Each failure of the check, once: the status line's text, and what the check left on disk.
TEST_F(Check, EachFailureShowsItsTextAndReleasesEverything)
{
    const std::string signedArchive = test::peerSign(peer, archiveContent, {&sender}, false);
    std::string altered = signedArchive;
    const auto at = altered.find("report.htm");
    ASSERT_NE(at, std::string::npos);
    // Flips the lowest bit of the "e" in "report.htm", making it a "d". The length stays the same,
    // so the message still parses and decrypts, and the failure can only come from the signature.
    altered[at + 1] ^= 1;

    const test::IssuedCertificate withoutKey = test::issueCertificate("Без ключа", {0x33});
    // Stored without a key file, so the certificate can be found but nothing encrypted for it can
    // be decrypted.
    home.put("TrustedPeople", "known", withoutKey);

    struct Row {
        std::string name;
        std::function<std::string()> receivedFile;  // the received file's path
        std::string status;                          // "%R": the received path, "%A": the archive path
        bool cleanUp = true;                         // false: the check returns before holding anything
    };
    // Each function arms its failure and writes the file when its row is reached, not when the
    // table is built. Otherwise the switches of different rows would be on together.
    const std::vector<Row> rows{
        {"no such file", [&] { return path("missing.vq7"); }, "Ошибка открытия \"%R\".", false},
        {"cannot be opened",
         [&] {
             files.failOpening = true;
             return receive("locked.vq7", ownMessage(archiveContent));
         },
         "Ошибка открытия \"%R\".", false},
        {"short read",
         [&] {
             // The file system reports 100 bytes and the file has 60, so reading ends 40 bytes
             // early.
             files.reportedSize = 100;
             return receive("short.vq7", std::string(60, 'x'));
         },
         "Ошибка чтения \"%R\"."},
        {"stores",
         [&] {
             stores.failOpening = "CA";
             return receive("report.vq7", ownMessage(archiveContent));
         },
         "Не удалось открыть хранилища."},
        {"empty file", [&] { return receive("empty.vq7", ""); },
         "Ошибка при дешифровании (ASN1: неожиданный конец данных)."},
        {"garbage", [&] { return receive("garbage.vq7", "this is no message at all"); },
         "Ошибка при дешифровании (ASN1: неверный тег)."},
        {"for someone else", [&] { return receive("other.vq7", peerMessage(archiveContent, {&sender}, stranger)); },
         "Ошибка при дешифровании (Не удается найти сертификат и закрытый ключ для расшифровки)."},
        {"key not held", [&] { return receive("nokey.vq7", peerMessage(archiveContent, {&sender}, withoutKey)); },
         "Ошибка при дешифровании (Не удается найти сертификат и закрытый ключ для расшифровки)."},
        {"not a message inside", [&] { return receive("plain.vq7", test::peerEncrypt(peer, "plain text", me)); },
         "Ошибка при поиске подходящего сертификата (ASN1: неверный тег)."},
        {"no signer inside",
         [&] { return receive("nested.vq7", test::peerEncrypt(peer, test::peerEncrypt(peer, "x", me), me)); },
         "Ошибка при поиске подходящего сертификата (Неверный тип криптографического сообщения)."},
        {"signer in no store", [&] { return receive("stranger.vq7", peerMessage(archiveContent, {&stranger}, me)); },
         "Ошибка при поиске подходящего сертификата (Объект или свойство не найдено)."},
        {"altered content", [&] { return receive("altered.vq7", test::peerEncrypt(peer, altered, me)); },
         "Ошибка при проверке подписи (Неправильная подпись)."},
        {"archive cannot be created",
         [&] {
             files.failCreating = true;
             return receive("report.vq7", ownMessage(archiveContent));
         },
         "Ошибка открытия \"%A\"."},
    };

    // The order in each turn matters: the folder is emptied and old failures are cleared first,
    // and only then does receivedFile() arm the row's own failure.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            std::filesystem::remove_all(entry.path());
        files.clearFailures();
        stores.failOpening.reset();
        statuses.clear();
        // A store left open by someone else: only the clean-up closes it.
        slots[7] = realStores.openSystemStore("AddressBook");

        const std::string received = row.receivedFile();
        // Taken from the same function the check's result is named by, so "%A" and the test for a
        // leftover archive refer to the same path.
        const std::string archive = ArchivePath(received);
        std::string expected = row.status;
        if (const auto r = expected.find("%R"); r != std::string::npos)
            expected.replace(r, 2, received);
        if (const auto a = expected.find("%A"); a != std::string::npos)
            expected.replace(a, 2, archive);

        EXPECT_FALSE(check(received));
        // A store that does not open is reported twice: once for the store itself and once by the
        // check as it gives up.
        if (row.name == "stores")
            EXPECT_THAT(statuses, ElementsAre("Не удалось открыть хранилище.", expected));
        else
            EXPECT_THAT(statuses, ElementsAre(expected));
        // An empty slot means the clean-up ran. A check that returned before holding anything
        // leaves the foreign store open, so the next line closes it before the counters are read.
        EXPECT_EQ(!slots[7], row.cleanUp);
        slots[7].reset();
        EXPECT_THAT(shownArchives, IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(archive));
        for (const platform::StoreHandle& slot : slots)
            EXPECT_FALSE(slot);
        // TearDown looks at these counters too, but checking them in each turn ties a leak to the
        // name of its row.
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U);
        EXPECT_EQ(platform::OpenSslMessageApi::liveMessages(), 0U);
        EXPECT_EQ(platform::PosixFileSystem::liveFiles(), 0U);
    }
}

// A write that fails, or a file that cannot be put in place, leaves an existing archive as it was
// and nothing half-written beside it.
TEST_F(Check, AFailedWriteLeavesTheExistingArchiveUntouched)
{
    const std::string received = receive("report.vq7", ownMessage(archiveContent));
    const std::string archive = path("report.zip");
    // Pointers to members let one body run with either switch: the first makes writing fail, the
    // second makes putting the finished file in place fail.
    for (const auto fail : {&test::FailingFileSystem::failWriting, &test::FailingFileSystem::failCommitting}) {
        test::writeFile(archive, "the archive of an earlier check");
        files.clearFailures();
        files.*fail = true;
        statuses.clear();

        EXPECT_FALSE(check(received));
        // The system's reason follows.
        EXPECT_THAT(statuses, ElementsAre("Ошибка записи \"" + archive + "\". Недостаточно места на диске."));
        EXPECT_EQ(test::readFile(archive), "the archive of an earlier check");
        // No third name may appear: the temporary file that took the new contents has to be gone
        // after either failure.
        EXPECT_EQ(filesInFolder(), (std::set<std::string>{"report.vq7", "report.zip"}));
    }

    // A folder where the archive should be: it cannot be created there, and stays a folder.
    std::filesystem::remove(archive);
    // The name is now taken by a directory, which the check can neither open for writing nor
    // replace with a file.
    std::filesystem::create_directory(archive);
    files.clearFailures();
    statuses.clear();
    EXPECT_FALSE(check(received));
    EXPECT_THAT(statuses, ElementsAre("Ошибка открытия \"" + archive + "\"."));
    EXPECT_TRUE(std::filesystem::is_directory(archive));
    EXPECT_EQ(filesInFolder(), (std::set<std::string>{"report.vq7", "report.zip"}));
    EXPECT_THAT(shownArchives, IsEmpty());
}

// The archive holds what was encrypted for the user alone: a new one is readable by the user only
// whatever the umask; one that is replaced keeps the permissions it had.
TEST_F(Check, ANewArchiveIsTheUsersAloneAndAReplacedOneKeepsItsMode)
{
    // With this mask an ordinary new file would get 0666 less 022, that is 0644. Finding 0600
    // below shows that the mode does not come from the mask.
    const mode_t previousMask = ::umask(022);
    const std::string received = receive("report.vq7", ownMessage(archiveContent));
    const auto archive = folder / "report.zip";
    // The temporary file is made in two ways, with and without a name, and the permissions have to
    // come out the same for both.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        if (named)
            ::setenv("KORVELIN_NAMED_TEMPORARY_FILES", "1", 1);
        // Created after the variable is set and used while it still is, so the setting holds for
        // both checks of this turn.
        platform::PosixFileSystem namedOrNot;
        test::FailingFileSystem filesNow{namedOrNot};
        services.files = &filesNow;

        // The first check of each turn must create the archive anew. Without this the second turn
        // would find the one left with mode 0644 and keep that mode.
        std::filesystem::remove(archive);
        EXPECT_TRUE(check(received));
        EXPECT_EQ(std::filesystem::status(archive).permissions(), std::filesystem::perms(0600));

        ::chmod(archive.c_str(), 0644);
        EXPECT_TRUE(check(received));
        EXPECT_EQ(std::filesystem::status(archive).permissions(), std::filesystem::perms(0644));
        EXPECT_EQ(test::readFile(archive), archiveContent);
        ::unsetenv("KORVELIN_NAMED_TEMPORARY_FILES");
        // The file system used in this turn is a local of the loop body, so the pointer has to go
        // back before the body ends.
        services.files = &files;
    }
    ::umask(previousMask);
    EXPECT_THAT(statuses, IsEmpty());
}

// Whoever may write to the folder can put another archive under the name once the check has put
// its own there: the page shown is still the one of the archive the check verified and wrote.
TEST_F(Check, ThePageIsReadFromTheArchiveWrittenNotFromWhatItsNameLeadsToLater)
{
    const std::string received = receive("report.vq7", ownMessage(archiveContent));
    const std::string forged = test::zipArchive({{.name = "report.htm", .data = "<p>Подложный</p>", .method = 8}});
    platform::ZipReader reader;
    std::string page;
    // The check calls this once its archive is in place. The rename swaps the file behind the
    // name, but the open file handed over still refers to the one the check wrote, and
    // ShowProtocol reads the page from that.
    showProtocol = [&](const std::string& archivePath, const std::shared_ptr<platform::OpenFile>& archive) {
        test::writeFile(folder / ".swap", forged);
        std::filesystem::rename(folder / ".swap", archivePath);
        ShowProtocol(reader, archivePath, archive, received, [&](const std::string& shown) { page = shown; });
    };

    EXPECT_TRUE(check(received));
    EXPECT_EQ(page, "<p>Протокол</p>");
    // Confirms that the swap did happen; without it the page would prove nothing.
    EXPECT_EQ(test::readFile(folder / "report.zip"), forged);
    EXPECT_THAT(statuses, IsEmpty());
}

TEST_F(Check, AReceivedFileWithTheExtensionZipIsRefusedBeforeAnythingIsRead)
{
    const std::string message = ownMessage(archiveContent);
    // The archive's path would be the received file's own path, so saving would overwrite the
    // message. The second name shows that the case of the extension makes no difference.
    for (const std::string name : {"content.zip", "CONTENT.Zip"}) {
        const std::string received = receive(name, message);
        statuses.clear();
        EXPECT_FALSE(check(received));
        EXPECT_THAT(statuses, ElementsAre("Файл \"" + received
                                          + "\" не проверен: архив его содержимого с расширением .zip заменил бы сам "
                                            "файл."));
        // Both counts add up over the two turns, so zero covers each name. The helpers write and
        // read around the wrappers and are not counted.
        EXPECT_EQ(files.opened, 0);
        EXPECT_THAT(stores.opened, IsEmpty());
        EXPECT_EQ(test::readFile(received), message);
    }
    // Only the file's own extension counts.
    std::filesystem::create_directory(folder / "in.zip");
    // The folder's name ends in .zip and the file's does not, so the check has to go through and
    // put its archive inside that folder.
    const std::string inFolder = (folder / "in.zip" / "report.vq7").string();
    test::writeFile(inFolder, message);
    statuses.clear();
    EXPECT_TRUE(check(inFolder));
    EXPECT_EQ(test::readFile(folder / "in.zip" / "report.zip"), archiveContent);
}

TEST_F(Check, FilesOfTwoGibibytesOrMoreAreReadNotRefused)
{
    // The file system says the file is larger than it is: the check reads until the bytes end
    // early and leaves nothing behind.
    const std::string received = receive("big.vq7", ownMessage(archiveContent));
    // The first size is 2147483648, one more than a signed 32-bit number can hold. The second is
    // 4294967301, which cut to 32 bits would become 5 and look like a tiny file.
    for (const std::uint64_t size : {std::uint64_t{0x80000000}, std::uint64_t{0x100000005}}) {
        files.reportedSize = size;
        statuses.clear();
        EXPECT_FALSE(check(received));
        EXPECT_THAT(statuses, ElementsAre("Ошибка чтения \"" + received + "\"."));
        EXPECT_FALSE(std::filesystem::exists(folder / "big.zip"));
    }
}

TEST_F(Check, AnErrorOfTheProtocolDisplayStillReleasesEverything)
{
    // The signature is valid, so the check itself goes through and writes the file. The trouble
    // starts only when the display tries to read the text as an archive.
    const std::string received = receive("report.vq7", ownMessage("plain text, no archive"));
    platform::ZipReader reader;
    showProtocol = [&](const std::string& archivePath, const std::shared_ptr<platform::OpenFile>& archive) {
        ShowProtocol(reader, archivePath, archive, received, [](const std::string&) {});
    };
    // The error passes through the check to its caller and adds no status line. The archive was
    // put in place before the display ran, so it stays.
    EXPECT_THROW(check(received), platform::PlatformError);
    EXPECT_THAT(statuses, IsEmpty());
    EXPECT_EQ(test::readFile(folder / "report.zip"), "plain text, no archive");
    // TearDown: the stores, the certificate and the message are released.
}

TEST_F(Check, ProgressCoversTheReceivedFileAndACancelLeavesNothingNew)
{
    // Several pieces of the reader's buffer, so that progress and a cancel come between them.
    std::string content(std::size_t{5} << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) >> 5);
    const std::string bytes = ownMessage(content);
    const std::string received = receive("big.vq7", bytes);
    test::writeFile(folder / "big.zip", "the archive of an earlier check");

    std::vector<std::uint64_t> done;
    std::stop_source cancel;
    JobControl control;
    control.cancel = cancel.get_token();
    control.progress = [&](std::uint64_t now, std::uint64_t total) {
        // The total is the size of the encrypted file as received, not of the content inside it.
        EXPECT_EQ(total, bytes.size());
        done.push_back(now);
        // Asks for the stop from within the first report. A single entry in `done` below therefore
        // means that the check noticed it before reporting another piece.
        cancel.request_stop();
    };
    showProtocol = [](const std::string&, const auto&) { ADD_FAILURE() << "a cancelled check shows nothing"; };
    EXPECT_FALSE(check(received, control));
    EXPECT_THAT(statuses, ElementsAre(std::string(cancelledText)));
    EXPECT_EQ(done.size(), 1U);
    EXPECT_EQ(filesInFolder(), (std::set<std::string>{"big.vq7", "big.zip"}));
    EXPECT_EQ(test::readFile(folder / "big.zip"), "the archive of an earlier check");

    done.clear();
    statuses.clear();
    // A stop source cannot be reset once a stop has been requested. The second run gets an empty
    // token, which never signals.
    control.cancel = {};
    control.progress = [&](std::uint64_t now, std::uint64_t) { done.push_back(now); };
    showProtocol = [](const std::string&, const auto&) {};
    EXPECT_TRUE(check(received, control));
    EXPECT_THAT(statuses, IsEmpty());
    ASSERT_FALSE(done.empty());
    // Equal neighbours would pass: progress may stand still but not go back, and the last report
    // has to reach the full size.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), bytes.size());
    EXPECT_EQ(test::readFile(folder / "big.zip"), content);
}

// What a check told its caller of the signers.
struct SignersSeen {
    std::string verifiedThumbprint;
    std::vector<std::string> ambiguousThumbprints;
    std::vector<std::pair<SignerOutcome, std::string>> others;  // outcome, subject or issuer text
    // Passed to the check as it is. The functions the constructor puts in here point back to this
    // object, so the object must stay where it is while a check uses them.
    CheckOptions options;

    SignersSeen()
    {
        // Kept as text, so the comparison after the check does not depend on the certificate still
        // being there.
        options.signerVerified = [this](const platform::CertificateContext& signer) {
            verifiedThumbprint = ThumbprintOf(signer);
        };
        options.showMatches = [this](const std::vector<MatchedCertificate>& matches) {
            for (const MatchedCertificate& match : matches)
                ambiguousThumbprints.push_back(match.thumbprint);
        };
        options.otherSigners = [this](const std::vector<OtherSigner>& found) {
            // Where a certificate was settled on, its subject is recorded. Otherwise only the
            // issuer's name is at hand, which is why the expected lists below show an issuer for
            // signers not found or ambiguous.
            for (const OtherSigner& other : found)
                others.emplace_back(other.outcome, other.certificate ? other.subject : other.name.issuer);
        };
    }
};

// The stores' verdict on the first signer comes beside the check, which goes as it would without
// it; the certificates the message carries lead the way to a root of the Root store.
TEST_F(Check, TheSignersTrustIsJudgedBesideTheCheck)
{
    test::CertificateDraft authorityDraft;
    // The intermediate signs beside the signer to be carried; the entry of a signer whose issuer has
    // the shorter name comes first in the message's DER set of signers.
    authorityDraft.subject = {{"CN", "Корневой удостоверяющий центр"}};
    authorityDraft.serial = {0x50};
    authorityDraft.basicConstraints = "critical,CA:TRUE";
    authorityDraft.keyUsage = "critical,keyCertSign,cRLSign";
    const test::IssuedCertificate root = test::CertificateFactory::selfSigned(authorityDraft);
    // The same draft serves again: only the subject and the serial number change, so the
    // intermediate keeps the root's CA constraints and key usage.
    authorityDraft.subject = {{"CN", "Промежуточный УЦ"}};
    authorityDraft.serial = {0x51};
    const test::IssuedCertificate intermediate = test::CertificateFactory::issueBy(authorityDraft, root);
    test::CertificateDraft signerDraft;
    signerDraft.subject = {{"CN", "Отправитель с цепочкой"}};
    signerDraft.serial = {0x52};
    const test::IssuedCertificate signer = test::CertificateFactory::issueBy(signerDraft, intermediate);
    // The root and the signer go into stores and the intermediate into none. A chain can be
    // completed only if the message itself carries the intermediate.
    home.put("Root", "root", root);
    home.put("AddressBook", "chained", signer);

    const struct {
        std::string name;
        std::vector<const test::IssuedCertificate*> signers;  // each carries its certificate
        bool requireTrusted;
        platform::ChainVerdict verdict;
        platform::DistrustReason reason;
    } rows[] = {
        {"the intermediate carried", {&signer, &intermediate}, false, platform::ChainVerdict::trusted,
         platform::DistrustReason::none},
        {"the intermediate nowhere", {&signer}, false, platform::ChainVerdict::notTrusted,
         platform::DistrustReason::issuerNotFound},
        {"trust required, the intermediate carried", {&signer, &intermediate}, true, platform::ChainVerdict::trusted,
         platform::DistrustReason::none},
        {"trust required, the intermediate nowhere", {&signer}, true, platform::ChainVerdict::notTrusted,
         platform::DistrustReason::issuerNotFound},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        statuses.clear();
        shownArchives.clear();
        test::writeFile(folder / "report.zip", "an older archive");
        // Collects every call, so the comparison below also shows that the verdict is given
        // exactly once per check.
        std::vector<std::pair<platform::ChainVerdict, platform::DistrustReason>> judged;
        // Tells whether the check got as far as putting the archive in place.
        bool committing = false;
        CheckOptions options;
        options.requireTrusted = row.requireTrusted;
        options.signerTrust = [&](const platform::ChainVerification& trust) {
            judged.emplace_back(trust.verdict, trust.reason);
            // Within a lambda this leaves the lambda only, and the check goes on. It keeps front()
            // from being called on an empty chain.
            ASSERT_FALSE(trust.chain.empty());
            EXPECT_EQ(X509_cmp(trust.chain.front().certificate.get(), signer.certificate.get()), 0);
        };
        options.beforeArchiveCommit = [&](const std::shared_ptr<platform::OpenFile>&) {
            committing = true;
            // An empty optional raises no objection, and the check goes on to save the archive.
            return std::optional<std::string>();
        };
        // A missing chain alone stops nothing: the second row is not trusted and still passes.
        // Only the last row, which also requires trust, is refused.
        const bool refused = row.requireTrusted && row.verdict != platform::ChainVerdict::trusted;
        EXPECT_EQ(check(receive("report.vq7", peerMessage(archiveContent, row.signers, me)), {}, options), !refused);
        EXPECT_THAT(judged, ElementsAre(std::pair(row.verdict, row.reason)));
        if (refused) {
            // Refused before anything is put in place: the older archive stays, nothing else is left.
            EXPECT_THAT(statuses, ElementsAre("Подпись верна, но сертификату подписавшего нет доверия: не найден "
                                              "сертификат центра сертификации «Промежуточный УЦ». Архив не сохранён."));
            EXPECT_FALSE(committing);
            EXPECT_THAT(shownArchives, IsEmpty());
            EXPECT_EQ(test::readFile(folder / "report.zip"), "an older archive");
            EXPECT_EQ(filesInFolder(), (std::set<std::string>{"report.vq7", "report.zip"}));
            continue;
        }
        EXPECT_THAT(statuses, IsEmpty());
        EXPECT_TRUE(committing);
        EXPECT_THAT(shownArchives, ElementsAre(path("report.zip")));
        EXPECT_EQ(test::readFile(folder / "report.zip"), archiveContent);
    }
}

// A second certificate with the sender's issuer name and serial number and a key of its own, as a
// forger would make it, or as an old store might hold it beside the real one.
TEST_F(Check, ASignerThatTwoCertificatesOfTheStoresMatchIsNotGuessed)
{
    // The subject, issuer and serial number equal the sender's, but each call makes a new key. The
    // two therefore differ in their thumbprints, while a signer named by issuer and serial number
    // fits both.
    const test::IssuedCertificate twin = test::issueCertificate("Отправитель", {0x10});
    // TrustedPeople comes before AddressBook: the twin is the first match.
    home.put("TrustedPeople", "twin", twin);
    // The serial number is shown in hexadecimal: 10 stands for the byte 0x10.
    const std::string ambiguity = "Сертификат определён неоднозначно: издателю \"CN=Тестовый УЦ, O=Корвелин тест, "
                                  "C=RU\" с серийным номером 10 отвечает больше одного сертификата.";
    const std::string bySender = test::peerSign(peer, archiveContent, {&sender}, false, test::NamedBy::issuerAndSerial,
                                                false);
    const std::string byTwin = test::peerSign(peer, archiveContent, {&twin}, false, test::NamedBy::issuerAndSerial,
                                              false);
    const struct {
        std::string name;
        std::string signedMessage;
        std::string verifiedAs;  // empty: refused as ambiguous
    } rows[] = {
        {"the sender's, carrying no certificate", bySender, ""},
        {"the twin's, carrying no certificate", byTwin, ""},
        {"the sender's, carrying the sender's certificate", test::peerSign(peer, archiveContent, {&sender}, false),
         test::thumbprintOf(sender)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        statuses.clear();
        SignersSeen seen;
        // Removed in each turn, so that an archive found afterwards can only come from this row's
        // check.
        std::filesystem::remove(folder / "report.zip");
        const bool checked = check(receive("report.vq7", test::peerEncrypt(peer, row.signedMessage, me)), {},
                                   seen.options);
        if (row.verifiedAs.empty()) {
            EXPECT_FALSE(checked);
            EXPECT_THAT(statuses, ElementsAre(ambiguity));
            // Both candidates are offered, in the order in which the stores are searched.
            EXPECT_THAT(seen.ambiguousThumbprints, ElementsAre(test::thumbprintOf(twin), test::thumbprintOf(sender)));
            EXPECT_FALSE(std::filesystem::exists(folder / "report.zip"));
        } else {
            EXPECT_TRUE(checked);
            EXPECT_THAT(statuses, IsEmpty());
            EXPECT_EQ(seen.verifiedThumbprint, row.verifiedAs);
            EXPECT_EQ(test::readFile(folder / "report.zip"), archiveContent);
        }
    }
}

TEST_F(Check, CopiesOfOneCertificateInSeveralStoresAreOneMatch)
{
    home.put("TrustedPeople", "sender again", sender);
    // The message carries no certificate that could settle the match. It succeeds because equal
    // certificates from two stores count as one, unlike the twin above with its different key.
    const std::string bare = test::peerSign(peer, archiveContent, {&sender}, false, test::NamedBy::issuerAndSerial,
                                            false);
    EXPECT_TRUE(check(receive("report.vq7", test::peerEncrypt(peer, bare, me))));
    EXPECT_THAT(statuses, IsEmpty());
}

// The first signer decides the check as before; every other one that the stores name is verified
// and reported, and one whose signature does not verify is told.
TEST_F(Check, EveryOtherSignerIsVerifiedAndOneThatFailsIsTold)
{
    const test::IssuedCertificate colleague = test::issueCertificate("Коллега", {0x20});
    // Made here but put into a store only by the last row.
    const test::IssuedCertificate colleagueTwin = test::issueCertificate("Коллега", {0x20});
    const test::IssuedCertificate unknown = test::issueCertificate("Неизвестный", {0x30});
    home.put("AddressBook", "colleague", colleague);
    // Serial number 0x20 sorts after 0x10, so the sender stays the first signer although the
    // colleague is passed first.
    const std::string both = test::peerSign(peer, archiveContent, {&colleague, &sender}, false);
    const std::string bothBare
        = test::peerSign(peer, archiveContent, {&sender, &colleague}, false, test::NamedBy::issuerAndSerial, false);
    using Seen = std::vector<std::pair<SignerOutcome, std::string>>;
    const struct {
        std::string name;
        std::function<std::string()> signedMessage;
        Seen others;
        std::vector<std::string> statuses;
    } rows[] = {
        {"both verify", [&] { return both; }, Seen{{SignerOutcome::verified, "Коллега"}}, {}},
        {"the second signature is broken", [&] { return test::withSignatureBroken(both, 1); },
         Seen{{SignerOutcome::notVerified, "Коллега"}}, {"Подпись другого подписавшего (Коллега) не подтверждена."}},
        {"the second signer is in no store",
         [&] { return test::peerSign(peer, archiveContent, {&sender, &unknown}, false); },
         Seen{{SignerOutcome::notFound, "CN=Тестовый УЦ, O=Корвелин тест, C=RU"}}, {}},
        {"two certificates of the stores match the second signer",
         [&] {
             // The twin stays in the store from here on, so this row has to come last: the rows
             // before it need the colleague to be a single match.
             home.put("TrustedPeople", "colleague twin", colleagueTwin);
             return bothBare;
         },
         Seen{{SignerOutcome::ambiguous, "CN=Тестовый УЦ, O=Корвелин тест, C=RU"}}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        statuses.clear();
        SignersSeen seen;
        std::filesystem::remove(folder / "report.zip");
        EXPECT_TRUE(check(receive("report.vq7", test::peerEncrypt(peer, row.signedMessage(), me)), {}, seen.options));
        // Holds for each row: whatever becomes of the second signer, the first one is verified and
        // the archive is saved.
        EXPECT_EQ(seen.verifiedThumbprint, test::thumbprintOf(sender));
        EXPECT_EQ(seen.others, row.others);
        EXPECT_EQ(statuses, row.statuses);
        EXPECT_EQ(test::readFile(folder / "report.zip"), archiveContent);
    }
}

}  // namespace
}  // namespace korvelin::core
