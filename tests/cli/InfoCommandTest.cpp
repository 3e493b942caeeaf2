// SPDX-License-Identifier: GPL-3.0-or-later
// korvelin-cli info on messages of our own and of the openssl command: whom they are for, their
// cipher, and with the user's key their signers and certificates; for others, the recipients alone;
// damaged files refused. Nothing is ever written.

#include "core/providers/ProviderDiscovery.h"
#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "support/AgreementMessages.h"
#include "support/PeerMessages.h"
#include "support/ProcessRunner.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace korvelin::cli {
namespace {

using test::KeyFile;
using test::NamedBy;

// Runs the built program as a child process on message files written to a temporary folder, and
// compares its exit code, standard output and standard error with what the messages were made to
// contain. A message comes either from the library's own sign operation, called inside the test
// process, or from the openssl command through the peer helpers. SetUp has to fill the stores
// first, because ownMessage looks its certificates up there and run points the child at that home.
// Output of --json passes through parsed and text, which give empty values for malformed or absent
// input, so that the comparisons in the test decide.
QJsonObject parsed(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a parse error the document is null and the object returned is empty, so the
    // caller's own checks still run.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
    return document.object();
}

// A value that is absent or not a string becomes "", so a missing field shows up as an ordinary
// mismatch with the expected text.
std::string text(const QJsonValue& value)
{
    return value.toString().toStdString();
}

// The serial must hold at least one byte, since its first byte ends the key identifier: serial 21
// gives 4B 49 21. Certificates that a message names by key identifier therefore need serials that
// differ in the first byte.
test::IssuedCertificate issue(const std::string& name, std::vector<std::uint8_t> serial,
                              test::KeyKind key = test::KeyKind::gost2001)
{
    test::CertificateDraft draft;
    draft.subject = {{"CN", name}};
    // Copied rather than moved: the key identifier below still reads the first byte of serial.
    draft.serial = serial;
    draft.key = key;
    // A key identifier of its own, for messages that name certificates by it.
    draft.subjectKeyIdentifier = std::vector<std::uint8_t>{0x4B, 0x49, serial.front()};
    return test::sharedCertificateFactory().issue(draft);
}

// GoogleTest builds a new fixture for each test, so stores and folder start afresh and a test may
// replace a key or leave files behind without touching the next one.
class CliInfo : public testing::Test {
protected:
    test::TestStoreHome home;
    test::IssuedCertificate me = issue("Получатель", {0x21});
    test::IssuedCertificate sender = issue("Отправитель", {0x10});
    test::IssuedCertificate me2012 = issue("Получатель 2012", {0x22}, test::KeyKind::gost2012_256);
    test::IssuedCertificate sender2012 = issue("Отправитель 2012", {0x12}, test::KeyKind::gost2012_256);
    // Deliberately put in no store by SetUp. Tests use it as a signer whose certificate is not
    // found and as a recipient whose key the user lacks.
    test::IssuedCertificate stranger = issue("Посторонний", {0x44});
    test::OpenSslPeer peer;
    test::TemporaryDirectory folder;
    const std::string content = "the signed content, of any kind";

    // The user's two certificates go to My and the two senders to AddressBook, the stores in which
    // ownMessage looks for them. The keys are plain, so no test needs a password unless it stores
    // a protected key itself.
    void SetUp() override
    {
        home.put("My", "me", me, KeyFile::plain);
        home.put("My", "me2012", me2012, KeyFile::plain);
        home.put("AddressBook", "sender", sender, KeyFile::plain);
        home.put("AddressBook", "sender2012", sender2012, KeyFile::plain);
    }

    // XDG_DATA_HOME makes the child work on the stores of this fixture and not on those of whoever
    // runs the tests.
    test::ProcessResult run(const std::vector<std::string>& arguments)
    {
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }

    // The path comes back exactly as it is later given to the program, because the tests look for
    // that same text in its output and error lines.
    std::string receive(const std::string& name, const std::string& message)
    {
        test::writeFile(folder / name, message);
        return (folder / name).string();
    }

    // A set, because directory iteration has no defined order. Only names directly in the folder
    // are gathered, so a comparison shows files added or removed, not changed contents.
    std::set<std::string> filesInFolder() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Walks the store until X509_cmp finds an equal certificate, and returns an empty handle if
    // none is equal. The handle found stays owned by the caller.
    static platform::CertificateHandle stored(platform::StoreApi& stores, platform::CertificateStore& store,
                                              const test::IssuedCertificate& wanted)
    {
        platform::CertificateHandle certificate;
        // Each step hands the previous handle back to the enumeration, which uses it to find its
        // place and returns the next one; an empty handle ends the loop.
        while ((certificate = stores.enumCertificates(store, std::move(certificate)))) {
            if (X509_cmp(certificate->x509(), wanted.certificate.get()) == 0)
                return certificate;
        }
        return {};
    }

