// SPDX-License-Identifier: GPL-3.0-or-later
// What scripts read of a failure: the exit status of its class, the JSON object with --json, and
// the reason a failure line carries.

#include "cli/CommandLine.h"
#include "platform/PlatformServices.h"
#include "support/FailingFileSystem.h"
#include "support/PeerMessages.h"
#include "support/ProcessRunner.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace korvelin::cli {
namespace {

using test::KeyFile;

// Lets OpenSSL, as an independent peer, produce messages, runs the program on them and reads the
// exit status, both output streams and the files left behind. The store home starts with the
// receiver's certificate and key in My and the sender's certificate in AddressBook; each test then
// changes what matters to it, such as the recipient, the signature or the signer. Messages are
// built from the inside out: the archive is signed, the result encrypted, and the whole written to
// a file. The full-disk test calls the command line inside this process, because only there can it
// replace the file system.
class CliFailures : public testing::Test {
protected:
    test::TestStoreHome home;
    test::OpenSslPeer peer;
    test::TemporaryDirectory folder;
    // The serial is given as bytes and is written in hexadecimal on the command line and in
    // messages: 0x21 here is "21" there, and the sender's 0x10 is "10", not 16.
    test::IssuedCertificate me = test::issueCertificate("Получатель", {0x21});
    test::IssuedCertificate sender = test::issueCertificate("Отправитель", {0x10});
    const std::string archive = test::zipArchive({{.name = "report.htm", .data = "<p>page</p>"}});

    void SetUp() override
    {
        home.put("My", "me", me, KeyFile::plain);
        home.put("AddressBook", "sender", sender);
    }

    test::ProcessResult run(const std::vector<std::string>& arguments)
    {
        // Points the child at the fixture's stores, so the certificates of the user who runs the
        // tests play no part.
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }

    // The name matters to a successful check, which puts the archive beside the message:
    // report.vq7 gives report.zip. The path is returned as text, ready to be an argument.
    std::string receive(const std::string& name, const std::string& message)
    {
        test::writeFile(folder / name, message);
        return (folder / name).string();
    }

    // With carried set to false the message does not include the signer's certificate, so it
    // cannot be imported from the message.
    std::string signedBy(const test::IssuedCertificate& signer, bool carried = true)
    {
        return test::peerSign(peer, archive, {&signer}, false, test::NamedBy::issuerAndSerial, carried);
    }
};

// The line on standard error without the program's name and line end, as the JSON carries it.
std::string lineOf(const std::string& err)
{
    const std::string prefix = "korvelin-cli: ";
    EXPECT_TRUE(err.starts_with(prefix)) << err;
    // Takes what lies between the prefix and the first line end. In "korvelin-cli: no" the prefix
    // has 14 characters and the line ends at 16, which leaves 2.
    return err.substr(prefix.size(), err.find('\n') - prefix.size());
}

QJsonObject jsonOf(const std::string& out)
{
    QJsonParseError error{};
    // Text that does not parse gives an empty document and so an empty object. Callers then read
    // default values, which is why they choose defaults that fail their own checks.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << out;
    return document.object();
}

TEST_F(CliFailures, EachClassOfFailureHasItsExitStatusAndJson)
{
    // This certificate is put in no store, so a message encrypted for it finds no private key
    // here.
    const test::IssuedCertificate other = test::issueCertificate("Другой", {0x22});
    // The messages are created while the table is being filled, so they all exist before the first
    // command runs.
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        int status;
        const char* kind;
    } cases[] = {
        {"a signature that does not verify",
         {"check", "--json", receive("tampered.vq7", test::peerEncrypt(peer, test::withSignatureBroken(signedBy(sender), 0), me))},
         4, "bad-signature"},
        {"a message for someone else",
         {"check", "--json", receive("other.vq7", test::peerEncrypt(peer, signedBy(sender), other))}, 5, "no-key"},
        {"a file that is not there", {"check", "--json", (folder / "missing.vq7").string()}, 6, "input-output"},
        {"an untrusted signer refused",
         {"check", "--json", "--require-trusted", receive("report.vq7", test::peerEncrypt(peer, signedBy(sender), me))},
         3, "untrusted"},
        {"a file that is no message", {"check", "--json", receive("empty.vq7", "")}, 1, "failure"},
        {"no file named", {"check", "--json"}, 2, "usage"},
        {"an unknown option", {"check", "--json", "--bogus", "x.vq7"}, 2, "usage"},
        {"an unknown store", {"certs", "list", "--json", "--store", "Nowhere"}, 2, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exitCode, c.status) << result.err;
        // One line on each stream: the failure for people, and the same for scripts.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // The JSON has to be a single line with its line end, so that a script can read it as one
        // record.
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
        const QJsonObject object = jsonOf(result.out);
        // The default of true is used when "ok" is missing or is no boolean, so such an answer
        // fails here instead of passing as false.
        EXPECT_FALSE(object["ok"].toBool(true));
        const QJsonObject error = object["error"].toObject();
        EXPECT_EQ(error["code"].toInt(), c.status);
        EXPECT_EQ(error["kind"].toString().toStdString(), c.kind);
        // The text in the JSON is compared with the line on standard error, so the two cannot
        // drift apart in wording.
        EXPECT_EQ(error["text"].toString().toStdString(), lineOf(result.err));
        // Without --json nothing goes to standard output.
        std::vector<std::string> plain;
        // Drops only --json, which leaves the same failing command; its status must not depend on
        // the output format.
        std::copy_if(c.arguments.begin(), c.arguments.end(), std::back_inserter(plain),
                     [](const std::string& word) { return word != "--json"; });
        const auto withoutJson = run(plain);
        EXPECT_EQ(withoutJson.exitCode, c.status);
        EXPECT_EQ(withoutJson.out, "");
    }

