// SPDX-License-Identifier: GPL-3.0-or-later
// korvelin-cli sign and check on several files in one run, and one message for several recipients.
#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/ProcessRunner.h"
#include "support/TerminalRun.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace korvelin::cli {
namespace {

using test::KeyFile;

// Counts occurrences that do not overlap: each search starts after the end of the last match, so
// "aa" is found once in "aaa". `part` must not be empty, because the search moves on by its
// length.
std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// std::getline drops the line break and adds no empty line after a final one, so "a\nb\n" gives
// two lines and an empty text gives none. The tests can therefore compare the size directly with
// the number of lines printed.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// googletest builds a new fixture for each test, so every test starts from freshly issued stores.
// A test writes its inputs into `home`, runs the program through sign() or run(), and then reads
// the resulting message with peerReads(), which goes through openssl and not through the program's
// own decryption.
class CliSeveral : public testing::Test {
protected:
    test::TestStoreHome home;
    test::IssuedCertificate me = test::issueCertificate("Иванов Иван", { 0x0A, 0x01 });
    test::IssuedCertificate correspondent = test::issueCertificate("Петров Пётр", { 0x7F });
    // The one certificate here that explicitly asks for a 2012 key, which lets the test with
    // several recipients mix key kinds in one message.
    test::IssuedCertificate partner = issue2012("Сидоров Сидор", { 0x51 });
    test::OpenSslPeer peer;
    std::filesystem::path password;

    // The correspondent and the partner go into AddressBook without a key being passed. Their
    // private keys stay in the certificate objects, from which peerReads() and the recipients' own
    // stores take them.
    void SetUp() override
    {
        // The key is protected, so a run that signs or decrypts with it needs --password-file or
        // an answer on the terminal.
        home.put("My", "me", me, KeyFile::protectedByPassword, "секрет");
        home.put("AddressBook", "correspondent", correspondent);
        home.put("AddressBook", "partner", partner);
        home.put("Root", "authority", test::sharedCertificateFactory().authority());
        home.put("Root", "authority2012", test::sharedCertificateFactory().authority2012());
        // The line break is not part of the password set on the key above, so each successful run
        // with this file also shows that the program leaves it out.
        password = home.writeFile("password", "секрет\n");
    }

    // Static because the initialiser of `partner` calls it while the fixture is still being built;
    // it uses the shared factory and no member of the fixture. Draft fields not set here keep
    // their defaults.
    static test::IssuedCertificate issue2012(const std::string& name, std::vector<std::uint8_t> serial)
    {
        test::CertificateDraft draft;
        draft.subject = { { "CN", name } };
        draft.serial = std::move(serial);
        draft.key = test::KeyKind::gost2012_256;
        return test::sharedCertificateFactory().issue(draft);
    }

    // The stores are a parameter so that a test can act as someone else: a recipient's check runs
    // with its own TestStoreHome, while signing uses `home`. XDG_DATA_HOME is what directs the
    // program to the given stores.
    test::ProcessResult run(std::vector<std::string> arguments, const test::TestStoreHome& stores) const
    {
        return test::runProcess(
            KORVELIN_CLI_PROGRAM, arguments, {}, { { "XDG_DATA_HOME", stores.dataHome().string() } });
    }

    // Supplies the signer and the password file; `extra` has to bring the recipients, the other
    // options and the input files. "Иванов" is enough to name the signer because `me` is the one
    // certificate the fixture puts into My.
    test::ProcessResult sign(std::vector<std::string> extra) const
    {
        std::vector<std::string> arguments { "sign", "--signer", "Иванов", "--password-file", password.string() };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run(arguments, home);
    }

