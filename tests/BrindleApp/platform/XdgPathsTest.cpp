/*
 * Checks how the application's folders are derived from the XDG environment variables and how the
 * private runtime folder is secured. ScopedEnv changes a variable for one case and restores it,
 * and modeOf reads back the permissions that the call left on disk. The runtime test runs as a
 * sequence on one fallback folder, so its steps depend on their order.
 */
#include "BrindleApp/platform/XdgPaths.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {
mode_t modeOf(const QString &path)
{
    // Zeroed, so a path that does not exist yields mode 0, which matches no expected value. A link
    // is reported as itself, because lstat does not follow it.
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // A null value unsets the variable, which is not the same as setting it to an empty text.
    ScopedEnv(const char *name, const char *value) : m_name(name)
    {
        // Copied at once, since the setenv below may invalidate the pointer from getenv.
        if (const char *old = std::getenv(name))
            m_old = QByteArray(old);
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->constData(), 1) : ::unsetenv(m_name); }

private:
    // Not copied, so the name must outlive the object; the callers pass literals.
    const char *m_name;
    // Empty means the variable was not set before, so the destructor unsets it again.
    std::optional<QByteArray> m_old;
};
}

TEST(XdgPaths, BaseFoldersIgnoreRelativeOrEmptyValues)
{
    const QString home = kxtest::testHome();
    EXPECT_EQ(XdgPaths::appConfigDir(), home + QStringLiteral("/config/KestrixDC++"));
    EXPECT_EQ(XdgPaths::appDataDir(), home + QStringLiteral("/data/KestrixDC++"));
    struct Case {
        const char *value;
        QString expected;
    };
    // Unset, empty and relative values give the default below the home folder. An absolute value
    // is used, with doubled and trailing slashes removed.
    const Case cases[] = {
        {nullptr, home + QStringLiteral("/.local/share")},
        {"", home + QStringLiteral("/.local/share")},
        {"relative/data", home + QStringLiteral("/.local/share")},
        {"/abs//data/", QStringLiteral("/abs/data")},
    };
    for (const Case &c : cases) {
        ScopedEnv env("XDG_DATA_HOME", c.value);
        EXPECT_EQ(XdgPaths::dataHome(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(XdgPaths, PrivateRuntimeFolderIsOnlyOurs)
{
    QTemporaryDir tmp;
    // The user id in the name keeps users who share the parent folder apart.
    const QString fallback = tmp.filePath(QStringLiteral("KestrixDC++-%1").arg(::geteuid()));

    // The usual case: inside $XDG_RUNTIME_DIR.
    EXPECT_EQ(XdgPaths::privateRuntimeDir(tmp.path()), kxtest::testHome() + QStringLiteral("/runtime/KestrixDC++"));
    EXPECT_EQ(modeOf(kxtest::testHome() + QStringLiteral("/runtime/KestrixDC++")), 0700u);

    // A runtime folder others can enter, or none at all: the per-user fallback.
    const QString open = tmp.filePath(QStringLiteral("open"));
    // The mode from mkpath depends on the umask, so the next line sets 0755 explicitly.
    ASSERT_TRUE(QDir().mkpath(open));
    ::chmod(QFile::encodeName(open).constData(), 0755);
    // Held in a variable because the loop below uses its raw pointer.
    const QByteArray openPath = QFile::encodeName(open);
    for (const char *value : {static_cast<const char *>(nullptr), "relative", openPath.constData()}) {
        const QByteArray v = value ? QByteArray(value) : QByteArray();
        ScopedEnv env("XDG_RUNTIME_DIR", value ? v.constData() : nullptr);
        EXPECT_EQ(XdgPaths::privateRuntimeDir(tmp.path()), fallback) << (value ? value : "(unset)");
        EXPECT_EQ(modeOf(fallback), 0700u);
    }

    // A fallback someone made too open is tightened; a link in its place is refused.
    ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
    ::chmod(QFile::encodeName(fallback).constData(), 0777);
    EXPECT_EQ(XdgPaths::privateRuntimeDir(tmp.path()), fallback);
    EXPECT_EQ(modeOf(fallback), 0700u);
    // The folder has to go before a link can take its path.
    ASSERT_TRUE(QDir(fallback).removeRecursively());
    ASSERT_TRUE(QFile::link(open, fallback));
    EXPECT_EQ(XdgPaths::privateRuntimeDir(tmp.path()), QString());
    // The link's target keeps its mode, so the refusal came without changing permissions through
    // the link.
    EXPECT_EQ(modeOf(open), 0755u);
}
