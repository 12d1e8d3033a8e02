// The "TigerTree" confinement, checked by running real programs under bubblewrap.
#include "BrindleApp/platform/HelperProcessHandle.h"
#include "BrindleApp/platform/SandboxFilter.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "support/NoDescriptorLeft.h"
#include "support/SyncWait.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// What one confined run gave back. `output` holds everything the helper wrote to its standard
// output up to the end of the pipe.
struct SandboxRun {
    // Empty when the helper ended without an exit code, as after a cancel or a kill. An empty
    // optional equals no number, so comparing with 0 also fails for a helper that was killed.
    std::optional<int> status;
    QByteArray output;
};

// Runs `helper` with `args` in the TigerTree sandbox allowed to see `file`'s folder.
SandboxRun sandboxed(const QString &helper, const QStringList &args, const QString &file)
{
    int out[2];
    // With O_CLOEXEC neither end passes into a started program by accident; the helper gets the
    // write end only through `standardOutput`. A stray copy of that end would keep the read loop
    // below from ever seeing the end of the output.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    auto confined = SandboxLauncher::spec(SandboxProfile::tigerTree, SandboxLauncher::launcherPath(), helper,
                                          {{QStringLiteral("FILE"), file}}, args);
    EXPECT_TRUE(confined.ok());
    HelperProcessSpec spec = confined.value();
    spec.standardOutput = out[1];
    auto handle = HelperProcessHandle::create(spec);
    EXPECT_TRUE(handle->start());
    ::close(out[1]);
    SandboxRun run;
    char buffer[4096];
    ssize_t n;
    // read() returns 0 only once no write end is open, which is why our own copy is closed first.
    // The pipe is drained before the exit is waited for: a helper with more output than the pipe
    // holds would otherwise block in its write and never exit.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, qsizetype(n));
    ::close(out[0]);
    run.status = syncwait::wait(handle->waitForExit());
    return run;
}

// Returns void because ASSERT_TRUE leaves the function with a plain return; the caller carries on
// after a failed open. The QFile closes as it goes out of scope, so the bytes are written out
// before a helper starts to read them.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The first probe of a process meets no descriptor left. 0 when the sandbox is failed then,
// still failed at once after the descriptors came back, and ready after the retry delay.
int firstProbeWithNoDescriptorLeft()
{
    {
        // Holds the descriptors only until this block ends, so the probe inside meets the shortage
        // and the calls after it do not. The return value tells which step went wrong: 1 for ready
        // despite the shortage, 2 for a failure not kept, 3 for no recovery after the delay.
        const kxtest::NoDescriptorLeft none;
        if (SandboxLauncher::readiness() == SandboxLauncher::Readiness::ready)
            return 1;
    }
    if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::failed)
        return 2;
    // The sleep starts after the failed probe, so at least the whole retry delay lies between that
    // probe and the next call.
    std::this_thread::sleep_for(SandboxLauncher::probeRetryDelay);
    return SandboxLauncher::readiness() == SandboxLauncher::Readiness::ready ? 0 : 3;
}
}

