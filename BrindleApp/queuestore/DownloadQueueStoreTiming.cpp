// Timing lines of the queue's slow steps, and freeing large values away from the main thread.
#include "BrindleApp/queuestore/DownloadQueueStoreTiming.h"

#include <QByteArray>

#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

bool QueueStepTiming::on()
{
    static const bool on = std::getenv("BRINDLE_TIMING") != nullptr;
    return on;
}

QueueStepTiming::TimedStep::TimedStep(QString label)
    : m_label(std::move(label)), m_began(std::chrono::steady_clock::now())
{
}

QueueStepTiming::TimedStep::~TimedStep()
{
    if (!on())
        return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_began).count();
    // One write per line, so lines of steps timed on other threads never interleave.
    const QByteArray line = "QUEUE-TIMING " + m_label.toUtf8() + ": " + QByteArray::number(seconds, 'f', 6)
                            + " seconds\n";
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

std::optional<QueueStepTiming::TimedStep> QueueStepTiming::timer(const QString &label)
{
    if (!on())
        return std::nullopt;
    return std::optional<TimedStep>(std::in_place, label);
}

void QueueStepTiming::releaseAwayErased(std::shared_ptr<void> value)
{
    if (!value)
        return;
    QThreadPool::globalInstance()->start([held = std::move(value)]() mutable { held.reset(); });
}
