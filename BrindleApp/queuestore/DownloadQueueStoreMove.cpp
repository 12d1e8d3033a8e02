// More sources for a queued file, and moving a queue folder with its finished, partial and
// other files into another folder.
#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/foundation/FolderPool.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/platform/LinuxFiles.h"
#include "BrindleApp/queue/DownloadLayout.h"
#include "BrindleApp/queue/QueueFileMove.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

std::optional<SingleDownloadPartialFile::Identity> identityAt(const QString &path)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return SingleDownloadPartialFile::Identity{qint64(st.st_dev), quint64(st.st_ino)};
}

} // namespace

int DownloadQueueStore::addSources(const std::vector<DownloadSource> &offered, const QUuid &id)
{
    // With the scheduler attached its own rules apply: a person's rest carries over, sources
    // marked missing come back, a replacement may take the file and running downloads look again.
    if (const auto &adder = m_launch.sourceAdder())
        return adder(offered, id);
    const int added = m_queue->addSources(offered, id);
    if (added > 0) {
        changed();
        persist();
        project(false);
        scheduleSoon(true);
    }
    return added;
}

QString DownloadQueueStore::QueueMoveRefusal::errorDescription() const
{
    switch (kind) {
    case Kind::nameTaken:
        return L10n::tr(ru("В папке назначения уже есть «{0}».", name));
    case Kind::busy:
        return L10n::tr(ru("Не удалось остановить передачи для переноса: {0}.", QString::number(count)));
    case Kind::nothingThere:
        return L10n::tr(ru("В этой папке очереди нет файлов."));
    case Kind::insideItself:
        return L10n::tr(ru("Нельзя перенести папку внутрь неё самой."));
    case Kind::notADirectory:
        return L10n::tr(ru("Папка назначения не существует."));
    case Kind::unfinished:
        return L10n::tr(ru("Предыдущий перенос папки очереди ещё не закончен; перенесите папку после него."));
    }
    return {};
}

QString DownloadQueueStore::errorDescription(const QueueMoveError &error)
{
    if (const auto *refusal = std::get_if<QueueMoveRefusal>(&error))
        return refusal->errorDescription();
    return std::get<SingleDownloadError>(error).errorDescription();
}

