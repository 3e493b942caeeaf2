// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads entries of a ZIP archive into memory: the archive's directory, then every entry whose file
// name matches a pattern. An archive named by its path is open only while a call reads it; one
// given as an open file is read from that file, whatever its name has since come to lead to.

#include "platform/fs/FileSystem.h"
#include "platform/zip/ZipDirectorySize.h"
#include "platform/zip/ZipEntry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::platform {

class ZipReader {
public:
    // Shows a message of the reader and waits for OK.
    using MessageBox = std::function<void(const std::string& text, const std::string& caption)>;

    // Entries that would together expand beyond this are not extracted.
    static constexpr std::uint64_t maxExtractedBytes = std::uint64_t{256} * 1024 * 1024;
    // An archive whose directory declares more is not read.
    static constexpr ZipDirectorySize maxDirectory{.entries = 100000, .bytes = std::uint64_t{64} * 1024 * 1024};

    static constexpr const char* incompleteZipFileText = "Incomplete Zip File";
    static constexpr const char* unknownMethodText = "Unknown Compression Method";
    static constexpr const char* messageCaption = "Zip Error";

    void setZipName(std::string path);
    // The archive is the open file `file` of PosixFileSystem; `name` is what the messages call it.
    void setZipFile(std::string name, std::shared_ptr<OpenFile> file);
    // Lets go of an archive given as an open file; the directory read from it stays.
    void releaseZipFile() { zipFile_.reset(); }
    const std::string& zipName() const { return zipName_; }

    // Reads the archive's central directory. Throws PlatformError "Incomplete Zip File" when the
    // file has no end-of-central-directory record, and PlatformError when it cannot be read or its
    // end records declare a directory beyond the directory limit (checked before it is read).
    void ReadZip();
    const std::vector<ZipEntry>& entries() const { return entries_; }

    // Appends to `stream` the bytes of every entry whose file name matches the pattern `entryName`,
    // Latin letters compared without case, in directory order; returns how many were extracted.
    // When `entryName` holds separators ("\\" or ":"), it is compared with the entry's name from as
    // many separators before its end.
    // Encrypted entries are skipped; a damaged entry keeps what was read of it; an entry of an
    // unknown compression method is reported through the message box and skipped. Throws
    // PlatformError when the entries would expand beyond the extraction limit.
    int UnZipToStream(std::string& stream, std::string_view entryName);

    void setMessageBox(MessageBox box) { messageBox_ = std::move(box); }
    void setExtractionLimit(std::uint64_t bytes) { extractionLimit_ = bytes; }
    void setDirectoryLimit(ZipDirectorySize limit) { directoryLimit_ = limit; }

private:
    std::string zipName_;
    std::shared_ptr<OpenFile> zipFile_;
    bool directoryRead_ = false;
    std::vector<ZipEntry> entries_;
    MessageBox messageBox_ = [](const std::string&, const std::string&) {};
    std::uint64_t extractionLimit_ = maxExtractedBytes;
    ZipDirectorySize directoryLimit_ = maxDirectory;
};

}  // namespace korvelin::platform
