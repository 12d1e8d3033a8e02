// The "TigerTree" confinement, checked by running real programs under bubblewrap.
#include "BrindleApp/platform/HelperProcessHandle.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "support/SyncWait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
struct SandboxRun {
    std::optional<int> status;
    QByteArray output;
};

// Runs `helper` with `args` in the TigerTree sandbox allowed to see `file`'s folder.
SandboxRun sandboxed(const QString &helper, const QStringList &args, const QString &file)
{
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    HelperProcessSpec spec;
    spec.executable = SandboxLauncher::launcherPath();
    spec.arguments = SandboxLauncher::arguments(SandboxProfile::tigerTree, helper, {{QStringLiteral("FILE"), file}}, args);
    spec.environment = SandboxLauncher::environment();
    spec.standardOutput = out[1];
    auto handle = HelperProcessHandle::create(spec);
    EXPECT_TRUE(handle->start());
    ::close(out[1]);
    SandboxRun run;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, qsizetype(n));
    ::close(out[0]);
    run.status = syncwait::wait(handle->waitForExit());
    return run;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
}

TEST(SandboxLauncher, TheTigerTreeProfile)
{
    const QStringList args = SandboxLauncher::arguments(SandboxProfile::tigerTree, QStringLiteral("/opt/h/Treewarden"),
                                                        {{QStringLiteral("FILE"), QStringLiteral("/data/in/f.bin")}},
                                                        {QStringLiteral("--file"), QStringLiteral("/data/in/f.bin")});
    for (const char *flag : {"--unshare-all", "--die-with-parent", "--clearenv"})
        EXPECT_TRUE(args.contains(QLatin1String(flag))) << flag;
    EXPECT_FALSE(args.contains(QStringLiteral("--share-net")));
    const QString joined = args.join(QLatin1Char(' '));
    EXPECT_TRUE(joined.contains(QStringLiteral("--setenv PATH /usr/bin:/bin")));
    EXPECT_TRUE(joined.contains(QStringLiteral("--ro-bind /data/in /data/in")));
    EXPECT_TRUE(joined.contains(QStringLiteral("--ro-bind /opt/h/Treewarden /opt/h/Treewarden")));
    EXPECT_FALSE(joined.contains(QStringLiteral("--bind ")));
    EXPECT_TRUE(joined.endsWith(QStringLiteral("-- /opt/h/Treewarden --file /data/in/f.bin")));
    EXPECT_EQ(SandboxLauncher::environment(), QStringList{QStringLiteral("PATH=/usr/bin:/bin")});

    // No file: nothing of the user's is bound; a file in "/" never exposes the whole root.
    const QString none = SandboxLauncher::arguments(SandboxProfile::tigerTree, QStringLiteral("/opt/h/T"),
                                                    {{QStringLiteral("FILE"), QStringLiteral("/dev/null")}}, {})
                             .join(QLatin1Char(' '));
    EXPECT_FALSE(none.contains(QStringLiteral("/dev/null")));
    const QStringList root = SandboxLauncher::arguments(SandboxProfile::tigerTree, QStringLiteral("/opt/h/T"),
                                                        {{QStringLiteral("FILE"), QStringLiteral("/nofile")}}, {});
    EXPECT_FALSE(root.join(QLatin1Char(' ')).contains(QStringLiteral("--ro-bind / /")));
}

TEST(SandboxLauncher, SeesOnlyTheFileFolderReadOnlyAndNoEnvironment)
{
    ASSERT_TRUE(SandboxLauncher::isAvailable()) << "bubblewrap must work on this machine";
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kxsandbox-XXXXXX"));
    const QString allowed = dir.path() + QStringLiteral("/allowed");
    const QString other = dir.path() + QStringLiteral("/other");
    QDir().mkpath(allowed);
    QDir().mkpath(other);
    writeFile(allowed + QStringLiteral("/file"), "inside");
    writeFile(other + QStringLiteral("/secret"), "outside");
    ::setenv("KX_SECRET_VARIABLE", "1", 1);

    const SandboxRun inside = sandboxed(QStringLiteral("/usr/bin/cat"), {allowed + QStringLiteral("/file")},
                                 allowed + QStringLiteral("/file"));
    EXPECT_EQ(inside.status, 0);
    EXPECT_EQ(inside.output, QByteArray("inside"));

    const SandboxRun outside = sandboxed(QStringLiteral("/usr/bin/cat"), {other + QStringLiteral("/secret")},
                                  allowed + QStringLiteral("/file"));
    EXPECT_NE(outside.status, 0);
    EXPECT_TRUE(outside.output.isEmpty());

    const SandboxRun write = sandboxed(QStringLiteral("/usr/bin/touch"), {allowed + QStringLiteral("/new")},
                                allowed + QStringLiteral("/file"));
    EXPECT_NE(write.status, 0);
    EXPECT_FALSE(QFile::exists(allowed + QStringLiteral("/new")));

    const SandboxRun env = sandboxed(QStringLiteral("/usr/bin/env"), {}, QStringLiteral("/dev/null"));
    EXPECT_EQ(env.status, 0);
    // bubblewrap itself adds the working folder it set.
    EXPECT_EQ(env.output, QByteArray("PATH=/usr/bin:/bin\nPWD=/\n"));
}

TEST(SandboxLauncher, HasNoNetwork)
{
    ASSERT_TRUE(SandboxLauncher::isAvailable());
    const SandboxRun net = sandboxed(QStringLiteral("/bin/cat"), {QStringLiteral("/proc/net/dev")},
                                     QStringLiteral("/dev/null"));
    EXPECT_EQ(net.status, 0);
    // Only the loopback device of a fresh network namespace.
    EXPECT_TRUE(net.output.contains("lo:"));
    EXPECT_EQ(net.output.count(':'), 1) << net.output.constData();
}

TEST(SandboxLauncher, ACancelDuringTheLaunchersSetUpLeavesNothingBehind)
{
    ASSERT_TRUE(SandboxLauncher::isAvailable());
    // Cancelled at once, the launcher is often killed while still making the sandbox; what it
    // leaves must not keep our pipe open or stay behind.
    for (int i = 0; i < 40; ++i) {
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        HelperProcessSpec spec;
        spec.executable = SandboxLauncher::launcherPath();
        spec.arguments = SandboxLauncher::arguments(SandboxProfile::tigerTree, QStringLiteral("/usr/bin/sleep"),
                                                    {{QStringLiteral("FILE"), QStringLiteral("/dev/null")}},
                                                    {QStringLiteral("60")});
        spec.environment = SandboxLauncher::environment();
        spec.standardOutput = out[1];
        auto handle = HelperProcessHandle::create(spec);
        if (i % 2 == 0)
            handle->cancel();
        ASSERT_TRUE(handle->start());
        ::close(out[1]);
        if (i % 2 == 1)
            handle->cancel();
        EXPECT_EQ(syncwait::wait(handle->waitForExit()), std::nullopt);
        // End of output must come promptly once the launcher has gone.
        pollfd p{out[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "round " << i;
        char c;
        EXPECT_EQ(::read(out[0], &c, 1), 0) << "round " << i;
        ::close(out[0]);
    }
}