    // Made by our own sign operation: signed by `from` (of AddressBook) and encrypted for `to` (of My).
    std::string ownMessage(const test::IssuedCertificate& from, const test::IssuedCertificate& to, const char* hash)
    {
        // Order of declaration matters here: the message API is built on the store API, and the
        // handles declared later are released before the APIs that gave them out.
        platform::OpenSslStoreApi stores;
        platform::OpenSslProviderApi providers;
        platform::OpenSslMessageApi messages(stores);
        platform::StoreHandle book = stores.openSystemStore("AddressBook");
        platform::StoreHandle my = stores.openSystemStore("My");
        platform::CertificateHandle signing = stored(stores, *book, from);
        platform::CertificateHandle recipient = stored(stores, *my, to);
        // The first provider found is taken, whatever its name, so at least one has to be there.
        const auto gost = core::FillProviders(providers);
        auto provider = core::AcquireProvider(providers, gost.at(0).name, gost.at(0).type);
        // The signing certificate appears twice: once as the signer and once in the list of
        // certificates the message carries. The second is what info later prints as "certificate
        // 1".
        const platform::SignParameters sign{signing.get(), hash, {signing.get()}};
        const platform::EncryptParameters encrypt{provider.get(), platform::gost28147Oid};
        const platform::CertificateContext* recipients[] = {recipient.get()};
        const platform::Bytes input(content.begin(), content.end());
        const auto message = messages.signAndEncrypt(sign, encrypt, recipients, input);
        EXPECT_TRUE(message);
        // On failure the expectation above has already been recorded, and an empty string lets the
        // caller go on without reading an absent result.
        return message ? std::string(message->begin(), message->end()) : std::string();
    }

    // The encrypted content as the openssl command decrypts it with `key`.
    std::string openedByPeer(const std::string& received, const test::IssuedCertificate& key) const
    {
        // Decrypting with the openssl command gives a measure of the content that does not depend
        // on the code under test. Callers use only the length of the result, as the expected size
        // of the encrypted content; that holds because the cipher adds no padding.
        const auto decrypted = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", received, "-inkey",
                                         peer.write("key.pem", key.pkcs8Pem()).string()});
        EXPECT_EQ(decrypted.exitCode, 0) << decrypted.err;
        return decrypted.out;
    }
};

TEST_F(CliInfo, OurOwnMessageTellsItsRecipientSignerAndCertificateAndWritesNothing)
{
    const std::string received = receive("report.vq7", ownMessage(sender, me, platform::gostR3411_94Oid));
    // Taken once the received file exists but before anything reads it, so a file left behind by a
    // later step would make the sets differ.
    const std::set<std::string> before = filesInFolder();
    const std::string size = std::to_string(openedByPeer(received, me).size());

    const auto result = run({"info", received});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The whole output is compared, so order, punctuation and line ends count too. Serials are
    // printed as bare hexadecimal: the byte 0x21 given to issue appears as "serial 21", and 0x10
    // as "serial 10".
    EXPECT_EQ(result.out, "\"" + received + "\": encrypted with GOST 28147-89 (1.2.643.2.2.21), parameter set CryptoPro A "
                              "(1.2.643.2.2.31.1), " + size + " bytes of encrypted content\n"
                          "recipient 1 (key transport): issuer \"Тестовый УЦ\", serial 21; your key: \"Получатель\"\n"
                          "signer 1 \"Отправитель\", issuer \"Тестовый УЦ\", serial 10, digest GOST R 34.11-94 "
                          "(1.2.643.2.2.9); its certificate is in your stores and the signature verifies with it\n"
                          "certificate 1: \"Отправитель\", issuer \"Тестовый УЦ\", serial 10\n");
    EXPECT_EQ(filesInFolder(), before);
}

