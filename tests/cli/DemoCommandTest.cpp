// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/CodePageConverter.h"
#include "support/OpenSslPeer.h"
#include "support/ProcessRunner.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvelin::cli {
namespace {

namespace fs = std::filesystem;

// Runs the demo command in a temporary directory and then works with the result as a user would:
// lists the certificates, signs a file for the correspondent, checks received messages and lets
// the openssl command open one of them. Each korvelin-cli run gets its stores from XDG_DATA_HOME:
// the demo runs with the user's own directory, which has to stay empty, and later commands are
// pointed at the directory the demo made. The listing helpers cut out single cells, above all the
// serial numbers that select certificates for signing and match them to files in the stores.
std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The field `column` (0 = store index) of the first line of `certs list` output.
std::string field(const std::string& listing, std::size_t column)
{
    // When the text has no line end, find returns npos and substr keeps all of it, so a single
    // line from lineOf works as well as a whole listing.
    std::istringstream line(listing.substr(0, listing.find('\n')));
    std::string cell;
    // Reads column + 1 cells and keeps the last: column 3 takes four reads. A column beyond the
    // end leaves the last cell that was read, not an empty string, so callers must ask for one
    // that exists.
    for (std::size_t i = 0; i <= column; ++i)
        std::getline(line, cell, '\t');
    return cell;
}

// The line of `certs list` output whose "issued to" column is `subject`.
std::string lineOf(const std::string& listing, const std::string& subject)
{
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // The whole cell is compared, so "Иванов Иван Иванович" does not match the line of "Иванов
        // Иван Иванович (ГОСТ 2012)".
        if (field(line, 1) == subject)
            return line;
    }
    // Records the failure without ending the test; the caller goes on with an empty line, whose
    // fields are empty too.
    ADD_FAILURE() << "no certificate issued to " << subject << " in\n" << listing;
    return {};
}

// korvelin-cli demo in a temporary home, then both jobs through the command line on what it made.
class CliDemo : public testing::Test {
protected:
    // Has to stay the first member: the paths below are built from it when the fixture is
    // constructed.
    test::TemporaryDirectory folder;
    const fs::path home = folder / "demo";
    const fs::path ownStores = folder / "own";  // the XDG_DATA_HOME of the user who runs the demo
    const std::string issuer = "Демонстрационный УЦ";

    // Only the user's own directory is made in advance. The demo directory is left for the command
    // to create.
    void SetUp() override { fs::create_directories(ownStores); }

    // The second argument decides whose stores the command sees: ownStores for the user's, home
    // for those the demo made.
    test::ProcessResult run(const std::vector<std::string>& arguments, const fs::path& dataHome)
    {
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", dataHome.string()}});
    }

