// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/fs/PosixError.h"

#include <cerrno>

namespace korvelin::platform {

ErrorCode errorFromErrno(int number) noexcept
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
    case ETXTBSY:
        return error::accessDenied;
    case ENOSPC:
    case EDQUOT:
        return error::diskFull;
    case ENOMEM:
        return error::notEnoughMemory;
    case EFBIG:
        return error::fileTooLarge;
    case ENXIO:
        return error::pipeNotConnected;
    case ENAMETOOLONG:
        return error::filenameTooLong;
    case EPIPE:
        return error::brokenPipe;
    default:
        return error::invalidParameter;
    }
}

void setLastErrorFromErrno() noexcept
{
    setLastError(errorFromErrno(errno));
}

}  // namespace korvelin::platform
