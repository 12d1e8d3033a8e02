/*
 * Builds a queue entry from a job and derives from its fields which bytes are on disk, whether it
 * may start and which status line to show. `make` stores the target once; the other answers are
 * worked out afresh on each call, so they follow later changes to the job, the holds and the
 * sources. Nothing here refreshes the target when the job's destination changes.
 */
#include "BrindleApp/queue/DownloadQueueEntry.h"

#include "AppLocalization/L10n.h"

#include <algorithm>

using Kind = SingleDownloadState::Kind;
using Reason = SingleDownloadPauseReason;

DownloadQueueEntry DownloadQueueEntry::make(SingleDownloadJob job, QueuePriority priority, qint64 order,
                                            std::vector<DownloadSource> sources)
{
    DownloadQueueEntry entry;
    // Read from `job` before the next line moves it away; in the other order the target would come
    // from a moved-from job.
    entry.target = targetOf(job);
    entry.job = std::move(job);
    entry.priority = priority;
    entry.order = order;
    entry.sources = std::move(sources);
    return entry;
}

QString DownloadQueueEntry::targetOf(const SingleDownloadJob &job)
{
    if (job.destination)
        return job.destination->path();
    return job.selection.remoteName;
}

ByteRanges DownloadQueueEntry::doneRanges() const
{
    // Only this layout keeps an exact list. With the prefix layout the bytes run from zero, so a
    // job paused after 4096 bytes gives the one range {0, 4096}.
    if (layout == PartialLayout::ranges)
        return done;
    ByteRanges result;
    switch (job.state.kind()) {
    case Kind::connecting:
    case Kind::transferring:
    case Kind::paused: result.insert({0, job.state.received()}); break;
    case Kind::verifying:
    case Kind::completed: result.insert({0, job.selection.size}); break;
    default: break;
    }
    return result;
}

bool DownloadQueueEntry::isEligible() const
{
    if (held || restartHold || problem || !job.destination || sources.empty())
        return false;
    // A `selected` job is not eligible, although its status line reads the same as that of an
    // `authorized` one.
    return job.state.kind() == Kind::paused || job.state.kind() == Kind::authorized;
}

bool DownloadQueueEntry::containsSource(const DownloadSource &source) const
{
    return std::find(sources.begin(), sources.end(), source) != sources.end();
}

LocalizedMessage DownloadQueueEntry::statusMessage() const
{
    // The order of these checks decides what is shown: a held entry that also has a problem shows
    // the problem.
    if (problem)
        return ru("Требует внимания: {0}", *problem);
    if (held)
        return ru("Пауза");
    if (restartHold)
        return ru("Ожидает подтверждения после перезапуска");
    const Kind kind = job.state.kind();
    // Pauses for bad data, a full disk or a refused folder are left out, so they keep their own
    // message even when no source remains.
    const bool pausedAwaiting = kind == Kind::paused && (job.state.reason() == Reason::user ||
                                                         job.state.reason() == Reason::restart ||
                                                         job.state.reason() == Reason::sourceLost);
    if (sources.empty() && job.selection.source.isAwaitingSource() &&
        (kind == Kind::selected || kind == Kind::authorized || pausedAwaiting))
        return ru("Ожидает источник");
    switch (kind) {
    case Kind::connecting: return ru("Соединение");
    case Kind::transferring: return ru("Скачивается");
    case Kind::paused:
        switch (job.state.reason()) {
        case Reason::user:
        case Reason::restart: return ru("Пауза");
        case Reason::sourceLost: return ru("Ожидает хаб");
        case Reason::badSource: return ru("Источник прислал неверные данные");
        case Reason::diskFull: return ru("Ждёт места на диске");
        case Reason::noAccess: return ru("Ждёт доступа к папке");
        }
        break;
    case Kind::failed: return ru("Ошибка: {0}", titleMessage(job.state.failure()));
    case Kind::selected:
    case Kind::authorized: return ru("В очереди");
    case Kind::verifying: return ru("Проверка TTH");
    case Kind::completed: return ru("Скачан и проверен");
    case Kind::cancelled: return ru("Отменён");
    }
    return {};
}

QString DownloadQueueEntry::statusText() const { return L10n::tr(statusMessage()); }
