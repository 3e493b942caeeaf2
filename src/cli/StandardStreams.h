// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The file service of the command line: the name "-" is standard input where a file is read and
// standard output where one is written; every other name goes to the system's files.

#include "platform/fs/FileSystem.h"

#include <optional>
#include <string>
#include <string_view>

namespace korvelin::cli {

inline constexpr std::string_view standardStreamName = "-";

class StandardStreams final : public platform::FileSystem {
public:
    explicit StandardStreams(platform::FileSystem& files) : files_(files) {}

    // Standard input is read as the system's files read a pipe or a file: a pipe's content is
    // first copied into an unnamed temporary file, so that its size is known.
    platform::FileHandle openForReading(const std::string& path) override;
    std::optional<std::uint64_t> fileSize(platform::OpenFile& file) override { return files_.fileSize(file); }
    bool read(platform::OpenFile& file, std::span<std::uint8_t> buffer) override { return files_.read(file, buffer); }
    // Standard output is written where it is, whatever it is; a reader that has gone makes the
    // write fail. Committing it leaves nothing to do.
    platform::FileHandle createForReplacing(const std::string& path, Streams streams,
                                            Readers readers = Readers::asUmaskAllows) override;
    bool write(platform::OpenFile& file, std::span<const std::uint8_t> data) override { return files_.write(file, data); }
    platform::FileHandle readBack(platform::OpenFile& created) override { return files_.readBack(created); }
    bool commit(platform::OpenFile& file) override { return files_.commit(file); }

private:
    platform::FileSystem& files_;
};

bool isStandardStream(std::string_view name);

// Why the standard streams cannot serve as the command's words ask ("-" as the input, the output
// or the password file): standard input named twice, a terminal where bytes are read or the
// output is binary. Nothing when they can.
std::optional<std::string> standardStreamProblem(std::string_view input, std::string_view output,
                                                 const std::optional<std::string>& passwordFile);

// Whether two paths name one file: the same device and inode where both exist, else the same
// absolute path.
bool sameFile(const std::string& first, const std::string& second);

}  // namespace korvelin::cli