    // For runs that must be refused with nothing on standard output. The ASSERT leaves only this
    // helper, so the calling test continues; it also guards the last line, where size() - 1 of an
    // empty string would wrap around and match npos.
    void expectOneLineError(const test::ProcessResult& result, int exitCode)
    {
        EXPECT_EQ(result.exitCode, exitCode);
        EXPECT_EQ(result.out, "");
        ASSERT_FALSE(result.err.empty());
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
};

TEST_F(CliDemo, PreparesStoresAndFilesOnWhichBothJobsSucceed)
{
    const auto prepared = run({"demo", home.string()}, ownStores);
    ASSERT_EQ(prepared.exitCode, 0) << prepared.err;
    EXPECT_EQ(prepared.err, "");
    EXPECT_NE(prepared.out.find(home.string()), std::string::npos);
    EXPECT_TRUE(fs::is_empty(ownStores)) << "the user's own stores were written";
    // Masks out everything but the rights of group and others, which must leave nothing: 0700
    // passes, while 0750 would leave 050.
    EXPECT_EQ(fs::status(home).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    // Your certificates with their keys in My, the correspondent's without one in AddressBook, all
    // with the ЛРД attributes, signed by the test CAs in Root: the GOST filter, which means 2001,
    // keeps the 2001 pair only.
    const fs::path stores = home / "korvelin" / "stores";
    const auto gostMine = run({"certs", "list", "--store", "My", "--gost", "--lrd"}, home);
    // Comparing the complete output with the one line found in it shows that the filter let no
    // second certificate through.
    EXPECT_EQ(gostMine.out, lineOf(gostMine.out, "Иванов Иван Иванович") + "\n");
    const auto mine = run({"certs", "list", "--store", "My", "--lrd"}, home).out;
    const auto theirs = run({"certs", "list", "--store", "AddressBook", "--lrd"}, home).out;
    const auto roots = run({"certs", "list", "--store", "Root"}, home).out;
    // The root's issuer equals the name it is issued to, as for a self-signed certificate.
    EXPECT_EQ(field(lineOf(roots, issuer), 3), issuer);
    EXPECT_EQ(std::count(roots.begin(), roots.end(), '\n'), 2);
    std::size_t keys = 0;
    std::size_t certificates = 0;
    for (const auto& entry : fs::directory_iterator(stores / "My")) {
        // The comparison counts as 0 or 1, so the sum is the number of files with that extension.
        keys += entry.path().extension() == ".key";
        certificates += entry.path().extension() == ".cer";
    }
    EXPECT_EQ(keys, 2U);
    EXPECT_EQ(certificates, 2U);
    for (const auto& entry : fs::directory_iterator(stores / "AddressBook"))
        EXPECT_NE(entry.path().extension(), ".key");

    // The providers output is tab-separated like the certificate listing, so the same helper gives
    // the name of the first provider, in the form that sign takes.
    const std::string provider = field(run({"providers"}, home).out, 1);
    const struct {
        const char* you;
        const char* correspondent;
        const char* received;
        const char* signatureAlgorithm;
    } pairs[] = {
        {"Иванов Иван Иванович", "Петров Пётр Петрович", "protocol", "1.2.643.2.2.3"},
        {"Иванов Иван Иванович (ГОСТ 2012)", "Петров Пётр Петрович (ГОСТ 2012)", "protocol2012", "1.2.643.7.1.1.3.2"},
    };
    // Both rounds sign the same report.txt, so in the second one report.vq7 is already there and
    // signing has to succeed all the same.
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.you);
        const std::string myLine = lineOf(mine, pair.you);
        const std::string theirLine = lineOf(theirs, pair.correspondent);
        EXPECT_EQ(field(myLine, 3), issuer);
        EXPECT_EQ(field(myLine, 7), pair.signatureAlgorithm);

        // Signing the sample file for the correspondent.
        const fs::path input = home / "files" / "report.txt";
        // Issuer and serial number together select a certificate in its store. All four
        // certificates share one issuer name, so the serial from column 6 is what tells them
        // apart.
        const auto signedFile = run({"sign", "--provider", provider, "--signer-store", "My", "--signer-issuer", issuer,
                                     "--signer-serial", field(myLine, 6), "--recipient-store", "AddressBook",
                                     "--recipient-issuer", issuer, "--recipient-serial", field(theirLine, 6),
                                     input.string()},
                                    home);
        EXPECT_EQ(signedFile.exitCode, 0) << signedFile.err;
        EXPECT_EQ(signedFile.out, "The file is encrypted and signed.\n");
        // file_size throws for a missing file, so this also proves that the output was written
        // beside the input, under its name with the new extension.
        EXPECT_TRUE(fs::file_size(home / "files" / "report.vq7") > fs::file_size(input));

        // Checking the received file: the archive beside it and its Russian protocol page.
        const fs::path received = home / "files" / (std::string(pair.received) + ".vq7");
        // With "-" the protocol page goes to standard output, while the verdict goes to standard
        // error. That is why the two streams are examined separately below.
        const auto checked = run({"check", received.string(), "--html-out", "-"}, home);
        ASSERT_EQ(checked.exitCode, 0) << checked.err;
        EXPECT_EQ(checked.err.rfind("verified: signer \"" + std::string(pair.correspondent) + "\", issuer ", 0), 0U)
            << checked.err;
        // The demo's CAs are in Root: its correspondents are trusted.
        EXPECT_TRUE(checked.err.ends_with("; trust: trusted (revocation none)\n")) << checked.err;
        // The page comes in the ANSI code page its charset line names; it is converted because the
        // Russian literals compared with it are UTF-8.
        const std::string page = platform::ansiToUtf8(checked.out);
        EXPECT_NE(page.find("charset=windows-1251"), std::string::npos);
        EXPECT_NE(page.find("Протокол приёма документов"), std::string::npos);
        EXPECT_NE(page.find(pair.correspondent), std::string::npos);
        EXPECT_TRUE(fs::exists(home / "files" / (std::string(pair.received) + ".zip")));
    }
}

