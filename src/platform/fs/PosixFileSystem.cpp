#include "platform/fs/PosixFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <vector>

namespace korvelin::platform {

namespace {

std::atomic<std::size_t> liveFileCount{0};

ErrorCode errorFromErrno(int number)
{
    switch (number) {
    case ENOENT:
        return error::fileNotFound;
    case ENOTDIR:
        return error::pathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return error::accessDenied;
    case ENOSPC:
    case EDQUOT:
        return error::diskFull;
    case ENOMEM:
        return error::notEnoughMemory;
    case EFBIG:
        return error::fileTooLarge;
    default:
        return error::invalidParameter;
    }
}

void setLastErrorFromErrno()
{
    setLastError(errorFromErrno(errno));
}

// A descriptor; for a file that replaces another, also the temporary name and the target.
class PosixFile final : public OpenFile {
public:
    explicit PosixFile(int descriptor) : descriptor_(descriptor) { ++liveFileCount; }
    PosixFile(int descriptor, std::string temporaryPath, std::string targetPath)
        : descriptor_(descriptor), temporaryPath_(std::move(temporaryPath)), targetPath_(std::move(targetPath))
    {
        ++liveFileCount;
    }
    ~PosixFile() override
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        if (!temporaryPath_.empty() && !committed_)
            ::unlink(temporaryPath_.c_str());
        --liveFileCount;
    }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    int descriptor() const { return descriptor_; }

    // A file that will replace another is made durable on commit. Its pages are handed to the disk
    // while it is written, so that little is left for the commit to wait for however large it is.
    void wrote(std::size_t count)
    {
        if (temporaryPath_.empty())
            return;
        written_ += count;
        if (written_ - handedOver_ >= writebackStep) {
            ::sync_file_range(descriptor_, static_cast<off_t>(handedOver_), static_cast<off_t>(written_ - handedOver_),
                              SYNC_FILE_RANGE_WRITE);
            handedOver_ = written_;
        }
    }

    bool commit()
    {
        if (temporaryPath_.empty() || committed_) {
            setLastError(error::invalidHandle);
            return false;
        }
        const int descriptor = descriptor_;
        descriptor_ = -1;
        if (::fsync(descriptor) != 0) {
            setLastErrorFromErrno();
            ::close(descriptor);
            return false;
        }
        if (::close(descriptor) != 0 || ::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
            setLastErrorFromErrno();
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    int descriptor_;
    std::string temporaryPath_;
    std::string targetPath_;
    bool committed_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t handedOver_ = 0;
    static constexpr std::uint64_t writebackStep = std::uint64_t{8} << 20;
};

PosixFile* posixFile(OpenFile& file)
{
    return dynamic_cast<PosixFile*>(&file);
}

// The permissions a newly created file gets: those of the file it replaces, else the default
// that the process's umask leaves.
mode_t modeForReplacement(const std::string& target)
{
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0)
        return existing.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::optional<std::uint64_t> PosixFileSystem::fileSize(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        setLastErrorFromErrno();
        return std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
        setLastError(error::accessDenied);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

FileHandle PosixFileSystem::openForReading(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        setLastErrorFromErrno();
        return {};
    }
    return std::make_unique<PosixFile>(descriptor);
}

bool PosixFileSystem::read(OpenFile& file, std::span<std::uint8_t> buffer)
{
    PosixFile* posix = posixFile(file);
    if (posix == nullptr) {
        setLastError(error::invalidHandle);
        return false;
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t count = ::read(posix->descriptor(), buffer.data() + done, buffer.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            setLastErrorFromErrno();
            return false;
        }
        if (count == 0) {
            setLastError(error::handleEof);
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

FileHandle PosixFileSystem::createForReplacing(const std::string& path)
{
    const std::filesystem::path target(path);
    if (target.filename().empty()) {
        setLastError(error::accessDenied);
        return {};
    }
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const mode_t mode = modeForReplacement(path);
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) {
        setLastErrorFromErrno();
        return {};
    }
    auto file = std::make_unique<PosixFile>(descriptor, pattern, path);
    if (::fchmod(descriptor, mode) != 0) {
        setLastErrorFromErrno();
        return {};
    }
    return file;
}

bool PosixFileSystem::write(OpenFile& file, std::span<const std::uint8_t> data)
{
    PosixFile* posix = posixFile(file);
    if (posix == nullptr || posix->descriptor() < 0) {
        setLastError(error::invalidHandle);
        return false;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t count = ::write(posix->descriptor(), data.data() + done, data.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            setLastErrorFromErrno();
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    posix->wrote(done);
    return true;
}

bool PosixFileSystem::commit(OpenFile& file)
{
    PosixFile* posix = posixFile(file);
    if (posix == nullptr) {
        setLastError(error::invalidHandle);
        return false;
    }
    return posix->commit();
}

std::size_t PosixFileSystem::liveFiles() noexcept
{
    return liveFileCount;
}

}  // namespace korvelin::platform
