/*
 * Takes over an existing private folder for one run and can later confirm that it is still the
 * same one. The constructor goes from the cheap text checks to the opened folder, its identity,
 * its marker and its emptiness, and only then creates the lock file. The marker, the listing and
 * the lock are all reached through the folder's handle, so renaming the path midway cannot lead
 * them elsewhere. The first failed step throws Invalid, and validate() repeats the identity test
 * on demand.
 */
#include "Hubwarden/Profile.h"

#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

namespace hubbrowser {

namespace {
// Neither a slash nor a dot passes, so the name cannot climb out of the parent folder or add a
// level below it.
bool nameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool safeFolder(const struct stat &st)
{
    // The mask keeps the set-id and sticky bits, so the mode must be exactly 0700: 02700 is
    // refused as well as 0750.
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 07777) == 0700;
}
}

Profile::Profile(std::string path, const std::string &token, const std::string &identity) : m_path(std::move(path))
{
    const std::string prefix = kPrefix;
    require(m_path.size() >= prefix.size() && m_path.compare(0, prefix.size(), prefix) == 0,
            "Unexpected hub profile location");
    const std::string name = m_path.substr(prefix.size());
    bool nameOk = name.size() >= 6 && name.size() <= 64;
    for (char c : name)
        nameOk = nameOk && nameChar(c);
    require(nameOk, "Invalid hub profile name");
    bool tokenOk = token.size() == 32;
    for (char c : token)
        tokenOk = tokenOk && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    require(tokenOk, "Invalid profile token");

    FD parent(::open(kParent, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    require(parent.valid(), "Cannot inspect hub profile parent");

    // This repeats the tail of kPrefix after kParent; the three must change together, or the
    // folder opened here and the one m_path names would differ.
    const std::string leaf = std::string("vorren-hub-browser-") + name;
    m_folder.reset(::openat(parent.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    require(m_folder.valid() && ::fstat(m_folder.get(), &m_status) == 0 && safeFolder(m_status), "Unsafe hub profile");

    // The identity reads "device:inode" and ties this run to one particular folder, not just to
    // its name.
    const auto parts = split(identity, ':');
    require(parts.size() == 2, "Hub profile identity changed");
    const std::uint64_t device = number(parts[0], kMaxExact);
    const std::uint64_t inode = number(parts[1], kMaxExact);
    require(device == static_cast<std::uint64_t>(m_status.st_dev) && inode == static_cast<std::uint64_t>(m_status.st_ino),
            "Hub profile identity changed");

    {
        // O_NONBLOCK keeps the open from hanging if a FIFO bears this name; the regular-file test
        // then refuses it. The 19 is the length of kMarkerText without its terminator, so even a
        // trailing newline, making 20 bytes, fails.
        FD marker(::openat(m_folder.get(), kMarker, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        struct stat ms {};
        char buffer[19] = {};
        const bool ok = marker.valid() && ::fstat(marker.get(), &ms) == 0 && S_ISREG(ms.st_mode) && ms.st_uid == getuid()
            && ms.st_nlink == 1 && (ms.st_mode & (S_IWGRP | S_IWOTH)) == 0 && ms.st_size == 19
            && ::read(marker.get(), buffer, 19) == 19 && std::memcmp(buffer, kMarkerText, 19) == 0;
        require(ok, "Invalid hub profile marker");
    }

    {
        // closedir also closes the descriptor it was given, so the listing works on a duplicate
        // and m_folder stays open. Duplicates share one read position, hence the rewind before
        // reading.
        const int listing = ::dup(m_folder.get());
        require(listing >= 0, "Cannot inspect fresh hub profile");
        DIR *dir = ::fdopendir(listing);
        if (!dir) {
            ::close(listing);
            throw Invalid("Cannot inspect fresh hub profile");
        }
        ::rewinddir(dir);
        bool fresh = true;
        // A lock file from an earlier run counts as a foreign entry, so this scan has to come
        // before the lock is created.
        while (const dirent *entry = ::readdir(dir)) {
            const std::string_view n = entry->d_name;
            if (n != "." && n != ".." && n != kMarker)
                fresh = false;
        }
        ::closedir(dir);
        require(fresh, "Hub profile must be fresh; reuse is not supported");
    }

    // O_EXCL lets just one creator succeed if two helpers pass the scan together. A short write of
    // the token counts as failure too.
    m_lock.reset(::openat(m_folder.get(), kLock, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    require(m_lock.valid() && ::flock(m_lock.get(), LOCK_EX | LOCK_NB) == 0
                && ::write(m_lock.get(), token.data(), 32) == 32,
            "Cannot own hub profile");
    validate();
}

void Profile::validate() const
{
    struct stat viaHandle {};
    struct stat viaPath {};
    // The handle shows that the opened folder kept its owner and mode, the path that its name
    // still leads there. lstat does not follow a link, so a symbolic link put in its place fails
    // the directory test.
    const bool ok = ::fstat(m_folder.get(), &viaHandle) == 0 && ::lstat(m_path.c_str(), &viaPath) == 0
        && safeFolder(viaHandle) && safeFolder(viaPath) && viaHandle.st_dev == m_status.st_dev
        && viaPath.st_dev == m_status.st_dev && viaHandle.st_ino == m_status.st_ino && viaPath.st_ino == m_status.st_ino;
    require(ok, "Hub profile identity changed");
}

}
