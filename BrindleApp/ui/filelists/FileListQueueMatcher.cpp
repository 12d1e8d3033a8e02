/*
 * Starts a comparison of a file list with the download queue as a coroutine and turns its numbers
 * into status text. Each call files its report callback under a fresh id in a shared table. The
 * coroutine holds that table weakly, so once the matcher is gone its late progress and result are
 * dropped. Whichever comes first, the result or the destructor, takes the callback out and makes
 * the closing call.
 */
#include "BrindleApp/ui/filelists/FileListQueueMatcher.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/app/QueueUserReport.h"
#include "BrindleApp/app/UserQueueCommands.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include <QCoro/QCoroTask>

// The reports of the comparisons still running; each is ended once, by its own finish or by
// the matcher going away.
struct FileListQueueMatcher::Running {
    quint64 next = 0;
    QHash<quint64, std::function<void(const QString &, bool)>> reports;
};

namespace {
// The list and source are taken by value because the coroutine can outlive the caller's references
// once it suspends.
QCoro::Task<> run(QPointer<DownloadQueueScheduler> scheduler, DCFileList list, RemoteFileListSource owner,
                  std::weak_ptr<void> alive, std::function<void(const QString &, bool)> progress,
                  std::function<void(std::optional<QueueListMatch>)> done)
{
    if (!scheduler) {
        done(std::nullopt);
        co_return;
    }
    auto matching = scheduler->match(std::move(list), owner, true, [alive, progress](qint64 examined, qint64 total, qint64 matched) {
        if (!alive.expired())
            progress(FileListQueueMatcher::progress(examined, total, matched), false);
    });
    const QueueListMatch result = co_await std::move(matching);
    if (!alive.expired())
        done(result);
}
}

FileListQueueMatcher::FileListQueueMatcher(DownloadQueueScheduler *scheduler)
    : m_scheduler(scheduler), m_running(std::make_shared<Running>())
{
}

FileListQueueMatcher::~FileListQueueMatcher()
{
    // The table is emptied before the callbacks run, so a finish arriving during them finds no
    // entry.
    const auto reports = std::exchange(m_running->reports, {});
    for (const auto &report : reports)
        report(UserQueueCommands::stopped(), true);
}

QString FileListQueueMatcher::progress(qint64 examined, qint64 total, qint64 matched)
{
    // An empty total counts as done instead of dividing by zero; otherwise the division truncates,
    // so 2 of 3 gives 66.
    const qint64 percent = total < 1 ? 100 : examined * 100 / total;
    return L10n::tr(ru("Сравниваем с очередью: {0}% · Совпадений: {1}", QString::number(percent), QString::number(matched)));
}

void FileListQueueMatcher::matchQueue(const DCFileList &list, const RemoteFileListSource &owner,
                                      std::function<void(const QString &status, bool finished)> report)
{
    const quint64 id = ++m_running->next;
    m_running->reports.insert(id, report);
    const std::weak_ptr<Running> running = m_running;
    const QString nickname = owner.nickname;
    run(m_scheduler, list, owner, m_running, report, [running, id, nickname](std::optional<QueueListMatch> result) {
        const auto held = running.lock();
        if (!held)
            return;
        // Taking the entry removes it, which keeps a report from being closed twice.
        const auto report = held->reports.take(id);
        if (!report)
            return;
        if (!result)
            report(UserQueueCommands::stopped(), true);
        else
            report(QueueUserReport::match(result->matched.size(), result->added.size(), result->full, nickname), true);
    });
}
