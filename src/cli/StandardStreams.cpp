// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StandardStreams.h"

#include "cli/Translation.h"
#include "platform/fs/PosixFile.h"
#include "platform/fs/PosixError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace korvelin::cli {

bool isStandardStream(std::string_view name)
{
    return name == standardStreamName;
}

std::optional<std::string> standardStreamProblem(std::string_view input, std::string_view output,
                                                 const std::optional<std::string>& passwordFile)
{
    const bool passwordFromInput = passwordFile && isStandardStream(*passwordFile);
    if (isStandardStream(input) && passwordFromInput)
        return std::string(tr("standard input cannot be both the input and the password file"));
    if (isStandardStream(input) && ::isatty(STDIN_FILENO) == 1)
        return std::string(tr("standard input is a terminal: pipe the input in or name its file"));
    if (passwordFromInput && ::isatty(STDIN_FILENO) == 1)
        return std::string(
            tr("--password-file -: standard input is a terminal (leave the option out to be asked for the password)"));
    if (isStandardStream(output) && ::isatty(STDOUT_FILENO) == 1)
        return std::string(tr("standard output is a terminal and the output is binary: name a file with -o FILE"));
    return std::nullopt;
}

bool sameFile(const std::string& first, const std::string& second)
{
    struct stat firstStatus {};
    struct stat secondStatus {};
    const bool firstExists = ::stat(first.c_str(), &firstStatus) == 0;
    const bool secondExists = ::stat(second.c_str(), &secondStatus) == 0;
    if (firstExists && secondExists)
        return firstStatus.st_dev == secondStatus.st_dev && firstStatus.st_ino == secondStatus.st_ino;
    std::error_code firstFailed;
    std::error_code secondFailed;
    const auto firstPath = std::filesystem::weakly_canonical(first, firstFailed);
    const auto secondPath = std::filesystem::weakly_canonical(second, secondFailed);
    return !firstFailed && !secondFailed && firstPath == secondPath;
}

platform::FileHandle StandardStreams::openForReading(const std::string& path)
{
    return files_.openForReading(isStandardStream(path) ? "/dev/stdin" : path);
}

platform::FileHandle StandardStreams::createForReplacing(const std::string& path, Streams streams, Readers readers)
{
    if (!isStandardStream(path))
        return files_.createForReplacing(path, streams, readers);
    const int descriptor = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (descriptor < 0) {
        platform::setLastErrorFromErrno();
        return {};
    }
    return std::make_unique<platform::PosixFile>(descriptor, platform::PosixFile::Kind::inPlace);
}

}  // namespace korvelin::cli
