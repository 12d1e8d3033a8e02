/*
 * Makes a uniquely named directory holding a marker file, and deletes the tree when the object
 * goes. An empty m_path is the only sign of failure, so valid() has to be checked before path() or
 * identity() is used.
 */
#include "Hubwarden/support/TestProfileFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace hubtest {

TestProfileFolder::TestProfileFolder()
{
    char templ[] = "/tmp/vorren-hub-browser-XXXXXX";
    if (!::mkdtemp(templ))
        return;
    m_path = templ;
    ::chmod(templ, 0700);
    const std::string marker = m_path + "/.vorren-hub-browser";
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // A short write counts as failure too; 19 is the marker's length without its terminating null.
    if (fd < 0 || ::write(fd, "VorrenHubBrowser-v1", 19) != 19)
        m_path.clear();
    if (fd >= 0)
        ::close(fd);
}

TestProfileFolder::~TestProfileFolder()
{
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

std::string TestProfileFolder::identity() const
{
    // lstat does not follow a symbolic link at the path. Device 2049 with inode 77 gives
    // "2049:77".
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) != 0)
        return {};
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":"
        + std::to_string(static_cast<unsigned long long>(st.st_ino));
}

}
