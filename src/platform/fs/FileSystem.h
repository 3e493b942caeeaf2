#pragma once

// Reading and writing files in the steps the operations take: query the size, open, read or write
// piece by piece, commit, close. A test can make any step fail.

#include "platform/system/SystemError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace korvelin::platform {

// An open file as an implementation of FileSystem defines it.
class OpenFile {
public:
    virtual ~OpenFile() = default;
};

using FileHandle = std::unique_ptr<OpenFile>;

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The size of an existing file; nothing when it cannot be had (the last error says why).
    virtual std::optional<std::uint64_t> fileSize(const std::string& path) = 0;

    // An existing file opened for reading; empty on failure.
    virtual FileHandle openForReading(const std::string& path) = 0;

    // Fills `buffer` from the file; false unless every byte was read.
    virtual bool read(OpenFile& file, std::span<std::uint8_t> buffer) = 0;

    // A new file that will replace `path` when it is committed. Until then `path` is untouched;
    // a handle dropped without a commit leaves nothing behind.
    virtual FileHandle createForReplacing(const std::string& path) = 0;

    // Writes all of `data`; false unless every byte was written.
    virtual bool write(OpenFile& file, std::span<const std::uint8_t> data) = 0;

    // Makes a created file durable and puts it in place of its target.
    virtual bool commit(OpenFile& file) = 0;
};

}  // namespace korvelin::platform