QCoro::Task<Result<DownloadQueueStore::QueueMove, DownloadQueueStore::QueueMoveError>>
DownloadQueueStore::moveFolder(QString folder, QString into)
{
    using R = Result<QueueMove, QueueMoveError>;
    using K = QueueMoveRefusal::Kind;
    QPointer<DownloadQueueStore> self(this);
    const SingleDownloadPolicy policy;
    // The note is one for every move: an earlier move's note kept for a step the disk refused
    // still lists files left to finish (a file that could not move yet, a rename whose folders
    // the disk did not hold), and another move under way lists its own. A new note in its place
    // would leave those files to no one, so the kept one is tried once more now, and while it
    // stays, or another move is under way, this move is refused.
    while (self && self->m_retryingRefused)
        co_await QCoro::sleepFor(50ms);
    if (self && self->m_refused.moveNote && self->m_moving == 0) {
        auto retrying = retryRefused(self);
        co_await std::move(retrying);
    }
    if (!self || self->m_moving > 0 || self->m_refused.moveNote)
        co_return R::failure(QueueMoveRefusal{K::unfinished});
    ++m_moving;
    const auto moveEnded = qScopeGuard([self] {
        if (self)
            --self->m_moving;
    });

    const QSet<QUuid> ids = jobIDs(folder);
    if (ids.isEmpty())
        co_return R::failure(QueueMoveRefusal{K::nothingThere});
    const QString source = FolderPool::shared().folder(folder);
    const QString place = FolderPool::shared().folder(into);
    const QString target = DownloadLayout::appended(place, source.mid(source.lastIndexOf(QLatin1Char('/')) + 1));
    if (target == source || target.startsWith(source + QLatin1Char('/')))
        co_return R::failure(QueueMoveRefusal{K::insideItself});
    struct stat placeStat {};
    if (::lstat(native(place).constData(), &placeStat) != 0 || !S_ISDIR(placeStat.st_mode))
        co_return R::failure(QueueMoveRefusal{K::notADirectory});

    // The plan, in one fixed order so the reported name and the order of `left` repeat.
    QList<QUuid> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end(), [](const QUuid &a, const QUuid &b) {
        return a.toString(QUuid::WithoutBraces).toUpper() < b.toString(QUuid::WithoutBraces).toUpper();
    });
    const QHash<QString, QUuid> targets = m_queue->targets();
    std::vector<std::pair<QUuid, SingleDownloadDestination>> plan;
    for (const QUuid &id : std::as_const(sorted)) {
        const auto entry = m_queue->entry(id);
        if (!entry || !entry->job.destination)
            continue;
        const SingleDownloadDestination &old = *entry->job.destination;
        const QString newFolder = old.directory == source ? target : DownloadLayout::appended(target, old.directory.mid(source.size() + 1));
        if (!QDir::isAbsolutePath(newFolder))
            co_return R::failure(SingleDownloadError(SingleDownloadError::Kind::destinationNotDirectory));
        if (!SingleDownloadDestination::validateFileName(old.fileName, policy))
            co_return R::failure(SingleDownloadError(SingleDownloadError::Kind::invalidFileName));
        const SingleDownloadDestination moved{FolderPool::shared().folder(newFolder), old.fileName};
        const QString newPath = moved.path();
        const auto holder = targets.constFind(newPath);
        if ((holder != targets.constEnd() && !ids.contains(*holder)) || exists(newPath))
            co_return R::failure(QueueMoveRefusal{K::nameTaken, old.fileName});
        plan.emplace_back(id, moved);
    }

    QSet<QString> owned;
    for (const auto &[id, moved] : plan) {
        const auto entry = m_queue->entry(id);
        if (!entry || !entry->job.destination)
            continue;
        owned.insert(entry->job.destination->path());
        owned.insert(entry->job.destination->partialPath(id, policy));
    }
    std::vector<std::pair<QString, QString>> loose;
    {
        QDirIterator it(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        const QString prefix = source + QLatin1Char('/');
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st {};
            if (::lstat(native(path).constData(), &st) != 0 || S_ISDIR(st.st_mode))
                continue;
            if (owned.contains(path) || !path.startsWith(prefix))
                continue;
            const QString to = DownloadLayout::appended(target, path.mid(prefix.size()));
            if (exists(to))
                co_return R::failure(QueueMoveRefusal{K::nameTaken, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)});
            loose.emplace_back(path, to);
        }
    }

    // Stop the folder's transfers. Only what could run before is let go again afterwards: an
    // entry the user paused, or one still waiting after a start for the user's resume (downloads
    // not resumed at launch), stays as it was, so a move never starts what the user had not.
    QSet<QUuid> moving;
    QSet<QUuid> resume;
    for (const auto &[id, moved] : plan) {
        moving.insert(id);
        if (const auto entry = m_queue->entry(id); entry && !entry->held && !entry->restartHold)
            resume.insert(id);
    }
    // Held for the move in memory only: a process ended before the move is through leaves the
    // folder's files as any restart does, never paused as if the user had paused them.
    m_queue->holdAsAtRestart(resume);
    changed();
    for (const QUuid &id : std::as_const(moving))
        stopForPause(id);
    project(false);
    const auto deadline = std::chrono::steady_clock::now() + m_moveStopWait;
    const auto stillRunning = [&]() {
        qint64 n = 0;
        for (const QUuid &id : std::as_const(moving))
            n += self->m_runners.contains(id) ? 1 : 0;
        return n;
    };
    while (self && std::chrono::steady_clock::now() < deadline && stillRunning() > 0)
        co_await QCoro::sleepFor(50ms);
    if (!self)
        co_return R::failure(QueueMoveRefusal{K::busy, {}, qint64(moving.size())});
    if (const qint64 busy = stillRunning(); busy > 0) {
        m_queue->setHeld(false, resume);
        changed();
        persist();
        project(false);
        scheduleSoon(true);
        co_return R::failure(QueueMoveRefusal{K::busy, {}, busy});
    }

    QueueMove result;
    // Folders made by this move, with how their making went: one the disk did not make (or whose
    // name it would not flush) stays unmade for the move, so no file goes into it.
    const auto made = std::make_shared<QHash<QString, int>>();
    const auto makeFolder = [made](const QString &f) {
        if (const auto known = made->constFind(f); known != made->constEnd())
            return *known;
        const int error = queuefilemove::makeFolders(f);
        made->insert(f, error);
        return error;
    };
    // Every file the move will move is noted before any moves, and every entry that moves names
    // its new place on disk before any of its files moves: a process ended in between finds each
    // row with its file, or finishes the noted move at the next start. Each moving job is noted
    // (its partial file's places), so that start can tell from the rows whether they were
    // written, and with them the move of the files no row names.
    struct Step {
        QUuid id;
        SingleDownloadDestination old;
        SingleDownloadDestination moved;
        std::optional<SingleDownloadPartialFile::Identity> partial; // the file its row records
    };
    std::vector<Step> steps;
    std::vector<DownloadQueueJournal::PartialMove> notes;
    for (const auto &[id, moved] : plan) {
        const auto entry = m_queue->entry(id);
        if (!entry || !entry->job.destination)
            continue;
        const SingleDownloadDestination old = *entry->job.destination;
        // The state is checked before any file moves: a job refused here is never left with its
        // partial file in the new place and its entry pointing at the old one.
        const auto kind = entry->job.state.kind();
        if (kind == SingleDownloadState::Kind::connecting || kind == SingleDownloadState::Kind::transferring
            || kind == SingleDownloadState::Kind::verifying) {
            result.left.append(old.fileName);
            continue;
        }
        steps.push_back({id, old, moved, entry->partial});
        notes.push_back({id, old.partialPath(id, policy), moved.partialPath(id, policy)});
        if (exists(old.path()))
            notes.push_back({id, old.path(), moved.path(), true});
    }
    for (const auto &[from, to] : loose)
        notes.push_back({QUuid(), from, to, true});
    const auto point = [this](const QUuid &id, const SingleDownloadDestination &to) {
        if (const auto entry = m_queue->entry(id)) {
            SingleDownloadJob job = entry->job;
            job.destination = to;
            m_queue->update(job);
        }
    };
    const bool noted = !steps.empty() || !loose.empty();
    if (noted)
        notes.push_back({QUuid(), source, target});
    const DownloadQueueJournal journal = m_journal;
    bool written = !noted;
    if (noted) {
        QFuture<bool> noting = QtConcurrent::run([journal, notes] { return journal.noteMoves(notes); });
        written = co_await noting;
        if (!self)
            co_return result;
        if (!written)
            result.problems.append(L10n::tr(ru("Перенос не начат: диск не сохранил его запись.")));
    }
    if (written && !steps.empty()) {
        for (const Step &step : steps)
            point(step.id, step.moved);
        changed();
        auto saving = savedNow();
        written = co_await std::move(saving);
        if (!self)
            co_return result;
    }
    if (!written) {
        // Nothing moved: the rows keep naming where the files are.
        for (const Step &step : steps) {
            point(step.id, step.old);
            result.left.append(step.old.fileName);
        }
        steps.clear();
        QFuture<bool> forgetting = QtConcurrent::run([journal] { return journal.forgetMoves(); });
        co_await forgetting;
        if (!self)
            co_return result;
    }
    // The files move on a worker, a share of entries at a time: renames, copies across volumes
    // and their flushes never hold the window up. The rows are put right here, between shares.
    struct Moved {
        bool ok = false;
        bool partialMoved = false;
        // A step the disk refused (the note then stays for the next start), with its text.
        bool unsettled = false;
        QString problem;
        // The job's own file, copied to another volume: the identity its copy has there.
        std::optional<SingleDownloadPartialFile::Identity> copiedAs;
    };
    const auto moveFiles = [makeFolder, policy](std::vector<Step> share) {
        std::vector<Moved> out;
        out.reserve(share.size());
        for (const Step &step : share) {
            Moved m;
            int error = makeFolder(step.moved.directory);
            m.ok = error == 0;
            const QString oldPartial = step.old.partialPath(step.id, policy);
            const QString newPartial = step.moved.partialPath(step.id, policy);
            if (m.ok && oldPartial != newPartial && exists(oldPartial)) {
                const auto ready = SingleDownloadPartialFile::prepareDirectory(parentOf(newPartial), parentOf(oldPartial));
                const auto moved = ready ? queuefilemove::move(oldPartial, newPartial, false)
                                         : queuefilemove::Moved{EXDEV, false};
                // A partial file whose move the disk would not keep went back, and its row keeps
                // naming it there; one that could not even go back stays named at its new place.
                m.partialMoved = moved.there;
                m.ok = moved.there;
                error = moved.error;
            }
            if (m.ok && exists(step.old.path())) {
                const bool own = step.partial && identityAt(step.old.path()) == step.partial;
                const auto moved = queuefilemove::move(step.old.path(), step.moved.path(), true);
                m.ok = moved.there;
                if (moved.there && own)
                    if (const auto now = identityAt(step.moved.path()); now && now != step.partial)
                        m.copiedAs = now;
                error = error != 0 ? error : moved.error;
            }
            m.unsettled = error != 0 && (m.ok || queuefilemove::isStorage(error));
            if (error != 0 && !m.ok)
                m.problem = queuefilemove::failureText(step.old.fileName, error);
            out.push_back(m);
        }
        return out;
    };
    bool settled = true;
    constexpr size_t shareSize = 500;
    for (size_t first = 0; first < steps.size(); first += shareSize) {
        std::vector<Step> share(steps.begin() + qsizetype(first),
                                steps.begin() + qsizetype(std::min(first + shareSize, steps.size())));
        QFuture<std::vector<Moved>> moving = QtConcurrent::run(moveFiles, share);
        const std::vector<Moved> outcomes = co_await moving;
        if (!self)
            co_return result;
        for (size_t i = 0; i < share.size() && i < outcomes.size(); ++i) {
            settled = settled && !outcomes[i].unsettled;
            if (!outcomes[i].problem.isEmpty())
                result.problems.append(outcomes[i].problem);
            if (outcomes[i].ok) {
                // A start knows a row's finished file by its identity: the row takes the
                // copy's, written with the rows below.
                if (const auto entry = outcomes[i].copiedAs ? m_queue->entry(share[i].id) : std::nullopt)
                    m_queue->update(entry->job, outcomes[i].copiedAs);
                ++result.moved;
                continue;
            }
            // A partial file that stayed keeps its row naming it where it is.
            if (!outcomes[i].partialMoved)
                point(share[i].id, share[i].old);
            result.left.append(share[i].old.fileName);
        }
        changed();
    }
    bool rowsSaved = true;
    if (!steps.empty()) {
        auto saving = savedNow();
        rowsSaved = co_await std::move(saving);
        if (!self)
            co_return result;
    }
    struct Loose {
        qint64 moved = 0;
        QStringList left;
        QStringList problems;
        // The note stays for a step the disk refused, tried again while the application runs.
        bool noteKept = false;
    };
    // An entry left behind still names its folder there: a download whose folder went would find
    // no place to finish in, so the old folders go only once nothing stayed.
    const bool prune = written && result.left.isEmpty();
    QFuture<Loose> rest = QtConcurrent::run([loose, makeFolder, source, journal, written, noted, rowsSaved, prune,
                                             settled]() mutable {
        Loose out;
        for (const auto &[from, to] : loose) {
            const QString name = from.mid(from.lastIndexOf(QLatin1Char('/')) + 1);
            if (!written) {
                out.left.append(name);
                continue;
            }
            const int error = makeFolder(parentOf(to));
            const auto moved = error != 0 ? queuefilemove::Moved{error, false} : queuefilemove::move(from, to, true);
            if (moved.error != 0 && (moved.there || queuefilemove::isStorage(moved.error)))
                settled = false;
            if (moved.there) {
                ++out.moved;
                continue;
            }
            out.left.append(name);
            out.problems.append(queuefilemove::failureText(name, moved.error));
        }
        if (prune && !pruneEmptyFolders(source))
            settled = false;
        // Only now is the note forgotten: a process ended before this finds it at the next start,
        // which puts each noted file where its row names it, moves the files no row names and
        // takes the emptied old folder away. A step the disk refused keeps it: finished from it
        // while the application runs once the disk allows, else by that start.
        if (written && noted)
            out.noteKept = !(rowsSaved && settled && journal.forgetMoves());
        return out;
    });
    Loose moved = co_await rest;
    if (!self)
        co_return result;
    result.filesMoved = moved.moved;
    result.left += moved.left;
    result.problems += moved.problems;
    if (moved.noteKept) {
        m_refused.moveNote = true;
        showRefused();
        retryRefusedLater();
    }
    m_queue->setHeld(false, resume);
    changed();
    persist();
    project(false);
    scheduleSoon(true);
    co_return result;
}
