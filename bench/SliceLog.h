#pragma once
// The main thread's longest slices of work: every event the application object delivers from its
// event loop (outermost only) is timed in the thread's CPU time, and the worst are kept with what
// received them, so that a bench can say which step held the thread. Start and end are on
// CLOCK_MONOTONIC, the clock `perf record -k CLOCK_MONOTONIC` stamps its samples with, so that a
// profile can be cut down to the samples within one slice.
#include <QApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QObject>
#include <QString>

#include <algorithm>
#include <ctime>
#include <vector>

class SliceLogApplication : public QApplication {
public:
    struct Slice {
        qint64 cpuNs = 0;
        qint64 wallNs = 0;
        qint64 startNs = 0; // CLOCK_MONOTONIC
        QString what;
    };

    SliceLogApplication(int &argc, char **argv, int kept) : QApplication(argc, argv), m_kept(kept) {}

    void startLogging()
    {
        m_slices.clear();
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

    bool notify(QObject *receiver, QEvent *event) override
    {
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
        ++m_depth;
        m_stoppedWithin = false;
        const qint64 wallStart = now(CLOCK_MONOTONIC);
        const qint64 cpuStart = now(CLOCK_THREAD_CPUTIME_ID);
        const bool handled = QApplication::notify(receiver, event);
        const qint64 cpu = now(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
        const qint64 wall = now(CLOCK_MONOTONIC) - wallStart;
        --m_depth;
        // A slice that stopped the logging is the bench's own look at the end (its folder walk).
        if (!m_stoppedWithin && (m_slices.size() < size_t(m_kept) || cpu > m_slices[m_least].cpuNs)) {
            const char *typeName = QEvent::staticMetaObject.enumerator(QEvent::staticMetaObject.indexOfEnumerator("Type")).valueToKey(type);
            Slice slice{cpu, wall, wallStart,
                        QStringLiteral("%1 to %2%3%4").arg(typeName ? QString::fromLatin1(typeName) : QString::number(type),
                                                          QString::fromLatin1(className),
                                                          name.isEmpty() ? QString() : QStringLiteral(" \"") + name + u'"',
                                                          parent.isEmpty() ? QString() : QStringLiteral(" (child of ") + parent + u')')};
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
    static qint64 now(clockid_t clock)
    {
        timespec ts{};
        clock_gettime(clock, &ts);
        return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }

    int m_kept = 0;
    bool m_logging = false;
    bool m_stoppedWithin = false;
    int m_depth = 0;
    std::vector<Slice> m_slices;
    size_t m_least = 0;
};
