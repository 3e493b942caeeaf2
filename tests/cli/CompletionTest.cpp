// SPDX-License-Identifier: GPL-3.0-or-later
// The bash completion of korvelin-cli, run by bash with the completion library's two helpers
// stood in for: it offers the commands, each command's options as the program takes them, the
// store names and the providers the program lists.

#include "support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvelin::cli {
namespace {

// The words offered for a command line whose last word is being completed.
std::vector<std::string> completions(const std::vector<std::string>& line)
{
    // The completion file arrives as the first argument, is sourced and shifted away; what remains
    // is the command line, whose last word is the one to complete. The _filedir stub answers FILE
    // followed by its argument, so a test sees that file names were asked for, and with which
    // pattern, without depending on what lies on the disk.
    const std::string script = R"(
_init_completion() {
    words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; cur=${words[cword]}; prev=${words[cword-1]}; split=false
}
_filedir() { COMPREPLY=("FILE${1:+ $1}"); }
compopt() { :; }
source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
_korvelin_cli
printf '%s\n' "${COMPREPLY[@]}"
)";
    // After -c and the script, bash takes the next argument as $0, so the word "bash" fills that
    // place and the completion file becomes $1. The program comes next because the first of
    // COMP_WORDS is the command's own name.
    std::vector<std::string> arguments{"-c", script, "bash", KORVELIN_COMPLETION_FILE, KORVELIN_CLI_PROGRAM};
    arguments.insert(arguments.end(), line.begin(), line.end());
    const auto result = test::runProcess("/bin/bash", arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> words;
    std::istringstream lines(result.out);
    for (std::string word; std::getline(lines, word);) {
        // printf prints one empty line even for an empty COMPREPLY. Dropping it makes "nothing
        // offered" an empty vector.
        if (!word.empty())
            words.push_back(word);
    }
    return words;
}

TEST(CliCompletion, OffersCommandsStoresAndProviders)
{
    // Whole vectors are compared here and below, so a surplus word or another order fails as well.
    EXPECT_EQ(completions({"s"}), std::vector<std::string>{"sign"});
    EXPECT_EQ(completions({"certs", "r"}), std::vector<std::string>{"remove"});
    EXPECT_EQ(completions({"certs", "list", "--store", "Tr"}),
              (std::vector<std::string>{"Trust", "TrustedPublisher", "TrustedPeople"}));
    EXPECT_EQ(completions({"sign", "--recipient-store", "A"}), (std::vector<std::string>{"AuthRoot", "AddressBook"}));
    EXPECT_EQ(completions({"sign", "--recipient", ""}), std::vector<std::string>{});
    // The spaces come back escaped, so that the shell takes the completed name as one argument.
    EXPECT_EQ(completions({"sign", "--provider", "Ref"}),
              std::vector<std::string>{"Reference\\ implementation\\ of\\ GOST\\ engine"});
    EXPECT_EQ(completions({"check", "--output", ""}), std::vector<std::string>{"FILE"});
    EXPECT_EQ(completions({"certs", "import", "--store", "My", ""}),
              std::vector<std::string>{"FILE @(pem|crt|cer|der|p7b|p7c|pfx|p12|crl)"});
    EXPECT_EQ(completions({"certs", "import", "--w"}), std::vector<std::string>{"--with-chain"});
    EXPECT_EQ(completions({"i"}), std::vector<std::string>{"info"});
    EXPECT_EQ(completions({"info", ""}), std::vector<std::string>{"FILE"});
}

// Every option offered is one the command takes.
TEST(CliCompletion, OffersOnlyOptionsTheCommandTakes)
{
    const std::vector<std::vector<std::string>> commands{{"providers"},      {"certs", "import"}, {"certs", "list"},
                                                         {"certs", "remove"}, {"certs", "export"}, {"sign"},
                                                         {"check"},          {"info"},            {"demo"}};
    for (const auto& command : commands) {
        std::vector<std::string> line = command;
        // A lone "--" as the word being completed asks for the command's long options.
        line.push_back("--");
        const auto options = completions(line);
        // Without this, a command for which nothing is offered would skip the loop below and pass.
        EXPECT_FALSE(options.empty()) << command.back();
        for (const std::string& option : options) {
            std::vector<std::string> arguments = command;
            arguments.push_back("--help");
            // The value is glued on for every option, whether it takes one or not; the answer
            // tells whether the program knows the name.
            arguments.push_back(option + "=x");
            const auto result = test::runProcess(KORVELIN_CLI_PROGRAM, arguments);
            // An option that takes a value accepts x and the help is printed with status 0; a flag
            // is refused because it "takes no value". Both show that the command knows the option,
            // and any other error fails the test.
            const bool taken = result.exitCode == 0 || result.err.find("takes no value") != std::string::npos;
            EXPECT_TRUE(taken) << command.back() << " " << option << ": " << result.err;
        }
    }
}

}  // namespace
}  // namespace korvelin::cli