// The GOST 2012 pair is used for both signer and recipient, so this covers the newer key and
// digest algorithms as well as the JSON form. The content cipher is still GOST 28147-89, which
// ownMessage fixes.
TEST_F(CliInfo, OurOwnMessageOf2012AsJson)
{
    const std::string received = receive("report.vq7", ownMessage(sender2012, me2012, platform::gostR3411_2012_256Oid));
    const auto result = run({"info", "--json", received});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const QJsonObject facts = parsed(result.out);
    EXPECT_EQ(text(facts["received"]), received);
    EXPECT_EQ(text(facts["contentCipher"]), "1.2.643.2.2.21");
    EXPECT_EQ(text(facts["contentCipherName"]), "GOST 28147-89");
    EXPECT_FALSE(text(facts["parameterSet"]).empty());
    EXPECT_EQ(facts["encryptedSize"].toInteger(), static_cast<qint64>(openedByPeer(received, me2012).size()));
    EXPECT_TRUE(facts["decrypted"].toBool());

    const QJsonArray recipients = facts["recipients"].toArray();
    // ASSERT, because the lines below index element 0, which must exist.
    ASSERT_EQ(recipients.size(), 1);
    EXPECT_EQ(text(recipients[0].toObject()["kind"]), "keyTransport");
    EXPECT_EQ(text(recipients[0].toObject()["issuer"]), "Тестовый УЦ");
    EXPECT_EQ(text(recipients[0].toObject()["serial"]), "22");
    EXPECT_TRUE(recipients[0].toObject()["yourKey"].toBool());
    EXPECT_EQ(text(recipients[0].toObject()["yourCertificate"]), "Получатель 2012");

    const QJsonArray signers = facts["signers"].toArray();
    ASSERT_EQ(signers.size(), 1);
    EXPECT_EQ(text(signers[0].toObject()["subject"]), "Отправитель 2012");
    EXPECT_EQ(text(signers[0].toObject()["serial"]), "12");
    EXPECT_EQ(text(signers[0].toObject()["digestAlgorithm"]), "1.2.643.7.1.1.2.2");
    EXPECT_EQ(text(signers[0].toObject()["digestAlgorithmName"]), "GOST R 34.11-2012 (256 bit)");
    // Messages of our own sign operation tell no signing time; those of the openssl command in the
    // next test do.
    EXPECT_TRUE(signers[0].toObject()["signingTime"].isNull());
    EXPECT_TRUE(signers[0].toObject()["inStores"].toBool());
    EXPECT_EQ(text(signers[0].toObject()["outcome"]), "verified");
    // The thumbprint ties the signer to the very certificate issued for it, where subject and
    // serial alone would only compare names.
    EXPECT_EQ(text(signers[0].toObject()["certificate"].toObject()["sha1"]), test::thumbprintOf(sender2012));

    const QJsonArray certificates = facts["certificates"].toArray();
    ASSERT_EQ(certificates.size(), 1);
    EXPECT_EQ(text(certificates[0].toObject()["subjectName"]), "CN=Отправитель 2012");
    EXPECT_EQ(text(certificates[0].toObject()["issuer"]), "Тестовый УЦ");
}

// Messages of the openssl command: its ciphers named, the signing time its signed attributes
// state, and a signer the stores do not know named from the certificate the message carries.
TEST_F(CliInfo, PeerMessagesTellTheirCipherAndSigners)
{
    // Each row gives what the message is made from, then what info should say about it. Only GOST
    // 28147-89 is expected to name a parameter set. The last row is signed by the stranger, hence
    // "notFound" although the message itself carries the certificate.
    const struct {
        const char* cipher;
        const test::IssuedCertificate* to;
        const test::IssuedCertificate* from;
        const char* cipherName;
        bool parameterSet;
        const char* outcome;
        const char* signer;
    } cases[] = {
        {"-gost89", &me, &sender, "GOST 28147-89", true, "verified", "Отправитель"},
        {"-kuznyechik-ctr-acpkm", &me2012, &sender2012, "Kuznyechik CTR-ACPKM", false, "verified", "Отправитель 2012"},
        {"-magma-ctr-acpkm-omac", &me2012, &stranger, "Magma CTR-ACPKM-OMAC", false, "notFound", "Посторонний"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cipher);
        const std::string inner = test::peerSign(peer, content, {c.from}, true);
        // Every row writes the same file name, so a message is replaced by the next one after its
        // run has ended.
        const std::string received = receive("peer.vq7", test::peerEncrypt(peer, inner, *c.to, c.cipher));
        const auto result = run({"info", "--json", received});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const QJsonObject facts = parsed(result.out);
        EXPECT_EQ(text(facts["contentCipherName"]), c.cipherName);
        EXPECT_EQ(facts["parameterSet"].isString(), c.parameterSet);
        // The encrypted size equals the length of the signed message inside for all three ciphers;
        // for the OMAC one this means that its authentication code is not counted.
        EXPECT_EQ(facts["encryptedSize"].toInteger(), static_cast<qint64>(inner.size()));
        const QJsonObject signer = facts["signers"].toArray()[0].toObject();
        EXPECT_EQ(text(signer["outcome"]), c.outcome);
        EXPECT_EQ(text(signer["subject"]), c.signer);
        // The flag follows from the outcome column: true for "verified", false for "notFound", the
        // only two values in the table.
        EXPECT_EQ(signer["inStores"].toBool(), std::string(c.outcome) == "verified");
        EXPECT_TRUE(signer["signingTime"].isString());
        EXPECT_EQ(facts["certificates"].toArray().size(), 1);
    }

    // The line tells of a signer the stores do not know, by the name its certificate in the message gives.
    const std::string inner = test::peerSign(peer, content, {&stranger}, false);
    const auto line = run({"info", receive("stranger.vq7", test::peerEncrypt(peer, inner, me))});
    EXPECT_EQ(line.exitCode, 0) << line.err;
    // The line breaks at both ends of the searched text make it match one complete line, so
    // nothing may follow "not in your stores".
    EXPECT_NE(line.out.find("\nsigner 1 \"Посторонний\", issuer \"Тестовый УЦ\", serial 44, digest GOST R 34.11-94 "
                            "(1.2.643.2.2.9); its certificate is not in your stores\n"),
              std::string::npos)
        << line.out;
}

