// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/FileFailureReasons.h"

#include "core/status/FileStatusTexts.h"


namespace korvelin::cli {

platform::FileHandle FileFailureReasons::openForReading(const std::string& path)
{
    platform::FileHandle file = files_.openForReading(path);
    if (!file)
        failedPaths_[path] = platform::lastError();
    else
        openPaths_[file.get()] = path;
    return file;
}

std::optional<std::uint64_t> FileFailureReasons::fileSize(platform::OpenFile& file)
{
    const std::optional<std::uint64_t> size = files_.fileSize(file);
    if (!size) {
        const auto path = openPaths_.find(&file);
        if (path != openPaths_.end())
            failedPaths_[path->second] = platform::lastError();
    }
    return size;
}

bool FileFailureReasons::read(platform::OpenFile& file, std::span<std::uint8_t> buffer)
{
    if (files_.read(file, buffer))
        return true;
    const platform::ErrorCode reason = platform::lastError();
    const auto path = openPaths_.find(&file);
    if (path != openPaths_.end())
        failedReads_[path->second] = reason;
    platform::setLastError(reason);
    return false;
}

platform::FileHandle FileFailureReasons::createForReplacing(const std::string& path, Streams streams, Readers readers)
{
    platform::FileHandle file = files_.createForReplacing(path, streams, readers);
    if (!file)
        failedPaths_[path] = platform::lastError();
    return file;
}

std::string FileFailureReasons::withReason(std::string_view status) const
{
    const auto reasonFor = [&](const std::map<std::string, platform::ErrorCode>& failures,
                               std::string_view prefix) -> std::optional<std::string> {
        for (const auto& [path, reason] : failures) {
            if (status == core::QuotedNameText(prefix, path))
                return core::WriteFailedText(prefix, path, reason);
        }
        return std::nullopt;
    };
    for (const std::string_view prefix : {core::openFailedText, core::createFailedText}) {
        if (const auto text = reasonFor(failedPaths_, prefix))
            return *text;
    }
    if (const auto text = reasonFor(failedReads_, core::readFailedText))
        return *text;
    return std::string(status);
}

}  // namespace korvelin::cli
