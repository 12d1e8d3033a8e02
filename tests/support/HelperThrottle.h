#pragma once
// Makes this process's tree-hash helpers crawl, as a disk that hardly gives anything would: once
// armed, a thread keeps every thread of every Treewarden below this process (inside its sandbox)
// on one core, and stops the helpers but for a millisecond in every hundred, so that a check of
// a large file lasts minutes. A signal sent to a helper meanwhile still reaches it within that
// time. Disarmed (or gone), every helper it stopped runs again. Only processes below this one
// are ever touched.
#include "support/HelperStriker.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sched.h>
#include <thread>
#include <vector>

namespace kxtest {

class HelperThrottle {
public:
    HelperThrottle() { m_thread = std::thread([this] { crawl(); }); }
    ~HelperThrottle()
    {
        m_running = false;
        m_thread.join();
    }
    HelperThrottle(const HelperThrottle &) = delete;
    HelperThrottle &operator=(const HelperThrottle &) = delete;

    void arm() { m_armed = true; }
    void disarm() { m_armed = false; }

    // The most any helper alive now has read (its input and the file), in bytes.
    static qint64 mostRead()
    {
        qint64 most = 0;
        for (const pid_t pid : HelperStriker::helpers()) {
            QFile io(QStringLiteral("/proc/%1/io").arg(pid));
            if (!io.open(QIODevice::ReadOnly))
                continue;
            const QByteArray first = io.readLine();
            if (first.startsWith("rchar:"))
                most = std::max(most, first.mid(6).trimmed().toLongLong());
        }
        return most;
    }

private:
    void crawl()
    {
        std::vector<pid_t> stopped;
        const auto letGo = [&stopped] {
            for (const pid_t pid : stopped)
                ::kill(pid, SIGCONT);
            stopped.clear();
        };
        while (m_running) {
            if (!m_armed) {
                letGo();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            stopped = HelperStriker::helpers();
            for (const pid_t pid : stopped) {
                ::kill(pid, SIGSTOP);
                HelperStriker::onOneCore(pid);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(99));
            letGo();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        letGo();
    }

    std::atomic<bool> m_running{true};
    std::atomic<bool> m_armed{false};
    std::thread m_thread;
};

} // namespace kxtest
