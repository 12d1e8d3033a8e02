#pragma once
// The main thread's longest slices of work: every event the application object delivers from its
// event loop (outermost only) is timed in the thread's CPU time, and the worst are kept with what
// received them, so that a bench can say which step held the thread. Start and end are on
// CLOCK_MONOTONIC, the clock `perf record -k CLOCK_MONOTONIC` stamps its samples with, so that a
// profile can be cut down to the samples within one slice. The stall meter's ticks also cut the
// events into gaps (everything the thread ran between two of its ticks): the worst gaps are kept
// with the events each held, in order, so that a long gap made of several short events shows them.
#include <QApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

class SliceLogApplication : public QApplication {
public:
    struct Slice {
        qint64 cpuNs = 0;
        qint64 wallNs = 0;
        qint64 startNs = 0; // CLOCK_MONOTONIC
        QString what;
    };
    // One gap between two ticks of the stall meter, and the events it held in the order they ran.
    struct Gap {
        qint64 cpuNs = 0;
        qint64 wallNs = 0;
        qint64 startNs = 0; // CLOCK_MONOTONIC
        std::vector<Slice> events;
        int smallEvents = 0; // under 0.05 ms each, left out of `events`
        qint64 smallCpuNs = 0;
        // How many of them went to each kind of receiver, by event type and class ("what").
        std::vector<std::pair<QString, int>> smallKinds;
    };

    SliceLogApplication(int &argc, char **argv, int kept) : QApplication(argc, argv), m_kept(kept), m_mainThread(QThread::currentThread()) {}

    void startLogging()
    {
        m_slices.clear();
        m_gaps.clear();
        m_busiest = {};
        m_gap = {};
        m_gapKinds.clear();
        m_gap.startNs = now(CLOCK_MONOTONIC);
        m_logging = true;
    }
    void stopLogging()
    {
        m_logging = false;
        m_stoppedWithin = true;
    }
    // The worst slices since the last start, longest CPU first.
    std::vector<Slice> worst() const
    {
        std::vector<Slice> sorted = m_slices;
        std::sort(sorted.begin(), sorted.end(), [](const Slice &a, const Slice &b) { return a.cpuNs > b.cpuNs; });
        return sorted;
    }

    // The worst gaps since the last start, longest CPU first.
    std::vector<Gap> worstGaps() const
    {
        std::vector<Gap> sorted = m_gaps;
        std::sort(sorted.begin(), sorted.end(), [](const Gap &a, const Gap &b) { return a.cpuNs > b.cpuNs; });
        return sorted;
    }
    // The gap that held the most events since the last start, its small events told by kind.
    const Gap &busiestGap() const { return m_busiest; }

