// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/sign/SignAndEncrypt.h"

#include "core/providers/ProviderDiscovery.h"
#include "core/status/StatusText.h"
#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "platform/system/PlatformError.h"
#include "support/CertificateFactory.h"
#include "support/FailingFileSystem.h"
#include "support/FailingMessageApi.h"
#include "support/FailingStoreApi.h"
#include "support/OpenSslPeer.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <stop_token>
#include <algorithm>

namespace korvelin::core {
namespace {

using test::KeyFile;

// The serial is given as big-endian bytes and is spelt in requests as upper-case hex, two digits a
// byte, so {0x01, 0x23} is looked up as "0123". Issuer, key and dates stay as the draft has them
// by default; a test that needs another issuer changes the draft before issuing.
test::CertificateDraft person(const std::string& commonName, std::vector<std::uint8_t> serial)
{
    test::CertificateDraft draft;
    draft.subject = {{"CN", commonName}, {"O", "Корвелин тест"}};
    draft.serial = std::move(serial);
    return draft;
}

// The last report of one operation. The number of calls is kept beside it, because the last text
// alone could not show that a status was reported twice or not at all.
struct Status {
    std::string text;
    platform::ErrorCode code = 0;
    int calls = 0;
};

// Real stores in a temporary home: the user's own certificate with its key in "My", a
// correspondent's certificate in "AddressBook" and, for the same-store cases, one in "My" too.
class Sign : public testing::Test {
protected:
    // The order of these members matters: they are built from top to bottom, the certificates need
    // the factory, and messages and services take the objects above them by reference or by
    // address.
    test::TestStoreHome home;
    test::CertificateFactory factory;
    test::IssuedCertificate me = factory.issue(person("Иванов Иван", {0x01, 0x23}));
    // The leading zero byte belongs to the serial: 0xFF has its top bit set, so DER needs the zero
    // to keep the number positive. The reference in request() therefore reads "00FF01", not
    // "FF01".
    test::IssuedCertificate correspondent = factory.issue(person("Петров Пётр", {0x00, 0xFF, 0x01}));
    test::IssuedCertificate colleague = factory.issue(person("Сидорова Анна", {0x42}));
    platform::OpenSslProviderApi providers;
    platform::OpenSslStoreApi stores;
    platform::PosixFileSystem files;
    platform::OpenSslMessageApi messages{stores};
    // Holds bare addresses of the members above. Tests that inject failures build a set of their
    // own instead of changing this one.
    platform::PlatformServices services{&providers, &stores, &files, &messages};
    test::OpenSslPeer peer;
    test::TemporaryDirectory work;
    Status status;

    void SetUp() override
    {
        // This is the only certificate stored here with a key file. The case of a signer without a
        // key relies on the correspondent's having none.
        home.put("My", "1-me", me, KeyFile::plain);
        home.put("My", "2-colleague", colleague);
        home.put("AddressBook", "correspondent", correspondent);
    }

    void TearDown() override
    {
        // The counters are static and are read while the fixture's members still exist. Whatever
        // an operation opened must thus have been released by the operation itself, also when it
        // ended in an error or an exception.
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U);
        EXPECT_EQ(platform::OpenSslProviderApi::liveContexts(), 0U);
        EXPECT_EQ(platform::PosixFileSystem::liveFiles(), 0U);
    }

