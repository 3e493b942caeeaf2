// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading and writing files in the steps the operations take: open, query the size, read or write
// piece by piece, commit, close. A test can make any step fail.

#include "platform/system/SystemError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace korvelin::platform {

namespace error {
inline constexpr ErrorCode filenameTooLong = 206;   // ERROR_FILENAME_EXCED_RANGE
inline constexpr ErrorCode notAFile = 222;          // a device or a socket, where a file's data is wanted
inline constexpr ErrorCode pipeNotConnected = 233;  // ERROR_PIPE_NOT_CONNECTED: a FIFO with no one at its other end
inline constexpr ErrorCode cannotMake = 82;  // ERROR_CANNOT_MAKE: a pipe's content found no room in the temporary folder
}  // namespace error

// Where and why the content of a pipe could not be copied to be read, the last time an opening
// on this thread failed with error::cannotMake.
struct TemporaryCopyFailure {
    std::string folder;
    ErrorCode reason = error::success;
};
TemporaryCopyFailure lastTemporaryCopyFailure();

// An open file as an implementation of FileSystem defines it.
class OpenFile {
public:
    virtual ~OpenFile() = default;
};

using FileHandle = std::unique_ptr<OpenFile>;

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // An existing file opened for reading; empty on failure (the last error says why). Opening
    // never waits: a FIFO no one writes to is refused (error::pipeNotConnected), and so is a
    // device (error::notAFile). The content of a pipe, or of a file whose size the system does not
    // tell (those of /proc), is read to its end when it is opened, so that its size is known;
    // where it cannot be copied for that, the opening fails with error::cannotMake.
    virtual FileHandle openForReading(const std::string& path) = 0;

    // The size of the content an open file gives; nothing when it cannot be had.
    virtual std::optional<std::uint64_t> fileSize(OpenFile& file) = 0;

    // Fills `buffer` from the file; false unless every byte was read.
    virtual bool read(OpenFile& file, std::span<std::uint8_t> buffer) = 0;

    // Whether a FIFO or a character device named as a target is written where it is, or refused
    // like every other target that is not a regular file (for a file that is read back).
    enum class Streams { refused, writtenInPlace };

    // Who may read a new file where it replaces none: whom the umask lets, or the user alone (for
    // content decrypted for the user). A file that replaces another takes that one's permissions.
    enum class Readers { asUmaskAllows, ownerOnly };

    // A new file that will replace `path` when it is committed. Until then `path` is untouched;
    // a handle dropped without a commit leaves nothing behind. An existing `path` the user may not
    // write, a folder, or a FIFO no one reads from is refused here; a FIFO being read, or a
    // character device, is written where it is (as `streams` allows) and never replaced.
    virtual FileHandle createForReplacing(const std::string& path, Streams streams,
                                          Readers readers = Readers::asUmaskAllows) = 0;

    // Writes all of `data`; false unless every byte was written.
    virtual bool write(OpenFile& file, std::span<const std::uint8_t> data) = 0;

    // What has been written to a file created for replacing, open for reading from its start: it
    // stays on that content whatever later becomes of the file's name, so what was verified is
    // what is read back. Taken once it is all written, before the commit; empty on failure (the last
    // error says why).
    virtual FileHandle readBack(OpenFile& created) = 0;

    // Makes a created file durable and puts it in place of its target.
    virtual bool commit(OpenFile& file) = 0;
};

}  // namespace korvelin::platform
