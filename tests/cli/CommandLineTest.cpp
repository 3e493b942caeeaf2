// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/providers/ProviderDiscovery.h"
#include "platform/RuntimeFacts.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/gost/BlockKernels.h"
#include "platform/gost/Kuznyechik.h"
#include "platform/gost/Streebog.h"
#include "support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace korvelin::cli {
namespace {

// Runs the built command-line program as a child process and holds its exit status, standard
// output and standard error against the expected text. Where the right answer depends on the
// machine, the test works it out in its own process from the provider list, the engine's file and
// the kernel lists, so the expectations follow the environment. The kernel cases call the process
// runner directly because they also set environment variables. Usage errors have to end with exit
// status 2 and a message on standard error.
test::ProcessResult runCli(const std::vector<std::string>& arguments)
{
    return test::runProcess(KORVELIN_CLI_PROGRAM, arguments);
}

TEST(CliProviders, PrintsTypeTabNameForEachListedProvider)
{
    const auto result = runCli({"providers"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");

    // The expected text is built by listing the providers in this process, so number, order, types
    // and names must agree line by line. The child therefore has to find the same OpenSSL engines
    // as the test does.
    platform::OpenSslProviderApi api;
    std::string expected;
    for (const auto& entry : core::FillProviders(api))
        expected += std::to_string(entry.type) + "\t" + entry.name + "\n";
    EXPECT_EQ(result.out, expected);
    // Keeps the comparison above from passing on two empty lists: the GOST engine itself has to be
    // there.
    EXPECT_NE(result.out.find("75\tReference implementation of GOST engine\n"), std::string::npos);
}

TEST(CliVersion, PrintsTheCaptionsVersionText)
{
    const auto result = runCli({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "1.0.0.4\n");
}

// --verbose adds what the program runs on: OpenSSL, the GOST engine's name and file, and the kernel
// each GOST primitive uses: one of those this CPU runs, measured, or the one the environment names.
TEST(CliVersion, VerboseNamesOpenSslTheEngineAndTheKernels)
{
    const platform::RuntimeFacts facts = platform::runtimeFacts();
    // The engine's file is read through this value just below, so the test must stop here when no
    // engine was found.
    ASSERT_TRUE(facts.gostEngine);
    const std::string common = "1.0.0.4\nOpenSSL: " + std::string(OpenSSL_version(OPENSSL_VERSION))
                               + "\nGOST engine: Reference implementation of GOST engine (gost, "
                               + facts.gostEngine->file.string() + ")\n";
    // Takes any range whose elements have a name, so one lambda serves all six kernel lists.
    const auto namesOf = [](auto kernels) {
        std::vector<std::string> names;
        for (const auto& kernel : kernels)
            names.emplace_back(kernel.name);
        return names;
    };
    // The order is part of the expectation: the program prints its kernel lines in this order, and
    // the kernels and forced vectors of each case are indexed by the same positions.
    const std::vector<std::pair<std::string, std::vector<std::string>>> primitives{
        {"GOST R 34.11-94", namesOf(gost::hashKernels())},
        {"GOST 28147-89 blocks", namesOf(gost::blockKernels())},
        {"GOST 28147-89 CFB encryption", namesOf(gost::cfbEncryptionKernels())},
        {"GOST R 34.11-2012", namesOf(gost::streebogKernels())},
        {"Kuznyechik OMAC chain", namesOf(gost::kuznyechikChainKernels())},
        {"Kuznyechik blocks", namesOf(gost::kuznyechikBlocksKernels())},
    };
    // A line per primitive: the kernel it is expected to use, or any of its kernels when empty.
    const struct {
        std::map<std::string, std::string> environment;
        std::vector<std::string> kernels;
        // Tells which ending line i must have. In the last case the variable names gost89-blocks,
        // streebog and kuznyechik-chain, so positions 1, 3 and 4 are forced, while 0, 2 and 5 must
        // still report the fastest kernel.
        std::vector<bool> forced;
    } cases[] = {
        {{}, {"", "", "", "", "", ""}, {false, false, false, false, false, false}},
        {{{"KORVELIN_GOST_PORTABLE", "1"}},
         {"portable", "portable", "portable", "portable", "portable", "portable"},
         {true, true, true, true, true, true}},
        {{{"KORVELIN_GOST_KERNEL", "gost89-blocks=portable,streebog=portable,kuznyechik-chain=portable"}},
         {"", "portable", "", "portable", "portable", ""},
         {false, true, false, true, true, false}},
    };
    for (const auto& c : cases) {
        const auto result = test::runProcess(KORVELIN_CLI_PROGRAM, {"--version", "--verbose"}, {}, c.environment);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // An ASSERT, because the substr below throws when the output is shorter than the common
        // part.
        ASSERT_TRUE(result.out.starts_with(common)) << result.out;
        std::istringstream lines(result.out.substr(common.size()));
        for (std::size_t i = 0; i < primitives.size(); ++i) {
            std::string line;
            ASSERT_TRUE(std::getline(lines, line)) << result.out;
            const std::string start = "GOST kernel for " + primitives[i].first + ": ";
            const std::string end = c.forced[i] ? ", as the environment asks" : ", the fastest on this CPU";
            ASSERT_TRUE(line.starts_with(start) && line.ends_with(end)) << line;
            // What is left between the fixed start and the fixed end is the kernel's name. For
            // "GOST kernel for GOST R 34.11-94: portable, the fastest on this CPU" that is 66 - 33
            // - 25 = 8 characters, "portable".
            const std::string kernel = line.substr(start.size(), line.size() - start.size() - end.size());
            // Which kernel wins the measurement differs from CPU to CPU, so an unforced line only
            // has to name a kernel from its own primitive's list. A forced one must match exactly.
            if (c.kernels[i].empty())
                EXPECT_NE(std::find(primitives[i].second.begin(), primitives[i].second.end(), kernel),
                          primitives[i].second.end())
                    << line;
            else
                EXPECT_EQ(kernel, c.kernels[i]);
        }
        // Reading one more line has to fail: nothing may follow the last primitive.
        std::string rest;
        EXPECT_FALSE(std::getline(lines, rest)) << rest;
    }
    const auto alone = runCli({"--verbose"});
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_TRUE(alone.err.starts_with("korvelin-cli: --verbose goes with --version")) << alone.err;
}

TEST(CliUsage, UnknownCommandsAndOptionsAreOneLineUsageErrors)
{
    // The empty list runs the program with no arguments at all, which counts as a usage error too.
    const std::vector<std::vector<std::string>> cases{{}, {"sing"}, {"--frobnicate"}, {"providers", "extra"}};
    for (const auto& arguments : cases) {
        const auto result = runCli(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        // Must come before the next check: for an empty string size() - 1 wraps around to npos,
        // which is also what find returns, and the comparison would pass.
        ASSERT_FALSE(result.err.empty());
        // The first line end being the last character means exactly one line, and a finished one.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
}

TEST(CliHelp, DescribesTheCommands)
{
    const auto result = runCli({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* command : {"providers", "certs", "sign", "check", "demo", "--version"})
        EXPECT_NE(result.out.find(command), std::string::npos) << command;
    EXPECT_NE(result.out.find("Exit status"), std::string::npos);
}

TEST(CliHelp, EveryCommandDescribesItsOptionsAndExitStatus)
{
    // Each entry pairs a command line with words its help must contain. The entry "3
    // --require-trusted" looks for the line that explains exit status 3, not just for the option's
    // name.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases{
        {{"providers", "--help"}, {"OPENSSL_ENGINES"}},
        {{"certs", "--help"}, {"import", "list", "remove"}},
        {{"certs", "import", "--help"}, {"--store", "--key", "--password-file", "--with-chain", ".p7b", ".pfx"}},
        {{"certs", "list", "-h"}, {"--store", "--gost", "--lrd"}},
        {{"certs", "remove", "--help"}, {"--store", "--issuer", "--serial"}},
        {{"sign", "--help"}, {"--provider", "--signer-store", "--signer-issuer", "--signer-serial", "--recipient-store",
                              "--recipient-issuer", "--recipient-serial", "--password-file", "OUTPUT",
                              "--require-trusted", "3 --require-trusted"}},
        {{"check", "--help"}, {"--html-out", "--password-file", "--require-trusted", "3 --require-trusted"}},
        {{"demo", "--help"}, {"DIR", "XDG_DATA_HOME"}},
    };
    for (const auto& [arguments, words] : cases) {
        const auto result = runCli(arguments);
        EXPECT_EQ(result.exitCode, 0) << arguments.front();
        EXPECT_EQ(result.err, "");
        // With a start position of 0, rfind tries only the beginning of the text, so this is a
        // prefix test.
        EXPECT_EQ(result.out.rfind("usage: korvelin-cli ", 0), 0u) << result.out;
        EXPECT_NE(result.out.find("Exit status: 0 success"), std::string::npos) << result.out;
        for (const std::string& word : words)
            EXPECT_NE(result.out.find(word), std::string::npos) << arguments.front() << ": " << word;
    }
}

}  // namespace
}  // namespace korvelin::cli