    std::string input(const std::string& name, const std::string& content)
    {
        const auto path = work / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test can read it. Binary mode keeps the bytes exactly as given.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // A request that succeeds as it stands; tests change single fields of it. Store 0 is "My" and
    // store 7 is "AddressBook", as SetUp fills them, and each certificate is named by its issuer
    // text and serial.
    SignRequest request(const std::string& inputName, const std::string& outputName)
    {
        const auto listed = FillProviders(providers);
        SignRequest result;
        result.inputName = inputName;
        result.outputName = outputName;
        result.providerName = listed.at(0).name;
        // The type is a callable rather than a value, which lets a test make the query itself
        // throw. It captures a copy, since the provider list is gone once this method returns.
        result.providerType = [type = listed.at(0).type] { return type; };
        result.signer = {0, "Иванов Иван", "Тестовый УЦ", "0123"};
        result.recipient = {7, "Петров Пётр", "Тестовый УЦ", "00FF01"};
        return result;
    }

    // Clears the status first, so that the call count is that of this operation alone even when a
    // test runs several. An exception from the operation passes through to the test.
    void run(const SignRequest& signRequest, const JobControl& control = {})
    {
        status = {};
        SignAndEncrypt(
            signRequest, services,
            [this](std::string_view text, platform::ErrorCode code) {
                status.text = text;
                status.code = code;
                ++status.calls;
            },
            control);
    }

    // What the independent peer reads from a message with the recipient's key and the signer's
    // certificate; empty when it cannot decrypt or verify.
    std::optional<std::string> peerOpens(const std::string& message, const test::IssuedCertificate& recipient,
                                         const test::IssuedCertificate& signer)
    {
        // The peer works on files, so keys and certificates are written out as PEM first. The
        // recipient's private key is needed only for decryption; for the signature the signer's
        // certificate is enough.
        const auto recipientCert = peer.write("recipient.pem", recipient.pem()).string();
        const auto recipientKey = peer.write("recipient.key", recipient.pkcs8Pem()).string();
        const auto signerCert = peer.write("signer.pem", signer.pem()).string();
        // Encryption is the outer layer and the signature the inner one, so decryption has to come
        // first. Its DER output is itself a signed message, which the second command takes over.
        const auto decrypted = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", message, "-recip",
                                         recipientCert, "-inkey", recipientKey, "-outform", "DER"});
        // An empty optional means failure, while an empty string is a good result: a message made
        // from an empty file opens to "".
        if (decrypted.exitCode != 0)
            return std::nullopt;
        // With -nointern the certificates inside the message are not used to find the signer, so
        // the signature must fit the certificate passed in. With -noverify the signer's chain is
        // not judged, and no root has to be supplied.
        const auto verified = peer.run({"cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-nointern",
                                        "-certfile", signerCert},
                                       decrypted.out);
        if (verified.exitCode != 0)
            return std::nullopt;
        return verified.out;
    }
};

TEST_F(Sign, WritesAMessageThePeerDecryptsAndVerifies)
{
    // The explicit length is needed because the literal has a zero byte inside, at which the plain
    // constructor would stop.
    const std::string content("отчёт\0\x01\xFF двоичный", 25);
    const auto in = input("report.txt", content);
    const auto out = (work / "report.vq7").string();
    run(request(in, out));
    // The wording is spelt out here, while other tests compare with signedText, so an accidental
    // change of that constant fails this test.
    EXPECT_EQ(status.text, "Файл зашифрован и подписан.");
    EXPECT_EQ(status.code, 0U);
    EXPECT_EQ(status.calls, 1);
    EXPECT_EQ(peerOpens(out, correspondent, me), content);
    EXPECT_EQ(test::readFile(in), content) << "the input is left as it was";
}

TEST_F(Sign, SignerAndRecipientInOneStoreOrTheSameCertificate)
{
    const auto in = input("a.txt", "same store");
    auto sameStore = request(in, (work / "colleague.vq7").string());
    // Store 0 again, with serial 42: the colleague's certificate lies beside the signer's own. The
    // subject name is left empty, and issuer text and serial are enough to find it.
    sameStore.recipient = {0, "", "Тестовый УЦ", "42"};
    run(sameStore);
    EXPECT_EQ(status.text, signedText);
    EXPECT_EQ(peerOpens((work / "colleague.vq7").string(), colleague, me), "same store");

    auto toMyself = request(in, (work / "self.vq7").string());
    // One reference now serves both roles, so the same certificate is looked up twice and the
    // message must open with the signer's own key.
    toMyself.recipient = toMyself.signer;
    run(toMyself);
    EXPECT_EQ(status.text, signedText);
    EXPECT_EQ(peerOpens((work / "self.vq7").string(), me, me), "same store");
}

