/*
 * Makes one read and folds its outcome into data, end or not ready.
 */
#include "BrindleApp/platform/CoreTestPipeIO.h"

#include <cerrno>
#include <unistd.h>

std::optional<QByteArray> CoreTestPipeIO::readAvailable(int fd)
{
    char buffer[kReadBytes] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        return QByteArray(buffer, qsizetype(n));
    if (n == 0)
        return QByteArray();
    // An interrupted read counts as not ready, so callers wait rather than close.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return std::nullopt;
    return QByteArray();
}