    // Called by the stall meter at each tick with the gap it measured (CPU and wall time since the
    // tick before): the events since then are that gap's.
    void gapEnded(qint64 cpuNs, qint64 wallNs)
    {
        if (!m_logging || m_kept <= 0)
            return;
        Gap gap = std::move(m_gap);
        m_gap = {};
        m_gap.startNs = now(CLOCK_MONOTONIC);
        gap.cpuNs = cpuNs;
        gap.wallNs = wallNs;
        const auto kinds = std::exchange(m_gapKinds, {});
        if (gap.smallEvents + gap.events.size() > m_busiest.smallEvents + m_busiest.events.size()) {
            m_busiest = gap;
            for (const auto &[key, count] : kinds)
                m_busiest.smallKinds.emplace_back(describe(key.first, key.second), count);
            std::sort(m_busiest.smallKinds.begin(), m_busiest.smallKinds.end(),
                      [](const auto &a, const auto &b) { return a.second > b.second; });
        }
        if (m_gaps.size() < size_t(m_kept))
            m_gaps.push_back(std::move(gap));
        else if (cpuNs > m_gaps[m_leastGap].cpuNs)
            m_gaps[m_leastGap] = std::move(gap);
        else
            return;
        m_leastGap = 0;
        for (size_t i = 1; i < m_gaps.size(); ++i)
            if (m_gaps[i].cpuNs < m_gaps[m_leastGap].cpuNs)
                m_leastGap = i;
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Worker threads deliver their own events through here too: they are not the main thread's
        // work, and the members below belong to the main thread alone.
        if (QThread::currentThread() != m_mainThread)
            return QApplication::notify(receiver, event);
        if (!m_logging || m_depth > 0 || m_kept <= 0) {
            ++m_depth;
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        const int type = event->type();
        const char *className = receiver ? receiver->metaObject()->className() : "?";
        const QString name = receiver ? receiver->objectName() : QString();
        const QString parent = receiver && receiver->parent() ? QString::fromLatin1(receiver->parent()->metaObject()->className()) : QString();
        // Unnamed timers are told apart by their interval; a single-shot one may be gone after its event.
        int interval = -1;
        bool singleShot = false;
        if (type == QEvent::Timer)
            if (const auto *timer = qobject_cast<const QTimer *>(receiver)) {
                interval = timer->interval();
                singleShot = timer->isSingleShot();
            }
        ++m_depth;
        m_stoppedWithin = false;
        const qint64 wallStart = now(CLOCK_MONOTONIC);
        const qint64 cpuStart = now(CLOCK_THREAD_CPUTIME_ID);
        const bool handled = QApplication::notify(receiver, event);
        const qint64 cpu = now(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
        const qint64 wall = now(CLOCK_MONOTONIC) - wallStart;
        --m_depth;
        const auto describe = [&] {
            const char *typeName = QEvent::staticMetaObject.enumerator(QEvent::staticMetaObject.indexOfEnumerator("Type")).valueToKey(type);
            return QStringLiteral("%1 to %2%3%4%5").arg(typeName ? QString::fromLatin1(typeName) : QString::number(type),
                                                        QString::fromLatin1(className),
                                                        name.isEmpty() ? QString() : QStringLiteral(" \"") + name + u'"',
                                                        parent.isEmpty() ? QString() : QStringLiteral(" (child of ") + parent + u')',
                                                        interval < 0 ? QString()
                                                                     : (singleShot ? QStringLiteral(" [once, %1 ms]") : QStringLiteral(" [every %1 ms]")).arg(interval));
        };
        if (m_logging && !m_stoppedWithin) {
            if (cpu >= 50'000)
                m_gap.events.push_back(Slice{cpu, wall, wallStart, describe()});
            else {
                ++m_gap.smallEvents;
                m_gap.smallCpuNs += cpu;
                ++m_gapKinds[{type, className}];
            }
        }
        // A slice that stopped the logging is the bench's own look at the end (its folder walk).
        if (!m_stoppedWithin && (m_slices.size() < size_t(m_kept) || cpu > m_slices[m_least].cpuNs)) {
            Slice slice{cpu, wall, wallStart, describe()};
            if (m_slices.size() < size_t(m_kept))
                m_slices.push_back(slice);
            else
                m_slices[m_least] = slice;
            m_least = 0;
            for (size_t i = 1; i < m_slices.size(); ++i)
                if (m_slices[i].cpuNs < m_slices[m_least].cpuNs)
                    m_least = i;
        }
        return handled;
    }

private:
    static QString describe(int type, const char *className)
    {
        const char *typeName = QEvent::staticMetaObject.enumerator(QEvent::staticMetaObject.indexOfEnumerator("Type")).valueToKey(type);
        return QStringLiteral("%1 to %2").arg(typeName ? QString::fromLatin1(typeName) : QString::number(type),
                                              QString::fromLatin1(className));
    }
    static qint64 now(clockid_t clock)
    {
        timespec ts{};
        clock_gettime(clock, &ts);
        return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }

    int m_kept = 0;
    QThread *m_mainThread = nullptr;
    bool m_logging = false;
    bool m_stoppedWithin = false;
    int m_depth = 0;
    std::vector<Slice> m_slices;
    size_t m_least = 0;
    Gap m_gap;
    std::vector<Gap> m_gaps;
    size_t m_leastGap = 0;
    Gap m_busiest;
    std::map<std::pair<int, const char *>, int> m_gapKinds; // the current gap's small events by kind
};