TEST_F(Sign, AnEmptyInputAndAnOutputThatIsTheInput)
{
    const auto empty = input("empty.txt", "");
    run(request(empty, (work / "empty.vq7").string()));
    EXPECT_EQ(status.text, signedText);
    EXPECT_EQ(peerOpens((work / "empty.vq7").string(), correspondent, me), "");

    const auto in = input("inplace.bin", "replaced by its own message");
    // Input and output are one path, so the content must be read before the output replaces it.
    // Afterwards the file holds the message, and the peer must get the former content back from
    // it.
    run(request(in, in));
    EXPECT_EQ(status.text, signedText);
    EXPECT_EQ(peerOpens(in, correspondent, me), "replaced by its own message");
}

TEST_F(Sign, FailuresBeforeTheMessageLeaveAnExistingOutputUntouched)
{
    const auto in = input("in.txt", "content");
    const auto out = input("out.vq7", "earlier output");
    struct Case {
        const char* label;
        // Changes one part of a request that would otherwise succeed, so the text that follows can
        // be put down to that change.
        std::function<void(SignRequest&)> change;
        std::string text;
    };
    // The references fail in different ways: one has neither issuer nor serial, one names a store
    // without the certificate, one has an issuer text not found in the certificate. The last
    // signer, in contrast, is found in store 7, so that case gets past the lookup and fails only
    // when the key is needed.
    const Case cases[] = {
        {"missing input", [&](SignRequest& r) { r.inputName = (work / "missing.txt").string(); },
         "Ошибка открытия \"" + (work / "missing.txt").string() + "\"."},
        {"input is a folder", [&](SignRequest& r) { r.inputName = work.path().string(); },
         "Ошибка открытия \"" + work.path().string() + "\"."},
        {"unknown provider", [](SignRequest& r) { r.providerName = "No such provider"; }, std::string(providerFailedText)},
        {"typed signer", [](SignRequest& r) { r.signer = {0, "typed", "", ""}; }, std::string(certificateNotFoundText)},
        {"recipient not in its store", [](SignRequest& r) { r.recipient.store = 6; },
         std::string(certificateNotFoundText)},
        {"issuer text not contained", [](SignRequest& r) { r.recipient.issuerName = "Другой УЦ"; },
         std::string(certificateNotFoundText)},
        {"no key for the signer", [](SignRequest& r) { r.signer = {7, "", "Тестовый УЦ", "00FF01"}; },
         std::string(encryptFailedText) + "(Не удается найти закрытый ключ сертификата)."},
    };
    for (const Case& c : cases) {
        SignRequest changed = request(in, out);
        c.change(changed);
        run(changed);
        // Text and system code are reported separately and joined here. For the signer without a
        // key, the bracketed part of the expected text comes from the code.
        EXPECT_EQ(StatusText(status.text, status.code), c.text) << c.label;
        EXPECT_EQ(status.calls, 1) << c.label;
        EXPECT_EQ(test::readFile(out), "earlier output") << c.label;
    }
    // Just in.txt and out.vq7 may be in the folder. A temporary file left by any of the cases
    // would raise the count to 3.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()), {}), 2);
}

