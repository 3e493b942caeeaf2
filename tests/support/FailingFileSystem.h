// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The real file calls, except that chosen calls fail or report a size of the test's choosing: by
// the flags below, or the call that a fault plan picks.

#include "platform/fs/FileSystem.h"
#include "support/FaultPlan.h"

#include <functional>
#include <optional>
#include <string>

namespace korvelin::test {

class FailingFileSystem final : public platform::FileSystem {
public:
    explicit FailingFileSystem(platform::FileSystem& real) : real_(real) {}

    std::optional<std::uint64_t> reportedSize;  // the size reported for every existing file
    bool failOpening = false;                   // no file opens for reading
    bool failCreating = false;                  // no file can be created
    bool failWriting = false;                   // every write fails after writing half of its bytes
    bool failCommitting = false;                // no created file can be put in place
    int opened = 0;                             // files opened or created, successfully or not
    FaultPlan* plan = nullptr;                  // names every call "files.<call>" and fails the one it picks
    std::function<void()> beforeRead;           // runs before every read (a test may hold a job there)

    // Every call goes to the real file calls again; the count starts over.
    void clearFailures();

    platform::FileHandle openForReading(const std::string& path) override;
    std::optional<std::uint64_t> fileSize(platform::OpenFile& file) override;
    bool read(platform::OpenFile& file, std::span<std::uint8_t> buffer) override;
    platform::FileHandle createForReplacing(const std::string& path, Streams streams,
                                            Readers readers = Readers::asUmaskAllows) override;
    bool write(platform::OpenFile& file, std::span<const std::uint8_t> data) override;
    platform::FileHandle readBack(platform::OpenFile& created) override;
    bool commit(platform::OpenFile& file) override;

private:
    platform::FileSystem& real_;
};

}  // namespace korvelin::test
