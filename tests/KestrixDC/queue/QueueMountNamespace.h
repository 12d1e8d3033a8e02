#pragma once
// For the live queue tests that put the application's folders on small file systems of their
// own: the test runs itself again in a mount namespace of its own (so nothing it mounts outlives
// it), the tools it mounts with, a disk filled up, and the application started on that profile.
#include "QueueLiveApp.h"

#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/platform/XdgPaths.h"

#include <QProcess>

#include <cstdio>
#include <unistd.h>

namespace queuelive {

// Runs `program` to its end within ten seconds; its output, or none when it failed.
inline std::optional<QString> runTool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return std::nullopt;
    }
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return out;
}

// Writes zeros into `path` until the file system refuses more.
inline void fillDisk(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    const QByteArray block(4096, '\0');
    while (f.write(block) == block.size() && f.flush()) {
    }
}

// The application on the profile, its stores loaded, its queue downloading into `downloads`.
inline std::unique_ptr<App> startOnProfile(const QString &downloads)
{
    auto app = std::make_unique<App>(XdgPaths::appConfigDir());
    EXPECT_TRUE(app->window() && QTest::qWaitForWindowExposed(app->window()));
    if (!app->window())
        return nullptr;
    DownloadQueueStore &queue = app->root->downloadQueue();
    EXPECT_TRUE(waitUntil([&] { return !queue.restoring() && !app->root->history().isLoading(); }, 60000));
    queue.setDownloadRoot(downloads);
    return app;
}

// The test run again, with `innerFlag` set and the tests `filter` names, as a process of its own
// in a mount namespace of its own, where it mounts what it needs, for at most `timeout` ms;
// skipped (with the reason) when this machine cannot.
inline void runInOwnMountNamespace(const char *innerFlag, const char *filter, int timeout)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root here (uid " << ::geteuid() << ")";
    const QString probe = QDir::tempPath() + QStringLiteral("/kx-mount-probe-") + QString::number(::getpid());
    ASSERT_TRUE(QDir().mkpath(probe));
    const auto mounted = runTool(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("mount"),
                                                             QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                             QStringLiteral("size=1m"), QStringLiteral("tmpfs"), probe});
    QDir().rmdir(probe);
    if (!mounted)
        GTEST_SKIP() << "this machine allows no tmpfs in a mount namespace of the test's own";

    QProcess inner;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(innerFlag), QStringLiteral("1"));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                            QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--gtest_filter=") + QString::fromLatin1(filter)});
    ASSERT_TRUE(inner.waitForStarted(10000));
    const bool ended = inner.waitForFinished(timeout);
    if (!ended) {
        // Killed, it cannot stop ncdc's terminal server itself.
        const qint64 pid = inner.processId();
        inner.kill();
        inner.waitForFinished(10000);
        for (int n = 1; n <= 3; ++n)
            runTool(QStringLiteral("tmux"), {QStringLiteral("-L"), QStringLiteral("kxpeers-%1-%2").arg(pid).arg(n),
                                             QStringLiteral("kill-server")});
    }
    const QByteArray out = inner.readAll();
    std::fputs(out.constData(), stdout);
    ASSERT_TRUE(ended) << "the run in its own mount namespace did not end in time";
    EXPECT_EQ(inner.exitStatus(), QProcess::NormalExit) << "it ended by a signal";
    EXPECT_EQ(inner.exitCode(), 0);
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test") || out.contains("[  SKIPPED ] 1 test"));
}

} // namespace queuelive
