// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/zip/ZipDirectorySize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace korvelin::platform {

namespace {

constexpr std::uint32_t endMagic = 0x06054B50;         // end of central directory
constexpr std::uint32_t zip64EndMagic = 0x06064B50;    // ZIP64 end of central directory
constexpr std::uint32_t zip64LocatorMagic = 0x07064B50;  // ZIP64 end of central directory locator
constexpr std::size_t endLength = 22;
constexpr std::size_t locatorLength = 20;
constexpr std::size_t zip64EndLength = 56;
// The end record, a comment of up to 64 KiB after it and a ZIP64 locator before it: as far from the
// end of the file as libzip looks.
constexpr std::size_t searchedLength = 65536 + endLength + locatorLength;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

bool readAt(int fd, std::uint64_t offset, std::string& bytes, std::size_t length)
{
    bytes.assign(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

ZipDirectorySize declaredDirectorySize(const std::string& path)
{
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    return file.get() < 0 ? ZipDirectorySize{} : declaredDirectorySize(file.get());
}

ZipDirectorySize declaredDirectorySize(int descriptor)
{
    ZipDirectorySize total;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return total;
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    if (fileSize < endLength)
        return total;
    const std::uint64_t tailStart = fileSize - std::min<std::uint64_t>(fileSize, searchedLength);
    std::string tail;
    if (!readAt(descriptor, tailStart, tail, static_cast<std::size_t>(fileSize - tailStart)))
        return total;

    for (std::size_t at = 0; at + endLength <= tail.size(); ++at) {
        if (little(tail, at, 4) != endMagic)
            continue;
        std::uint64_t entries = std::max(little(tail, at + 8, 2), little(tail, at + 10, 2));
        std::uint64_t bytes = little(tail, at + 12, 4);

        const std::uint64_t recordOffset = tailStart + at;
        if (recordOffset >= locatorLength) {
            std::string locator;
            if (readAt(descriptor, recordOffset - locatorLength, locator, locatorLength)
                && little(locator, 0, 4) == zip64LocatorMagic) {
                std::string zip64End;
                // A locator naming no ZIP64 record makes libzip give the record up.
                if (!readAt(descriptor, little(locator, 8, 8), zip64End, zip64EndLength)
                    || little(zip64End, 0, 4) != zip64EndMagic)
                    continue;
                entries = std::max(little(zip64End, 24, 8), little(zip64End, 32, 8));
                bytes = little(zip64End, 40, 8);
            }
        }
        total.entries = entries > UINT64_MAX - total.entries ? UINT64_MAX : total.entries + entries;
        total.bytes = bytes > UINT64_MAX - total.bytes ? UINT64_MAX : total.bytes + bytes;
    }
    return total;
}

}  // namespace korvelin::platform