// The received file is an ordinary CMS message: the openssl command opens it with your key and
// verifies it with the correspondent's certificate, and gives the same archive.
TEST_F(CliDemo, TheReceivedFileIsAnOrdinaryMessageThePeerOpens)
{
    ASSERT_EQ(run({"demo", home.string()}, ownStores).exitCode, 0);
    const fs::path stores = home / "korvelin" / "stores";
    const fs::path received = home / "files" / "protocol.vq7";
    // This check has to come first: it writes protocol.zip, which the last line of the test
    // compares with what OpenSSL extracts.
    ASSERT_EQ(run({"check", received.string()}, home).exitCode, 0);

    test::OpenSslPeer peer;
    // The store's certificate file whose serial number `certs list` shows for `subject`.
    const auto certificateOf = [&](const char* store, const char* subject) {
        // The listing leads from the subject to a serial number, and the serial to a file, so the
        // test needs no knowledge of how the files in a store are named.
        const std::string serial = field(lineOf(run({"certs", "list", "--store", store}, home).out, subject), 6);
        for (const auto& entry : fs::directory_iterator(stores / store)) {
            // openssl prints "serial=" and the number in hexadecimal, so the match also requires
            // the listing to show serials in the same form.
            const auto shown = peer.run({"x509", "-inform", "DER", "-in", entry.path().string(), "-noout", "-serial"});
            if (entry.path().extension() == ".cer" && shown.out == "serial=" + serial + "\n")
                return entry.path();
        }
        ADD_FAILURE() << "no certificate file for " << subject;
        return fs::path();
    };
    // The stores keep DER files. This makes a PEM copy among the peer's files for the cms
    // commands, and returns its path as text because it is used as an argument.
    const auto pem = [&](const fs::path& der) {
        const auto file = peer.file(der.filename().string() + ".pem");
        EXPECT_EQ(peer.run({"x509", "-inform", "DER", "-in", der.string(), "-out", file.string()}).exitCode, 0);
        return file.string();
    };
    const fs::path myCertificate = certificateOf("My", "Иванов Иван Иванович");
    const fs::path theirCertificate = certificateOf("AddressBook", "Петров Пётр Петрович");
    // The private key lies beside the certificate under the same name with the extension .key.
    // What comes out is the inner signed message, which is handed to the next command as its
    // input.
    const auto decrypted = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", received.string(), "-recip",
                                     pem(myCertificate), "-inkey", fs::path(myCertificate).replace_extension(".key").string(),
                                     "-outform", "DER"});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    // -nointern keeps openssl from using certificates found in the message, so the signature has
    // to verify with the correspondent's certificate from AddressBook. -noverify leaves out the
    // check of that certificate's chain, as the test CAs are not given to openssl here.
    const auto verified = peer.run(
        {"cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-nointern", "-certfile", pem(theirCertificate)},
        decrypted.out);
    ASSERT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, readFile(home / "files" / "protocol.zip"));
}

TEST_F(CliDemo, EachDemoMakesItsOwnKeys)
{
    ASSERT_EQ(run({"demo", (folder / "one").string()}, ownStores).exitCode, 0);
    ASSERT_EQ(run({"demo", (folder / "two").string()}, ownStores).exitCode, 0);
    // Joins the contents of all key files in one demo's My store. If neither demo had written a
    // key, both strings would be empty and equal, and the comparison below would fail.
    const auto key = [&](const char* name) {
        std::string keys;
        for (const auto& entry : fs::directory_iterator(folder / name / "korvelin" / "stores" / "My")) {
            if (entry.path().extension() == ".key")
                keys += readFile(entry.path());
        }
        return keys;
    };
    EXPECT_NE(key("one"), key("two"));
}

TEST_F(CliDemo, RefusesADirectoryThatIsNotEmptyOrNotADirectoryAndLeavesItAsItWas)
{
    fs::create_directories(home);
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the demo looks at the directory.
    std::ofstream(home / "notes.txt") << "mine";
    expectOneLineError(run({"demo", home.string()}, ownStores), 1);
    // Still one entry: the refused demo added nothing beside the note.
    EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1);
    EXPECT_EQ(readFile(home / "notes.txt"), "mine");

    // A target that is a regular file is refused the same way, with status 1 and not the 2 of a
    // usage error.
    expectOneLineError(run({"demo", (home / "notes.txt").string()}, ownStores), 1);
    EXPECT_EQ(readFile(home / "notes.txt"), "mine");
}

TEST_F(CliDemo, UsageErrorsAreOneLineWithExitStatusTwo)
{
    // In turn: no directory, one too many, an option the command does not know, and an empty name.
    const std::vector<std::vector<std::string>> cases{
        {"demo"}, {"demo", "a", "b"}, {"demo", "--store", "x"}, {"demo", ""}};
    for (const auto& arguments : cases)
        expectOneLineError(run(arguments, ownStores), 2);
    EXPECT_TRUE(fs::is_empty(folder / "own"));
    // The case with two directories names "a" as a relative path, so it is looked for in the
    // working directory.
    EXPECT_FALSE(fs::exists("a"));
}

}  // namespace
}  // namespace korvelin::cli
