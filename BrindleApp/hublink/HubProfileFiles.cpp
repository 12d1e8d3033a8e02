/*
 * Opens a profile folder one path component at a time, checks who owns it and its mode, and writes
 * bytes to an open descriptor. Each step opens the next component relative to the descriptor of
 * the one before, and Descriptor closes the parent as the child replaces it. Failures all come
 * back as unsafeProfile, without the system's error number.
 */
#include "BrindleApp/hublink/HubProfileFiles.h"

#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace HubProfileFiles {

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
    if (this != &other) {
        if (m_raw >= 0)
            ::close(m_raw);
        // The old descriptor is closed first, then the source is set to -1 so that its destructor
        // cannot close the number now owned here.
        m_raw = other.m_raw;
        other.m_raw = -1;
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (m_raw >= 0)
        ::close(m_raw);
}

namespace {
Result<Descriptor, HubError> unsafe() { return Result<Descriptor, HubError>::failure(HubError::Kind::unsafeProfile); }

// Linux has no search-only open; a path descriptor allows openat beneath it and, with
// O_NOFOLLOW, refuses a symbolic link just the same.
constexpr int searchFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int readFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
}

Result<Descriptor, HubError> openDirectory(const QByteArray &path)
{
    // A NUL is refused because openat reads a C string and would stop at it, opening a shorter
    // name than the one checked.
    if (!path.startsWith(pathPrefix) || path.contains('\0'))
        return unsafe();
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty())
            continue;
        // Dot components are refused since ".." could climb out of the prefix that was just
        // matched.
        if (part == "." || part == "..")
            return unsafe();
        parts.append(part);
    }
    if (parts.isEmpty())
        return unsafe();
    Descriptor current(::open("/", searchFlags));
    if (!current.valid())
        return unsafe();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // For "/tmp/vorren-hub-browser-a" the component "tmp" is opened with searchFlags and only
        // the last one for reading.
        Descriptor next(::openat(current.raw(), parts[i].constData(), last ? readFlags : searchFlags));
        if (!next.valid())
            return unsafe();
        current = std::move(next);
    }
    return current;
}

Result<struct stat, HubError> directoryInfo(const Descriptor &directory)
{
    struct stat st {};
    // The mask 07777 keeps the set-id and sticky bits, so 01700 fails as well as 0755.
    if (!directory.valid() || ::fstat(directory.raw(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
        return Result<struct stat, HubError>::failure(HubError::Kind::unsafeProfile);
    return st;
}

Result<Unit, HubError> write(const QByteArray &bytes, const Descriptor &file)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.raw(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return counts as failure; otherwise the loop could repeat without progress.
        if (n <= 0)
            return Result<Unit, HubError>::failure(HubError::Kind::unsafeProfile);
        done += n;
    }
    return Unit{};
}

}
