#include "BrindleApp/platform/HelperProcessHandle.h"

#include "BrindleApp/platform/FdWatch.h"
#include "BrindleApp/platform/Landlock.h"
#include "BrindleApp/platform/ThreadSanitizer.h"
#include "BrindleApp/platform/ThreadStart.h"

#include <QFile>
#include <QFutureWatcher>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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

// In the child before its exec: system calls only, nothing that may take a lock or allocate
// (the child may share our memory).
[[noreturn]] void childFails(int report, int error)
{
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

[[noreturn]] void becomeChild(const HelperProcessSpec &spec, const char *executable, const char *directory,
                              char *const *argv, char *const *envp, int report)
{
    // The report pipe moves above every target first.
    if (const int moved = ::fcntl(report, F_DUPFD_CLOEXEC, int(3 + maximumPassedDescriptors + 1)); moved >= 0)
        report = moved;
    // Handlers go back to their defaults before anything is unblocked.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Its own session and process group, without a controlling terminal: nothing it starts
    // can reach our terminal, and whatever it leaves behind can be ended as one group.
    if (::setsid() < 0)
        childFails(report, errno);
    if (spec.landlockRuleset >= 0 && !Landlock::restrictSelf(spec.landlockRuleset))
        childFails(report, errno);
    // Every source is first copied above the targets, so no target overwrites a later source.
    const int streams[3] = {spec.standardInput, spec.standardOutput, spec.standardError};
    const int targets = 3 + int(spec.passedDescriptors.size());
    int copies[3 + maximumPassedDescriptors];
    for (int target = 0; target < targets; ++target) {
        int source = target < 3 ? streams[target] : spec.passedDescriptors[std::size_t(target - 3)];
        if (source < 0)
            source = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        copies[target] = source < 0 ? -1 : ::fcntl(source, F_DUPFD_CLOEXEC, targets + 1);
        if (copies[target] < 0)
            childFails(report, errno);
    }
    for (int target = 0; target < targets; ++target) {
        if (::dup2(copies[target], target) < 0)
            childFails(report, errno);
    }
    // Everything else is closed, apart from the report pipe, which closes itself on exec.
    for (int fd = targets; fd < report; ++fd)
        ::close(fd);
    if (::syscall(SYS_close_range, unsigned(report + 1), ~0u, 0) != 0) {
        for (int fd = report + 1; fd < 65536; ++fd)
            ::close(fd);
    }
    // The limits come after the descriptors are sorted out: with a lower open-files limit in
    // force, copying them would fail whenever we hold more descriptors than the helper may.
    for (const HelperResourceLimit &limit : spec.limits) {
        // Never above what we may set: a hard limit can only be lowered.
        rlimit value{};
        if (::getrlimit(limit.resource, &value) != 0)
            childFails(report, errno);
        const rlim_t wanted = limit.value < value.rlim_max ? limit.value : value.rlim_max;
        value = rlimit{wanted, wanted};
        if (::setrlimit(limit.resource, &value) != 0)
            childFails(report, errno);
    }
    if (directory[0] != '\0' && ::chdir(directory) != 0)
        childFails(report, errno);
    ::execve(executable, argv, envp);
    childFails(report, errno);
}

// What the child of a launch needs, handed to it on its own stack.
struct ChildStart {
    const HelperProcessSpec *spec;
    const char *executable;
    const char *directory;
    char *const *argv;
    char *const *envp;
    int report;
};

int childEntry(void *start)
{
    const auto *c = static_cast<const ChildStart *>(start);
    becomeChild(*c->spec, c->executable, c->directory, c->argv, c->envp, c->report);
}

// Sanitizers track every call of their intercepted functions in memory the child would share
// with us: under them a launch copies the process as before.
// (g++ names them by macros, clang by features.)
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KX_SANITIZED_LAUNCH 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KX_SANITIZED_LAUNCH 1
#endif
#endif
#ifdef KX_SANITIZED_LAUNCH
constexpr bool kShareMemoryWithChild = false;
#else
constexpr bool kShareMemoryWithChild = true;
#endif

// Starts the child. Copying the whole application (page tables, copy-on-write faults on every
// page we touch until the exec) cost more than the helper's own start; the child instead runs
// in our memory on a stack of its own, with us suspended until it has exec'd or given up, and
// makes system calls only (the same way the C library's posix_spawn starts a program).
pid_t startChild(ChildStart &start)
{
    if (!kShareMemoryWithChild) {
        const pid_t pid = ::fork();
        if (pid == 0)
            becomeChild(*start.spec, start.executable, start.directory, start.argv, start.envp, start.report);
        return pid;
    }
    constexpr std::size_t kStackBytes = 256 * 1024;
    void *stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return -1;
    const pid_t pid = ::clone(childEntry, static_cast<char *>(stack) + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              &start);
    const int error = errno;
    ::munmap(stack, kStackBytes);
    errno = error;
    return pid;
}

// Launches with exactly the given argv and environment, standard streams and passed
// descriptors as asked and every other descriptor closed, signals back at their defaults, its
// limits and Landlock domain in force. Returns 0 or the errno of the failed step.
int spawn(const HelperProcessSpec &spec, pid_t &pid)
{
    if (spec.passedDescriptors.size() > maximumPassedDescriptors)
        return EINVAL;
    std::vector<QByteArray> argvBytes = encoded(QStringList{spec.executable} + spec.arguments);
    std::vector<QByteArray> envBytes = encoded(spec.environment);
    std::vector<char *> argv = pointers(argvBytes);
    std::vector<char *> envp = pointers(envBytes);
    const QByteArray executable = QFile::encodeName(spec.executable);
    const QByteArray directory = QFile::encodeName(spec.workingDirectory);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    // No handler of ours may run in the child before it has reset them.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    ChildStart start{&spec, executable.constData(), directory.constData(), argv.data(), envp.data(), report[1]};
    pid = startChild(start);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return forkError;
    }
    // The report pipe closes at the exec; a number before that is why the child gave up.
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == ssize_t(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return error != 0 ? error : EIO;
    }
    return 0;
}

