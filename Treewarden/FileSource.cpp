/*
 * Opens a regular file and reads it either from the current position or at given offsets, joining
 * short reads into full ones. open() must succeed before any read; the object then owns the
 * descriptor until it is destroyed.
 */
#include "Treewarden/FileSource.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace treewarden {

FileSource::~FileSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

OpenStatus FileSource::open(const std::string &path)
{
    // O_NONBLOCK so that a FIFO put in the file's place cannot hang the open; it is cleared
    // again once the file is known to be regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP)
            return OpenStatus::symlink;
        // This look at the path only picks a more exact reason for the failure; a socket, for
        // example, cannot be opened and is reported as not a regular file.
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return OpenStatus::symlink;
            if (!S_ISREG(st.st_mode))
                return OpenStatus::notRegularFile;
        }
        return OpenStatus::openFailed;
    }
    // Examines the descriptor rather than the path, so the file judged is the very one that will
    // be read, even if the path is replaced meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return OpenStatus::openFailed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return OpenStatus::notRegularFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        ::close(fd);
        return OpenStatus::openFailed;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Set only after every check has passed; the failure paths above close fd themselves.
    m_fd = fd;
    m_openedSize = std::uint64_t(st.st_size);
    return OpenStatus::opened;
}

bool FileSource::currentSize(std::uint64_t &size) const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return false;
    size = std::uint64_t(st.st_size);
    return true;
}

bool FileSource::seek(std::uint64_t offset)
{
    return m_fd >= 0 && ::lseek(m_fd, off_t(offset), SEEK_SET) == off_t(offset);
}

namespace {

// Calls `readSome(done)` (which reads into the buffer after `done` bytes) until `length` bytes
// are in, the end of the file, or a failure other than an interruption.
template <typename ReadSome>
long long readFully(std::size_t length, ReadSome readSome)
{
    // A result shorter than `length` therefore means end of file. An error after some bytes
    // discards their count and gives -1.
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = readSome(done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return static_cast<long long>(done);
}

}

long long FileSource::read(std::uint8_t *buffer, std::size_t length)
{
    return readFully(length, [&](std::size_t done) { return ::read(m_fd, buffer + done, length - done); });
}

long long FileSource::readAt(std::uint64_t offset, std::uint8_t *buffer, std::size_t length) const
{
    // pread takes its own offset, which moves on by `done` after a short read.
    return readFully(length,
                     [&](std::size_t done) { return ::pread(m_fd, buffer + done, length - done, off_t(offset + done)); });
}

ReadBuffer::ReadBuffer(std::size_t size) : m_size(size)
{
    void *p = nullptr;
    // Ending the process here spares callers a test for a missing buffer.
    if (::posix_memalign(&p, 4096, size) != 0)
        std::abort();
    m_data = static_cast<std::uint8_t *>(p);
}

ReadBuffer::~ReadBuffer() { std::free(m_data); }

}