    // What openssl cms reads of `message` with the recipient's key, verified against my certificate;
    // empty when it cannot decrypt it.
    std::string peerReads(const std::filesystem::path& message, const test::IssuedCertificate& recipient) const
    {
        // The message is a signature inside an encryption, so it is decrypted first and the result
        // is handed to the second openssl run.
        const auto decrypted = peer.run({ "cms", "-decrypt", "-binary", "-inform", "DER", "-in", message.string(),
            "-recip", peer.write("r.pem", recipient.pem()).string(), "-inkey",
            peer.write("r.key", recipient.pkcs8Pem()).string(), "-outform", "DER" });
        // No expectation is set here, since being unable to decrypt is a valid answer: the tests
        // compare it with "" for those who should not read a message.
        if (decrypted.exitCode != 0)
            return {};
        // -nointern with -certfile makes openssl look for the signer in me.pem and not among
        // certificates carried in the message. -noverify skips the certificate chain but still
        // checks the signature. There is no -in, so the decrypted bytes arrive on standard input.
        const auto verified = peer.run({ "cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-nointern",
                                           "-certfile", peer.write("me.pem", me.pem()).string() },
            decrypted.out);
        // A message that decrypts but does not verify fails the test here, so it cannot pass
        // unnoticed as one that could not be decrypted.
        EXPECT_EQ(verified.exitCode, 0) << verified.err;
        return verified.out;
    }
};

// Each input goes into its own .vq7; one that cannot be read fails alone, is named on its line and
// gives the exit status, and a second name is an input, never the first one's output.
TEST_F(CliSeveral, EachInputIsSignedIntoItsOwnMessage)
{
    const auto report = home.writeFile("report.txt", "quarterly report");
    const auto second = home.writeFile("second.txt", "second file");
    // Never created. It stands between two good inputs below, so the second file is signed only if
    // the run goes on after the failure.
    const auto missing = report.parent_path() / "missing.txt";
    const auto result = sign({ "--recipient", "Петров", report.string(), missing.string(), second.string() });
    // The failed input decides the status although the other two were signed.
    EXPECT_EQ(result.exitCode, 6) << result.err;
    // Without -o the name comes from the input: the same directory and stem with .vq7 as the
    // extension, so report.txt gives report.vq7.
    const std::string reportMessage = (report.parent_path() / "report.vq7").string();
    const std::string secondMessage = (report.parent_path() / "second.vq7").string();
    // Standard output has a line for each success, in the order of the operands, and nothing about
    // the missing file, which standard error alone reports.
    EXPECT_EQ(result.out,
        "\"" + report.string() + "\" into \"" + reportMessage + "\": The file is encrypted and signed.\n\""
            + second.string() + "\" into \"" + secondMessage + "\": The file is encrypted and signed.\n");
    EXPECT_EQ(result.err, "korvelin-cli: Cannot open \"" + missing.string() + "\". The file cannot be found.\n");
    // Had the last operand been taken as an output name, this file would now hold a message
    // instead of its text.
    EXPECT_EQ(test::readFile(second), "second file");
    EXPECT_FALSE(std::filesystem::exists(report.parent_path() / "missing.vq7"));
    EXPECT_EQ(peerReads(reportMessage, correspondent), "quarterly report");
    EXPECT_EQ(peerReads(secondMessage, correspondent), "second file");

    // The two messages of the first run are still there, so this run also shows that existing
    // outputs are replaced without an error. With -q even the success lines are dropped.
    const auto quiet = sign({ "--recipient", "Петров", "-q", report.string(), second.string() });
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");
}

// On a terminal the key's password is asked once for the run, again only after a wrong one.
TEST_F(CliSeveral, ThePasswordIsAskedOnceForAllInputs)
{
    const auto first = home.writeFile("first.txt", "first");
    const auto second = home.writeFile("second.txt", "second");
    const auto third = home.writeFile("third.txt", "third");
    // Written out in full because sign() would add --password-file, and then nothing would be
    // asked.
    const std::vector<std::string> arguments { "sign", "--signer", "Иванов", "--recipient", "Петров", "-q",
        first.string(), second.string(), third.string() };
    const std::string question = "Password for the private key of ";

    // One answer is supplied for three inputs, so a question for each file would show up in the
    // count and leave the later ones unanswered.
    const auto right = test::runOnTerminal(KORVELIN_CLI_PROGRAM, arguments, home.dataHome(), { "секрет" }, question);
    EXPECT_EQ(right.exitCode, 0) << right.screen;
    EXPECT_EQ(right.questions, 1) << right.screen;
    // The last input is the one read back: it shows that the password given before the first file
    // still served at the end.
    EXPECT_EQ(peerReads(first.parent_path() / "third.vq7", correspondent), "third");

    // Two questions are expected, one answered wrongly and one rightly; the second and third
    // inputs must add none.
    const auto mistyped
        = test::runOnTerminal(KORVELIN_CLI_PROGRAM, arguments, home.dataHome(), { "не тот", "секрет" }, question);
    EXPECT_EQ(mistyped.exitCode, 0) << mistyped.screen;
    EXPECT_EQ(mistyped.questions, 2) << mistyped.screen;
}

// Three ways in which several operands clash: one -o name for two messages, "-" next to a file,
// and two inputs that lead to the same output, as a.txt and a.doc both give a.vq7.
TEST_F(CliSeveral, OperandsThatCannotBeSeveralAreUsageErrors)
{
    const auto first = home.writeFile("a.txt", "a");
    const auto sameStem = home.writeFile("a.doc", "a as well");
    const auto other = home.writeFile("b.txt", "b");
    // Exists beforehand with known content, so that a run which opens its -o file before refusing
    // would be noticed.
    const auto outside = home.writeFile("out.vq7", "kept");
    for (const std::vector<std::string>& operands :
        std::vector<std::vector<std::string>> { { first.string(), other.string(), "-o", outside.string() },
            { first.string(), "-" }, { first.string(), sameStem.string() } }) {
        // The recipient is valid, which leaves the operands as the reason for the refusal.
        std::vector<std::string> extra { "--recipient", "Петров" };
        extra.insert(extra.end(), operands.begin(), operands.end());
        const auto result = sign(extra);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find("usage: korvelin-cli sign"), std::string::npos) << result.err;
    }
    // a.txt alone would be a good input, so the absence of its message shows that the operands are
    // judged before the first one is signed.
    EXPECT_FALSE(std::filesystem::exists(first.parent_path() / "a.vq7"));
    EXPECT_FALSE(std::filesystem::exists(first.parent_path() / "b.vq7"));
    EXPECT_EQ(test::readFile(outside), "kept");
}

