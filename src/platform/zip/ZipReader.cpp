// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/zip/ZipReader.h"

#include "platform/fs/PosixFile.h"
#include "platform/system/CodePageConverter.h"
#include "platform/system/PlatformError.h"
#include "platform/zip/LibzipHandles.h"
#include "platform/zip/WildcardPattern.h"
#include "platform/zip/ZipDirectorySize.h"
#include "platform/zip/ZipEntryName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace korvelin::platform {

namespace {

std::string libzipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string sizeText(std::uint64_t bytes)
{
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    if (bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

bool hasNoDirectory(const std::string& path)
{
    // libzip takes an empty file for an empty archive, yet it holds no end-of-central-directory record.
    std::error_code ignored;
    return std::filesystem::file_size(path, ignored) == 0;
}

void refuseLargeDirectory(const std::string& name, const ZipDirectorySize& declared, const ZipDirectorySize& limit)
{
    if (declared.entries > limit.entries)
        throw PlatformError("The directory of \"" + name + "\" lists " + std::to_string(declared.entries)
                            + " entries, beyond " + std::to_string(limit.entries));
    if (declared.bytes > limit.bytes)
        throw PlatformError("The directory of \"" + name + "\" takes " + sizeText(declared.bytes) + ", beyond "
                            + sizeText(limit.bytes));
}

ZipArchiveHandle checkedArchive(zip_t* opened, int error, const std::string& name, const ZipDirectorySize& limit)
{
    ZipArchiveHandle archive(opened);
    if (!archive) {
        if (error == ZIP_ER_NOZIP || error == ZIP_ER_INCONS)
            throw PlatformError(ZipReader::incompleteZipFileText);
        throw PlatformError("Cannot read the archive \"" + name + "\": " + libzipErrorText(error));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limit.entries)
        throw PlatformError("The directory of \"" + name + "\" lists " + std::to_string(count) + " entries, beyond "
                            + std::to_string(limit.entries));
    return archive;
}

ZipArchiveHandle openArchive(const std::string& path, const ZipDirectorySize& limit)
{
    if (hasNoDirectory(path))
        throw PlatformError(ZipReader::incompleteZipFileText);
    refuseLargeDirectory(path, declaredDirectorySize(path), limit);
    int error = ZIP_ER_OK;
    zip_t* opened = zip_open(path.c_str(), ZIP_RDONLY, &error);
    return checkedArchive(opened, error, path, limit);
}

// The archive of the open file `descriptor`, read through a descriptor of its own that libzip closes.
ZipArchiveHandle openArchive(const std::string& name, int descriptor, const ZipDirectorySize& limit)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        throw PlatformError("Cannot read the archive \"" + name + "\": " + std::strerror(errno));
    if (status.st_size == 0)
        throw PlatformError(ZipReader::incompleteZipFileText);
    refuseLargeDirectory(name, declaredDirectorySize(descriptor), limit);
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        throw PlatformError("Cannot read the archive \"" + name + "\": " + std::strerror(errno));
    int error = ZIP_ER_OK;
    zip_t* opened = zip_fdopen(own, ZIP_RDONLY, &error);
    if (opened == nullptr)
        ::close(own);
    return checkedArchive(opened, error, name, limit);
}

// The archive at `name`, or in `file` where it is given as an open file.
ZipArchiveHandle openArchive(const std::string& name, const std::shared_ptr<OpenFile>& file,
                             const ZipDirectorySize& limit)
{
    if (!file)
        return openArchive(name, limit);
    const auto* posix = dynamic_cast<const PosixFile*>(file.get());
    if (posix == nullptr || posix->descriptor() < 0)
        throw PlatformError("Cannot read the archive \"" + name + "\": it is not open");
    return openArchive(name, posix->descriptor(), limit);
}

// The entry's name as text: UTF-8 when the entry is flagged so, else converted from the OEM code page.
std::string entryNameText(zip_t* archive, zip_uint64_t index, const CodePageConverter& oem)
{
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr)
        return {};
    // Read strictly, a name comes back unchanged only when it is ASCII or flagged UTF-8.
    const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (strict != nullptr && std::string_view(strict) == raw)
        return raw;
    return oem.toUtf8(raw);
}

ZipEntry readEntry(zip_t* archive, zip_uint64_t index, const CodePageConverter& oem)
{
    ZipEntry entry;
    entry.index = index;
    ZipEntryName name = splitEntryName(entryNameText(archive, index, oem));
    entry.path = std::move(name.path);
    entry.folder = std::move(name.folder);
    entry.fileName = std::move(name.fileName);

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) == 0) {
        if (stat.valid & ZIP_STAT_ENCRYPTION_METHOD)
            entry.encrypted = stat.encryption_method != ZIP_EM_NONE;
        if (stat.valid & ZIP_STAT_COMP_METHOD)
            entry.compressionMethod = stat.comp_method;
        if (stat.valid & ZIP_STAT_SIZE)
            entry.size = stat.size;
    }
    return entry;
}

}  // namespace

void ZipReader::setZipName(std::string path)
{
    zipName_ = std::move(path);
    zipFile_.reset();
    directoryRead_ = false;
    entries_.clear();
}

void ZipReader::setZipFile(std::string name, std::shared_ptr<OpenFile> file)
{
    setZipName(std::move(name));
    zipFile_ = std::move(file);
}


void ZipReader::ReadZip()
{
    directoryRead_ = false;
    entries_.clear();
    const ZipArchiveHandle archive = openArchive(zipName_, zipFile_, directoryLimit_);
    const CodePageConverter oem(oemCodePage);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index)
        entries_.push_back(readEntry(archive.get(), static_cast<zip_uint64_t>(index), oem));
    directoryRead_ = true;
}

int ZipReader::UnZipToStream(std::string& stream, std::string_view entryName)
{
    if (!directoryRead_)
        ReadZip();
    const WildcardPattern pattern(foldLatinLetters(entryName));
    // A name that holds separators itself (legal in a Linux file name) is compared with as many of
    // the entry's last folders as it holds separators, and the file name after them.
    const std::size_t separators = separatorCount(entryName);
    const ZipArchiveHandle archive = openArchive(zipName_, zipFile_, directoryLimit_);
    const auto tooLarge = [this] {
        return PlatformError("The matching entries of \"" + zipName_ + "\" expand beyond "
                             + sizeText(extractionLimit_));
    };

    int extracted = 0;
    std::uint64_t extractedBytes = 0;
    for (const ZipEntry& entry : entries_) {
        if (entry.fileName.empty())
            continue;
        const std::optional<std::string_view> name = trailingPart(entry.path, separators);
        if (!name || !pattern.matches(foldLatinLetters(*name)))
            continue;
        if (entry.encrypted)
            continue;
        if (!zip_compression_method_supported(entry.compressionMethod, 0)) {
            messageBox_(unknownMethodText, messageCaption);
            continue;
        }
        if (entry.size > extractionLimit_ - extractedBytes)
            throw tooLarge();

        const ZipFileHandle file(zip_fopen_index(archive.get(), entry.index, 0));
        if (!file)
            continue;
        std::array<char, 64 * 1024> buffer;
        for (;;) {
            const zip_int64_t read = zip_fread(file.get(), buffer.data(), buffer.size());
            // A damaged entry ends here; what was read of it stays.
            if (read <= 0)
                break;
            const auto length = static_cast<std::uint64_t>(read);
            if (length > extractionLimit_ - extractedBytes)
                throw tooLarge();
            stream.append(buffer.data(), static_cast<std::size_t>(length));
            extractedBytes += length;
        }
        ++extracted;
    }
    return extracted;
}

}  // namespace korvelin::platform
