// SPDX-License-Identifier: GPL-3.0-or-later
// One option parser for every command: values after "=" or as the next word, short options,
// options after the files, "--" before a file whose name begins with "-", and one-line usage
// errors for what it cannot take.

#include "support/CertificateFactory.h"
#include "support/ProcessRunner.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvelin::cli {
namespace {

// Starts the real program with lists of arguments and judges the parser by what comes out: the
// same listing for each accepted spelling, or exit code 2 and a usage line for a refused one. The
// store home holds one certificate in My and one in AddressBook, so a listing shows which store an
// option value reached. Exit code 1 means that parsing succeeded and the command itself failed, a
// difference the test of dashed file names rests on.
class CliOptions : public testing::Test {
protected:
    test::TestStoreHome home;

    void SetUp() override
    {
        home.put("My", "me", test::issueCertificate("Я", {0x0A, 0x01}), test::KeyFile::plain);
        // Stored without a key. Its subject and its serial 7F are what the first test lists and
        // then removes.
        home.put("AddressBook", "other", test::issueCertificate("Другой", {0x7F}));
    }

    test::ProcessResult run(const std::vector<std::string>& arguments)
    {
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }
};

TEST_F(CliOptions, EverySpellingOfAnOptionGivesTheSameResult)
{
    const std::string expected = run({"certs", "list", "--store", "AddressBook"}).out;
    // Guards the comparisons below: if the reference listing were empty, spellings that list
    // nothing would match it too.
    ASSERT_NE(expected.find("Другой"), std::string::npos) << expected;
    // Store 7 is another way to say AddressBook, so these rows also check that number and name
    // lead to the same listing.
    for (const std::vector<std::string>& spelling : std::vector<std::vector<std::string>>{
             {"certs", "list", "--store=AddressBook"},
             {"certs", "list", "-s", "7"},
             {"certs", "list", "-s7"},
             {"certs", "list", "--sto=7"},  // an unambiguous abbreviation
             {"certs", "list", "--", "--store", "7"}}) {
        const auto result = run(spelling);
        // Index 2 is the first word after "certs list", and each row has one. Only the last row
        // has "--" there.
        if (spelling[2] == "--") {
            // After "--" everything is a file, which list does not take.
            EXPECT_EQ(result.exitCode, 2) << result.err;
            continue;
        }
        EXPECT_EQ(result.exitCode, 0) << spelling.back() << ": " << result.err;
        EXPECT_EQ(result.out, expected) << spelling.back();
    }
    // Options may follow the operands.
    const auto removed = run({"certs", "remove", "--issuer=Тестовый УЦ", "--serial", "7f", "--store=AddressBook", "-q"});
    // Has to come after the loop, which still needs the certificate. The serial is given as "7f"
    // in lower case and must match the byte 0x7F.
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(removed.out, "");
    // With -q the removal prints nothing, so an empty listing is the proof that the certificate is
    // gone.
    EXPECT_EQ(run({"certs", "list", "--store", "7"}).out, "");
}

TEST_F(CliOptions, AFileWhoseNameBeginsWithADashIsNamedAfterTheEndOfOptions)
{
    home.writeFile("-x.vq7", "not a message");
    // Runs the program from inside the folder, since a full path would begin with "/" and not with
    // the dash under test.
    const auto inFolder = [&](const std::vector<std::string>& arguments) {
        // The words after the script become $0, the program, and $1, the folder. After the shift,
        // "$@" holds the program's own arguments only, and exec lets it replace the shell, so the
        // exit code is the program's.
        std::vector<std::string> shell{"-c", "cd \"$1\" && shift && exec \"$0\" \"$@\"", KORVELIN_CLI_PROGRAM,
                                       home.dataHome().string()};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        return test::runProcess("/bin/sh", shell, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    };
    const auto result = inFolder({"check", "--", "-x.vq7"});
    EXPECT_EQ(result.exitCode, 1);
    // It was read: its content is what failed.
    EXPECT_EQ(result.err.rfind("korvelin-cli: \"-x.vq7\": Decryption failed", 0), 0U) << result.err;
    // The same name without "--" is taken as short options, and the first letter, x, is already
    // unknown.
    const auto option = inFolder({"check", "-x.vq7"});
    EXPECT_EQ(option.exitCode, 2);
    EXPECT_EQ(option.err.rfind("korvelin-cli: unknown option '-x' (usage: korvelin-cli check", 0), 0U) << option.err;
}

TEST_F(CliOptions, WhatTheParserCannotTakeIsAOneLineUsageError)
{
    // The second column must be the complete problem text, because the check expects the usage
    // part right after it. Where two spellings mean one option, as -s and --store or
    // --signer-thumbprint and --signer-sha1, the error names a single form: --store and
    // --signer-sha1.
    const struct {
        std::vector<std::string> arguments;
        std::string problem;
    } cases[] = {
        {{"certs", "list", "--colour"}, "unknown option '--colour'"},
        {{"certs", "list", "--colour=red"}, "unknown option '--colour'"},
        {{"certs", "list", "-z"}, "unknown option '-z'"},
        {{"certs", "list", "--store"}, "option --store needs a value"},
        {{"certs", "list", "-s"}, "option -s needs a value"},
        {{"certs", "list", "--gost=yes"}, "option --gost takes no value"},
        {{"certs", "list", "--store", "My", "-s", "Root"}, "option --store given twice"},
        {{"sign", "--signer-sha1", "AB", "--signer-thumbprint", "AB"}, "option --signer-sha1 given twice"},
        {{"sign", "--recipient-s", "x"}, "ambiguous option '--recipient-s' (--recipient-store, --recipient-serial, "
                                         "--recipient-sha1)"},
        {{"check", "a.vq7", "b.vq7", "-o", "c.zip"}, "-o names the archive of one received file only"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"providers", "--all"}, "unknown option '--all'"},
        {{"demo", "-q"}, "unknown option '-q'"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << c.problem;
        EXPECT_EQ(result.out, "");
        // rfind with position 0 can match only at the start, so this is a test for a prefix; the
        // usage text after it differs by command and is left open.
        EXPECT_EQ(result.err.rfind("korvelin-cli: " + c.problem + " (usage: korvelin-cli ", 0), 0U) << result.err;
        // The first line break must be the last character, so the error is one complete line.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
}

}  // namespace
}  // namespace korvelin::cli