// A 2001 and a 2012 recipient, named different ways, and the sender by --encrypt-to-self and once
// more by file: one message with one entry each, which each of them reads with their own key, by
// openssl cms and by our own check on their own stores; a certificate named by no option cannot.
TEST_F(CliSeveral, OneMessageIsForEveryRecipientNamedAndTheSender)
{
    const auto input = home.writeFile("report.txt", "for three");
    const auto myFile = home.writeFile("me.pem", me.pem());
    // Four options but three certificates: the file given to --recipient-cert is the same one that
    // --encrypt-to-self adds. Ten hexadecimal digits of the partner's thumbprint are enough to
    // name it.
    const auto result = sign({ "--recipient", "Петров", "--recipient-sha1", test::thumbprintOf(partner).substr(0, 10),
        "--encrypt-to-self", "--recipient-cert", myFile.string(), input.string() });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto message = input.parent_path() / "report.vq7";

    const auto printed = peer.run({ "cms", "-cmsout", "-print", "-inform", "DER", "-in", message.string() });
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    // openssl prints "d.ktri:" once for each key transport entry, so a sender entered twice would
    // give 4.
    EXPECT_EQ(countOf(printed.out, "d.ktri:"), 3U) << printed.out;
    for (const test::IssuedCertificate* recipient : { &correspondent, &partner, &me })
        EXPECT_EQ(peerReads(message, *recipient), "for three");
    // Made by the same helper as the correspondent but named by no option, so the empty result
    // below comes from not being a recipient.
    const test::IssuedCertificate stranger = test::issueCertificate("Посторонний", { 0x44 });
    EXPECT_EQ(peerReads(message, stranger), "");

    for (const test::IssuedCertificate* recipient : { &correspondent, &partner }) {
        test::TestStoreHome theirs;
        // The recipient's key is stored plain, so check needs no password file. The sender's
        // certificate goes in next, because these stores know nothing of those in `home`.
        theirs.put("My", "own", *recipient, KeyFile::plain);
        theirs.put("AddressBook", "sender", me);
        const auto checked
            = run({ "check", "-q", "-o", (input.parent_path() / "read.zip").string(), message.string() }, theirs);
        EXPECT_EQ(checked.exitCode, 0) << checked.err;
        // The output holds the signed bytes as they are: the .zip name does not make it an
        // archive.
        EXPECT_EQ(test::readFile(input.parent_path() / "read.zip"), "for three");
    }

    // Alone, --encrypt-to-self makes a message for the sender only.
    const auto forMe = sign({ "--encrypt-to-self", "-o", (input.parent_path() / "mine.vq7").string(), input.string() });
    ASSERT_EQ(forMe.exitCode, 0) << forMe.err;
    EXPECT_EQ(peerReads(input.parent_path() / "mine.vq7", me), "for three");
    // The correspondent is still in AddressBook, which alone must not make it a recipient.
    EXPECT_EQ(peerReads(input.parent_path() / "mine.vq7", correspondent), "");
}