TEST_F(CliInfo, AKeyAgreementEntryIsNamedAndOpened)
{
    const std::string inner = test::peerSign(peer, content, {&sender}, false);
    // The openssl command encrypts for the recipient as usual, and asKeyAgreement then turns the
    // recipient entry into one of key agreement. The signed content stays the same, so the signer
    // must still verify.
    const std::string received = receive("agreed.vq7", test::asKeyAgreement(test::peerEncrypt(peer, inner, me), me));
    const auto result = run({"info", "--json", received});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const QJsonObject facts = parsed(result.out);
    const QJsonObject recipient = facts["recipients"].toArray()[0].toObject();
    EXPECT_EQ(text(recipient["kind"]), "keyAgreement");
    EXPECT_EQ(text(recipient["serial"]), "21");
    EXPECT_TRUE(recipient["yourKey"].toBool());
    EXPECT_TRUE(facts["decrypted"].toBool());
    EXPECT_EQ(text(facts["signers"].toArray()[0].toObject()["outcome"]), "verified");
}

// A message for others is no failure: its recipients, by issuer and serial number or by key
// identifier, and a line that says the user holds no key for it.
TEST_F(CliInfo, AMessageForOthersTellsItsRecipientsOnly)
{
    // Like the stranger, this certificate is put in no store, so neither recipient of the first
    // message has a key here.
    const test::IssuedCertificate other = issue("Другой", {0x45});
    const std::string inner = test::peerSign(peer, content, {&sender}, false);
    const std::string received
        = receive("others.vq7", test::peerEncryptFor(peer, inner, {&stranger, &other}, NamedBy::issuerAndSerial));
    const auto result = run({"info", received});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The parameter set differs from the one in our own messages, TC26 Z instead of CryptoPro A,
    // so the name has to be read from the message and cannot be a fixed text.
    EXPECT_EQ(result.out, "\"" + received + "\": encrypted with GOST 28147-89 (1.2.643.2.2.21), parameter set TC26 Z "
                              "(1.2.643.7.1.2.5.1.1), " + std::to_string(inner.size()) + " bytes of encrypted content\n"
                          "recipient 1 (key transport): issuer \"Тестовый УЦ\", serial 44\n"
                          "recipient 2 (key transport): issuer \"Тестовый УЦ\", serial 45\n"
                          "you hold no key for any of its recipients: its signers and certificates stay unread\n");

    // The user is named second here but is expected first below: the key identifiers made by issue
    // are 4B4944 for the stranger and 4B4921 for the user, and the smaller encoding sorts first.
    const std::string byKeyId
        = receive("keyid.vq7", test::peerEncryptFor(peer, inner, {&stranger, &me}, NamedBy::keyIdentifier));
    const auto json = run({"info", "--json", byKeyId});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const QJsonObject facts = parsed(json.out);
    const QJsonArray recipients = facts["recipients"].toArray();
    ASSERT_EQ(recipients.size(), 2);
    // In the message's order, which DER sorts by encoding.
    EXPECT_EQ(text(recipients[0].toObject()["keyId"]), "4B4921");
    // An entry that names its recipient by key identifier holds no serial number. The user's key
    // must therefore be found by the identifier alone.
    EXPECT_TRUE(recipients[0].toObject()["serial"].isNull());
    EXPECT_TRUE(recipients[0].toObject()["yourKey"].toBool());
    EXPECT_EQ(text(recipients[1].toObject()["keyId"]), "4B4944");
    EXPECT_FALSE(recipients[1].toObject()["yourKey"].toBool());
    // One recipient with a key at hand is enough to open the message, though the other has none.
    EXPECT_TRUE(facts["decrypted"].toBool());

    const auto forOthers = run({"info", "--json", received});
    ASSERT_EQ(forOthers.exitCode, 0) << forOthers.err;
    const QJsonObject unread = parsed(forOthers.out);
    EXPECT_FALSE(unread["decrypted"].toBool());
    // The object is const, so an absent key would read as undefined and not as null. The test thus
    // requires both keys to be present with the value null, which tells "unread" apart from an
    // empty list.
    EXPECT_TRUE(unread["signers"].isNull());
    EXPECT_TRUE(unread["certificates"].isNull());
    EXPECT_EQ(unread["recipients"].toArray().size(), 2);
}

