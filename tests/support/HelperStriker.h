#pragma once
// Ends this process's tree-hash helpers with a signal in the middle of a check, as an OOM kill or
// a stray SIGTERM would. Once armed, a thread watches every Treewarden below this process (inside
// its sandbox); when one has read an eighth of the file (or `strikeAfter` bytes) since the arming
// (or since it started, if it started later), the thread stops it, makes sure it has not yet read
// the whole file, sends the signal and lets it go on. Every helper is struck at most once.
// Only processes below this one are ever touched. While armed, every thread of this process but
// the striker's own runs on one core, so the helpers started then inherit that one core: a helper
// that hashes on every core can read a whole file before a busy machine lets the striker look.
// Every thread, not just the arming one: helpers are started by a long-lived thread of their own,
// which would otherwise start them on every core, to run free until the striker first finds them.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>

namespace kxtest {

class HelperStriker {
public:
    HelperStriker(int signal, qint64 fileSize, qint64 strikeAfter = -1)
        : m_signal(signal), m_fileSize(fileSize), m_strikeAfter(strikeAfter >= 0 ? strikeAfter : fileSize / 8)
    {
        m_thread = std::thread([this] { watch(); });
    }
    ~HelperStriker()
    {
        unpin();
        m_running = false;
        m_thread.join();
    }
    HelperStriker(const HelperStriker &) = delete;
    HelperStriker &operator=(const HelperStriker &) = delete;

    // Strikes from now on. What each helper alive now has read so far does not count: call it
    // before the check is asked for (when the download turns to verifying).
    void arm()
    {
        // First, so that every helper started from here on has one core, and every one started
        // before is among those listed below.
        pin();
        std::map<pid_t, qint64> bases;
        for (const pid_t pid : helpers()) {
            if (const auto read = bytesRead(pid))
                bases.emplace(pid, *read);
            // A helper started before (one checking blocks as they come, which then checks the
            // whole file) crawls on one core too, and so do the threads it starts from now on.
            onOneCore(pid);
        }
        const std::lock_guard guard(m_lock);
        m_bases = std::move(bases);
        m_armed = true;
    }
    // Call it on the thread that armed the striker.
    void disarm()
    {
        unpin();
        const std::lock_guard guard(m_lock);
        m_armed = false;
    }
    // Helpers struck in the middle of their check, and helpers that had read the whole file
    // before they could be stopped.
    int struck() const { return m_struck; }
    int missed() const { return m_missed; }
    // Helpers started while armed that the striker found free to run on more than one core: a
    // thread of this process it did not pin started them, and such a helper may read a whole file
    // before the striker looks.
    int startedUnpinned() const { return m_startedUnpinned; }

    // Keeps every thread of `pid` on the first of this thread's cores, at a lower priority: on a
    // busy machine the striker, at its normal one, then gets to look before a helper has read
    // the whole file (the helper still gets its share, so a check still ends), and on a quiet
    // one the helper hashes at full speed.
    static void onOneCore(pid_t pid)
    {
        cpu_set_t ours;
        cpu_set_t one;
        CPU_ZERO(&one);
        if (::sched_getaffinity(0, sizeof ours, &ours) != 0)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &ours)) {
                CPU_SET(cpu, &one);
                break;
            }
        const QStringList threads =
            QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &thread : threads) {
            ::sched_setaffinity(pid_t(thread.toInt()), sizeof one, &one);
            ::setpriority(PRIO_PROCESS, id_t(thread.toInt()), 10);
        }
    }

    // The Treewarden processes below this one.
    static std::vector<pid_t> helpers()
    {
        std::map<pid_t, pid_t> parents;
        std::vector<pid_t> named;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const qsizetype open = line.indexOf('(');
            const qsizetype close = line.lastIndexOf(')');
            if (open < 0 || close < open)
                continue;
            const QList<QByteArray> rest = line.mid(close + 2).split(' ');
            if (rest.size() < 2)
                continue;
            parents.emplace(pid, pid_t(rest[1].toInt()));
            if (line.mid(open + 1, close - open - 1) == "Treewarden")
                named.push_back(pid);
        }
        std::vector<pid_t> below;
        const pid_t self = ::getpid();
        for (const pid_t pid : named) {
            pid_t at = pid;
            for (int depth = 0; depth < 16 && at > 1 && at != self; ++depth) {
                const auto up = parents.find(at);
                at = up == parents.end() ? 0 : up->second;
            }
            if (at == self)
                below.push_back(pid);
        }
        return below;
    }

