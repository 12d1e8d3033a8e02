#include "BrindleApp/platform/HelperProcessHandle.h"

#include "BrindleApp/platform/FdWatch.h"

#include <QCoro/QCoroFuture>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
extern "C" {
#include <sys/pidfd.h> // glibc 2.36 declares these without C linkage for C++
}
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
void ignoreBrokenPipes()
{
    // A helper that goes away while we write to it must give us EPIPE, never kill us.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Ends whatever is left in the process group of an ended (not yet reaped) helper. A sandbox
// launcher killed in the middle of its set-up can leave a half-made child behind that holds
// our pipes open and waits forever; nothing of a finished run is left, so this is a no-op.
void endLeftovers(pid_t group)
{
    if (group > 0)
        ::kill(-group, SIGKILL);
}

std::vector<QByteArray> encoded(const QStringList &list)
{
    std::vector<QByteArray> out;
    out.reserve(std::size_t(list.size()));
    for (const QString &s : list)
        out.push_back(QFile::encodeName(s));
    return out;
}

std::vector<char *> pointers(std::vector<QByteArray> &list)
{
    std::vector<char *> out;
    out.reserve(list.size() + 1);
    for (QByteArray &s : list)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Launches with exactly the given argv and environment, standard streams as asked and every
// other descriptor closed, signals back at their defaults.
int spawn(const HelperProcessSpec &spec, pid_t &pid)
{
    std::vector<QByteArray> argvBytes = encoded(QStringList{spec.executable} + spec.arguments);
    std::vector<QByteArray> envBytes = encoded(spec.environment);
    std::vector<char *> argv = pointers(argvBytes);
    std::vector<char *> envp = pointers(envBytes);
    const QByteArray executable = QFile::encodeName(spec.executable);
    const QByteArray directory = QFile::encodeName(spec.workingDirectory);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    const int streams[3] = {spec.standardInput, spec.standardOutput, spec.standardError};
    for (int target = 0; target < 3; ++target) {
        if (streams[target] >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams[target], target);
        else
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Its own session and process group, without a controlling terminal: nothing it starts
    // can reach our terminal, and whatever it leaves behind can be ended as one group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    const int rc = posix_spawn(&pid, executable.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc;
}
}

std::shared_ptr<HelperProcessHandle> HelperProcessHandle::create(HelperProcessSpec spec)
{
    return std::shared_ptr<HelperProcessHandle>(new HelperProcessHandle(std::move(spec)));
}

HelperProcessHandle::HelperProcessHandle(HelperProcessSpec spec) : m_spec(std::move(spec))
{
    m_future = m_promise.future();
    m_promise.start();
}

HelperProcessHandle::~HelperProcessHandle()
{
    if (m_exitWatch)
        m_exitWatch->stop();
    if (m_pidfd >= 0 && !m_signalled) {
        // Nobody waits any more: the helper must not outlive its handle, nor stay a zombie.
        pidfd_send_signal(m_pidfd, SIGKILL, nullptr, 0);
        endLeftovers(m_pid);
        siginfo_t info{};
        while (waitid(idtype_t(P_PIDFD), id_t(m_pidfd), &info, WEXITED) < 0 && errno == EINTR) {
        }
    }
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    if (!m_signalled) {
        m_promise.addResult(std::nullopt);
        m_promise.finish();
    }
}

Result<Unit, int> HelperProcessHandle::start()
{
    ignoreBrokenPipes();
    QMutexLocker locker(&m_lock);
    if (m_started)
        return Result<Unit, int>::failure(EBUSY);
    pid_t pid = -1;
    if (const int rc = spawn(m_spec, pid); rc != 0)
        return Result<Unit, int>::failure(rc);
    const int pidfd = pidfd_open(pid, 0);
    if (pidfd < 0) {
        // Without a pidfd we could not signal it safely: end it while its PID is surely ours.
        const int error = errno;
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return Result<Unit, int>::failure(error);
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    m_pid = pid;
    m_pidfd = pidfd;
    m_started = true;
    if (m_cancelled)
        pidfd_send_signal(m_pidfd, SIGTERM, nullptr, 0);
    // The watch gets its own descriptor, so it may close it on its thread whenever it likes.
    const int watched = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
    std::weak_ptr<HelperProcessHandle> weak = weak_from_this();
    m_exitWatch = FdWatch::start(watched, [weak] {
        if (auto self = weak.lock())
            self->onExitReadable();
    });
    return Unit{};
}

void HelperProcessHandle::cancel()
{
    QMutexLocker locker(&m_lock);
    m_cancelled = true;
    if (m_started && !m_exitStatus && !m_signalled)
        pidfd_send_signal(m_pidfd, SIGTERM, nullptr, 0); // ESRCH once it has ended: harmless
}

void HelperProcessHandle::kill()
{
    QMutexLocker locker(&m_lock);
    if (m_started && !m_signalled)
        pidfd_send_signal(m_pidfd, SIGKILL, nullptr, 0);
}

pid_t HelperProcessHandle::pid() const
{
    QMutexLocker locker(&m_lock);
    return m_pid;
}

void HelperProcessHandle::onExitReadable()
{
    std::optional<int> status;
    {
        QMutexLocker locker(&m_lock);
        if (m_signalled || m_pidfd < 0)
            return;
        // Still unreaped, so its PID (and with it the group's ID) cannot have been reused.
        endLeftovers(m_pid);
        siginfo_t info{};
        if (waitid(idtype_t(P_PIDFD), id_t(m_pidfd), &info, WEXITED | WNOHANG) < 0) {
            if (errno == EINTR)
                return;
        } else if (info.si_pid == 0) {
            return; // not ended after all
        } else if (info.si_code == CLD_EXITED) {
            status = info.si_status;
        }
    }
    finished(status);
}

void HelperProcessHandle::finished(std::optional<int> status)
{
    {
        QMutexLocker locker(&m_lock);
        if (m_signalled)
            return;
        m_exitStatus = status;
        m_signalled = true;
        m_exitWatch->stop();
    }
    // The waiter is resumed on its own thread by the future, after the lock is released.
    m_promise.addResult(status);
    m_promise.finish();
}

QCoro::Task<std::optional<int>> HelperProcessHandle::waitForExit()
{
    // Keeps the handle alive for as long as someone waits on it.
    auto self = shared_from_this();
    QFuture<std::optional<int>> future;
    {
        QMutexLocker locker(&m_lock);
        future = m_future;
    }
    co_return co_await future;
}
