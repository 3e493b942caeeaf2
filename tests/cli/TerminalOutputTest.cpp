// SPDX-License-Identifier: GPL-3.0-or-later
// What korvelin-cli prints: names never carry terminal controls, and output that cannot be
// written is a failure.

#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/PeerMessages.h"
#include "support/ProcessRunner.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvelin::cli {
namespace {

namespace fs = std::filesystem;
using test::KeyFile;

// Must be a provider name the program accepts, because the signing into a full device has to get
// as far as printing its result.
constexpr const char* gostProvider = "Reference implementation of GOST engine";

// A subject with a colour change, a title change ended by BEL, a C1 control (CSI), a right-to-left
// override and isolate, and a bidi mark, between ordinary Cyrillic text.
const std::string hostileName = "Иван\x1b[31mКрасный\x1b]0;title\x07 \xc2\x9b" "2J\xe2\x80\xae" "exe.txt"
                                "\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f";
const std::string escapedName = "Иван\\x1b[31mКрасный\\x1b]0;title\\x07 \\u009b2J\\u202eexe.txt\\u2066x\\u2069\\u200f";

// Looks for the control characters that hostileName contains and no others. A new one added to
// that name needs an entry here too.
bool hasRawControls(const std::string& text)
{
    for (const char c : {'\x1b', '\x07'}) {
        if (text.find(c) != std::string::npos)
            return true;
    }
    // These are searched as whole UTF-8 sequences, since their last bytes also occur in ordinary
    // text: the letter Л is d0 9b, so a search for 9b alone would find a control where there is
    // none.
    for (const char* sequence : {"\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa9", "\xe2\x80\x8f"}) {
        if (text.find(sequence) != std::string::npos)
            return true;
    }
    return false;
}

// Both certificates are in the stores before a test body runs. "me" has its key there, so it can
// sign and decrypt; "hostile" is there without one, to be listed and removed.
class CliOutput : public testing::Test {
protected:
    test::TestStoreHome home;
    test::IssuedCertificate me = test::issueCertificate("Я сам", {0x0A, 0x01});
    test::IssuedCertificate hostile = test::issueCertificate(hostileName, {0x66});

    void SetUp() override
    {
        home.put("My", "me", me, KeyFile::plain);
        home.put("AddressBook", "hostile", hostile);
    }

    // The child process sees the test's home through XDG_DATA_HOME and leaves the user's own
    // stores alone.
    test::ProcessResult run(const std::vector<std::string>& arguments)
    {
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }

    // The command with its standard output on a device that is always full.
    test::ProcessResult runIntoFullDevice(const std::vector<std::string>& arguments)
    {
        // Writing to /dev/full fails as on a full disk. Through exec the program takes the shell's
        // place, so its exit code is the one returned. Standard error is not redirected and can
        // still be compared.
        std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" >/dev/full", KORVELIN_CLI_PROGRAM};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        return test::runProcess("/bin/sh", shell, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }
};

// Follows one hostile name through the list, a removal, and errors about a file of that name, then
// tries an unknown command that holds an escape sequence.
TEST_F(CliOutput, NamesFromCertificatesAndFilesArePrintedEscaped)
{
    const auto listed = run({"certs", "list", "--store", "AddressBook"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // rfind() with position 0 can match only at the start, so this checks how the line begins: the
    // store's number, a tab, the escaped subject and a tab.
    EXPECT_EQ(listed.out.rfind("7\t" + escapedName + "\t", 0), 0U) << listed.out;
    EXPECT_FALSE(hasRawControls(listed.out));

    const auto removed = run({"certs", "remove", "--store", "7", "--issuer", "Тестовый УЦ", "--serial", "66"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(removed.out,
              "removed \"" + escapedName + "\" (issuer \"Тестовый УЦ\", serial 66) from store AddressBook\n");

    // A file name in an error, from the command line or a status text.
    const std::string file = (home.dataHome() / hostileName).string();
    // No file of this name is made, so the commands fail on opening it and have to print its path.
    const std::string escapedFile = (home.dataHome() / escapedName).string();
    const auto imported = run({"certs", "import", "--store", "My", file});
    EXPECT_EQ(imported.err, "korvelin-cli: cannot read \"" + escapedFile + "\": no such file\n");
    // My's one certificate serves as both signer and recipient. The expected error concerns the
    // input file, so the certificate options must not be what stops the command.
    const auto signing = run({"sign", "--provider", gostProvider, "--signer-store", "My", "--signer-issuer", "УЦ",
                              "--signer-serial", "0A01", "--recipient-store", "My", "--recipient-issuer", "УЦ",
                              "--recipient-serial", "0A01", file});
    EXPECT_EQ(signing.err, "korvelin-cli: Cannot open \"" + escapedFile + "\". The file cannot be found.\n");
    const auto checking = run({"check", file});
    EXPECT_EQ(checking.err, "korvelin-cli: Cannot open \"" + escapedFile + "\". The file cannot be found.\n");
    for (const auto* result : {&imported, &signing, &checking}) {
        EXPECT_EQ(result->exitCode, 6);
        EXPECT_FALSE(hasRawControls(result->err));
    }
    // Here the text comes straight from the command line. Usage errors end with 2, unlike the 6
    // for files that cannot be read.
    const auto unknown = run({"\x1b[2J"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err.rfind("korvelin-cli: unknown command '\\x1b[2J' (", 0), 0U) << unknown.err;
}

TEST_F(CliOutput, EveryCommandFailsWhenStandardOutputCannotBeWritten)
{
    test::TemporaryDirectory folder;
    const auto input = folder / "report.txt";
    test::writeFile(input, "quarterly report");
    test::OpenSslPeer peer;
    const std::string page = "<p>protocol</p>";
    const auto received = folder / "protocol.vq7";
    const std::string archive = test::zipArchive({{.name = "protocol.htm", .data = page}});
    // The message is signed by "me" and also encrypted for "me", whose key is in My, so the check
    // can open it without a password and has a page to print.
    test::writeFile(received, test::peerEncrypt(peer, test::peerSign(peer, archive, {&me}, false), me));
    const auto authority = home.writeFile("ca.pem", test::sharedCertificateFactory().authority().pem());

    // Each command has something to print. Those that also do work, such as the import, the
    // signing and the demo, need valid arguments, or they would fail with a different message
    // before reaching their output.
    const std::vector<std::vector<std::string>> commands{
        {"--help"},
        {"--version"},
        {"providers"},
        {"providers", "--help"},
        {"certs", "list"},
        {"certs", "import", "--help"},
        {"certs", "import", "--store", "Root", authority.string()},
        {"sign", "--provider", gostProvider, "--signer-store", "My", "--signer-issuer", "УЦ", "--signer-serial", "0A01",
         "--recipient-store", "My", "--recipient-issuer", "УЦ", "--recipient-serial", "0A01", input.string()},
        {"check", received.string(), "--html-out", "-"},
        {"check", "--help"},
        {"demo", (folder / "demo").string()},
    };
    for (const auto& arguments : commands) {
        const auto result = runIntoFullDevice(arguments);
        EXPECT_EQ(result.exitCode, 6) << arguments.front() << " " << arguments.back();
        // Only the beginning is compared, which leaves room for a reason after it.
        EXPECT_EQ(result.err.rfind("korvelin-cli: cannot write to standard output", 0), 0U) << result.err;
        // The first newline must be the last character, so there is exactly one line. An empty
        // text would pass here, but the line before rules it out.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
    // The same commands succeed where their output can go.
    EXPECT_EQ(run({"certs", "list"}).exitCode, 0);
    // With "-" the page takes standard output for itself: the whole output equals the page, with
    // no verdict line mixed in.
    EXPECT_EQ(run({"check", received.string(), "--html-out", "-"}).out, page);
}

}  // namespace
}  // namespace korvelin::cli