// Two correspondents' certificates of serial 1001, from "RT CA" and from "RT CA 2": the dialog's
// short issuer name is in both issuer names, so only the thumbprint it keeps tells them apart.
TEST_F(Sign, AReferenceMatchingSeveralCertificatesSignsNothing)
{
    // Both certificates get serial 1001 and differ in subject and issuer, so serial alone cannot
    // choose between them.
    const auto issuedBy = [&](const std::string& name, const std::string& issuer) {
        test::CertificateDraft draft = person(name, {0x10, 0x01});
        draft.issuer = test::DistinguishedName{{"CN", issuer}};
        return factory.issue(draft);
    };
    const test::IssuedCertificate first = issuedBy("Первый", "RT CA");
    const test::IssuedCertificate second = issuedBy("Второй", "RT CA 2");
    home.put("AddressBook", "a-first", first);
    home.put("AddressBook", "b-second", second);
    // A second certificate of mine with my serial, from a CA whose name holds my CA's.
    test::CertificateDraft mine = person("Иванов Иван", {0x01, 0x23});
    mine.issuer = test::DistinguishedName{{"CN", "Тестовый УЦ 2"}};
    // From here on a signer reference of "Тестовый УЦ" and "0123" fits two certificates that both
    // have keys. Cases that are meant to sign must therefore give the signer's thumbprint.
    home.put("My", "3-mine-too", factory.issue(mine), KeyFile::plain);

    // SHA-1 over the DER encoding as 40 upper-case hex digits, high half of each byte first: 0x3F
    // becomes "3F". It is worked out here with OpenSSL, so the thumbprints the code lists are
    // checked against a separate calculation.
    const auto thumbprint = [](const test::IssuedCertificate& certificate) {
        const std::vector<std::uint8_t> der = certificate.der();
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(der.data(), der.size(), digest);
        std::string hex;
        for (const unsigned char byte : digest)
            hex += "0123456789ABCDEF"[byte >> 4], hex += "0123456789ABCDEF"[byte & 0x0F];
        return hex;
    };
    const std::string in = input("in.txt", "для одного");
    const std::string out = (work / "out.vq7").string();
    // The fifth part of a reference is the thumbprint; when it is empty, issuer text and serial
    // decide. "RT CA" with 1001 then fits both correspondents and is ambiguous, while "RT CA 2" is
    // contained in the second issuer only and signs without a thumbprint.
    const struct {
        const char* label;
        CertificateReference signer;
        CertificateReference recipient;
        std::string status;
        const test::IssuedCertificate* readBy;  // the one certificate whose key opens the output
        std::vector<std::string> matched;       // the thumbprints listed for an ambiguous reference
    } cases[] = {
        {"short issuer name of the recipient", {0, "", "Тестовый УЦ", "0123", thumbprint(me)},
         {7, "", "RT CA", "1001", ""}, AmbiguousCertificateText({7, "", "RT CA", "1001", ""}), nullptr,
         {thumbprint(first), thumbprint(second)}},
        {"short issuer name of the signer", {0, "", "Тестовый УЦ", "0123", ""}, {7, "", "RT CA 2", "1001", ""},
         AmbiguousCertificateText({0, "", "Тестовый УЦ", "0123", ""}), nullptr, {}},
        {"the second by its thumbprint", {0, "", "Тестовый УЦ", "0123", thumbprint(me)},
         {7, "Второй", "RT CA", "1001", thumbprint(second)}, std::string(signedText), &second, {}},
        {"the first by its thumbprint", {0, "", "Тестовый УЦ", "0123", thumbprint(me)},
         {7, "Первый", "RT CA", "1001", thumbprint(first)}, std::string(signedText), &first, {}},
        {"the longer issuer name", {0, "", "Тестовый УЦ", "0123", thumbprint(me)}, {7, "", "RT CA 2", "1001", ""},
         std::string(signedText), &second, {}},
    };
    for (const auto& c : cases) {
        // Removes the output of the case before, or the check that an ambiguous reference writes
        // nothing would find an old file. Removing a file that is not there is no error.
        std::filesystem::remove(out);
        SignRequest signRequest = request(in, out);
        signRequest.signer = c.signer;
        signRequest.recipient = c.recipient;
        std::vector<std::string> matched;
        signRequest.showMatches = [&](const std::vector<MatchedCertificate>& matches) {
            // The status must already have been reported when the list of matches arrives, so a
            // count of 0 here would mean the wrong order.
            EXPECT_EQ(status.calls, 1) << "after the status text";
            for (const MatchedCertificate& match : matches)
                matched.push_back(match.thumbprint);
        };
        run(signRequest);
        EXPECT_EQ(status.text, c.status) << c.label;
        EXPECT_EQ(status.calls, 1) << c.label;
        // An empty list in the table means that the matches are not compared, not that none may be
        // shown; the ambiguous signer is such a case.
        if (!c.matched.empty()) {
            EXPECT_EQ(matched, c.matched) << c.label;
        }
        if (c.readBy == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(out)) << c.label;
            continue;
        }
        EXPECT_EQ(peerOpens(out, *c.readBy, me), "для одного") << c.label;
        // The other correspondent has the same serial but another key. If that key opened the
        // message, it would have been encrypted for more than the chosen certificate.
        EXPECT_EQ(peerOpens(out, c.readBy == &first ? second : first, me), std::nullopt) << c.label;
    }
}

