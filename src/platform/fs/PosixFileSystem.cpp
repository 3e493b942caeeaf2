// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/fs/PosixFileSystem.h"

#include "platform/fs/PosixError.h"
#include "platform/fs/PosixFile.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <utility>
#include <vector>

namespace korvelin::platform {

namespace {

// A descriptor closed when it goes out of scope, unless it is taken.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    int take() { return std::exchange(descriptor_, -1); }

private:
    int descriptor_;
};

constexpr std::size_t copyStep = std::size_t{1} << 20;

PosixFile* posixFile(OpenFile& file)
{
    return dynamic_cast<PosixFile*>(&file);
}

bool clearNonBlocking(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Writes all of `data`; false with errno set otherwise.
bool writeAll(int descriptor, std::span<const std::uint8_t> data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t count = ::write(descriptor, data.data() + done, data.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// A FIFO or device written where it is: a reader that has gone makes the write fail (EPIPE)
// instead of ending the process with SIGPIPE.
bool writeAllToPipe(int descriptor, std::span<const std::uint8_t> data)
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previousMask;
    sigset_t pendingBefore;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    sigpending(&pendingBefore);
    const bool written = writeAll(descriptor, data);
    const int savedErrno = errno;
    if (!written && savedErrno == EPIPE && sigismember(&pendingBefore, SIGPIPE) == 0) {
        const timespec noWait{};
        ::sigtimedwait(&pipeSignal, nullptr, &noWait);
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    errno = savedErrno;
    return written;
}

// The permissions a new file gets where it replaces none: the default that the umask leaves.
mode_t defaultMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool procFdAvailable()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// A new empty file in the open folder `folder` that no one sees: unnamed where the file system
// allows it (the caller links it in), else under a hidden name beside `targetName`, returned in
// `name` and removed by a terminating signal while `removal` holds it. -1 with errno on failure.
int createTemporary(int folder, const std::string& targetName, bool unnamed, int access, std::string& name,
                    RemovedOnSignal& removal)
{
    if (unnamed && procFdAvailable()) {
        const int descriptor = ::openat(folder, ".", O_TMPFILE | access | O_CLOEXEC, 0600);
        if (descriptor >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return descriptor;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = PosixFile::temporaryNameFor(targetName);
        RemovedOnSignal guard(folder, candidate);
        const int descriptor = ::openat(folder, candidate.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            name = std::move(candidate);
            removal = std::move(guard);
            return descriptor;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Files of the kernel's own file systems give content that their size does not tell.
bool sizeIsUntold(int descriptor)
{
    struct statfs fileSystem {};
    if (::fstatfs(descriptor, &fileSystem) != 0)
        return false;
    switch (static_cast<unsigned long>(fileSystem.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
        return true;
    default:
        return false;
    }
}

bool isPipeOfNoName(int descriptor)
{
    struct statfs fileSystem {};
    return ::fstatfs(descriptor, &fileSystem) == 0 && fileSystem.f_type == PIPEFS_MAGIC;
}

// Refuses what has no file's data to read: a folder, a device, a socket.
bool holdsData(const struct stat& status)
{
    if (S_ISDIR(status.st_mode)) {
        setLastError(error::accessDenied);
        return false;
    }
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
        setLastError(error::notAFile);
        return false;
    }
    return true;
}

thread_local TemporaryCopyFailure lastCopyFailure;

// Fails the opening of a pipe whose content could not be copied into `folder`, for the reason of
// the current errno.
int copyFailed(const std::string& folder)
{
    lastCopyFailure = TemporaryCopyFailure{folder, errorFromErrno(errno)};
    setLastError(error::cannotMake);
    return -1;
}

// What `source` gives, `first` and then the rest to its end, copied into a new unnamed file in
// the temporary folder ($TMPDIR, else /tmp); the copy is open for reading from its start. -1 on
// failure, the last error set.
int copyToEnd(int source, std::span<const std::uint8_t> first, bool unnamed)
{
    const char* temporaryFolder = std::getenv("TMPDIR");
    const std::string folderPath = temporaryFolder != nullptr && *temporaryFolder != '\0' ? temporaryFolder : "/tmp";
    const Descriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return copyFailed(folderPath);
    std::string name;
    RemovedOnSignal removal;
    Descriptor copy(createTemporary(folder.get(), "korvelin-input", unnamed, O_RDWR, name, removal));
    if (copy.get() < 0)
        return copyFailed(folderPath);
    if (!name.empty())
        ::unlinkat(folder.get(), name.c_str(), 0);
    removal.release();

    if (!writeAll(copy.get(), first))
        return copyFailed(folderPath);
    std::vector<std::uint8_t> buffer(copyStep);
    for (;;) {
        const ssize_t count = ::read(source, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            setLastError(error::readFault);
            return -1;
        }
        if (count == 0)
            break;
        if (!writeAll(copy.get(), std::span(buffer).first(static_cast<std::size_t>(count))))
            return copyFailed(folderPath);
    }
    if (::lseek(copy.get(), 0, SEEK_SET) != 0) {
        setLastErrorFromErrno();
        return -1;
    }
    return copy.take();
}

// A FIFO is read only when someone writes to it: at its first read, which does not wait, a named
// FIFO that gives its end has no writer. A pipe's writer may have written and gone.
int copyPipe(int pipe, bool unnamed)
{
    std::vector<std::uint8_t> first(copyStep);
    ssize_t count = 0;
    do
        count = ::read(pipe, first.data(), first.size());
    while (count < 0 && errno == EINTR);
    if (count == 0 && !isPipeOfNoName(pipe)) {
        setLastError(error::pipeNotConnected);
        return -1;
    }
    if (count < 0 && errno != EAGAIN) {
        setLastError(error::readFault);
        return -1;
    }
    if (!clearNonBlocking(pipe)) {
        setLastErrorFromErrno();
        return -1;
    }
    first.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return copyToEnd(pipe, first, unnamed);
}

// The path that `path`, a symbolic link, led to when it was opened as `descriptor`; `path` itself
// where it is no link.
std::filesystem::path followedPath(int descriptor, const std::string& path)
{
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return path;
    std::error_code failed;
    std::filesystem::path followed
        = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), failed);
    if (!failed && followed.is_absolute())
        return followed;
    followed = std::filesystem::canonical(path, failed);
    return failed ? std::filesystem::path(path) : followed;
}

}  // namespace

TemporaryCopyFailure lastTemporaryCopyFailure()
{
    return lastCopyFailure;
}

PosixFileSystem::PosixFileSystem()
{
    const char* named = std::getenv("KORVELIN_NAMED_TEMPORARY_FILES");
    unnamedFiles_ = named == nullptr || *named == '\0' || std::string_view(named) == "0";
}

FileHandle PosixFileSystem::openForReading(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        setLastErrorFromErrno();
        return {};
    }
    if (!holdsData(status))
        return {};
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
        setLastErrorFromErrno();
        return {};
    }
    if (!holdsData(status))
        return {};
    if (S_ISFIFO(status.st_mode) || status.st_size == 0 || sizeIsUntold(file.get())) {
        const int copy = S_ISFIFO(status.st_mode) ? copyPipe(file.get(), unnamedFiles_)
                                                  : copyToEnd(file.get(), {}, unnamedFiles_);
        if (copy < 0)
            return {};
        return std::make_unique<PosixFile>(copy, PosixFile::Kind::reading);
    }
    if (!clearNonBlocking(file.get())) {
        setLastErrorFromErrno();
        return {};
    }
    return std::make_unique<PosixFile>(file.take(), PosixFile::Kind::reading);
}

std::optional<std::uint64_t> PosixFileSystem::fileSize(OpenFile& file)
{
    PosixFile* posix = posixFile(file);
    struct stat status {};
    if (posix == nullptr || posix->descriptor() < 0) {
        setLastError(error::invalidHandle);
        return std::nullopt;
    }
    if (::fstat(posix->descriptor(), &status) != 0) {
        setLastErrorFromErrno();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

bool PosixFileSystem::read(OpenFile& file, std::span<std::uint8_t> buffer)
{
    PosixFile* posix = posixFile(file);
    if (posix == nullptr || posix->descriptor() < 0) {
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

// An existing target is opened for writing first: what the user may not write, a folder, and a
// FIFO no one reads from are refused, a FIFO being read or a character device is written where it
// is, and a regular file (behind a symbolic link, the file the link leads to) is replaced.
FileHandle PosixFileSystem::createForReplacing(const std::string& path, Streams streams, Readers readers)
{
    std::filesystem::path target(path);
    if (target.filename().empty()) {
        setLastError(error::accessDenied);
        return {};
    }
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0) {
        const bool stream = S_ISFIFO(named.st_mode) || S_ISCHR(named.st_mode);
        if (S_ISDIR(named.st_mode)) {
            setLastError(error::accessDenied);
            return {};
        }
        if (!S_ISREG(named.st_mode) && !(stream && streams == Streams::writtenInPlace)) {
            setLastError(error::notAFile);
            return {};
        }
    }
    Replacement replacement;
    replacement.mode = readers == Readers::ownerOnly ? defaultMode() & (S_IRUSR | S_IWUSR) : defaultMode();
    Descriptor existing(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (existing.get() < 0 && errno != ENOENT) {
        setLastErrorFromErrno();
        return {};
    }
    if (existing.get() >= 0) {
        struct stat status {};
        if (::fstat(existing.get(), &status) != 0) {
            setLastErrorFromErrno();
            return {};
        }
        if ((S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) && streams == Streams::writtenInPlace) {
            if (!clearNonBlocking(existing.get())) {
                setLastErrorFromErrno();
                return {};
            }
            return std::make_unique<PosixFile>(existing.take(), PosixFile::Kind::inPlace);
        }
        if (!S_ISREG(status.st_mode)) {
            setLastError(error::notAFile);
            return {};
        }
        target = followedPath(existing.get(), path);
        replacement.targetExisted = true;
        replacement.mode = status.st_mode & 07777;
        if (status.st_uid != ::geteuid() || status.st_gid != ::getegid())
            replacement.owner = std::pair(status.st_uid, status.st_gid);
    }
    replacement.targetName = target.filename().string();
    if (replacement.targetName.size() > NAME_MAX) {
        setLastError(error::filenameTooLong);
        return {};
    }
    Descriptor folder(::open(target.has_parent_path() ? target.parent_path().c_str() : ".",
                             O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        setLastErrorFromErrno();
        return {};
    }
    // Open for reading too, so that what was written can be read back from the file itself.
    const int descriptor = createTemporary(folder.get(), replacement.targetName, unnamedFiles_, O_RDWR,
                                           replacement.temporaryName, replacement.removal);
    if (descriptor < 0) {
        setLastErrorFromErrno();
        return {};
    }
    replacement.folder = folder.take();
    return std::make_unique<PosixFile>(descriptor, std::move(replacement));
}

bool PosixFileSystem::write(OpenFile& file, std::span<const std::uint8_t> data)
{
    PosixFile* posix = posixFile(file);
    if (posix == nullptr || posix->descriptor() < 0 || posix->kind() == PosixFile::Kind::reading) {
        setLastError(error::invalidHandle);
        return false;
    }
    const bool written = posix->kind() == PosixFile::Kind::inPlace ? writeAllToPipe(posix->descriptor(), data)
                                                                   : writeAll(posix->descriptor(), data);
    if (!written) {
        setLastErrorFromErrno();
        return false;
    }
    posix->wrote(data.size());
    return true;
}

// A second descriptor of the new file, which stays on its content (its inode) after the commit
// closes the first. The two share one offset, so each read of it starts where it wants.
FileHandle PosixFileSystem::readBack(OpenFile& created)
{
    PosixFile* posix = posixFile(created);
    if (posix == nullptr || posix->descriptor() < 0 || posix->kind() != PosixFile::Kind::replacing) {
        setLastError(error::invalidHandle);
        return {};
    }
    const int descriptor = ::fcntl(posix->descriptor(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0 || ::lseek(descriptor, 0, SEEK_SET) != 0) {
        setLastErrorFromErrno();
        if (descriptor >= 0)
            ::close(descriptor);
        return {};
    }
    return std::make_unique<PosixFile>(descriptor, PosixFile::Kind::reading);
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
    return PosixFile::live();
}

}  // namespace korvelin::platform