    // A success says so too.
    const auto good = run({"check", "--json", receive("good.vq7", test::peerEncrypt(peer, signedBy(sender), me))});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    // The default is the opposite of the one used for failures: a missing "ok" must not count as
    // success.
    EXPECT_TRUE(jsonOf(good.out)["ok"].toBool(false));
}

// Files that cannot be opened or created are named with the system's reason, a protected key
// without a password file or a terminal with what to do; sign has the exit statuses of check.
TEST_F(CliFailures, FailureLinesCarryTheirReason)
{
    const test::IssuedCertificate locked = test::issueCertificate("Запертый", {0x31});
    // The key is stored under a password that no command below is given, so each use of this
    // certificate has to end with the missing-password reason.
    home.put("My", "locked", locked, KeyFile::protectedByPassword, "секрет");
    const auto input = home.writeFile("report.txt", "quarterly report");
    const auto regularFile = home.writeFile("plain", "not a folder");
    // Only the signer's serial varies: 21 is the plain key, 31 the protected one. The second
    // parameter is appended after the fixed options and may itself contain an option, such as -o
    // with its path.
    const auto signAs = [&](const std::string& serial, std::vector<std::string> files) {
        std::vector<std::string> arguments{"sign",           "--signer-store",     "My",          "--signer-issuer",
                                           "Тестовый УЦ",    "--signer-serial",    serial,        "--recipient-store",
                                           "AddressBook",    "--recipient-issuer", "Тестовый УЦ", "--recipient-serial",
                                           "10"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        return run(arguments);
    };
    const std::string missing = (folder / "missing.txt").string();
    // A path below a regular file cannot be created by any user, so this failure does not depend
    // on the rights the tests run with.
    const std::string underFile = (regularFile / "report.vq7").string();
    const std::string noPassword = "no password was given (--password-file FILE, or run on a terminal)";
    // Encrypted for the protected certificate alone, so the check cannot fall back on the
    // receiver's unprotected key.
    const std::string forLocked = receive("locked.vq7", test::peerEncrypt(peer, signedBy(sender), locked));
    // Holds results, not arguments: every command has already run when the loop starts, which only
    // compares.
    const struct {
        const char* label;
        test::ProcessResult result;
        int status;
        std::string err;
    } cases[] = {
        {"sign: no input", signAs("21", {missing}), 6,
         "Cannot open \"" + missing + "\". The file cannot be found."},
        {"sign: an output whose folder is a file", signAs("21", {input.string(), "-o", underFile}), 6,
         "Cannot create \"" + underFile + "\". The path cannot be found."},
        {"sign: a protected key and no password", signAs("31", {input.string()}), 1,
         "signing \"" + input.string() + "\" with a certificate with issuer \"Тестовый УЦ\" and serial number 31 "
         "(store My): " + noPassword},
        {"check: a protected key and no password", run({"check", forLocked}), 1, "\"" + forLocked + "\": " + noPassword},
        {"check: an archive whose folder is a file",
         run({"check", receive("report.vq7", test::peerEncrypt(peer, signedBy(sender), me)), "-o", underFile}), 6,
         "Cannot open \"" + underFile + "\". The path cannot be found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const test::ProcessResult& result = c.result;
        EXPECT_EQ(result.exitCode, c.status) << result.err;
        EXPECT_EQ(result.out, "");
        // The whole stream is compared, so a second line or a differently worded reason fails.
        EXPECT_EQ(result.err, "korvelin-cli: " + c.err + "\n");
    }
}

// A disk that fills up while the archive is written: the check fails as one of input and output,
// with the system's reason, and --json tells it too.
TEST_F(CliFailures, AFullDiskIsToldWithItsReason)
{
    // Written before the failing file system is put in place, so the message itself is complete
    // and only the check's output meets the full disk.
    const std::string received = receive("report.vq7", test::peerEncrypt(peer, signedBy(sender), me));
    platform::PlatformServices services = platform::systemServices();
    // Has to be built while services.files still points to the system's file system, which it is
    // given here. The pointer is redirected only afterwards, and the object must outlive the call
    // that uses it.
    test::FailingFileSystem full(*services.files);
    full.failWriting = true;
    services.files = &full;
    std::ostringstream out;
    std::ostringstream err;
    // Runs in this process, so the arguments start with the command, without a program name, and
    // both streams are collected as strings.
    const int status = runCommandLine({"check", "--json", received}, services, out, err);
    EXPECT_EQ(status, exitCode::inputOutput);
    const std::string line = "Cannot write \"" + (folder / "report.zip").string() + "\". There is not enough space on the disk.";
    EXPECT_EQ(err.str(), "korvelin-cli: " + line + "\n");
    EXPECT_EQ(jsonOf(out.str())["error"].toObject()["text"].toString().toStdString(), line);
    // The failed write must not leave a partial archive that could be taken for a checked one.
    EXPECT_FALSE(std::filesystem::exists(folder / "report.zip"));
}

// A signer whose certificate no store holds: the check names it and says how to import it; the
// import shows who it is, takes it into AddressBook, and the check then succeeds.
TEST_F(CliFailures, ASignerInNoStoreIsNamedAndImportedFromTheMessage)
{
    const test::IssuedCertificate stranger = test::issueCertificate("Посторонний", {0x44});
    // The space in the file name is deliberate for the text below: the suggested command has to
    // quote the path to be usable in a shell.
    const std::string received = receive("from stranger.vq7", test::peerEncrypt(peer, signedBy(stranger), me));
    const auto refused = run({"check", received});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "korvelin-cli: \"" + received + "\": the signer \"Посторонний\" (issuer \"Тестовый УЦ\", "
                               "serial 44) is in none of your stores; the message carries the signer's certificate: "
                               "korvelin-cli certs import --from-message '" + received + "' --store AddressBook shows "
                               "who it is and imports it\n");
    // A check that cannot establish the signer must not hand out the archive either.
    EXPECT_FALSE(std::filesystem::exists(folder / "from stranger.zip"));

    // Run without --store: the expected output shows that AddressBook is where the certificate
    // goes by default.
    const auto imported = run({"certs", "import", "--from-message", received});
    EXPECT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(imported.err, "");
    // The thumbprint is worked out from the certificate the test issued, so the import has to show
    // the very certificate that it takes from the message.
    EXPECT_EQ(imported.out, "the signer's certificate that \"" + received + "\" carries: subject \"CN=Посторонний\", "
                                "issuer \"CN=Тестовый УЦ, O=Корвелин тест, C=RU\", serial 44, valid from 05.03.2010 "
                                "07:08:09 to 01.01.2035 00:00:00 UTC, SHA-1 thumbprint " + test::thumbprintOf(stranger)
                                + "\nadded \"Посторонний\" (issuer \"Тестовый УЦ\", serial 44) to store AddressBook\n");
    // The same file that was refused above now succeeds; the only thing that changed is the
    // certificate added to AddressBook.
    EXPECT_EQ(run({"check", "-q", received}).exitCode, 0);
    // Again: it is there already.
    const auto again = run({"certs", "import", "--from-message", received, "--store", "AddressBook"});
    // Importing a certificate twice is no error: the status stays 0 and only the message differs.
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(again.out.ends_with("\"Посторонний\" (issuer \"Тестовый УЦ\", serial 44) is already in store AddressBook\n"))
        << again.out;
}

TEST_F(CliFailures, AnImportFromAMessageRefusesWhatItCannotVouchFor)
{
    const test::IssuedCertificate stranger = test::issueCertificate("Посторонний", {0x44});
    const test::IssuedCertificate other = test::issueCertificate("Другой", {0x22});
    // Three messages, each with one obstacle: the first lacks the signer's certificate, the second
    // carries it but has a broken signature, and the third is encrypted for a certificate whose
    // key is not in the stores.
    const std::string bare = receive("bare.vq7", test::peerEncrypt(peer, signedBy(stranger, false), me));
    const std::string broken
        = receive("broken.vq7", test::peerEncrypt(peer, test::withSignatureBroken(signedBy(stranger), 0), me));
    const std::string forOther = receive("other.vq7", test::peerEncrypt(peer, signedBy(stranger), other));

    // A message without the signer's certificate: the check says where it must come from instead.
    const auto check = run({"check", bare});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.err, "korvelin-cli: \"" + bare + "\": the signer's certificate (issuer \"CN=Тестовый УЦ, "
                             "O=Корвелин тест, C=RU\", serial 44) is in none of your stores and the message does not "
                             "carry it: import it from a file of the signer's by korvelin-cli certs import --store "
                             "AddressBook FILE\n");
    // An empty err means that the wording is not compared, only the status and the empty standard
    // output. Both such rows use the message without a certificate, which alone gives 1; they
    // expect 2, so a wrong store name or a surplus file takes precedence over what the message
    // contains.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {{"certs", "import", "--from-message", bare}, 1,
         "\"" + bare + "\": the message does not carry its signer's certificate (issuer \"CN=Тестовый УЦ, "
         "O=Корвелин тест, C=RU\", serial 44); nothing imported"},
        {{"certs", "import", "--from-message", broken}, 4,
         "\"" + broken + "\": the signature does not verify with the certificate the message carries; nothing imported"},
        {{"certs", "import", "--from-message", forOther}, 5,
         "\"" + forOther + "\": Decryption failed (No certificate with a private key to decrypt with can be found)."},
        {{"certs", "import", "--from-message", bare, "--store", "Nowhere"}, 2, ""},
        {{"certs", "import", "--from-message", bare, "extra.pem"}, 2, ""},
    };
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exitCode, c.status) << result.err;
        EXPECT_EQ(result.out, "");
        if (!c.err.empty()) {
            EXPECT_EQ(result.err, "korvelin-cli: " + c.err + "\n");
        }
    }
    // The one entry is the sender's certificate put there by SetUp, so none of the refused imports
    // left anything in the store.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.storeDirectory("AddressBook")),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace korvelin::cli
