// The queue journal's database side: restoring the saved queue, turning entries into stored
// records and back with their checks, writing changes, and setting an unreadable file aside.
#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/SingleDownloadJournal.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/foundation/FolderPool.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/platform/LinuxFiles.h"
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/queue/DownloadQueueDatabase.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "BrindleApp/queue/QueueFileMove.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Entry = DownloadQueueJournal::Entry;
using StateKind = DownloadQueueJournal::StateKind;
using Kind = SingleDownloadState::Kind;

// What stopped the normal preparation of a record, as the held entry will show it.
using Problem = LocalizedMessage;

qint64 regularSize(const QString &path)
{
    struct stat st {};
    if (::lstat(path.toUtf8().constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return qint64(st.st_size);
}

bool hasControl(const QString &text)
{
    for (const char32_t c : text.toUcs4())
        if (SingleDownloadSelection::isControl(c))
            return true;
    return false;
}

// `pooled` is a source whose texts came from the pools already: equal texts are shared from it
// instead of being looked up again under the pools' locks, which every preparing thread takes.
std::optional<DownloadSource> primarySource(const SingleDownloadSelection &selection,
                                            const DownloadSource *pooled = nullptr)
{
    if (selection.source.isAwaitingSource())
        return std::nullopt;
    const QString &address = selection.source.address;
    const QString &nickname = selection.source.nickname;
    return DownloadSource{pooled && pooled->hubAddress == address ? pooled->hubAddress : TextPool::hubs().shared(address),
                          pooled && pooled->nickname == nickname ? pooled->nickname : TextPool::names().shared(nickname),
                          selection.remotePath};
}

// The pooled folder path; consecutive records of one thread mostly share their folder.
QString pooledFolder(const QString &directory)
{
    thread_local QString lastWritten, lastPooled;
    if (directory != lastWritten || lastPooled.isNull()) {
        lastPooled = FolderPool::shared().folder(directory);
        lastWritten = directory;
    }
    return lastPooled;
}

// The primary source, then the stored ones after the first, one per person, at most 64.
std::vector<DownloadSource> allSources(const SingleDownloadSelection &selection, const std::vector<DownloadSource> &stored)
{
    std::vector<DownloadSource> out;
    if (auto primary = primarySource(selection, stored.empty() ? nullptr : &stored.front()))
        out.push_back(std::move(*primary));
    for (size_t i = 1; i < stored.size() && out.size() < size_t(DownloadQueueEntry::sourceLimit); ++i)
        if (std::find(out.begin(), out.end(), stored[i]) == out.end())
            out.push_back(stored[i]);
    return out;
}

std::vector<DownloadSource> primaryOnly(const SingleDownloadSelection &selection, const std::vector<DownloadSource> &stored)
{
    std::vector<DownloadSource> out;
    if (auto primary = primarySource(selection, stored.empty() ? nullptr : &stored.front()))
        out.push_back(std::move(*primary));
    return out;
}

Result<SingleDownloadSelection, Problem> checkedSelection(const SingleDownloadJournal::Record &r,
                                                          const SingleDownloadPolicy &policy)
{
    using R = Result<SingleDownloadSelection, Problem>;
    auto source = RemoteFileListSource::stored(r.hubAddress, r.nickname, QUuid::createUuid());
    if (!source)
        return R::failure(source.error().message());
    auto selection = SingleDownloadSelection::make(std::move(*source), r.remotePath, r.remoteName, r.size, r.tth, policy);
    if (!selection)
        return R::failure(selection.error().message());
    return std::move(*selection);
}

bool sameFile(const struct stat &st, const SingleDownloadPartialFile::Identity &identity)
{
    return qint64(st.st_dev) == identity.device && quint64(st.st_ino) == identity.inode;
}

// The partial file a row names, still there: a regular file with one link at the job's own place
// (its name carries the job id). It is the job's file whatever its inode or device: a restore from
// a backup, a copy of the profile to another disk or a volume mounted under another device number
// give the same bytes another identity, and the row takes the one the file has now. What its
// ranges claim is proven again as ever: against the stored tree when the download starts, else by
// the whole-file check. Only a row that recorded a file of its own (it began) claims one.
std::optional<SingleDownloadPartialFile::Identity> partialHolds(const SingleDownloadDestination &destination,
                                                                const QUuid &jobID,
                                                                const SingleDownloadPartialFile::Identity &identity,
                                                                const SingleDownloadPolicy &policy,
                                                                qint64 *length = nullptr)
{
    if (identity == SingleDownloadPartialFile::Identity{})
        return std::nullopt;
    struct stat st {};
    const QString place = destination.partialPath(jobID, policy);
    if (::lstat(place.toUtf8().constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return std::nullopt;
    if (length)
        *length = qint64(st.st_size);
    return SingleDownloadPartialFile::Identity{qint64(st.st_dev), quint64(st.st_ino)};
}

// A job ended between the making of its partial file and the first record of that file's
// identity: a regular file with one link at the job's own place (its name carries the job id)
// is the one it made. A copy begun for an imported download (its row is written before the copy)
// is met the same way, with bytes in it that nothing counts: it is taken up as the job's own
// file with nothing done, so it is never left without a row, and its removal deletes it.
std::optional<SingleDownloadPartialFile::Identity> freshPartial(const SingleDownloadJob &job,
                                                                const SingleDownloadPolicy &policy,
                                                                qint64 *length = nullptr)
{
    struct stat st {};
    const QString place = job.destination->partialPath(job.id, policy);
    if (::lstat(place.toUtf8().constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        qint64(st.st_size) > job.selection.size)
        return std::nullopt;
    if (length)
        *length = qint64(st.st_size);
    return SingleDownloadPartialFile::Identity{qint64(st.st_dev), quint64(st.st_ino)};
}

bool holdsEveryByte(const Entry &r)
{
    const auto &ranges = r.done.ranges();
    return r.size >= 0 && ranges.size() == 1 && ranges.front().lower == 0 && ranges.front().upper >= r.size;
}

// Where a row's file is now, looked for once per row at every start. The cases (what a process
// ended at any step leaves) are settled here and only here:
//
//   the file of the row's recorded identity is   | the row becomes
//   ---------------------------------------------+---------------------------------------------
//   at its own partial place (or a one-link file | the entry's own file, with its done ranges,
//     of another identity there: `partialHolds`) |   whatever the row's state; a new identity is
//                                                |   written at once
//   at its own place, every byte done, another   | paused as it was, not held: its start checks
//     file at the destination's name (the run    |   the whole file again and puts it at the
//     ended during its whole-file check)         |   first free name beside, then is recorded
//   at its destination, whole                    | finished: recorded once, then its row goes
//   at a free name beside the destination, whole | finished under that name, as above
//     (only for a row that held every byte: the  |
//     file had passed its whole-file check)      |
//   nowhere                                      | the row as it says (a paused one is held:
//                                                |   "the partial file was not found")
//   (no identity recorded) a one-link file at    | adopted by `freshPartial`, nothing counted
//     the job's own place                        |   done
//
// Nothing is deleted here but a second name of a finished file at the job's own place
// (`dropSecondName`). Every step writes the row that names a file before the file is made
// or moved there; a queue-folder move notes its renames before it writes the rows, and a restore
// finishes a noted rename its row already names (`finishNotedMove`). So no file of a download is
// left that no row names.
struct Found {
    enum class Place { nowhere, own, destination, beside } place = Place::nowhere;
    QString fileName; // at the destination or beside it: the name the file has
    qint64 length = 0; // at its own place
    bool wholeWithNameTaken = false; // at its own place
    SingleDownloadPartialFile::Identity identity; // at its own place: the file's identity now
};

// A move into place by link and unlink (where the file system cannot rename without replacing)
// that ended between the two leaves the finished file with a second name at the job's own
// partial place. That name is provably the job's (its name carries the job id, and it is the very
// file now at `placed`), and no row would name it once the download is recorded: it goes.
void dropSecondName(const QString &own, const QString &placed, const SingleDownloadPartialFile::Identity &identity)
{
    struct stat st {};
    const QByteArray name = own.toUtf8();
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 2 || !sameFile(st, identity))
        return;
    struct stat other {};
    if (::lstat(placed.toUtf8().constData(), &other) != 0 || !sameFile(other, identity))
        return;
    {
        DiskStep step("partial.dropSecondName");
        if (::unlink(name.constData()) != 0)
            return;
    }
    linuxfiles::syncFolder(QFileInfo(own).absolutePath());
}

Found whereItsFileIs(const Entry &r, const SingleDownloadPolicy &policy)
{
    using Place = Found::Place;
    if (r.partial == SingleDownloadPartialFile::Identity{} || r.size < 0 || r.fileName.isEmpty() ||
        r.state == StateKind::cancelled)
        return {};
    const SingleDownloadDestination destination{r.directory, r.fileName};
    qint64 length = 0;
    if (const auto own = partialHolds(destination, r.jobID, r.partial, policy, &length)) {
        struct stat st {};
        const bool taken = length == r.size && holdsEveryByte(r) &&
                           ::lstat(destination.path().toUtf8().constData(), &st) == 0;
        return {Place::own, {}, length, taken, *own};
    }
    const auto whole = [&r](const QString &path) {
        struct stat st {};
        return ::lstat(path.toUtf8().constData(), &st) == 0 && S_ISREG(st.st_mode) && sameFile(st, r.partial) &&
               qint64(st.st_size) == r.size;
    };
    const QString wanted = destination.path();
    const QString own = destination.partialPath(r.jobID, policy);
    if (whole(wanted)) {
        dropSecondName(own, wanted, r.partial);
        return {Place::destination, r.fileName, 0};
    }
    const bool checked = r.state == StateKind::completed || r.state == StateKind::failed || holdsEveryByte(r);
    if (!checked)
        return {};
    for (int n = 1; n <= SingleDownloadPartialFile::freeNameTries; ++n) {
        const QString beside = SingleDownloadPartialFile::besideName(wanted, n);
        if (whole(beside)) {
            dropSecondName(own, beside, r.partial);
            return {Place::beside, beside.mid(beside.lastIndexOf(QLatin1Char('/')) + 1), 0};
        }
    }
    return {};
}

// The job's partial file is at neither of its places, and the folder it goes to is there with its
// name free (a file at that name waits for the user, as a name taken does).
bool partialGone(const Entry &r, const SingleDownloadPolicy &policy)
{
    const SingleDownloadDestination destination{r.directory, r.fileName};
    struct stat st {};
    if (::lstat(QFile::encodeName(r.directory).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    for (const QString &place : {destination.path(), destination.partialPath(r.jobID, policy),
                                 destination.legacyPartialPath(r.jobID, policy)})
        if (::lstat(QFile::encodeName(place).constData(), &st) == 0 || errno != ENOENT)
            return false;
    return true;
}

Result<DownloadQueueEntry, Problem> preparedNormally(const Entry &r, const SingleDownloadJournal::Record &check,
                                                     const SingleDownloadPolicy &policy, QueuePriority priority,
                                                     qint64 order, double elapsed, const Found &found)
{
    using R = Result<DownloadQueueEntry, Problem>;
    if (r.state == StateKind::paused) {
        auto restored = SingleDownloadJournal::restore(check, QUuid::createUuid(), policy,
                                                       SingleDownloadDestination::downloadsRoot(),
                                                       found.wholeWithNameTaken
                                                           ? SingleDownloadJournal::FinalName::mayBeTaken
                                                           : SingleDownloadJournal::FinalName::mustBeFree);
        if (!restored)
            return R::failure(restored.error().message());
        SingleDownloadJob job = std::move(restored->job);
        if (job.state.kind() != Kind::paused)
            return R::failure(userText(SingleDownloadJournalError::invalidRecord));
        ByteRanges done;
        if (r.layout == PartialLayout::ranges) {
            done = r.done.clamped(std::min(job.state.received(), r.size));
            qint64 total = 0;
            for (const auto &range : done.ranges())
                total += range.upper - range.lower;
            if (total > job.selection.size)
                return R::failure(SingleDownloadError(SingleDownloadError::Kind::lengthMismatch).message());
            job.state = SingleDownloadState::paused(total, SingleDownloadPauseReason::restart);
        } else if (!r.done.isEmpty() && (r.done.ranges().size() != 1 || r.done.ranges().front().lower != 0)) {
            return R::failure(userText(SingleDownloadJournalError::invalidRecord));
        }
        const auto sources = allSources(job.selection, r.sources);
        auto entry = DownloadQueueEntry::make(std::move(job), priority, order, sources);
        entry.held = r.held;
        entry.restartHold = true;
        entry.partial = restored->partial;
        entry.layout = r.layout;
        entry.done = std::move(done);
        entry.elapsed = elapsed;
        return entry;
    }

    auto selection = checkedSelection(check, policy);
    if (!selection)
        return R::failure(selection.error());
    if (auto valid = SingleDownloadDestination::validateFileName(r.fileName, policy); !valid)
        return R::failure(valid.error().message());
    SingleDownloadJob job;
    job.id = r.jobID;
    job.selection = std::move(*selection);
    job.destination = SingleDownloadDestination{pooledFolder(r.directory), r.fileName};
    const bool queued = r.state == StateKind::queued;
    job.state = queued ? SingleDownloadState::authorized() : DownloadQueueJournal::restored(r.state, r.failure, 0);
    const auto sources = queued ? allSources(job.selection, r.sources) : primaryOnly(job.selection, r.sources);
    // A file that still holds what an ended or waiting download kept stays known with its
    // ranges, so it is never left without a row (its removal deletes it) and never refuses its
    // own job's start.
    std::optional<SingleDownloadPartialFile::Identity> partial;
    ByteRanges done;
    if (r.state != StateKind::completed && found.place == Found::Place::own) {
        partial = found.identity;
        done = r.done.clamped(std::min(found.length, r.size));
    }
    auto entry = DownloadQueueEntry::make(std::move(job), priority, order, sources);
    entry.held = r.held;
    entry.restartHold = queued;
    entry.elapsed = queued ? elapsed : 0;
    if (partial) {
        entry.partial = partial;
        entry.layout = r.layout;
        entry.done = std::move(done);
    }
    return entry;
}

// A record that failed its checks waits for the user as a held entry that shows why.
std::optional<DownloadQueueEntry> fallback(const Entry &r, const SingleDownloadJournal::Record &check,
                                           const SingleDownloadPolicy &policy, QueuePriority priority, qint64 order,
                                           const Problem &problem, const Found &found)
{
    auto source = RemoteFileListSource::stored(check.hubAddress, check.nickname, QUuid::createUuid());
    if (!source)
        return std::nullopt;
    const TigerTreeRoot tth = TigerTreeRoot::validating(r.tth).value_or(TigerTreeRoot::placeholder());
    const qint64 size = std::max<qint64>(r.size, 1);
    if (size > policy.maximumSize)
        return std::nullopt;
    const qsizetype nameBytes = r.remoteName.toUtf8().size();
    if (nameBytes < 1 || nameBytes > SingleDownloadSelection::remoteNameBytes || hasControl(r.remoteName) ||
        r.remotePath.toUtf8().size() > SingleDownloadSelection::remotePathBytes || hasControl(r.remotePath))
        return std::nullopt;
    const QString name = SingleDownloadDestination::proposedFileName(r.fileName, policy);
    if (!SingleDownloadDestination::validateFileName(name, policy))
        return std::nullopt;
    SingleDownloadJob job;
    job.id = r.jobID;
    job.selection = SingleDownloadSelection{std::move(*source), r.remotePath, r.remoteName, size, tth};
    job.destination = SingleDownloadDestination{pooledFolder(r.directory), name};
    job.state = SingleDownloadState::authorized();
    const auto sources = primaryOnly(job.selection, r.sources);

    // A partial file left by this very job stays known by its identity and what it holds:
    // forgetting it would make every later start of the job collide with its own file, and its
    // start would fetch again what the file holds.
    const bool own = found.place == Found::Place::own && name == r.fileName;
    // Ranges of a shape the layout cannot hold (a prefix with gaps) are not kept.
    const auto &ranges = r.done.ranges();
    const bool shaped = r.layout == PartialLayout::ranges || ranges.empty() ||
                        (ranges.size() == 1 && ranges.front().lower == 0);
    auto entry = DownloadQueueEntry::make(std::move(job), priority, order, sources);
    entry.held = true;
    entry.restartHold = true;
    if (own) {
        entry.partial = found.identity;
        entry.layout = r.layout;
        if (shaped)
            entry.done = r.done.clamped(std::min(found.length, size));
    }
    entry.problem = L10n::tr(problem);
    return entry;
}

QString stamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
}

} // namespace

LocalizedMessage DownloadQueueJournal::Failure::message() const
{
    if (const auto *j = journal())
        return j->message();
    // The queue's folder could not be made: saving is what failed.
    return userText(SingleDownloadJournalError::writeFailed);
}

QString DownloadQueueJournal::file(const char *name) const
{
    return m_directory + QLatin1Char('/') + QString::fromLatin1(name);
}

QString DownloadQueueJournal::databasePath() const { return file(databaseName); }

int DownloadQueueJournal::workerCount(qsizetype count, int processors)
{
    return int(std::max<qsizetype>(1, std::min<qsizetype>(count / 500, std::max(processors, 1))));
}

std::vector<std::optional<DownloadQueueEntry>> DownloadQueueJournal::prepared(const std::vector<Entry> &records,
                                                                              const SingleDownloadPolicy &policy,
                                                                              const StartThread &start)
{
    std::vector<std::optional<DownloadQueueEntry>> out(records.size());
    if (records.empty())
        return out;
    const qsizetype count = qsizetype(records.size());
    // The processors this process may run on (a restore limited with taskset uses only those).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                              : int(std::thread::hardware_concurrency());
    const int workers = workerCount(count, processors);
    const auto run = [&](int i) {
        for (qsizetype k = i * count / workers; k < (i + 1) * count / workers; ++k)
            out[size_t(k)] = prepared(records[size_t(k)], policy);
    };
    // The started shares are awaited before `out` goes; a share no thread could be had for is
    // prepared here, so a system short of threads makes the restore slower, never stuck.
    struct Pending {
        std::mutex lock;
        std::condition_variable done;
        int running = 0;
    } pending;
    for (int i = 1; i < workers; ++i) {
        {
            const std::lock_guard hold(pending.lock);
            ++pending.running;
        }
        const int error = tryStartThread(start, [&run, &pending, i] {
            run(i);
            const std::lock_guard hold(pending.lock);
            --pending.running;
            pending.done.notify_all();
        });
        if (error != 0) {
            {
                const std::lock_guard hold(pending.lock);
                --pending.running;
            }
            run(i);
        }
    }
    run(0);
    std::unique_lock hold(pending.lock);
    pending.done.wait(hold, [&pending] { return pending.running == 0; });
    return out;
}

std::optional<DownloadQueueEntry> DownloadQueueJournal::prepared(const Entry &r, const SingleDownloadPolicy &policy)
{
    auto priority = queuePriorityFromRaw(r.priority);
    if (!priority || *priority == QueuePriority::paused)
        priority = QueuePriority::normal;
    const qint64 order = std::max<qint64>(r.order, 0);
    const double elapsed = r.elapsed && *r.elapsed > 0 && std::isfinite(*r.elapsed) ? *r.elapsed : 0;

    SingleDownloadJournal::Record check;
    check.jobID = r.jobID;
    if (!r.sources.empty()) {
        check.hubAddress = r.sources.front().hubAddress;
        check.nickname = r.sources.front().nickname;
    }
    check.remotePath = r.remotePath;
    check.remoteName = r.remoteName;
    check.size = r.size;
    check.tth = r.tth;
    check.directory = r.directory;
    check.fileName = r.fileName;
    check.received = r.done.isEmpty() ? 0 : r.done.ranges().back().upper;
    check.partial = r.partial;

    const Found found = whereItsFileIs(r, policy);
    if (found.place == Found::Place::own)
        check.partial = found.identity;
    if (found.place == Found::Place::destination || found.place == Found::Place::beside) {
        Entry finished = r;
        finished.state = StateKind::completed;
        finished.fileName = found.fileName;
        check.fileName = found.fileName;
        if (auto done = preparedNormally(finished, check, policy, *priority, order, elapsed, found)) {
            done->partial = r.partial;
            done->elapsed = elapsed; // for the record of the finished download
            return std::move(done.value());
        }
        check.fileName = r.fileName;
    }
    // A begun download whose partial file is gone while its folder is there (deleted while the
    // application was closed, or a run ended before the file it made again was recorded) has
    // nothing left to resume: it starts again from nothing by itself, as any run that finds its
    // file gone does, instead of waiting for the user.
    const bool vanished = r.state == StateKind::paused && r.partial != SingleDownloadPartialFile::Identity{} &&
                          found.place == Found::Place::nowhere && partialGone(r, policy);
    // A row saved as started before its partial file was made, with no file recorded yet, is
    // taken up as a queued one; the file it may have made comes back as its own.
    const bool unstarted = r.state == StateKind::queued ||
                           (r.state == StateKind::paused && r.partial == SingleDownloadPartialFile::Identity{}) || vanished;
    Entry asQueued = r;
    if (unstarted)
        asQueued.state = StateKind::queued;
    auto normal = preparedNormally(asQueued, check, policy, *priority, order, elapsed, found);
    if (!normal)
        return fallback(r, check, policy, *priority, order, normal.error(), found);
    DownloadQueueEntry entry = std::move(normal.value());
    if (unstarted && !entry.partial) {
        qint64 length = 0;
        const auto own = freshPartial(entry.job, policy, &length);
        // A row that recorded a file took the one at its place above (`whereItsFileIs`); one
        // found here is only ever empty, or the file of a row that recorded none.
        if (own && (r.partial == SingleDownloadPartialFile::Identity{} || length == 0)) {
            entry.job.state = SingleDownloadState::paused(0, SingleDownloadPauseReason::restart);
            entry.partial = own;
            if (length > 0) {
                entry.layout = PartialLayout::ranges;
                entry.done = ByteRanges();
            }
        }
    }
    // It resumes with no byte counted: its run finds the file gone and starts it again from
    // nothing, saying so on its row.
    if (vanished && !entry.partial) {
        entry.job.state = SingleDownloadState::paused(0, SingleDownloadPauseReason::restart);
        entry.partial = r.partial;
    }
    return entry;
}

std::optional<Entry> DownloadQueueJournal::entry(const DownloadQueueEntry &e)
{
    if (!e.job.destination)
        return std::nullopt;
    const auto stateKind = kind(e.job.state);
    if (!stateKind)
        return std::nullopt;
    Entry r;
    r.state = *stateKind;
    switch (e.job.state.kind()) {
    case Kind::connecting:
    case Kind::transferring:
    case Kind::paused:
    case Kind::verifying: r.done = e.doneRanges(); break;
    case Kind::failed:
        r.failure = ::rawValue(e.job.state.failure());
        r.done = e.done;
        break;
    case Kind::completed: r.done = ByteRanges({{0, e.job.selection.size}}); break;
    // A waiting entry that keeps its own file (a held one the user let go) keeps what it holds.
    case Kind::authorized:
        if (e.partial)
            r.done = e.done;
        break;
    default: break;
    }
    const auto primary = primarySource(e.job.selection);
    if (primary)
        r.sources.push_back(*primary);
    for (const auto &s : e.sources) {
        if (r.sources.size() >= size_t(DownloadQueueEntry::sourceLimit))
            break;
        if (!primary || s.id() != primary->id())
            r.sources.push_back(s);
    }
    r.jobID = e.job.id;
    r.remotePath = e.job.selection.remotePath;
    r.remoteName = e.job.selection.remoteName;
    r.size = e.job.selection.size;
    r.tth = e.job.selection.tth.base32();
    r.directory = e.job.destination->directory;
    r.fileName = e.job.destination->fileName;
    r.layout = e.layout;
    r.priority = ::rawValue(e.priority);
    r.held = e.held;
    r.order = e.order;
    r.partial = e.partial.value_or(SingleDownloadPartialFile::Identity{});
    r.updatedAt = QDateTime::currentDateTimeUtc();
    r.elapsed = storedElapsed(e.elapsed);
    return r;
}

template <typename T>
Result<std::optional<T>, DownloadQueueJournal::Failure>
DownloadQueueJournal::withDatabase(bool create, const std::function<Result<T, JournalFailure>(DownloadQueueDatabase &)> &work) const
{
    using R = Result<std::optional<T>, Failure>;
    for (int attempt = 1;; ++attempt) {
        auto done = DownloadQueueDatabase::use<T>(databasePath(), create, work);
        if (done)
            return R(std::move(done.value()));
        const auto &failure = done.error();
        if (!failure.opening || create)
            return R::failure(failure.error);
        // Only a file proven not to be a database of ours is set aside. Any other failure to open
        // it (busy, full, out of memory or descriptors, an input error) passes: the file stays
        // where it is, with every saved entry, for a later try or the next launch.
        if (failure.error.error == SingleDownloadJournalError::corrupt) {
            setAsideDatabase();
            return R::failure(failure.error);
        }
        // A moment's failure at launch is tried again a few times before the launch goes on
        // without the saved queue; a file held by another connection already had its wait.
        if (failure.error.error == SingleDownloadJournalError::incompatible || failure.busy ||
            attempt >= restoreAttempts)
            return R::failure(failure.error);
        std::this_thread::sleep_for(restoreRetryPause);
    }
}

void DownloadQueueJournal::setAsideDatabase() const
{
    const QString path = databasePath();
    DownloadQueueDatabase::forget(path);
    const QString aside = path + QStringLiteral(".unreadable-") + stamp();
    DiskStep step("queue.setAside");
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        (void)linuxfiles::renameNoReplace(path + QLatin1String(suffix), aside + QLatin1String(suffix));
}

namespace {
constexpr const char *movesName = "moving-partials";

constexpr const char *folderMark = "folder";
constexpr const char *fileMark = "file";

// What a folder move noted: each job's partial file and finished file, the files no row names,
// and the moved folder itself.
struct NotedMoves {
    std::map<QUuid, DownloadQueueJournal::PartialMove> partials;
    std::map<QUuid, DownloadQueueJournal::PartialMove> files;
    std::vector<DownloadQueueJournal::PartialMove> loose;
    std::optional<DownloadQueueJournal::PartialMove> folder;
    bool empty() const { return partials.empty() && files.empty() && loose.empty() && !folder; }
};

// A `file` line names any file of the folder, whatever its name holds (a tab, a line break):
// its paths are written percent-encoded. The lines of partial files and of the folder keep the
// form older versions wrote and read.
QString encodedPath(const QString &path)
{
    return QString::fromLatin1(path.toUtf8().toPercentEncoding("/"));
}

QString decodedPath(const QString &text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toLatin1()));
}

NotedMoves notedMoves(const QString &path)
{
    NotedMoves moves;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return moves;
    while (!f.atEnd()) {
        QString line = QString::fromUtf8(f.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        const QStringList parts = line.split(QLatin1Char('\t'));
        if (parts.size() >= 3 && parts.size() <= 4 && parts[0] == QLatin1String(fileMark)) {
            const QUuid job = parts.size() == 4 ? QUuid::fromString(parts[3]) : QUuid();
            const DownloadQueueJournal::PartialMove move{job, decodedPath(parts[1]), decodedPath(parts[2]), true};
            if (move.from.isEmpty() || move.to.isEmpty())
                continue;
            if (job.isNull())
                moves.loose.push_back(move);
            else
                moves.files[job] = move;
            continue;
        }
        if (parts.size() != 3)
            continue;
        if (parts[0] == QLatin1String(folderMark)) {
            moves.folder = DownloadQueueJournal::PartialMove{QUuid(), parts[1], parts[2]};
            continue;
        }
        const QUuid job = QUuid::fromString(parts[0]);
        if (!job.isNull())
            moves.partials[job] = {job, parts[1], parts[2]};
    }
    return moves;
}

// The folder a row's file is in on the other side of the noted folder move, when the row's folder
// is the moved folder or below it on either side.
std::optional<QString> otherSide(const QString &directory, const NotedMoves &moves)
{
    if (!moves.folder)
        return std::nullopt;
    const auto across = [&directory](const QString &from, const QString &to) -> std::optional<QString> {
        if (directory == from)
            return to;
        if (directory.startsWith(from + QLatin1Char('/')))
            return to + directory.mid(from.size());
        return std::nullopt;
    };
    if (auto there = across(moves.folder->to, moves.folder->from))
        return there;
    return across(moves.folder->from, moves.folder->to);
}

QString movedText(const QString &name, const SingleDownloadPartialFile::Error &error)
{
    if (const auto *download = std::get_if<SingleDownloadError>(&error))
        return queuefilemove::failureText(name, download->errorDescription());
    if (const auto *code = std::get_if<std::error_code>(&error))
        return queuefilemove::failureText(name, code->value());
    return queuefilemove::failureText(name, EIO);
}

// A noted move whose row and file disagree is finished the way the row says, so no file is left
// that no row names:
//   - the row names the new place and its file, the very one the row recorded, is still at the
//     old place (the process ended before the rename): the rename is done now, as it would have
//     been;
//   - the row still names the old place and its file is at the new one (the rename reached the
//     disk and the rows' write did not, as a power cut can leave it): the file goes back to where
//     the row names it, and the move of that entry is as if never made.
// Where the disk refuses the rename or its flush (a rename whose folders could not be flushed is
// undone), the row is made to name the place its file is at, so the entry goes on there instead
// of starting again from nothing where its file is not, and the user is told; the note then
// stays for the next start. False while the note must stay. `decided` turns true when the row of
// a noted job names a place in the moved folder's new place: the rows of the move were written.
bool finishNotedMove(Entry &r, const NotedMoves &moves, const SingleDownloadPolicy &policy,
                     DownloadQueueJournal::RestoreNotes &noted, bool &decided)
{
    if (r.fileName.isEmpty())
        return true;
    using Identity = SingleDownloadPartialFile::Identity;
    const auto partial = moves.partials.find(r.jobID);
    const auto file = moves.files.find(r.jobID);
    const SingleDownloadDestination destination{r.directory, r.fileName};
    // A job of the move whose row names a place in the new folder: the rows were written.
    if ((partial != moves.partials.end() || file != moves.files.end()) && moves.folder &&
        (r.directory == moves.folder->to || r.directory.startsWith(moves.folder->to + QLatin1Char('/'))))
        decided = true;
    if (r.partial == Identity{} || r.state == StateKind::cancelled)
        return true;
    // The row names the place its file is at now, the other side of the move.
    const auto nameWhereItIs = [&](const QString &at, bool whole, const QString &why) {
        const auto other = otherSide(r.directory, moves);
        if (!other)
            return;
        const SingleDownloadDestination there{*other, r.fileName};
        if ((whole ? there.path() : there.partialPath(r.jobID, policy)) != at)
            return;
        r.directory = *other;
        noted.grown.insert(r.jobID);
        noted.moveLeft << why;
    };
    bool settled = true;
    if (partial != moves.partials.end()) {
        const QString named = destination.partialPath(r.jobID, policy);
        const auto &move = partial->second;
        const QString at = named == move.to ? move.from : named == move.from ? move.to : QString();
        struct stat seen {};
        const auto present = [&seen](const QString &path) { return ::lstat(QFile::encodeName(path).constData(), &seen) == 0; };
        if (!at.isEmpty() && !present(named) && !present(at)) {
            // The partial file is at neither place: the download may have ended where the move
            // left it while the rows' turning back never reached the disk (its commit refused),
            // so the row still names the other side. Its file, the very one, finished there is
            // named where it is; the restore below takes it as finished.
            if (const auto other = otherSide(r.directory, moves)) {
                const SingleDownloadDestination there{*other, r.fileName};
                if (present(there.path()) && S_ISREG(seen.st_mode) && sameFile(seen, r.partial)) {
                    r.directory = *other;
                    noted.grown.insert(r.jobID);
                }
            }
        } else if (!at.isEmpty()) {
            const auto moved = SingleDownloadPartialFile::relocate(at, named, r.partial);
            if (!moved) {
                const auto *download = std::get_if<SingleDownloadError>(&moved.error());
                // The disk refused it: tried again at the next start.
                if (!download || SingleDownloadError::isStorage(*download))
                    settled = false;
                struct stat st {};
                if (::lstat(QFile::encodeName(at).constData(), &st) == 0 && sameFile(st, r.partial))
                    nameWhereItIs(at, false, movedText(r.fileName, moved.error()));
            }
        }
    }
    if (file != moves.files.end()) {
        const QString named = destination.path();
        const auto &move = file->second;
        const QString at = named == move.to ? move.from : named == move.from ? move.to : QString();
        struct stat st {};
        const auto present = [&st](const QString &path) { return ::lstat(QFile::encodeName(path).constData(), &st) == 0; };
        if (!at.isEmpty() && present(at) && sameFile(st, r.partial)) {
            const auto moved = queuefilemove::finishNoted(at, named);
            if (!moved.there && queuefilemove::isStorage(moved.error))
                nameWhereItIs(at, true, queuefilemove::failureText(r.fileName, moved.error));
            settled = settled && moved.ok();
        } else if (named == move.to && !present(at) && !present(queuefilemove::copyName(named)) && holdsEveryByte(r) &&
                   (partial == moves.partials.end() || (!present(partial->second.from) && !present(partial->second.to))) &&
                   present(named) && S_ISREG(st.st_mode) && st.st_nlink == 1 && qint64(st.st_size) == r.size) {
            // The row's file was copied to another volume and its original deleted before the
            // row took the copy's identity. Only a whole, flushed copy ever takes the new name,
            // the move found that name free, and the row has no partial file left: the file
            // there is its copy, and the row takes its identity.
            r.partial = {qint64(st.st_dev), quint64(st.st_ino)};
            noted.grown.insert(r.jobID);
        }
    }
    return settled;
}

// Whether a file no row names had begun to move: its copy across volumes, or a file at its new
// name, is on the disk. The move touches those only once its rows were written.
bool looseMoveBegun(const NotedMoves &moves)
{
    struct stat st {};
    return std::any_of(moves.loose.begin(), moves.loose.end(), [&st](const DownloadQueueJournal::PartialMove &move) {
        return ::lstat(QFile::encodeName(move.to).constData(), &st) == 0 ||
               ::lstat(QFile::encodeName(queuefilemove::copyName(move.to)).constData(), &st) == 0;
    });
}

// The files no row names, once the move's rows were written: each goes to its new place, or
// stays where it is, said. False while one is to be tried again at the next start (the disk
// refused it).
bool finishLooseMoves(const NotedMoves &moves, DownloadQueueJournal::RestoreNotes &noted)
{
    bool settled = true;
    for (const auto &move : moves.loose) {
        const auto moved = queuefilemove::finishNoted(move.from, move.to);
        if (moved.ok())
            continue;
        if (!moved.there)
            noted.moveLeft << queuefilemove::failureText(move.from.mid(move.from.lastIndexOf(QLatin1Char('/')) + 1),
                                                        moved.error);
        if (moved.there || queuefilemove::isStorage(moved.error))
            settled = false;
    }
    return settled;
}

// True once no name at `path` can come back after a power cut: its folder is flushed, or gone.
bool absenceDurable(const QString &path)
{
    const int error = linuxfiles::flushFolder(QFileInfo(path).absolutePath());
    return error == 0 || error == ENOENT || error == ENOTDIR;
}
} // namespace

bool DownloadQueueJournal::noteMoves(const std::vector<PartialMove> &moves) const
{
    if (linuxfiles::makeFolders(m_directory) != 0)
        return false;
    DiskStep step("moves.note");
    QSaveFile f(file(movesName));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const PartialMove &move : moves) {
        QString line;
        if (move.file) {
            line = QString::fromLatin1(fileMark) + QLatin1Char('\t') + encodedPath(move.from) + QLatin1Char('\t') +
                   encodedPath(move.to);
            if (!move.job.isNull())
                line += QLatin1Char('\t') + move.job.toString(QUuid::WithoutBraces);
        } else {
            line = (move.job.isNull() ? QString::fromLatin1(folderMark) : move.job.toString(QUuid::WithoutBraces)) +
                   QLatin1Char('\t') + move.from + QLatin1Char('\t') + move.to;
        }
        f.write((line + QLatin1Char('\n')).toUtf8());
    }
    if (!f.commit())
        return false;
    // Nothing moves before the note is on the disk under its name.
    return linuxfiles::flushFolder(m_directory) == 0;
}

bool DownloadQueueJournal::forgetMoves() const
{
    DiskStep step("moves.forget");
    if (!QFile::remove(file(movesName)))
        return !QFileInfo::exists(file(movesName));
    return linuxfiles::flushFolder(m_directory) == 0;
}

bool DownloadQueueJournal::finishRemoval(const Removal &removal)
{
    if (removal.partialPath.isEmpty())
        return true;
    const QByteArray native = QFile::encodeName(removal.partialPath);
    struct stat st {};
    // Gone already (an earlier try deleted it but could not flush its folder): settled once its
    // absence is on disk.
    if (::lstat(native.constData(), &st) != 0)
        return errno != ENOENT || absenceDurable(removal.partialPath);
    if (!S_ISREG(st.st_mode))
        return true;
    SingleDownloadPartialFile::Identity identity = removal.partial;
    if (identity == SingleDownloadPartialFile::Identity{}) {
        if (qint64(st.st_size) > removal.size)
            return true;
        identity = {qint64(st.st_dev), quint64(st.st_ino)};
    } else if (!sameFile(st, identity)) {
        return true;
    }
    if (st.st_nlink != 1) {
        // A placement beside that a power cut cut short can leave both names durable: the placed
        // file and, still, its partial name. That name is provably the removal's own (the very
        // file beside its destination, at full size) and no row will name it: it goes. Any other
        // second name may be the user's, and is left alone.
        if (st.st_nlink == 2 && removal.keep && !removal.destination.isEmpty() && qint64(st.st_size) == removal.size)
            for (int n = 0; n <= SingleDownloadPartialFile::freeNameTries; ++n) {
                const QString placed = SingleDownloadPartialFile::besideName(removal.destination, n);
                struct stat other {};
                if (::lstat(QFile::encodeName(placed).constData(), &other) != 0)
                    break;
                if (S_ISREG(other.st_mode) && sameFile(other, identity)) {
                    dropSecondName(removal.partialPath, placed, identity);
                    return ::lstat(native.constData(), &st) != 0 && absenceDurable(removal.partialPath);
                }
            }
        return true;
    }
    if (removal.keep)
        return !removal.destination.isEmpty() &&
               SingleDownloadPartialFile::placeBeside(removal.partialPath, identity, removal.destination, removal.size).ok();
    // Opened first, so the path is still checked to be that same file while it is held open.
    auto opened = SingleDownloadPartialFile::reopen(removal.partialPath, identity);
    if (!opened)
        return ::lstat(native.constData(), &st) != 0 || !sameFile(st, identity);
    bool deleted = true;
    {
        DiskStep step("removal.delete");
        if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && sameFile(st, identity))
            deleted = ::unlink(native.constData()) == 0;
    }
    opened.value()->close();
    // The deletion reaches the disk before the mark that names the file is settled: until its
    // folder is flushed a power cut may bring the file back, and then only the mark names it.
    return deleted && absenceDurable(removal.partialPath);
}

Result<Unit, DownloadQueueJournal::Failure> DownloadQueueJournal::settleRemovals(const QSet<QUuid> &jobs) const
{
    if (jobs.isEmpty())
        return Unit{};
    auto done = withDatabase<Unit>(false, [&](DownloadQueueDatabase &db) { return db.settleRemovals(jobs); });
    if (!done)
        return Result<Unit, Failure>::failure(done.error());
    return Unit{};
}

qint64 DownloadQueueJournal::savedBytes() const
{
    const qint64 database = regularSize(databasePath());
    if (database >= 1)
        return database + regularSize(databasePath() + QStringLiteral("-wal"));
    return regularSize(file("download-queue.v2.json"));
}

Result<Unit, DownloadQueueJournal::Failure> DownloadQueueJournal::write(const std::vector<Entry> &entries,
                                                                        const QSet<QUuid> &removing,
                                                                        qint64 nextOrder,
                                                                        const std::vector<Removal> &marking) const
{
    if (const int error = linuxfiles::makeFolders(m_directory))
        return Result<Unit, Failure>::failure(std::error_code(error, std::generic_category()));
    auto done = withDatabase<Unit>(
        true, [&](DownloadQueueDatabase &db) { return db.write(entries, removing, nextOrder, marking); });
    if (!done)
        return Result<Unit, Failure>::failure(done.error());
    return Unit{};
}

void DownloadQueue::reserve(qsizetype n)
{
    if (n <= count())
        return;
    m_store.reserve(n);
    m_slotOf.reserve(n);
    m_sequence.reserve(size_t(n));
    m_targetByHash.reserve(n);
    m_files.reserve(n);
}

namespace {
template <typename Table>
void growFor(Table &table, qsizetype more)
{
    if (table.capacity() < table.size() + more)
        table.reserve(table.size() + more);
}
} // namespace

void DownloadQueue::reserveMore(qsizetype more)
{
    more = std::clamp<qsizetype>(more, 0, m_capacity - std::min(count(), m_capacity));
    if (more == 0)
        return;
    m_store.reserve(count() + more);
    growFor(m_slotOf, more);
    growFor(m_targetByHash, more);
    growFor(m_files, more);
    growFor(m_unsaved, more);
    growFor(m_touched, more);
    if (m_sequence.capacity() < m_sequence.size() + size_t(more))
        m_sequence.reserve(std::max(m_sequence.size() + size_t(more), 2 * m_sequence.capacity()));
}

namespace {
// What an entry holds on disk: the bytes it has done, then whether it names a partial file of
// its own (a held entry can keep one without counting its bytes).
std::pair<qint64, bool> onDisk(const DownloadQueueEntry &entry)
{
    qint64 bytes = 0;
    const ByteRanges done = entry.doneRanges();
    for (const ByteRanges::Range &r : done.ranges())
        bytes += r.upper - r.lower;
    return {bytes, entry.partial.has_value()};
}
} // namespace

void DownloadQueueJournal::restoreInto(DownloadQueue &queue, DownloadQueueEntry entry, RestoreNotes &notes)
{
    const auto inserted = queue.insert(entry);
    if (inserted)
        return;
    // The same job twice (an older journal can hold it so): it is in the queue already.
    if (queue.entry(entry.id()))
        return;
    const auto holderID = inserted.error() == DownloadQueueError::duplicateDestination
        ? queue.targetHolder(entry.target)
        : std::nullopt;
    std::optional<DownloadQueueEntry> holder = holderID ? queue.entry(*holderID) : std::nullopt;
    if (!holder) {
        notes.leftOut.push_back({entry.target, inserted.error()});
        return;
    }
    DownloadQueueEntry kept = std::move(*holder);
    DownloadQueueEntry other = std::move(entry);
    // What is written of this meeting is in the notes, never in the queue's marks: a removal
    // marked there would delete the row of an entry left out, which stays for the next launch.
    const bool recording = queue.recordsChanges();
    queue.setRecordsChanges(false);
    const auto restoreRecording = qScopeGuard([&] { queue.setRecordsChanges(recording); });
    // Whichever has more on disk keeps the place, so no partial file loses its entry to one that
    // has nothing yet.
    if (onDisk(other) > onDisk(kept) && queue.remove({kept.id()}, {})) {
        if (queue.insert(other)) {
            std::swap(kept, other);
        } else {
            (void)queue.insert(kept);
        }
    }
    notes.grown.remove(other.id());
    if (other.job.selection.tth == kept.job.selection.tth && other.job.selection.size == kept.job.selection.size &&
        onDisk(other) == std::pair<qint64, bool>(0, false)) {
        (void)queue.addSources(other.sources, kept.id());
        notes.merged.insert(other.id());
        notes.grown.insert(kept.id());
        return;
    }
    notes.leftOut.push_back({other.target, DownloadQueueError::duplicateDestination});
}

Result<std::unique_ptr<DownloadQueue>, DownloadQueueJournal::Failure>
DownloadQueueJournal::restoreQueue(const SingleDownloadPolicy &policy, RestoreNotes *notes,
                                   const StartThread &start) const
{
    using R = Result<std::unique_ptr<DownloadQueue>, Failure>;
    using Queue = std::unique_ptr<DownloadQueue>;
    RestoreNotes unasked;
    RestoreNotes &noted = notes ? *notes : unasked;
    auto fromDatabase = withDatabase<Queue>(false, [&](DownloadQueueDatabase &db) -> Result<Queue, JournalFailure> {
        auto queue = std::make_unique<DownloadQueue>();
        noted.readOnly = db.readOnly();
        if (auto count = db.scalar("SELECT COUNT(*) FROM entries"); count && *count)
            queue->reserve(qsizetype(std::min<qint64>(**count, DownloadQueue::maximumEntries)));
        queue->setRecordsChanges(false);
        if (auto loaded = db.loadNames(); !loaded)
            return Result<Queue, JournalFailure>::failure(loaded.error());
        // Removals written before the process ended: their entries stay gone; their files are
        // finished by whoever installs the queue, away from the thread that shows it.
        auto marked = db.removals();
        if (!marked)
            return Result<Queue, JournalFailure>::failure(marked.error());
        QSet<QUuid> removed;
        for (const Removal &r : *marked)
            removed.insert(r.job);
        noted.removals = std::move(*marked);
        std::vector<Entry> batch;
        batch.reserve(size_t(batchSize));
        const auto moves = notedMoves(file(movesName));
        bool movesFinished = true;
        bool decided = false;
        const auto flush = [&] {
            if (!moves.empty())
                for (Entry &r : batch)
                    movesFinished = finishNotedMove(r, moves, policy, noted, decided) && movesFinished;
            auto ready = prepared(batch, policy, start);
            for (size_t i = 0; i < ready.size(); ++i) {
                if (!ready[i])
                    continue;
                // A file met at its own place under another identity: the row is written again
                // with the identity it has now, so the next start knows it as it is.
                if (ready[i]->partial && *ready[i]->partial != batch[i].partial &&
                    batch[i].partial != SingleDownloadPartialFile::Identity{})
                    noted.grown.insert(ready[i]->id());
                restoreInto(*queue, std::move(*ready[i]), noted);
            }
            batch.clear();
        };
        auto read = db.readEntries([&](Entry &&e) {
            if (!removed.isEmpty() && removed.contains(e.jobID))
                return;
            batch.push_back(std::move(e));
            if (qint64(batch.size()) == batchSize)
                flush();
        });
        if (!read)
            return Result<Queue, JournalFailure>::failure(read.error());
        flush();
        // The files no row names follow the rows: only once a row of the move names its new
        // place (or the move had no job to write) were the rows written, and the move decided.
        // Rows turned back to the old folder (their files could not move) still let the files no
        // row names go: a copy of one, or one at its new name, shows that the move had begun.
        if (!moves.loose.empty() && (decided || moves.partials.empty() || looseMoveBegun(moves)))
            movesFinished = finishLooseMoves(moves, noted) && movesFinished;
        // The old folder of a move goes only when it is empty and no entry still names it (the
        // rows of a move ended before they were written still do).
        if (moves.folder) {
            const QString old = moves.folder->from;
            const auto names = [&old](const DownloadQueueEntry &e) {
                const QString &at = e.job.destination ? e.job.destination->directory : QString();
                return at == old || at.startsWith(old + QLatin1Char('/'));
            };
            const auto entries = queue->entries();
            if (std::none_of(entries.begin(), entries.end(), names) && !queuefilemove::removeEmptyFolders(old))
                movesFinished = false;
        }
        // A forgetting a power cut undoes brings back a note whose moves are all done: the start
        // after it finds each file at its place and forgets it again.
        if (!moves.empty() && movesFinished)
            (void)forgetMoves();
        noted.movesKept = !moves.empty() && !movesFinished;
        queue->setRecordsChanges(true);
        queue->clearChangeMarks();
        return queue;
    });
    if (!fromDatabase)
        return R::failure(fromDatabase.error());
    if (*fromDatabase)
        return std::move(**fromDatabase);

    auto document = loadJSON();
    if (!document)
        return R::failure(document.error());
    if (!*document)
        return Queue();
    if (auto migrated = migrate(**document); !migrated)
        return R::failure(migrated.error());
    return restore(**document, policy, &noted);
}

std::optional<DownloadQueueJournal::KeptMoves> DownloadQueueJournal::keptMoves() const
{
    const NotedMoves moves = notedMoves(file(movesName));
    if (moves.empty())
        return std::nullopt;
    KeptMoves kept;
    for (const auto &[job, move] : moves.partials)
        kept.jobs.insert(job);
    for (const auto &[job, move] : moves.files)
        kept.jobs.insert(job);
    if (moves.folder)
        kept.oldFolder = moves.folder->from;
    return kept;
}

bool DownloadQueueJournal::finishKeptMoves(std::vector<Entry> &rows, bool oldFolderNamed,
                                           const SingleDownloadPolicy &policy, RestoreNotes &noted) const
{
    const NotedMoves moves = notedMoves(file(movesName));
    if (moves.empty())
        return true;
    bool finished = true;
    bool decided = false;
    for (Entry &r : rows)
        finished = finishNotedMove(r, moves, policy, noted, decided) && finished;
    if (!moves.loose.empty() && (decided || moves.partials.empty()))
        finished = finishLooseMoves(moves, noted) && finished;
    if (moves.folder && !oldFolderNamed && !queuefilemove::removeEmptyFolders(moves.folder->from))
        finished = false;
    // A step refused here may have been a rename put back, or one whose folders were never
    // flushed: the files are where the rows name them, but a power cut could still take those
    // names. The note goes only once both folders of every noted file hold them on the disk.
    if (finished) {
        QSet<QString> folders;
        const auto both = [&folders](const PartialMove &move) {
            folders.insert(QFileInfo(move.from).absolutePath());
            folders.insert(QFileInfo(move.to).absolutePath());
        };
        for (const auto &[job, move] : moves.partials)
            both(move);
        for (const auto &[job, move] : moves.files)
            both(move);
        for (const PartialMove &move : moves.loose)
            both(move);
        // A folder gone (the old one, emptied and taken away) holds nothing to lose.
        for (const QString &folder : std::as_const(folders)) {
            const int error = linuxfiles::flushFolder(folder);
            finished = (error == 0 || error == ENOENT || error == ENOTDIR) && finished;
        }
    }
    return finished && forgetMoves();
}

DownloadQueueJournal::Batch DownloadQueueJournal::batch(const DownloadQueue &queue, const QSet<QUuid> &unsaved,
                                                        const QSet<QUuid> &removed)
{
    Batch b;
    b.removing = removed;
    b.entries.reserve(size_t(unsaved.size()));
    for (const QUuid &id : unsaved) {
        const auto current = queue.entry(id);
        auto record = current ? entry(*current) : std::nullopt;
        if (record)
            b.entries.push_back(std::move(*record));
        else
            b.removing.insert(id);
    }
    return b;
}
