// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// FileSystem on the POSIX file calls. A file that replaces another is written unnamed in the
// target's folder (O_TMPFILE) and given its name only when complete, so that nothing is left of it
// if the process ends first; where the file system cannot do that, it has a hidden name that a
// terminating signal removes. KORVELIN_NAMED_TEMPORARY_FILES=1 in the environment always takes the
// named way.

#include "platform/fs/FileSystem.h"

#include <cstddef>

namespace korvelin::platform {

class PosixFileSystem final : public FileSystem {
public:
    PosixFileSystem();

    FileHandle openForReading(const std::string& path) override;
    std::optional<std::uint64_t> fileSize(OpenFile& file) override;
    bool read(OpenFile& file, std::span<std::uint8_t> buffer) override;
    FileHandle createForReplacing(const std::string& path, Streams streams,
                                  Readers readers = Readers::asUmaskAllows) override;
    bool write(OpenFile& file, std::span<const std::uint8_t> data) override;
    FileHandle readBack(OpenFile& created) override;
    bool commit(OpenFile& file) override;

    // Files opened and not yet closed, over all instances.
    static std::size_t liveFiles() noexcept;

private:
    bool unnamedFiles_;
};

}  // namespace korvelin::platform
