#include "support/FailingFileSystem.h"

namespace korvelin::test {

void FailingFileSystem::clearFailures()
{
    reportedSize.reset();
    failOpening = failCreating = failWriting = failCommitting = false;
    opened = 0;
}

std::optional<std::uint64_t> FailingFileSystem::fileSize(const std::string& path)
{
    const auto size = real_.fileSize(path);
    if (size && reportedSize)
        return reportedSize;
    return size;
}

platform::FileHandle FailingFileSystem::openForReading(const std::string& path)
{
    ++opened;
    if (failOpening) {
        platform::setLastError(platform::error::sharingViolation);
        return {};
    }
    return real_.openForReading(path);
}

bool FailingFileSystem::read(platform::OpenFile& file, std::span<std::uint8_t> buffer)
{
    return real_.read(file, buffer);
}

platform::FileHandle FailingFileSystem::createForReplacing(const std::string& path)
{
    ++opened;
    if (failCreating) {
        platform::setLastError(platform::error::accessDenied);
        return {};
    }
    return real_.createForReplacing(path);
}

bool FailingFileSystem::write(platform::OpenFile& file, std::span<const std::uint8_t> data)
{
    if (failWriting) {
        real_.write(file, data.first(data.size() / 2));
        platform::setLastError(platform::error::diskFull);
        return false;
    }
    return real_.write(file, data);
}

bool FailingFileSystem::commit(platform::OpenFile& file)
{
    if (failCommitting) {
        platform::setLastError(platform::error::diskFull);
        return false;
    }
    return real_.commit(file);
}

}  // namespace korvelin::test
