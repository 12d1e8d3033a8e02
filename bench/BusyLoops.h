#pragma once
// A benchmark kept to a few cores, and processes that spin on those cores beside it, as other
// programs on a loaded desktop do. The machine the benchmarks run on is shared: the cores are
// the highest ones this process may use, and the spinning processes never leave them.
#include <QString>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <optional>
#include <vector>

namespace busy {

struct CoreSet {
    cpu_set_t set{};
    QString text; // "12-13", "14"

    // Keeps the calling thread (and every thread and process it starts later) on these cores.
    bool confineThisThread() const { return ::sched_setaffinity(0, sizeof set, &set) == 0; }
};

// From the cores this process may use, the highest `appCores` for the application and the
// `peerCores` below them for the peers it is measured against.
struct Cores {
    CoreSet app, peers;

    static std::optional<Cores> pick(int appCores, int peerCores)
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            return std::nullopt;
        std::vector<int> cpus;
        for (int c = CPU_SETSIZE - 1; c >= 0; --c)
            if (CPU_ISSET(c, &allowed))
                cpus.push_back(c);
        if (appCores < 1 || peerCores < 1 || int(cpus.size()) < appCores + peerCores)
            return std::nullopt;
        Cores cores;
        const auto fill = [&](CoreSet &into, int from, int count) {
            CPU_ZERO(&into.set);
            for (int i = from + count - 1; i >= from; --i) {
                CPU_SET(cpus[size_t(i)], &into.set);
                into.text += (into.text.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(cpus[size_t(i)]);
            }
        };
        fill(cores.app, 0, appCores);
        fill(cores.peers, appCores, peerCores);
        return cores;
    }
};

// `count` processes at normal priority, forked before the program starts any thread, each kept
// to `cores`; they wait until `go()` and spin until `stop()` (or until this process ends).
class BusyLoops {
public:
    BusyLoops(int count, const CoreSet &cores)
    {
        int ends[2];
        if (count <= 0 || ::pipe2(ends, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent || !cores.confineThisThread())
                    ::_exit(1);
                ::close(ends[1]);
                char start = 0;
                if (::read(ends[0], &start, 1) != 1)
                    ::_exit(0);
                volatile unsigned long spins = 0;
                for (;;)
                    spins = spins + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
        ::close(ends[0]);
        m_start = ends[1];
    }
    ~BusyLoops() { stop(); }
    BusyLoops(const BusyLoops &) = delete;
    BusyLoops &operator=(const BusyLoops &) = delete;

    int count() const { return int(m_pids.size()); }
    void go()
    {
        const std::vector<char> starts(m_pids.size(), 1);
        if (m_start >= 0 && !starts.empty() && ::write(m_start, starts.data(), starts.size()) != ssize_t(starts.size()))
            stop();
    }
    void stop()
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
        m_pids.clear();
        if (m_start >= 0)
            ::close(m_start);
        m_start = -1;
    }

private:
    std::vector<pid_t> m_pids;
    int m_start = -1;
};

} // namespace busy