private:
    // This process's threads but the striker's own.
    std::vector<pid_t> ourThreads() const
    {
        std::vector<pid_t> threads;
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &task : tasks)
            if (const pid_t tid = pid_t(task.toInt()); tid > 0 && tid != m_strikerThread.load())
                threads.push_back(tid);
        return threads;
    }
    void pin()
    {
        if (m_pinned || ::sched_getaffinity(0, sizeof m_cores, &m_cores) != 0)
            return;
        // The striker's thread must be known, or it would share the one core it races.
        while (m_strikerThread.load() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &m_cores)) {
                CPU_SET(cpu, &one);
                break;
            }
        // Twice over: a thread started while the first pass ran may have copied the old cores.
        for (int pass = 0; pass < 2; ++pass)
            for (const pid_t tid : ourThreads())
                ::sched_setaffinity(tid, sizeof one, &one);
        m_pinned = true;
    }
    // Threads started while armed got the one core from their starter: they get every core back too.
    void unpin()
    {
        if (m_pinned)
            for (const pid_t tid : ourThreads())
                ::sched_setaffinity(tid, sizeof m_cores, &m_cores);
        m_pinned = false;
    }

    static std::optional<qint64> bytesRead(pid_t pid)
    {
        QFile io(QStringLiteral("/proc/%1/io").arg(pid));
        if (!io.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray first = io.readLine();
        if (!first.startsWith("rchar:"))
            return std::nullopt;
        bool ok = false;
        const qint64 value = first.mid(6).trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(value) : std::nullopt;
    }

    static bool stopped(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true; // gone
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || line.size() < close + 3 || line[close + 2] == 'T' || line[close + 2] == 't'
            || line[close + 2] == 'Z';
    }

    void watch()
    {
        m_strikerThread = ::gettid();
        std::set<pid_t> done;
        std::set<pid_t> tuned;
        std::vector<pid_t> known;
        auto scanned = std::chrono::steady_clock::time_point();
        while (m_running) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            std::map<pid_t, qint64> bases;
            {
                const std::lock_guard guard(m_lock);
                if (!m_armed)
                    continue;
                bases = m_bases;
            }
            // Looking through every process takes a while: the helpers found are watched more
            // often than new ones are looked for.
            if (std::chrono::steady_clock::now() - scanned > std::chrono::milliseconds(3)) {
                known = helpers();
                scanned = std::chrono::steady_clock::now();
                // A helper started since the arming has the one core of the thread that started
                // it already; it yields that core to the striker as well.
                for (const pid_t pid : known)
                    if (tuned.insert(pid).second) {
                        cpu_set_t cores;
                        if (!bases.count(pid) && ::sched_getaffinity(pid, sizeof cores, &cores) == 0
                            && CPU_COUNT(&cores) > 1)
                            ++m_startedUnpinned;
                        onOneCore(pid);
                    }
            }
            for (const pid_t pid : known) {
                if (done.count(pid))
                    continue;
                const auto read = bytesRead(pid);
                if (!read)
                    continue;
                const auto known = bases.find(pid);
                const qint64 base = known == bases.end() ? 0 : known->second;
                if (*read - base < m_strikeAfter)
                    continue;
                done.insert(pid);
                ::kill(pid, SIGSTOP);
                for (int i = 0; i < 2000 && !stopped(pid); ++i)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                const auto now = bytesRead(pid);
                if (now && *now - base < m_fileSize) {
                    ::kill(pid, m_signal);
                    ++m_struck;
                } else {
                    ++m_missed;
                }
                ::kill(pid, SIGCONT);
            }
        }
    }

    const int m_signal;
    const qint64 m_fileSize;
    const qint64 m_strikeAfter;
    std::atomic<bool> m_running{true};
    std::mutex m_lock;
    bool m_armed = false;
    std::map<pid_t, qint64> m_bases;
    std::atomic<int> m_struck{0};
    std::atomic<int> m_missed{0};
    std::atomic<int> m_startedUnpinned{0};
    std::atomic<pid_t> m_strikerThread{0};
    cpu_set_t m_cores{};   // the arming thread's cores before the process was pinned
    bool m_pinned = false; // touched only by the arming thread
    std::thread m_thread;
};

} // namespace kxtest