// Follows a handle's future on the waiting thread. The exit's events are made and posted by the
// reporting thread under the handle's posting lock; taking that lock before anything of an event
// is read here (even its type, which tells whether it is one of them) orders its making before.
class ExitWatcher : public QFutureWatcher<std::optional<int>> {
public:
    explicit ExitWatcher(const void *queue) : m_queue(queue) {}

protected:
    bool event(QEvent *e) override
    {
        {
            threadsanitizer::PostingLock reported(m_queue);
        }
        return QFutureWatcher::event(e);
    }

private:
    const void *m_queue;
};

// Awaits the exit reported into a handle's future, as QCoro's own wait for a QFuture does. A
// watcher that starts watching posts the future's events to its thread's queue while the helper
// I/O thread may be posting the exit's events there: it starts under the posting lock, which the
// reporting side holds too.
class ExitAwaiter {
public:
    // `queue`: what the reporting side posts the exit's events under (its handle).
    ExitAwaiter(QFuture<std::optional<int>> future, const void *queue) : m_future(std::move(future)), m_queue(queue) {}

    bool await_ready() const noexcept { return m_future.isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto *watcher = new ExitWatcher(m_queue);
        QObject::connect(watcher, &QFutureWatcherBase::finished, [watcher, waiting] {
            watcher->deleteLater();
            waiting.resume();
        });
        threadsanitizer::PostingLock posting(m_queue);
        watcher->setFuture(m_future);
    }
    std::optional<int> await_resume() const { return m_future.result(); }

private:
    QFuture<std::optional<int>> m_future;
    const void *m_queue;
};

// A parent-death signal (the sandbox launcher's die-with-parent) follows the thread that
// started the child, not our process: a helper started on a thread that then ends would be
// killed with it. Every launch therefore runs on one thread that lasts as long as the process.
class LaunchThread {
public:
    static LaunchThread &instance()
    {
        static LaunchThread *const lasting = new LaunchThread; // never destroyed: the thread never ends
        return *lasting;
    }

    // The job's answer; the errno when the thread could not be had (tried again next time).
    int run(const std::function<int()> &job)
    {
        std::packaged_task<int()> task(job);
        std::future<int> done = task.get_future();
        {
            std::lock_guard guard(m_lock);
            if (!m_started) {
                if (const int error = tryStartThread({}, [this] { serve(); }); error != 0)
                    return error;
                m_started = true;
            }
            m_jobs.push_back(std::move(task));
        }
        m_wake.notify_one();
        return done.get();
    }

private:
    LaunchThread() = default;

    void serve()
    {
        for (;;) {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return !m_jobs.empty(); });
            std::packaged_task<int()> task = std::move(m_jobs.front());
            m_jobs.pop_front();
            guard.unlock();
            task();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<int()>> m_jobs;
    bool m_started = false;
};
}

OwnedDescriptors::~OwnedDescriptors()
{
    for (int fd : m_fds) {
        if (fd >= 0)
            ::close(fd);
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
    const int rc = LaunchThread::instance().run([this, &pid] { return spawn(m_spec, pid); });
    // The child has its copies by now (or never will): ours need not outlive the start.
    m_spec.owned.reset();
    if (rc != 0)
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
        // Reaped: nothing is signalled through the pidfd any more, so it closes now rather than
        // with the handle, which its owner may keep long after.
        if (m_pidfd >= 0) {
            ::close(m_pidfd);
            m_pidfd = -1;
        }
    }
    // The waiter is resumed on its own thread by the future, after the lock is released.
    threadsanitizer::PostingLock posting(this);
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
    co_return co_await ExitAwaiter(std::move(future), this);
}