TEST(SandboxLauncher, AProbeThatFailedIsTriedAgainAfterTheRetryDelay)
{
    // Nothing here may probe before the child does: the child runs this test from its start.
    if (!QFileInfo(SandboxLauncher::launcherPath()).isExecutable())
        GTEST_SKIP() << "bubblewrap is not installed";
    // The style is a flag of the whole test program, so it is put back afterwards for the tests
    // that follow.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // In this style the child starts the test program anew instead of going on from a fork of this
    // process, so no readiness found by an earlier test is carried into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit ends the child at once with the step's number as its exit code, running no static
    // destructors or exit handlers.
    EXPECT_EXIT(std::_Exit(firstProbeWithNoDescriptorLeft()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// Looks only at the argument list and starts nothing, so it needs no working bubblewrap.
TEST(SandboxLauncher, TheTigerTreeProfile)
{
    const QStringList args = SandboxLauncher::arguments(SandboxProfile::tigerTree, QStringLiteral("/opt/h/Treewarden"),
                                                        {{QStringLiteral("FILE"), QStringLiteral("/data/in/f.bin")}},
                                                        {QStringLiteral("--file"), QStringLiteral("/data/in/f.bin")});
    for (const char *flag : {"--unshare-all", "--die-with-parent", "--clearenv"})
        EXPECT_TRUE(args.contains(QLatin1String(flag))) << flag;
    // This option would hand back the network that --unshare-all takes away.
    EXPECT_FALSE(args.contains(QStringLiteral("--share-net")));
    // Joined with spaces, an option and its operands can be checked as one run of text, which also
    // proves their order.
    const QString joined = args.join(QLatin1Char(' '));
    EXPECT_TRUE(joined.contains(QStringLiteral("--setenv PATH /usr/bin:/bin")));
    // The folder is bound rather than the file itself: /data/in/f.bin gives /data/in, at the same
    // path inside.
    EXPECT_TRUE(joined.contains(QStringLiteral("--ro-bind /data/in /data/in")));
    EXPECT_TRUE(joined.contains(QStringLiteral("--ro-bind /opt/h/Treewarden /opt/h/Treewarden")));
    // Matches a writable bind only: in "--ro-bind " the word "bind" follows a single dash, so the
    // text "--bind " does not occur there.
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

    // A folder's serving run sees that folder read-only; never "/", a relative path or one
    // climbing out with "..".
    const QString folder = SandboxLauncher::arguments(SandboxProfile::tigerTree, QStringLiteral("/opt/h/T"),
                                                      {{QStringLiteral("FOLDER"), QStringLiteral("/data/in")}}, {})
                               .join(QLatin1Char(' '));
    EXPECT_TRUE(folder.contains(QStringLiteral("--ro-bind /data/in /data/in")));
    EXPECT_FALSE(folder.contains(QStringLiteral("--bind ")));
    for (const char *refused : {"/", "data/in", "/data/../etc", "/data/./in", ""}) {
        const QString args = SandboxLauncher::arguments(SandboxProfile::tigerTree, QStringLiteral("/opt/h/T"),
                                                        {{QStringLiteral("FOLDER"), QString::fromLatin1(refused)}}, {})
                                 .join(QLatin1Char(' '));
        // `none` has no bind of the user's, so its count is the baseline. One more --ro-bind would
        // mean that the refused path had been bound after all.
        EXPECT_EQ(args.count(QStringLiteral("--ro-bind")), none.count(QStringLiteral("--ro-bind"))) << refused;
    }
}

TEST(SandboxLauncher, SeesOnlyTheFileFolderReadOnlyAndNoEnvironment)
{
    ASSERT_TRUE(SandboxLauncher::readiness() == SandboxLauncher::Readiness::ready) << "bubblewrap must work on this machine";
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

    // The file allowed is still the one in the first folder, so the secret lies in a neighbouring
    // folder that was not bound.
    const SandboxRun outside = sandboxed(QStringLiteral("/usr/bin/cat"), {other + QStringLiteral("/secret")},
                                  allowed + QStringLiteral("/file"));
    EXPECT_NE(outside.status, 0);
    EXPECT_TRUE(outside.output.isEmpty());

    const SandboxRun write = sandboxed(QStringLiteral("/usr/bin/touch"), {allowed + QStringLiteral("/new")},
                                allowed + QStringLiteral("/file"));
    EXPECT_NE(write.status, 0);
    // Checked from outside the sandbox, on the real folder, so a file made in some private copy
    // would not be mistaken for this one.
    EXPECT_FALSE(QFile::exists(allowed + QStringLiteral("/new")));

    // The whole output is compared, so the variable set in this process above would show up here
    // if it were passed on.
    const SandboxRun env = sandboxed(QStringLiteral("/usr/bin/env"), {}, QStringLiteral("/dev/null"));
    EXPECT_EQ(env.status, 0);
    // bubblewrap itself adds the working folder it set.
    EXPECT_EQ(env.output, QByteArray("PATH=/usr/bin:/bin\nPWD=/\n"));
}

TEST(SandboxLauncher, HasNoNetwork)
{
    ASSERT_TRUE(SandboxLauncher::readiness() == SandboxLauncher::Readiness::ready);
    const SandboxRun net = sandboxed(QStringLiteral("/bin/cat"), {QStringLiteral("/proc/net/dev")},
                                     QStringLiteral("/dev/null"));
    EXPECT_EQ(net.status, 0);
    // Only the loopback device of a fresh network namespace.
    EXPECT_TRUE(net.output.contains("lo:"));
    // Each device in this list is a name followed by a colon, and the header lines have none, so
    // one colon means one device; a second one such as eth0 would make it 2.
    EXPECT_EQ(net.output.count(':'), 1) << net.output.constData();
}

TEST(SandboxLauncher, ACancelDuringTheLaunchersSetUpLeavesNothingBehind)
{
    ASSERT_TRUE(SandboxLauncher::readiness() == SandboxLauncher::Readiness::ready);
    // Cancelled at once, the launcher is often killed while still making the sandbox; what it
    // leaves must not keep our pipe open or stay behind.
    for (int i = 0; i < 40; ++i) {
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        // The helper would sleep for 60 seconds, far longer than the 5 seconds allowed below, so
        // an early end can only come from the cancel.
        auto confined = SandboxLauncher::spec(SandboxProfile::tigerTree, SandboxLauncher::launcherPath(),
                                              QStringLiteral("/usr/bin/sleep"),
                                              {{QStringLiteral("FILE"), QStringLiteral("/dev/null")}}, {QStringLiteral("60")});
        ASSERT_TRUE(confined.ok());
        HelperProcessSpec spec = confined.value();
        spec.standardOutput = out[1];
        auto handle = HelperProcessHandle::create(spec);
        // Even rounds cancel before the start and odd rounds right after it, so both orders are
        // covered. A start that follows a cancel must still report success, and the wait then
        // gives no exit code.
        if (i % 2 == 0)
            handle->cancel();
        ASSERT_TRUE(handle->start());
        ::close(out[1]);
        if (i % 2 == 1)
            handle->cancel();
        EXPECT_EQ(syncwait::wait(handle->waitForExit()), std::nullopt);
        // End of output must come promptly once the launcher has gone.
        pollfd p{out[0], POLLIN, 0};
        // poll() also returns 1 when the other end hangs up, without being asked for it; the read
        // of 0 bytes below then tells the end of the output from real data.
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "round " << i;
        char c;
        EXPECT_EQ(::read(out[0], &c, 1), 0) << "round " << i;
        ::close(out[0]);
    }
}

namespace {
// Runs `script` with the sandbox's Python, confined as the tree-hash helper.
SandboxRun python(const QByteArray &script)
{
    // The folder must outlive the run. It does, because `sandboxed` returns only after the helper
    // has exited; the script is visible inside because it is passed as the file too.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kxsandbox-XXXXXX"));
    const QString path = dir.path() + QStringLiteral("/probe.py");
    writeFile(path, script);
    return sandboxed(QStringLiteral("/usr/bin/python3"), {path}, path);
}
}

// On Linux a parent-death signal follows the thread that started the process, not the whole parent
// process. A helper started directly on a short-lived thread would therefore die with it.
TEST(SandboxLauncher, AHelperStartedOnAThreadThatEndsLivesOn)
{
    ASSERT_TRUE(SandboxLauncher::readiness() == SandboxLauncher::Readiness::ready);
    auto confined = SandboxLauncher::spec(SandboxProfile::tigerTree, SandboxLauncher::launcherPath(),
                                          QStringLiteral("/usr/bin/sleep"),
                                          {{QStringLiteral("FILE"), QStringLiteral("/dev/null")}}, {QStringLiteral("60")});
    ASSERT_TRUE(confined.ok());
    auto handle = HelperProcessHandle::create(confined.value());
    bool started = false;
    std::thread([&] {
        started = handle->start().ok();
        // Long enough for the launcher to have tied itself to its parent.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }).join();
    ASSERT_TRUE(started);
    // Gives a death signal sent at the thread's end time to take effect, so the check below does
    // not look too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    siginfo_t info{};
    // WNOHANG returns at once and leaves si_pid at 0 while the helper still runs. WNOWAIT leaves
    // an ended helper uncollected, so the handle can still wait for it itself.
    ASSERT_EQ(::waitid(P_PID, id_t(handle->pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "the helper ended with the thread that started it";
    handle->kill();
    EXPECT_EQ(syncwait::wait(handle->waitForExit()), std::nullopt);
}

TEST(SandboxLauncher, HelpersRunWithTheirResourceLimits)
{
    ASSERT_TRUE(SandboxLauncher::readiness() == SandboxLauncher::Readiness::ready);
    // The shell prints the limits it inherited itself, one to a line: open files first, then
    // address space.
    const SandboxRun limits = sandboxed(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -n; ulimit -v")},
                                        QStringLiteral("/dev/null"));
    EXPECT_EQ(limits.status, 0);
    const QList<QByteArray> lines = limits.output.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << limits.output.constData();
    EXPECT_EQ(lines[0], QByteArray("64"));
    // The address space is limited only where no sanitizer reserves its shadow memory.
    if (!SandboxFilter::sanitizedBuild) {
        // 4 * 1024 * 1024 = 4194304 KiB, which is 4 GiB.
        EXPECT_EQ(lines[1], QByteArray::number(4 * 1024 * 1024)); // KiB
    }
}

TEST(SandboxLauncher, TheTreeHelperOpensNoSocketAndStartsNoProgramOrNamespace)
{
    ASSERT_TRUE(SandboxLauncher::readiness() == SandboxLauncher::Readiness::ready);
    // Each attempt turns an OSError into a printed "refused" and goes on, so one run reports on
    // all of them. A C call made through ctypes raises nothing by itself, hence the wrapper that
    // turns a failed unshare into an OSError.
    const SandboxRun run = python(
        "import ctypes, os, socket\n"
        "def attempt(name, action):\n"
        "    try:\n"
        "        action()\n"
        "        print(name, 'ok')\n"
        "    except OSError as e:\n"
        "        print(name, 'refused')\n"
        "libc = ctypes.CDLL(None, use_errno=True)\n"
        "def unshare(flags):\n"
        "    if libc.unshare(flags) != 0:\n"
        "        raise OSError(ctypes.get_errno(), 'unshare')\n"
        "attempt('tcp', lambda: socket.socket(socket.AF_INET, socket.SOCK_STREAM).close())\n"
        "attempt('udp', lambda: socket.socket(socket.AF_INET, socket.SOCK_DGRAM).close())\n"
        "attempt('unix', lambda: socket.socket(socket.AF_UNIX, socket.SOCK_STREAM).close())\n"
        "attempt('pair', lambda: [s.close() for s in socket.socketpair()])\n"
        "attempt('netlink', lambda: socket.socket(socket.AF_NETLINK, socket.SOCK_RAW).close())\n"
        "attempt('userns', lambda: unshare(0x10000000))\n"
        "attempt('netns', lambda: unshare(0x40000000))\n"
        "def child():\n"
        "    pid = os.fork()\n"
        "    if pid == 0:\n"
        "        os._exit(0)\n"
        "    os.waitpid(pid, 0)\n"
        "attempt('fork', child)\n");
    // Exit code 0 shows that the refusals came back as errors the script could handle, and that it
    // was not killed at the first of them.
    EXPECT_EQ(run.status, 0) << run.output.constData();
    QByteArray expected = "tcp refused\nudp refused\nunix refused\npair refused\nnetlink refused\n"
                          "userns refused\nnetns refused\n";
    // A sanitizer's leak check needs a child process of the helper.
    expected += SandboxFilter::sanitizedBuild ? "fork ok\n" : "fork refused\n";
    // Compared as a whole, so the lines must stay in the order of the attempts in the script; a
    // new attempt needs its line at the same place.
    EXPECT_EQ(run.output, expected);
}
