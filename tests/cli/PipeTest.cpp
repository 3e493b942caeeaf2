// SPDX-License-Identifier: GPL-3.0-or-later
// "-" as standard input and output: sign and check in a pipeline, the password from standard input,
// and a standard output that cannot be written.

#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/ProcessRunner.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace korvelin::cli {
namespace {

using test::KeyFile;

// Runs korvelin-cli as a user would in a shell and compares exit codes, error texts and the files
// it produced. A fixture prepares a store whose own key is password protected, a ZIP archive to
// sign, and certificate and password files; the tests add their options to a common sign command
// and hand the script to bash. Most tests sign first, since check needs a message to work on, and
// then check it with one stream or folder changed. The closed-pipe case bypasses bash and forks
// directly, because it needs a standard output with no reader at all.
constexpr const char* gostProvider = "Reference implementation of GOST engine";

class CliPipes : public testing::Test {
protected:
    // The order of these members matters: they are initialised from top to bottom, the files are
    // written through home, the certificate file needs me, and the input needs archive.
    test::TestStoreHome home;
    test::IssuedCertificate me = test::issueCertificate("Я", {0x21});
    std::filesystem::path certificate = home.writeFile("me.pem", me.pem());
    // The line ends with a newline that is not part of the key's password, so the tests pass only
    // if the program leaves the line end out.
    std::filesystem::path password = home.writeFile("password", "секрет\n");
    std::string archive = test::zipArchive({{.name = "report.htm", .data = "<p>page</p>"},
                                            {.name = "data.bin", .data = std::string(300000, 'x'), .method = 8}});
    std::filesystem::path input = home.writeFile("report.zip.in", archive);

    void SetUp() override
    {
        home.put("My", "me", me, KeyFile::protectedByPassword, "секрет");
        home.put("Root", "authority", test::sharedCertificateFactory().authority());
    }

    // Signer and recipient are the same certificate, so the store's one private key can also open
    // the result. Password, input and output are left for the caller to append.
    std::vector<std::string> signWords() const
    {
        return {"sign", "--provider", gostProvider, "--signer-cert", certificate.string(), "--recipient-cert",
                certificate.string()};
    }

    // A bash pipeline of korvelin-cli ("$K"), with pipefail: any command that fails fails it.
    test::ProcessResult pipeline(const std::string& script)
    {
        // The exit code is that of the rightmost command that failed: with check last, its own 5
        // or 6 comes through whatever happened to a cat before it. The program's path travels in
        // the environment, so scripts write "$K" in double quotes and a path with spaces stays one
        // word.
        return test::runProcess("/bin/bash", {"-c", "set -o pipefail; " + script}, {},
                                {{"XDG_DATA_HOME", home.dataHome().string()}, {"K", KORVELIN_CLI_PROGRAM}});
    }

