#pragma once
// Owns one run of a helper program: starting it, cancelling it (at any moment, also before the
// start, from any thread) and awaiting its exit are safe in any order. The process is watched
// through a pidfd, so a signal can never reach another process that reused its PID.
#include "BrindleApp/platform/Result.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QMutex>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

class FdWatch;

// Descriptors that belong to a spec (such as a sandbox filter program), closed with the last
// copy of it.
class OwnedDescriptors {
public:
    explicit OwnedDescriptors(std::vector<int> fds) : m_fds(std::move(fds)) {}
    ~OwnedDescriptors();
    OwnedDescriptors(const OwnedDescriptors &) = delete;
    OwnedDescriptors &operator=(const OwnedDescriptors &) = delete;

private:
    std::vector<int> m_fds;
};

// A resource limit (RLIMIT_...) set as both soft and hard limit in the child before exec.
struct HelperResourceLimit {
    int resource;
    rlim_t value;
};

inline constexpr std::size_t maximumPassedDescriptors = 4;

// What to run. The descriptors are the caller's; the child gets copies as 0, 1 and 2, and
// the caller closes its own after start(). -1 means the null device.
struct HelperProcessSpec {
    QString executable;       // absolute path
    QStringList arguments;    // after the program name, which is the executable's path
    QStringList environment;  // "NAME=value" entries: exactly the child's environment
    QString workingDirectory = QStringLiteral("/");
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    // Given to the child as 3, 4, ... (at most maximumPassedDescriptors).
    std::vector<int> passedDescriptors;
    // A Landlock ruleset the child takes on before exec; -1 for none.
    int landlockRuleset = -1;
    std::vector<HelperResourceLimit> limits;
    std::shared_ptr<OwnedDescriptors> owned;
};

class HelperProcessHandle : public std::enable_shared_from_this<HelperProcessHandle> {
public:
    static std::shared_ptr<HelperProcessHandle> create(HelperProcessSpec spec);
    ~HelperProcessHandle();
    HelperProcessHandle(const HelperProcessHandle &) = delete;
    HelperProcessHandle &operator=(const HelperProcessHandle &) = delete;

    // Launches the process; fails with the errno of the launch.
    Result<Unit, int> start();
    // Asks the process to end (SIGTERM); safe at any time and repeatedly.
    void cancel();
    // Ends the process at once (SIGKILL through the pidfd); safe at any time and repeatedly.
    void kill();
    // The exit status once the process has ended; none when a signal ended it. Only after a
    // successful start(), by one waiter at a time.
    QCoro::Task<std::optional<int>> waitForExit();

    pid_t pid() const;

private:
    explicit HelperProcessHandle(HelperProcessSpec spec);
    void onExitReadable();
    void finished(std::optional<int> status);

    mutable QMutex m_lock;
    HelperProcessSpec m_spec;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    std::shared_ptr<FdWatch> m_exitWatch;
    bool m_started = false;
    bool m_cancelled = false;
    std::optional<int> m_exitStatus;
    bool m_signalled = false;
    QPromise<std::optional<int>> m_promise;
    QFuture<std::optional<int>> m_future;
};
