#pragma once

// FileSystem on the POSIX file calls; replacing a file goes through a temporary file and a rename.

#include "platform/fs/FileSystem.h"

#include <cstddef>

namespace korvelin::platform {

class PosixFileSystem final : public FileSystem {
public:
    std::optional<std::uint64_t> fileSize(const std::string& path) override;
    FileHandle openForReading(const std::string& path) override;
    bool read(OpenFile& file, std::span<std::uint8_t> buffer) override;
    FileHandle createForReplacing(const std::string& path) override;
    bool write(OpenFile& file, std::span<const std::uint8_t> data) override;
    bool commit(OpenFile& file) override;

    // Files opened and not yet closed, over all instances.
    static std::size_t liveFiles() noexcept;
};

}  // namespace korvelin::platform
