// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The size of a ZIP archive's central directory as its end records declare it, read from the file
// before libzip reads the directory, so that an archive whose directory is too large to read is
// refused without reading it.

#include <cstdint>
#include <string>

namespace korvelin::platform {

struct ZipDirectorySize {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

// What the end-of-central-directory records near the end of the file at `path` declare, added up over
// every record libzip may consider (each one it considers, it reads the directory of); a ZIP64 record
// counts in place of the one whose locator names it. Nothing for a file that cannot be read.
ZipDirectorySize declaredDirectorySize(const std::string& path);

// The same, of the regular file open as `descriptor` (read at offsets, so its position stays).
ZipDirectorySize declaredDirectorySize(int descriptor);

}  // namespace korvelin::platform
