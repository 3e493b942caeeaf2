#include "platform/fs/PosixFileSystem.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace korvelin::platform {
namespace {

std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::size_t entriesIn(const std::filesystem::path& directory)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory), {}));
}

class PosixFiles : public testing::Test {
protected:
    test::TemporaryDirectory directory;
    PosixFileSystem files;

    void TearDown() override { EXPECT_EQ(PosixFileSystem::liveFiles(), 0U); }
};

TEST_F(PosixFiles, ReadsAWholeFile)
{
    const auto path = (directory / "in.bin").string();
    std::ofstream(path, std::ios::binary) << "content";
    ASSERT_EQ(files.fileSize(path), 7U);
    auto file = files.openForReading(path);
    ASSERT_TRUE(file);
    std::vector<std::uint8_t> buffer(7);
    EXPECT_TRUE(files.read(*file, buffer));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "content");
}

TEST_F(PosixFiles, AReadThatGetsFewerBytesThanAskedFails)
{
    const auto path = (directory / "short.bin").string();
    std::ofstream(path, std::ios::binary) << "abc";
    auto file = files.openForReading(path);
    ASSERT_TRUE(file);
    std::vector<std::uint8_t> buffer(4);
    EXPECT_FALSE(files.read(*file, buffer));
    EXPECT_EQ(lastError(), error::handleEof);
}

TEST_F(PosixFiles, MissingFilesAndFoldersAreReportedWithTheirCodes)
{
    EXPECT_FALSE(files.fileSize((directory / "missing").string()));
    EXPECT_EQ(lastError(), error::fileNotFound);
    EXPECT_FALSE(files.openForReading((directory / "missing").string()));
    EXPECT_EQ(lastError(), error::fileNotFound);
    EXPECT_FALSE(files.fileSize(directory.path().string()));
    EXPECT_FALSE(files.createForReplacing((directory / "no-folder" / "out").string()));
    EXPECT_EQ(lastError(), error::fileNotFound);
}

TEST_F(PosixFiles, AReplacementTakesEffectOnlyWhenCommitted)
{
    const auto target = directory / "out.vq7";
    std::ofstream(target, std::ios::binary) << "old";
    std::filesystem::permissions(target, std::filesystem::perms(0640));
    {
        auto file = files.createForReplacing(target.string());
        ASSERT_TRUE(file);
        ASSERT_TRUE(files.write(*file, bytesOf("new content")));
        EXPECT_EQ(contentOf(target), "old");
        ASSERT_TRUE(files.commit(*file));
    }
    EXPECT_EQ(contentOf(target), "new content");
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(entriesIn(directory.path()), 1U);
}

TEST_F(PosixFiles, AnAbandonedReplacementLeavesTheTargetAndNoTraces)
{
    const auto target = directory / "out.vq7";
    std::ofstream(target, std::ios::binary) << "old";
    {
        auto file = files.createForReplacing(target.string());
        ASSERT_TRUE(file);
        ASSERT_TRUE(files.write(*file, bytesOf("half")));
    }
    EXPECT_EQ(contentOf(target), "old");
    EXPECT_EQ(entriesIn(directory.path()), 1U);

    {
        auto file = files.createForReplacing((directory / "fresh.vq7").string());
        ASSERT_TRUE(file);
    }
    EXPECT_FALSE(std::filesystem::exists(directory / "fresh.vq7"));
    EXPECT_EQ(entriesIn(directory.path()), 1U);
}

TEST_F(PosixFiles, ANewFileGetsTheUmaskDefaultPermissions)
{
    const mode_t previous = ::umask(022);
    const auto target = directory / "new.zip";
    {
        auto file = files.createForReplacing(target.string());
        ASSERT_TRUE(file);
        ASSERT_TRUE(files.commit(*file));
    }
    ::umask(previous);
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0644));
    EXPECT_EQ(std::filesystem::file_size(target), 0U);
}

}  // namespace
}  // namespace korvelin::platform
