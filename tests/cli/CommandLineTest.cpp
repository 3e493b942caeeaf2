// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/providers/ProviderDiscovery.h"
#include "platform/RuntimeFacts.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/gost/BlockKernels.h"
#include "support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <map>

namespace korvelin::cli {
namespace {

test::ProcessResult runCli(const std::vector<std::string>& arguments)
{
    return test::runProcess(KORVELIN_CLI_PROGRAM, arguments);
}

TEST(CliProviders, PrintsTypeTabNameForEachListedProvider)
{
    const auto result = runCli({"providers"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");

    platform::OpenSslProviderApi api;
    std::string expected;
    for (const auto& entry : core::FillProviders(api))
        expected += std::to_string(entry.type) + "\t" + entry.name + "\n";
    EXPECT_EQ(result.out, expected);
    EXPECT_NE(result.out.find("75\tReference implementation of GOST engine\n"), std::string::npos);
}

TEST(CliVersion, PrintsTheCaptionsVersionText)
{
    const auto result = runCli({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "1.0.0.4\n");
}

// --verbose adds what the program runs on: OpenSSL, the GOST engine's name and file, and the GOST
// kernels this CPU runs, the portable ones when they are asked for.
TEST(CliVersion, VerboseNamesOpenSslTheEngineAndTheKernels)
{
    const platform::RuntimeFacts facts = platform::runtimeFacts();
    ASSERT_TRUE(facts.gostEngine);
    const std::string common = "1.0.0.4\nOpenSSL: " + std::string(OpenSSL_version(OPENSSL_VERSION))
                               + "\nGOST engine: Reference implementation of GOST engine (gost, "
                               + facts.gostEngine->file.string() + ")\nGOST kernels: ";
    const std::string kernelsEnd
        = ", for GOST 28147-89 and GOST R 34.11-94 (KORVELIN_GOST_PORTABLE=1 chooses the portable ones)\n";
    const struct {
        std::map<std::string, std::string> environment;
        std::string kernels;
    } cases[] = {
        {{}, std::string(gost::activeKernels().name)},
        {{{"KORVELIN_GOST_PORTABLE", "1"}}, "portable"},
    };
    for (const auto& c : cases) {
        const auto result = test::runProcess(KORVELIN_CLI_PROGRAM, {"--version", "--verbose"}, {}, c.environment);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, common + c.kernels + kernelsEnd);
    }
    const auto alone = runCli({"--verbose"});
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_TRUE(alone.err.starts_with("korvelin-cli: --verbose goes with --version")) << alone.err;
}

TEST(CliUsage, UnknownCommandsAndOptionsAreOneLineUsageErrors)
{
    const std::vector<std::vector<std::string>> cases{{}, {"sing"}, {"--frobnicate"}, {"providers", "extra"}};
    for (const auto& arguments : cases) {
        const auto result = runCli(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        ASSERT_FALSE(result.err.empty());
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
        EXPECT_EQ(result.out.rfind("usage: korvelin-cli ", 0), 0u) << result.out;
        EXPECT_NE(result.out.find("Exit status: 0 success"), std::string::npos) << result.out;
        for (const std::string& word : words)
            EXPECT_NE(result.out.find(word), std::string::npos) << arguments.front() << ": " << word;
    }
}

}  // namespace
}  // namespace korvelin::cli