TEST_F(CliInfo, AProtectedKeyIsOpenedWithThePasswordGiven)
{
    // Stored under the same store and name as the plain key of SetUp, to take its place. With a
    // plain copy left, the refusals below would open the message without a password.
    home.put("My", "me", me, KeyFile::protectedByPassword, "секрет");
    const std::string received = receive("report.vq7", ownMessage(sender, me, platform::gostR3411_94Oid));
    // The line break at the end of the file is not part of the password: the key was protected
    // with the word alone, and the run below has to open it.
    const auto password = home.writeFile("password", "секрет\n");
    const auto wrong = home.writeFile("wrong", "не тот\n");

    const auto opened = run({"info", "--json", "--password-file", password.string(), received});
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_TRUE(parsed(opened.out)["decrypted"].toBool());

    // A wrong password, or none where no terminal can ask for it, is a failure, not a message for others.
    const struct {
        std::vector<std::string> words;
        std::string reason;
    } refusals[] = {
        {{"info", "--password-file", wrong.string(), received}, "Wrong password of the private key."},
        {{"info", received}, "no password was given (--password-file FILE, or run on a terminal)"},
    };
    for (const auto& refusal : refusals) {
        const auto refused = run(refusal.words);
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        // Nothing is printed on standard output, not even the recipients, which could be read
        // without the key.
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(refused.err.starts_with("korvelin-cli: ")) << refused.err;
        EXPECT_NE(refused.err.find(refusal.reason), std::string::npos) << refused.err;
    }
}

// A file that is no whole message fails with one line on standard error; one that cannot be opened
// fails as input/output.
TEST_F(CliInfo, DamagedAndMissingFilesFail)
{
    const std::string message = ownMessage(sender, me, platform::gostR3411_94Oid);
    const std::string signedOnly = test::peerSign(peer, content, {&sender}, false);
    const std::string forOthers = test::peerEncryptFor(peer, signedOnly, {&stranger});
    // The array is filled before the first run, so all the files exist side by side and each needs
    // a name of its own. The missing one only gets a path and is never written. Exit code 1 stands
    // for content that fails, 6 for a file that cannot be opened.
    const struct {
        const char* label;
        std::string received;
        int exitCode;
    } cases[] = {
        {"empty", receive("empty.vq7", ""), 1},
        {"cut short", receive("cut.vq7", message.substr(0, message.size() - 40)), 1},
        {"cut in its recipients", receive("head.vq7", message.substr(0, 60)), 1},
        // Damaged, not merely for others: the rest of a message no key opens is read too.
        {"for others, cut short", receive("others.vq7", forOthers.substr(0, forOthers.size() - 10)), 1},
        {"no message", receive("text.vq7", "plain text, no message at all"), 1},
        {"signed, not encrypted", receive("signed.vq7", signedOnly), 1},
        {"missing", (folder / "missing.vq7").string(), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = run({"info", c.received});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("korvelin-cli: ")) << result.err;
        // The error has to name the file by the path it was given.
        EXPECT_NE(result.err.find(c.received), std::string::npos) << result.err;
        // Exactly one line break means one line of error, with no second message from a deeper
        // layer.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

}  // namespace
}  // namespace korvelin::cli
