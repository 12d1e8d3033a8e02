// Steps on disk the disk refused (a removed download's file or tree, a folder move's note, the old
// single-download journal), tried again while the application runs until each holds.
#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FolderPool.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

void DownloadQueueStore::retryRefusedLater()
{
    if (m_stopped || m_refused.empty() || m_refusedRetry.isActive())
        return;
    m_refusedRetry.start(m_refusedRetryPause);
    m_refusedRetryPause = std::min(m_refusedRetryPause * 2, lastWriteRetry);
}

void DownloadQueueStore::showRefused()
{
    std::optional<QString> text;
    const auto named = [this](const QUuid &job) { return QFileInfo(m_refused.names.value(job)).fileName(); };
    if (!m_refused.removals.empty())
        text = L10n::tr(ru("Файл удалённой загрузки «{0}» пока не удалось удалить; попытка будет повторена.",
                           named(m_refused.removals.front().job)));
    else if (!m_refused.trees.isEmpty())
        text = L10n::tr(ru("Файл удалённой загрузки «{0}» пока не удалось удалить; попытка будет повторена.",
                           named(*m_refused.trees.cbegin())));
    else if (m_refused.moveNote)
        text = L10n::tr(ru("Перенос папки очереди ещё не закончен на диске; попытка будет повторена."));
    if (text) {
        // Said again once the message line is free; another text that took its place stays.
        if (text != m_refusedProblem || !m_message)
            setMessage(*text);
        m_refusedProblem = text;
        return;
    }
    // Done: the text goes, unless another has taken its place meanwhile.
    if (m_refusedProblem && m_message == m_refusedProblem) {
        emit willChange();
        m_message.reset();
    }
    m_refusedProblem.reset();
}

QCoro::Task<> DownloadQueueStore::retryRefused(QPointer<DownloadQueueStore> self)
{
    if (!self || self->m_stopped || self->m_retryingRefused)
        co_return;
    self->m_retryingRefused = true;
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_retryingRefused = false;
    });
    // What is refused now is taken whole; what the disk refuses again comes back to the list,
    // beside whatever was refused meanwhile.
    auto removals = std::make_shared<const std::vector<DownloadQueueJournal::Removal>>(
        std::exchange(self->m_refused.removals, {}));
    auto trees = std::make_shared<const QSet<QUuid>>(std::exchange(self->m_refused.trees, {}));
    const std::optional<SingleDownloadJournal> legacy = std::exchange(self->m_refused.legacy, std::nullopt);
    auto store = std::make_shared<const HashTreeStore>(self->m_trees);
    const DownloadQueueJournal journal = self->m_journal;
    struct Left {
        std::vector<DownloadQueueJournal::Removal> removals;
        QSet<QUuid> trees;
        bool legacy = false;
    };
    // The same steps as the first try, in the same order: the file dealt with, then its mark
    // settled; a removal stays listed until both hold.
    QFuture<Left> trying = QtConcurrent::run([removals, trees, store, journal, legacy] {
        Left left;
        QSet<QUuid> settled;
        std::vector<DownloadQueueJournal::Removal> finished;
        for (const DownloadQueueJournal::Removal &removal : *removals) {
            if (DownloadQueueJournal::finishRemoval(removal)) {
                settled.insert(removal.job);
                finished.push_back(removal);
            } else {
                left.removals.push_back(removal);
            }
        }
        if (!settled.isEmpty() && !journal.settleRemovals(settled))
            left.removals.insert(left.removals.end(), finished.begin(), finished.end());
        for (const QUuid &id : *trees)
            if (!store->remove(id))
                left.trees.insert(id);
        left.legacy = legacy && !legacy->clear();
        return left;
    });
    Left left = co_await trying;
    if (!self)
        co_return;
    RefusedSteps &refused = self->m_refused;
    refused.removals.insert(refused.removals.end(), left.removals.begin(), left.removals.end());
    refused.trees.unite(left.trees);
    if (left.legacy && !refused.legacy)
        refused.legacy = legacy;
    if (refused.moveNote) {
        auto moving = retryMoveNote(self);
        const bool kept = co_await std::move(moving);
        if (!self)
            co_return;
        self->m_refused.moveNote = kept;
    }
    for (auto it = self->m_refused.names.begin(); it != self->m_refused.names.end();) {
        const QUuid job = it.key();
        const bool listed = self->m_refused.trees.contains(job) ||
                            std::any_of(self->m_refused.removals.cbegin(), self->m_refused.removals.cend(),
                                        [&job](const DownloadQueueJournal::Removal &r) { return r.job == job; });
        it = listed ? std::next(it) : self->m_refused.names.erase(it);
    }
    self->showRefused();
    if (self->m_refused.empty())
        self->m_refusedRetryPause = firstWriteRetry;
    else
        self->retryRefusedLater();
}

