// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The system's reason for a file that could not be opened, created or read, kept for the command
// line's failure line: the status texts of the core name such a file without it (the window shows
// them so), and by the time the text is shown the reason may be gone.

#include "platform/fs/FileSystem.h"

#include <map>
#include <string>
#include <string_view>

namespace korvelin::cli {

// Passes every call on to `files`, keeping the error of each opening, creation or read that fails.
class FileFailureReasons final : public platform::FileSystem {
public:
    explicit FileFailureReasons(platform::FileSystem& files) : files_(files) {}

    platform::FileHandle openForReading(const std::string& path) override;
    std::optional<std::uint64_t> fileSize(platform::OpenFile& file) override;
    bool read(platform::OpenFile& file, std::span<std::uint8_t> buffer) override;
    platform::FileHandle createForReplacing(const std::string& path, Streams streams,
                                            Readers readers = Readers::asUmaskAllows) override;
    bool write(platform::OpenFile& file, std::span<const std::uint8_t> data) override
    {
        return files_.write(file, data);
    }
    platform::FileHandle readBack(platform::OpenFile& created) override { return files_.readBack(created); }
    bool commit(platform::OpenFile& file) override { return files_.commit(file); }

    // `status` with the system's reason after it, as the core writes it after a failed write
    // (WriteFailedText), where `status` is the bare text of a file that could not be opened, created
    // or read and the reason is known; else `status` as it is.
    std::string withReason(std::string_view status) const;

private:
    platform::FileSystem& files_;
    std::map<std::string, platform::ErrorCode> failedPaths_;  // openings and creations
    std::map<const platform::OpenFile*, std::string> openPaths_;
    std::map<std::string, platform::ErrorCode> failedReads_;
};

}  // namespace korvelin::cli
