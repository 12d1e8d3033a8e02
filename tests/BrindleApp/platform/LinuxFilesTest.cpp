// The folder flushes that keep a made folder's name on disk: a folder the user may write in but
// not read (a drop folder) still takes new folders, while a missing folder still fails.
#include "BrindleApp/platform/LinuxFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Runs `work` in a child process as a user who may not read a folder of mode 0333 (root reads
// any folder, so a root test drops to "nobody"); the child's exit code is the result.
template <typename Work>
int asUnprivileged(Work work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(250);
        ::_exit(work());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 251;
    return WEXITSTATUS(status);
}
} // namespace

TEST(LinuxFiles, AFolderThatCannotBeReadStillTakesNewFolders)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString drop = root.path() + QStringLiteral("/drop");
    ASSERT_TRUE(QDir().mkdir(drop));
    const QByteArray dropPath = QFile::encodeName(drop);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0711), 0);
        ASSERT_EQ(::chown(dropPath.constData(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(dropPath.constData(), 0333), 0);

    const QString made = drop + QStringLiteral("/Films/New");
    EXPECT_EQ(asUnprivileged([&] {
                  // The folder really is unreadable to this user: the flush has no way in.
                  if (::access(dropPath.constData(), R_OK) == 0)
                      return 252;
                  if (linuxfiles::flushFolder(drop) != 0)
                      return 1;
                  return linuxfiles::makeFolders(made);
              }),
              0);
    ::chmod(dropPath.constData(), 0755);
    EXPECT_TRUE(QFileInfo(made).isDir());

    // A folder that is not there is no folder flushed.
    EXPECT_EQ(linuxfiles::flushFolder(root.path() + QStringLiteral("/absent")), ENOENT);
}
