#pragma once
// A clock the test moves by hand; timers fire, in order of their due time, while it is moved.
#include "BrindleApp/search/center/SearchClock.h"

#include <QTimeZone>

#include <map>

class FakeSearchClock final : public SearchClock {
public:
    qint64 now = 1000000;
    QDateTime wall = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());

    qint64 monotonicMs() const override { return now; }
    QDateTime wallNow() const override { return wall.addMSecs(now - 1000000); }
    std::shared_ptr<void> schedule(qint64 delayMs, std::function<void()> fire) override
    {
        auto alive = std::make_shared<std::function<void()>>(std::move(fire));
        m_timers.emplace(std::make_pair(now + std::max<qint64>(delayMs, 0), m_sequence++), alive);
        return alive;
    }
    // Moves the clock forward by `ms`, firing what falls due on the way.
    void advance(qint64 ms)
    {
        const qint64 until = now + ms;
        while (!m_timers.empty() && m_timers.begin()->first.first <= until) {
            const auto [key, weak] = *m_timers.begin();
            m_timers.erase(m_timers.begin());
            now = std::max(now, key.first);
            if (const auto fire = weak.lock())
                (*fire)();
        }
        now = until;
    }
    int pending() const
    {
        int n = 0;
        for (const auto &[key, weak] : m_timers)
            n += weak.expired() ? 0 : 1;
        return n;
    }

private:
    std::map<std::pair<qint64, int>, std::weak_ptr<std::function<void()>>> m_timers;
    int m_sequence = 0;
};