// check FILE…: one line each, naming its file; --json one object a line, a failure's naming its
// file; the exit status is the first failure's; -o and --html-out are for one file.
TEST_F(CliSeveral, EachReceivedFileIsCheckedOnItsOwnLine)
{
    const auto first = home.writeFile("first.txt", "first");
    const auto second = home.writeFile("second.txt", "second");
    // Encrypting to the sender lets the same stores sign and then check. It is an assertion
    // because everything below reads these two messages.
    ASSERT_EQ(sign({ "--encrypt-to-self", "-q", first.string(), second.string() }).exitCode, 0);
    const std::string firstMessage = (first.parent_path() / "first.vq7").string();
    const std::string secondMessage = (first.parent_path() / "second.vq7").string();
    // An empty file cannot be a message. It is passed between the two good ones, so the later one
    // must be checked after a failure.
    const std::string broken = home.writeFile("broken.vq7", "").string();

    const auto result
        = run({ "check", "--password-file", password.string(), firstMessage, broken, secondMessage }, home);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const auto lines = linesOf(result.out);
    ASSERT_EQ(lines.size(), 2U) << result.out;
    // rfind with position 0 can match only at the start, so this compares the beginning of the
    // line and leaves the rest of it open.
    EXPECT_EQ(lines[0].rfind("\"" + firstMessage + "\": verified: signer \"Иванов Иван\"", 0), 0U) << lines[0];
    EXPECT_EQ(lines[1].rfind("\"" + secondMessage + "\": verified: signer \"Иванов Иван\"", 0), 0U) << lines[1];
    EXPECT_EQ(result.err.rfind("korvelin-cli: \"" + broken + "\": ", 0), 0U) << result.err;
    // Without -o the content is written beside the message, with .zip in place of .vq7.
    EXPECT_EQ(test::readFile(first.parent_path() / "first.zip"), "first");
    EXPECT_EQ(test::readFile(first.parent_path() / "second.zip"), "second");

    const auto json
        = run({ "check", "--json", "--password-file", password.string(), firstMessage, broken, secondMessage }, home);
    EXPECT_EQ(json.exitCode, 1);
    const auto objects = linesOf(json.out);
    // Three lines here against two above: with --json the failure is an object on standard output,
    // in the place of its file, and its code equals the exit status 1.
    ASSERT_EQ(objects.size(), 3U) << json.out;
    EXPECT_EQ(objects[0].rfind("{\"ok\":true,\"received\":\"" + firstMessage + "\"", 0), 0U) << objects[0];
    EXPECT_EQ(objects[1].rfind("{\"ok\":false,\"received\":\"" + broken + "\",\"error\":{\"code\":1,", 0), 0U)
        << objects[1];
    EXPECT_EQ(objects[2].rfind("{\"ok\":true,\"received\":\"" + secondMessage + "\"", 0), 0U) << objects[2];

    // Each of these is joined to two good messages. No password file is given, so the status 2
    // must come from the arguments themselves.
    for (const std::vector<std::string>& extra :
        std::vector<std::vector<std::string>> { { "-o", "x.zip" }, { "--html-out", "x.htm" }, { "-" } }) {
        std::vector<std::string> arguments { "check", firstMessage, secondMessage };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto refused = run(arguments, home);
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
    }
}

} // namespace
} // namespace korvelin::cli