TEST_F(Sign, AnOutputThatCannotBeCreatedIsReported)
{
    const auto in = input("in.txt", "content");
    // The parent folder does not exist, so everything up to the creation of the output succeeds
    // and the text must name the output path, not the input.
    const auto out = (work / "no such folder" / "out.vq7").string();
    run(request(in, out));
    EXPECT_EQ(status.text, "Ошибка создания \"" + out + "\".");
}

TEST_F(Sign, TheProviderListsIndexErrorEndsTheOperationWithoutAStatus)
{
    const auto in = input("in.txt", "content");
    auto typed = request(in, (work / "out.vq7").string());
    // Replaces the query with one that throws, as for a provider that has no place in the list.
    typed.providerType = []() -> platform::ProviderType {
        throw platform::PlatformError("List index out of bounds (-1)");
    };
    EXPECT_THROW(run(typed), platform::PlatformError);
    // The exception leaves the operation without any report. Run() cleared the count beforehand,
    // so 0 speaks of this call.
    EXPECT_EQ(status.calls, 0);
    EXPECT_FALSE(std::filesystem::exists(work / "out.vq7"));
}

TEST_F(Sign, EachFailingStepShowsItsTextAndLeavesAnExistingOutputUntouched)
{
    const auto in = input("in.txt", "content");
    const auto out = input("out.vq7", "earlier output");
    const std::string signedStatus(signedText);
    struct Case {
        const char* label;
        // Arms one fault in one of the three wrappers; the other calls go on to the real services.
        std::function<void(test::FailingFileSystem&, test::FailingStoreApi&, test::FailingMessageApi&)> fail;
        std::string text;
    };
    // The sizes reported are false on purpose: the file has 7 bytes, so both 100 and 0x80000000 (2
    // GiB) must end as a short read. Signing is failed once with code 0, where the text ends
    // without a bracketed reason, and once with a real code, where the reason follows.
    const Case cases[] = {
        {"input cannot be opened", [](auto& f, auto&, auto&) { f.failOpening = true; },
         "Ошибка открытия \"" + in + "\"."},
        {"input reads short", [](auto& f, auto&, auto&) { f.reportedSize = 100; }, "Ошибка чтения \"" + in + "\"."},
        {"input said to be of 2 GiB is read, not refused", [](auto& f, auto&, auto&) { f.reportedSize = 0x80000000ULL; },
         "Ошибка чтения \"" + in + "\"."},
        {"no collection", [](auto&, auto& s, auto&) { s.failCollection = true; }, "Не удалось открыть хранилище."},
        {"signer's store", [](auto&, auto& s, auto&) { s.failOpening = "My"; }, "Не удалось открыть хранилище."},
        {"recipient's store", [](auto&, auto& s, auto&) { s.failOpening = "AddressBook"; },
         "Не удалось открыть хранилище."},
        {"store not added", [](auto&, auto& s, auto&) { s.failAdding = "AddressBook"; },
         "Не удалось добавить хранилище в коллекцию."},
        {"signing without a system code", [](auto&, auto&, auto& m) { m.failSigning = 0; }, "Ошибка при шифровании "},
        {"signing with a code", [](auto&, auto&, auto& m) { m.failSigning = platform::error::badAlgorithm; },
         "Ошибка при шифровании (Указан неправильный алгоритм)."},
        {"output cannot be created", [](auto& f, auto&, auto&) { f.failCreating = true; },
         "Ошибка создания \"" + out + "\"."},
        {"write stops half-way", [](auto& f, auto&, auto&) { f.failWriting = true; },
         "Ошибка записи в \"" + out + "\". Недостаточно места на диске."},
        {"output not put in place", [](auto& f, auto&, auto&) { f.failCommitting = true; },
         "Ошибка записи в \"" + out + "\". Недостаточно места на диске."},
    };
    for (const Case& c : cases) {
        // New wrappers for each case, so that a fault armed for one does not carry over to the
        // next.
        test::FailingFileSystem failingFiles(files);
        test::FailingStoreApi failingStores(stores);
        test::FailingMessageApi failingMessages(messages);
        c.fail(failingFiles, failingStores, failingMessages);
        const platform::PlatformServices seams{&providers, &failingStores, &failingFiles, &failingMessages};
        status = {};
        // Calls the operation directly, because run() always passes the fixture's own services.
        SignAndEncrypt(request(in, out), seams, [this](std::string_view text, platform::ErrorCode code) {
            // The right side is evaluated before the assignment, so the old count is read and
            // raised by one although the whole status is replaced.
            status = {std::string(text), code, status.calls + 1};
        });
        EXPECT_EQ(StatusText(status.text, status.code), c.text) << c.label;
        EXPECT_EQ(status.calls, 1) << c.label;
        EXPECT_EQ(test::readFile(out), "earlier output") << c.label;
        EXPECT_EQ(test::readFile(in), "content") << c.label;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()), {}), 2) << c.label;
        // Counted inside the loop as well as in TearDown, so that a leak is reported with the
        // label of the step that caused it.
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U) << c.label;
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U) << c.label;
        EXPECT_EQ(platform::OpenSslProviderApi::liveContexts(), 0U) << c.label;
        EXPECT_EQ(platform::PosixFileSystem::liveFiles(), 0U) << c.label;
    }
}