    // Puts a space and single quotes around each word, so the result can directly follow "$K". A
    // quote inside a word closes the string, adds an escaped quote and reopens it: a'b becomes
    // 'a'\''b'.
    static std::string quoted(const std::vector<std::string>& words)
    {
        std::string text;
        for (const std::string& word : words) {
            text += " '";
            for (const char c : word)
                text += c == '\'' ? std::string("'\\''") : std::string(1, c);
            text += "'";
        }
        return text;
    }
};

TEST_F(CliPipes, SignedFromStandardInputAndCheckedIntoStandardOutput)
{
    const auto out = home.dataHome() / "out.zip";
    // Standard input carries data on both sides of the pipe, so both commands take the password
    // from the file.
    const auto result = pipeline("cat '" + input.string() + "' | \"$K\"" + quoted(signWords())
                                 + " --password-file '" + password.string() + "' - -o - | \"$K\" check - -o - --password-file '"
                                 + password.string() + "' > '" + out.string() + "'");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(test::readFile(out), archive);
    // The status of sign and the line of check go to standard error, where standard output carries data.
    EXPECT_NE(result.err.find("The file is encrypted and signed.\n"), std::string::npos) << result.err;
    // The comparison stops before the validity dates, which the test does not fix. The serial 0x21
    // is printed in hexadecimal, as 21.
    EXPECT_NE(result.err.find("verified: signer \"Я\", issuer \"Тестовый УЦ\", serial 21, valid from "), std::string::npos)
        << result.err;

    // A message from a file, its archive into a file given by -o, the password from standard input.
    const auto message = home.dataHome() / "report.vq7";
    // A here-string adds a newline after the password, while the printf below sends none; both
    // forms have to unlock the key.
    const auto signedFile = pipeline("\"$K\"" + quoted(signWords()) + " --password-file=- -q '" + input.string()
                                     + "' --output '" + message.string() + "' <<< 'секрет'");
    EXPECT_EQ(signedFile.exitCode, 0) << signedFile.err;
    // Joining both streams checks in one comparison that -q silences each of them.
    EXPECT_EQ(signedFile.out + signedFile.err, "");
    const auto elsewhere = home.dataHome() / "elsewhere.zip";
    const auto checked = pipeline("printf 'секрет' | \"$K\" check --password-file - -q '" + message.string() + "' -o '"
                                  + elsewhere.string() + "'");
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(checked.out + checked.err, "");
    EXPECT_EQ(test::readFile(elsewhere), archive);
    // Without -o the archive would be named after the message; -o has to replace that file, not
    // add a second one.
    EXPECT_FALSE(std::filesystem::exists(home.dataHome() / "report.zip"));
}

TEST_F(CliPipes, NothingReachesStandardOutputWhenTheCheckFails)
{
    const auto other = test::issueCertificate("Другой", {0x22});
    const auto otherFile = home.writeFile("other.pem", other.pem());
    home.put("AddressBook", "other", other);
    const auto message = home.dataHome() / "for-other.vq7";
    const auto made = pipeline("\"$K\"" + quoted({"sign", "--provider", gostProvider, "--signer-cert",
                                                   certificate.string(), "--recipient-cert", otherFile.string(),
                                                   "--password-file", password.string(), input.string(), "-o",
                                                   message.string()}));
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto out = home.dataHome() / "out.zip";
    // No password is given: the failure expected is that no private key fits, not that one stays
    // locked.
    const auto result = pipeline("\"$K\" check - < '" + message.string() + "' > '" + out.string() + "'");
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.err, "korvelin-cli: standard input: Decryption failed (No certificate with a private key to "
                          "decrypt with can be found).\n");
    // The shell creates out.zip before the program starts, so the file exists even on failure and
    // only its emptiness can be tested.
    EXPECT_EQ(test::readFile(out), "");
}

// Standard input from a pipe is copied into the temporary folder to be read: a folder that cannot
// take it is named, with the system's reason.
TEST_F(CliPipes, ATemporaryFolderThatCannotTakeStandardInputIsNamed)
{
    const auto message = home.dataHome() / "report.vq7";
    const auto made = pipeline("\"$K\"" + quoted(signWords()) + " --password-file '" + password.string() + "' -q '"
                               + input.string() + "' -o '" + message.string() + "'");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto missing = home.dataHome() / "no-such-folder";
    const auto out = home.dataHome() / "out.zip";
    // TMPDIR is set for the check command alone; signing above ran with the usual folder.
    const auto result = pipeline("cat '" + message.string() + "' | TMPDIR='" + missing.string() + "' \"$K\" check - -o '"
                                 + out.string() + "' --password-file '" + password.string() + "'");
    EXPECT_EQ(result.exitCode, 6);
    EXPECT_EQ(result.err, "korvelin-cli: Cannot open \"-\". It could not be copied to the temporary folder \""
                              + missing.string() + "\" (The file cannot be found).\n");
    EXPECT_FALSE(std::filesystem::exists(out));

    // The archive for standard output is held there too until it is verified.
    const auto held = pipeline("TMPDIR='" + missing.string() + "' \"$K\" check '" + message.string()
                               + "' -o - --password-file '" + password.string() + "' > /dev/null");
    // The message is a named file this time, so nothing is copied from standard input and the
    // failure can only come from holding the archive.
    EXPECT_EQ(held.exitCode, 6);
    EXPECT_EQ(held.err, "korvelin-cli: cannot create a file in \"" + missing.string()
                            + "\" to hold the archive until it is verified: No such file or directory\n");
}

