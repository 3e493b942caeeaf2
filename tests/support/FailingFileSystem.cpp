// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FailingFileSystem.h"

namespace korvelin::test {

void FailingFileSystem::clearFailures()
{
    reportedSize.reset();
    failOpening = failCreating = failWriting = failCommitting = false;
    opened = 0;
}

platform::FileHandle FailingFileSystem::openForReading(const std::string& path)
{
    ++opened;
    const FaultPlan::Scope call(plan, "files.openForReading");
    if (failOpening || call.fails()) {
        platform::setLastError(platform::error::sharingViolation);
        return {};
    }
    return real_.openForReading(path);
}

std::optional<std::uint64_t> FailingFileSystem::fileSize(platform::OpenFile& file)
{
    const FaultPlan::Scope call(plan, "files.fileSize");
    if (call.fails()) {
        platform::setLastError(platform::error::fileNotFound);
        return std::nullopt;
    }
    const auto size = real_.fileSize(file);
    if (size && reportedSize)
        return reportedSize;
    return size;
}

bool FailingFileSystem::read(platform::OpenFile& file, std::span<std::uint8_t> buffer)
{
    if (beforeRead)
        beforeRead();
    const FaultPlan::Scope call(plan, "files.read");
    if (call.fails()) {
        real_.read(file, buffer.first(buffer.size() / 2));
        platform::setLastError(platform::error::readFault);
        return false;
    }
    return real_.read(file, buffer);
}

platform::FileHandle FailingFileSystem::createForReplacing(const std::string& path, Streams streams, Readers readers)
{
    ++opened;
    const FaultPlan::Scope call(plan, "files.createForReplacing");
    if (failCreating || call.fails()) {
        platform::setLastError(platform::error::accessDenied);
        return {};
    }
    return real_.createForReplacing(path, streams, readers);
}

bool FailingFileSystem::write(platform::OpenFile& file, std::span<const std::uint8_t> data)
{
    const FaultPlan::Scope call(plan, "files.write");
    if (failWriting || call.fails()) {
        real_.write(file, data.first(data.size() / 2));
        platform::setLastError(platform::error::diskFull);
        return false;
    }
    return real_.write(file, data);
}

platform::FileHandle FailingFileSystem::readBack(platform::OpenFile& created)
{
    const FaultPlan::Scope call(plan, "files.readBack");
    if (call.fails()) {
        platform::setLastError(platform::error::accessDenied);
        return {};
    }
    return real_.readBack(created);
}

bool FailingFileSystem::commit(platform::OpenFile& file)
{
    const FaultPlan::Scope call(plan, "files.commit");
    if (failCommitting || call.fails()) {
        platform::setLastError(platform::error::diskFull);
        return false;
    }
    return real_.commit(file);
}

}  // namespace korvelin::test