TEST_F(Sign, ProgressCoversTheInputAndACancelLeavesTheOutputAsItWas)
{
    std::string content(std::size_t{5} << 20, '\0');
    // The pattern varies with the position, so blocks lost, repeated or swapped would change the
    // content. For i = 1 the product 104729 shifted by 7 is 818, whose low byte is 0x32.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 104729) >> 7);
    const auto in = input("large.bin", content);
    const auto out = (work / "large.vq7").string();
    test::writeFile(out, "an earlier message");

    std::vector<std::uint64_t> done;
    std::stop_source cancel;
    JobControl control;
    control.cancel = cancel.get_token();
    control.progress = [&](std::uint64_t now, std::uint64_t total) {
        EXPECT_EQ(total, content.size());
        done.push_back(now);
        // Asks for the stop from within the first progress report, so the cancel falls in the
        // middle of the work without threads or timing.
        cancel.request_stop();
    };
    run(request(in, out), control);
    EXPECT_EQ(status.text, cancelledText);
    EXPECT_EQ(status.calls, 1);
    // A second entry would mean that the work went on after the stop was requested.
    EXPECT_EQ(done.size(), 1U);
    EXPECT_EQ(test::readFile(out), "an earlier message");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()), {}), 2) << "no temporary file is left";

    done.clear();
    // A stop source cannot be reset once stopped, so the old token would cancel this run too. A
    // default token belongs to no source and never asks for a stop.
    control.cancel = {};
    control.progress = [&](std::uint64_t now, std::uint64_t) { done.push_back(now); };
    run(request(in, out), control);
    EXPECT_EQ(status.text, signedText);
    // Must be an ASSERT, since back() on an empty vector below is undefined.
    ASSERT_FALSE(done.empty());
    // Equal neighbours are allowed, a step back is not. The last report must reach the full size,
    // or a progress bar would stop short of the end.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), content.size());
    EXPECT_EQ(peerOpens(out, correspondent, me), content);
}

}  // namespace
}  // namespace korvelin::core
