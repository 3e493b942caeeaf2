#include "platform/system/CodePageConverter.h"
#include "support/OpenSslPeer.h"
#include "support/ProcessRunner.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvelin::cli {
namespace {

namespace fs = std::filesystem;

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
    std::istringstream line(listing.substr(0, listing.find('\n')));
    std::string cell;
    for (std::size_t i = 0; i <= column; ++i)
        std::getline(line, cell, '\t');
    return cell;
}

std::string onlyFileIn(const fs::path& directory)
{
    std::vector<fs::path> certificates;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() == ".cer")
            certificates.push_back(entry.path());
    }
    EXPECT_EQ(certificates.size(), 1u) << directory;
    return certificates.empty() ? std::string() : certificates.front().string();
}

// korvelin-cli demo in a temporary home, then both jobs through the command line on what it made.
class CliDemo : public testing::Test {
protected:
    test::TemporaryDirectory folder;
    const fs::path home = folder / "demo";
    const fs::path ownStores = folder / "own";  // the XDG_DATA_HOME of the user who runs the demo
    const std::string issuer = "Демонстрационный УЦ";

    void SetUp() override { fs::create_directories(ownStores); }

    test::ProcessResult run(const std::vector<std::string>& arguments, const fs::path& dataHome)
    {
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", dataHome.string()}});
    }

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

    // Your certificate with its key in My, the correspondent's without one in AddressBook, both
    // with the ЛРД attributes and signed with GOST by the test CA in Root.
    const auto mine = run({"certs", "list", "--store", "My", "--gost", "--lrd"}, home);
    const auto theirs = run({"certs", "list", "--store", "AddressBook", "--gost", "--lrd"}, home);
    const auto roots = run({"certs", "list", "--store", "Root"}, home);
    ASSERT_EQ(field(mine.out, 1), "Иванов Иван Иванович");
    ASSERT_EQ(field(theirs.out, 1), "Петров Пётр Петрович");
    EXPECT_EQ(field(roots.out, 1), issuer);
    EXPECT_EQ(field(mine.out, 3), issuer);
    const fs::path stores = home / "korvelin" / "stores";
    EXPECT_TRUE(fs::exists(fs::path(onlyFileIn(stores / "My")).replace_extension(".key")));
    EXPECT_FALSE(fs::exists(fs::path(onlyFileIn(stores / "AddressBook")).replace_extension(".key")));
    EXPECT_EQ(fs::status(home).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    // Signing the sample file for the correspondent.
    const std::string provider = field(run({"providers"}, home).out, 1);
    const fs::path input = home / "files" / "report.txt";
    const auto signedFile = run({"sign", "--provider", provider, "--signer-store", "My", "--signer-issuer", issuer,
                                 "--signer-serial", field(mine.out, 6), "--recipient-store", "AddressBook",
                                 "--recipient-issuer", issuer, "--recipient-serial", field(theirs.out, 6),
                                 input.string()},
                                home);
    EXPECT_EQ(signedFile.exitCode, 0) << signedFile.err;
    EXPECT_EQ(signedFile.out, "Файл зашифрован и подписан.\n");
    EXPECT_TRUE(fs::file_size(home / "files" / "report.vq7") > fs::file_size(input));

    // Checking the received file: the archive beside it and its Russian protocol page.
    const fs::path received = home / "files" / "protocol.vq7";
    const auto checked = run({"check", received.string(), "--html-out", "-"}, home);
    ASSERT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
    const std::string page = platform::ansiToUtf8(checked.out);
    EXPECT_NE(page.find("charset=windows-1251"), std::string::npos);
    EXPECT_NE(page.find("Протокол приёма документов"), std::string::npos);
    EXPECT_NE(page.find("Петров Пётр Петрович"), std::string::npos);
    EXPECT_TRUE(fs::exists(home / "files" / "protocol.zip"));

    // The received file is an ordinary CMS message: the openssl command opens it with your key and
    // verifies it with the correspondent's certificate, and gives the same archive.
    test::OpenSslPeer peer;
    const auto pem = [&](const std::string& der) {
        return peer.run({"x509", "-inform", "DER", "-in", der, "-out", peer.file(fs::path(der).filename().string() + ".pem").string()});
    };
    const std::string myCertificate = onlyFileIn(stores / "My");
    const std::string theirCertificate = onlyFileIn(stores / "AddressBook");
    ASSERT_EQ(pem(myCertificate).exitCode, 0);
    ASSERT_EQ(pem(theirCertificate).exitCode, 0);
    const auto decrypted = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", received.string(), "-recip",
                                     peer.file(fs::path(myCertificate).filename().string() + ".pem").string(),
                                     "-inkey", fs::path(myCertificate).replace_extension(".key").string(),
                                     "-outform", "DER"});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    const auto verified = peer.run({"cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-nointern",
                                    "-certfile", peer.file(fs::path(theirCertificate).filename().string() + ".pem").string()},
                                   decrypted.out);
    ASSERT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, readFile(home / "files" / "protocol.zip"));
}

TEST_F(CliDemo, EachDemoMakesItsOwnKeys)
{
    ASSERT_EQ(run({"demo", (folder / "one").string()}, ownStores).exitCode, 0);
    ASSERT_EQ(run({"demo", (folder / "two").string()}, ownStores).exitCode, 0);
    const auto key = [&](const char* name) {
        return readFile(fs::path(onlyFileIn(folder / name / "korvelin" / "stores" / "My")).replace_extension(".key"));
    };
    EXPECT_NE(key("one"), key("two"));
}

TEST_F(CliDemo, RefusesADirectoryThatIsNotEmptyOrNotADirectoryAndLeavesItAsItWas)
{
    fs::create_directories(home);
    std::ofstream(home / "notes.txt") << "mine";
    expectOneLineError(run({"demo", home.string()}, ownStores), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1);
    EXPECT_EQ(readFile(home / "notes.txt"), "mine");

    expectOneLineError(run({"demo", (home / "notes.txt").string()}, ownStores), 1);
    EXPECT_EQ(readFile(home / "notes.txt"), "mine");
}

TEST_F(CliDemo, UsageErrorsAreOneLineWithExitStatusTwo)
{
    const std::vector<std::vector<std::string>> cases{
        {"demo"}, {"demo", "a", "b"}, {"demo", "--store", "x"}, {"demo", ""}};
    for (const auto& arguments : cases)
        expectOneLineError(run(arguments, ownStores), 2);
    EXPECT_TRUE(fs::is_empty(folder / "own"));
    EXPECT_FALSE(fs::exists("a"));
}

}  // namespace
}  // namespace korvelin::cli