TEST_F(CliPipes, StandardStreamsThatCannotServeAreUsageErrors)
{
    // Each script must end with status 2, though x.vq7 is empty and in.txt is not created here:
    // the options are judged before the inputs.
    const struct {
        std::string script;
        std::string problem;
    } cases[] = {
        {"\"$K\"" + quoted(signWords()) + " --password-file - - -o x.vq7 < x.vq7",
         "standard input cannot be both the input and the password file"},
        {"\"$K\" check - --password-file - -o x.zip < x.vq7",
         "standard input cannot be both the input and the password file"},
        {"\"$K\" check - --html-out page.htm < x.vq7",
         "--html-out needs the received file's name to find the page; standard input has none"},
        {"\"$K\" check x.vq7 -o - --html-out -", "standard output cannot take both the archive and the page"},
        {"\"$K\" check x.vq7 -o - --json", "--json needs standard output, which would carry the archive"},
        {"\"$K\" check x.vq7 -o x.vq7", "--output names the received file"},
        {"\"$K\"" + quoted(signWords()) + " in.txt out.txt -o other.vq7",
         "-o names the output of one input only; several inputs are each signed into their own .vq7"},
        {"\"$K\"" + quoted(signWords()) + " in.txt - < x.vq7", "standard input (\"-\") cannot be signed with other inputs"},
    };
    for (const auto& c : cases) {
        // The touch is needed for the redirections: bash would fail on a missing x.vq7 without
        // starting the program. The cd keeps the relative names inside the test's own folder.
        const auto result = pipeline("cd '" + home.dataHome().string() + "' && touch x.vq7 && " + c.script);
        EXPECT_EQ(result.exitCode, 2) << c.script;
        // A position of 0 from rfind means the text starts with the problem; the usage that
        // follows is not compared.
        EXPECT_EQ(result.err.rfind("korvelin-cli: " + c.problem + " (usage: ", 0), 0U) << result.err;
    }
}

// Runs korvelin-cli with standard output a pipe whose reader has gone and SIGPIPE ignored, so that
// a write to it fails (EPIPE) instead of ending the process.
test::ProcessResult runIntoClosedPipe(const std::vector<std::string>& arguments, const std::filesystem::path& input,
                                      const std::filesystem::path& dataHome)
{
    test::TemporaryDirectory scratch;
    const auto errPath = scratch / "stderr";
    // The reading end is closed before the fork, so neither process holds a copy. One left open
    // would count as a reader, and writes would succeed until the pipe filled.
    int ends[2];
    if (::pipe(ends) != 0)
        return {};
    ::close(ends[0]);
    std::vector<std::string> words{KORVELIN_CLI_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv points into the strings of words, so words must be complete before this loop and
    // outlive the exec.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string home = dataHome.string();
    const pid_t child = ::fork();
    // An ignored signal stays ignored across exec, as does the changed environment, so both can be
    // set here for the program. A failed setup ends with 127, which no case expects.
    if (child == 0) {
        ::signal(SIGPIPE, SIG_IGN);
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        const int in = ::open(input.c_str(), O_RDONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(ends[1], 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    test::ProcessResult result;
    // A program ended by SIGPIPE (13) would show as 141, which tells it apart from the expected 6.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after waitpid, when the child has ended and its error text is complete.
    result.err = test::readFile(errPath);
    return result;
}

// The same broken output is met at different points: a signed message, an archive, a certificate
// list and a JSON report. All must give 6 and name the failure rather than end silently.
TEST_F(CliPipes, AStandardOutputWhoseReaderHasGoneFailsEveryCommand)
{
    const auto message = home.dataHome() / "report.vq7";
    ASSERT_EQ(pipeline("\"$K\"" + quoted(signWords()) + " --password-file '" + password.string() + "' '"
                       + input.string() + "' -o '" + message.string() + "'")
                  .exitCode,
              0);
    auto sign = signWords();
    sign.insert(sign.end(), {"--password-file", password.string(), "-", "-o", "-"});
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {sign, "korvelin-cli: Cannot write to \"-\". The pipe has been closed.\n"},
        {{"check", "--password-file", password.string(), message.string(), "-o", "-"},
         "korvelin-cli: cannot write the archive to standard output: Broken pipe\n"},
        {{"certs", "list", "--json"}, "korvelin-cli: cannot write to standard output: Broken pipe\n"},
        {{"check", "--password-file", password.string(), message.string(), "--json"},
         "korvelin-cli: cannot write to standard output: Broken pipe\n"},
    };
    for (const auto& c : cases) {
        // The archive is standard input for every case, but only sign names "-" as its input.
        const auto result = runIntoClosedPipe(c.arguments, input, home.dataHome());
        EXPECT_EQ(result.exitCode, 6) << c.arguments.front();
        EXPECT_EQ(result.err, c.err);
    }
}

}  // namespace
}  // namespace korvelin::cli