QCoro::Task<bool> DownloadQueueStore::retryMoveNote(QPointer<DownloadQueueStore> self)
{
    // A move under way writes a note of its own; the kept one waits until it has ended.
    if (self->m_moving > 0)
        co_return true;
    // The rows of the move are on the disk before its files are settled by them, as the start
    // settles them by the rows it reads.
    auto saving = self->savedNow();
    const bool saved = co_await std::move(saving);
    if (!self || !saved || self->m_moving > 0)
        co_return true;
    const DownloadQueueJournal journal = self->m_journal;
    QFuture<std::optional<DownloadQueueJournal::KeptMoves>> reading =
        QtConcurrent::run([journal] { return journal.keptMoves(); });
    const std::optional<DownloadQueueJournal::KeptMoves> kept = co_await reading;
    if (!self)
        co_return true;
    if (!kept)
        co_return false;
    if (self->m_moving > 0)
        co_return true;
    // The rows of its jobs as they are now; a running download's file is where its row names it
    // (its run opened it there), so only the row's place is told for it, never its file moved.
    auto rows = std::make_shared<std::vector<DownloadQueueJournal::Entry>>();
    for (const QUuid &id : kept->jobs) {
        const auto entry = self->m_queue->entry(id);
        auto row = entry ? DownloadQueueJournal::entry(*entry) : std::nullopt;
        if (!row)
            continue;
        if (self->m_runners.contains(id))
            row->partial = {};
        rows->push_back(std::move(*row));
    }
    const bool oldFolderNamed = !kept->oldFolder.isEmpty() && !self->jobIDs(kept->oldFolder).isEmpty();
    struct Finished {
        bool done = false;
        DownloadQueueJournal::RestoreNotes noted;
    };
    QFuture<Finished> finishing = QtConcurrent::run([journal, rows, oldFolderNamed] {
        Finished f;
        f.done = journal.finishKeptMoves(*rows, oldFolderNamed, restorePolicy, f.noted);
        return f;
    });
    const Finished finished = co_await finishing;
    if (!self)
        co_return !finished.done;
    // A row whose file stays at the other place of the move names it there, as after a start.
    bool moved = false;
    for (const DownloadQueueJournal::Entry &row : *rows) {
        if (!finished.noted.grown.contains(row.jobID) || self->m_runners.contains(row.jobID))
            continue;
        const auto entry = self->m_queue->entry(row.jobID);
        if (!entry || !entry->job.destination)
            continue;
        SingleDownloadJob job = entry->job;
        job.destination = SingleDownloadDestination{FolderPool::shared().folder(row.directory), row.fileName};
        self->m_queue->update(job);
        moved = true;
    }
    if (moved) {
        self->changed();
        self->persist();
        self->project(false);
    }
    // A file that stays for good (its new name taken) is said once the note is done; while the
    // disk still refuses, the text of the refused move stands.
    if (finished.done && !finished.noted.moveLeft.isEmpty())
        self->setMessage(movedLeftText(finished.noted.moveLeft));
    co_return !finished.done;
}
