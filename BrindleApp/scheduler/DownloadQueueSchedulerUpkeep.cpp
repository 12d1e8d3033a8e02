// Dropping slow sources, closing connections by hand, and waiting for disk space or write access.
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <limits>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

// --- slow sources

qsizetype DownloadQueueScheduler::peopleCount(const DownloadQueueEntry &entry) const
{
    // Keeps one source for each distinct person and compares every further source with those kept,
    // so three sources of which two belong to one person count as 2.
    std::vector<DownloadSource> people;
    for (const DownloadSource &s : entry.sources) {
        const bool known = std::any_of(people.begin(), people.end(),
                                       [&](const DownloadSource &p) { return m_store->isSamePerson(p, s); });
        if (!known)
            people.push_back(s);
    }
    return qsizetype(people.size());
}

// The speed a source reported itself comes first, then the live figure of its connection. No value
// means "not measured yet": dropSlowSources leaves such a source alone, and counts it as 0 when it
// looks for a faster person.
std::optional<double> DownloadQueueScheduler::speedOf(const QUuid &job, const DownloadSource &source,
                                                     const SourceActivity &activity) const
{
    // A source reports its speed when a segment ends; one so slow that its first segment never
    // ends would otherwise never be judged, so the running download's live measure stands in.
    if (activity.bytesPerSecond)
        return activity.bytesPerSecond;
    const auto run = m_runs.constFind(job);
    if (run == m_runs.constEnd())
        return std::nullopt;
    for (const SingleDownloadRunner::Connection &c : run->download->connections())
        if (c.source == source)
            return c.bytesPerSecond;
    return std::nullopt;
}

// m_slowCheck is true while a loop is meant to be running, so repeated calls do not start a second
// one.
void DownloadQueueScheduler::watchForSlowSources()
{
    if (!m_store || !m_store->dropsSlowSources() || m_slowCheck)
        return;
    m_slowCheck = true;
    slowLoop(this, ++m_slowGeneration);
}

// A sleeping loop cannot be called back, so it is made outdated instead. If the loop runs as
// generation 4, stopping makes the counter 5 and a restart makes it 6; the old loop wakes, finds 6
// instead of 4 and leaves without touching m_slowCheck, which by then belongs to the new loop.
void DownloadQueueScheduler::stopSlowCheck()
{
    m_slowCheck = false;
    ++m_slowGeneration;
}

// The scheduler may be destroyed during the sleep, hence the QPointer: after each co_await, self,
// the store and the generation have to be checked again before anything is used.
QCoro::Task<> DownloadQueueScheduler::slowLoop(QPointer<DownloadQueueScheduler> self, quint64 generation)
{
    while (self && self->m_store) {
        // Read anew in each round, so a changed interval applies from the next sleep on.
        const auto interval = self->m_store->m_automation.interval;
        co_await QCoro::sleepFor(interval);
        if (!self || !self->m_store || self->m_slowGeneration != generation)
            co_return;
        if (!self->m_store->dropsSlowSources() || self->m_runs.isEmpty()) {
            // The generation still matches here, so the flag is this loop's own. Clearing it lets
            // watchForSlowSources start a new loop later.
            self->m_slowCheck = false;
            co_return;
        }
        self->dropSlowSources(self->now());
    }
}

void DownloadQueueScheduler::dropSlowSources(Instant at)
{
    if (!m_store || !m_store->dropsSlowSources())
        return;
    const auto &automation = m_store->m_automation;
    // The loops below remove sources from m_active, so they walk a copy whose iterators stay
    // valid.
    const auto snapshot = m_active;
    const QString problem =
        L10n::tr(ru("Слишком медленно: меньше {0}/с", FileSize::text(qint64(automation.slowBytesPerSecond))));
    for (auto job = snapshot.constBegin(); job != snapshot.constEnd(); ++job) {
        const auto entry = m_store->queue().entry(job.key());
        // The minimum is counted in people, not sources: one person reachable through several
        // sources counts once.
        if (!entry || peopleCount(*entry) < automation.minimumPeople)
            continue;
        const auto &sources = job.value();
        for (auto s = sources.constBegin(); s != sources.constEnd(); ++s) {
            const SourceActivity &a = s.value();
            // A source is judged only after it has been transferring for the settle time, so a
            // slow start is not held against it.
            if (a.phase != SourceActivity::Phase::transferring || at - a.since < automation.settle)
                continue;
            const auto speed = speedOf(job.key(), s.key(), a);
            // A source exactly at the limit is fast enough.
            if (!speed || *speed >= automation.slowBytesPerSecond)
                continue;
            // A slow source goes only if another person delivers at the limit or above in the same
            // job. With a limit of 50, speeds 20 and 80 drop the first source, while 20 and 30
            // keep both, so a job with nothing but slow sources is not stripped of them. A second
            // source of the same person does not count as the faster one.
            bool fasterPerson = false;
            for (auto o = sources.constBegin(); o != sources.constEnd() && !fasterPerson; ++o)
                fasterPerson = o.value().phase == SourceActivity::Phase::transferring &&
                               speedOf(job.key(), o.key(), o.value()).value_or(0) >= automation.slowBytesPerSecond &&
                               !m_store->isSamePerson(o.key(), s.key());
            if (!fasterPerson)
                continue;
            if (const auto run = m_runs.constFind(job.key()); run != m_runs.constEnd())
                run->download->drop(s.key());
            // operator[] would create an entry for a job that is no longer listed, hence the check
            // before it.
            if (m_active.contains(job.key()))
                m_active[job.key()].remove(s.key());
            ++m_droppedSlow;
            noteFailure(s.key(), job.key(), false, problem, automation.rest, true, std::nullopt, std::nullopt,
                        std::nullopt);
        }
        // A job that lost its last source leaves m_active altogether instead of staying with an
        // empty list.
        if (m_active.contains(job.key()) && m_active.value(job.key()).isEmpty())
            m_active.remove(job.key());
    }
    scheduleSoon(true);
    m_store->project(false);
}

// Closes one source of one job whatever its speed, with the same rest time as a slow source. For a
// running job the source need not be listed in m_active; for a job without a run it must be,
// otherwise there is nothing to close.
void DownloadQueueScheduler::closeConnection(const DownloadSource &source, const QUuid &job)
{
    if (!m_store || !m_store->queue().contains(job))
        return;
    const bool running = m_runs.contains(job);
    if (!running && !m_active.value(job).contains(source))
        return;
    if (running)
        m_runs.value(job).download->drop(source);
    if (m_active.contains(job)) {
        m_active[job].remove(source);
        if (m_active.value(job).isEmpty())
            m_active.remove(job);
    }
    noteFailure(source, job, false, L10n::tr(ru("Соединение закрыто вручную")), m_store->m_automation.rest, true,
                std::nullopt, std::nullopt, std::nullopt);
    scheduleSoon(true);
    m_store->project(false);
}

// --- storage

namespace {
// The path itself or its nearest existing ancestor, with the file system it is on: a folder that
// does not exist yet is on the same file system as that ancestor.
std::pair<QString, quint64> nearestExisting(const QString &path)
{
    // Climbs from the path towards the root until stat succeeds. For /data/a/b where only /data
    // exists, the result is /data and its device number.
    QString probe = QDir::cleanPath(path);
    struct stat st {};
    while (!probe.isEmpty()) {
        if (::stat(QFile::encodeName(probe).constData(), &st) == 0)
            return {probe, quint64(st.st_dev)};
        // The parent of the root is the root itself, so without this break the loop would not end
        // when stat fails there too.
        if (probe == QStringLiteral("/"))
            break;
        probe = QFileInfo(probe).absolutePath();
    }
    // Device 0 stands for "not known"; folderArea does not reuse a cached area on the strength of
    // it.
    return {probe.isEmpty() ? QStringLiteral("/") : probe, 0};
}

QString mountOf(const QString &probe)
{
    const QStorageInfo info(probe);
    const QString root = info.isValid() ? info.rootPath() : QString();
    return root.isEmpty() ? QStringLiteral("/") : root;
}
} // namespace

// Reads the mount information on each call. folderArea gives the same answer through a cache and
// suits paths that are asked about often.
QString DownloadQueueScheduler::diskArea(const QString &path)
{
    return mountOf(nearestExisting(path).first);
}

// Chooses how far a refused write reaches. Anything under one of the three named home folders
// blocks that whole folder, and a path on another mount blocks the mount.
QString DownloadQueueScheduler::accessArea(const QString &path, const QString &home)
{
    for (const char *name : {"Downloads", "Desktop", "Documents"}) {
        // The comparison below adds a slash so that a sibling such as Downloads2 is not taken for
        // part of Downloads.
        const QString candidate = QDir::cleanPath(home + u'/' + QString::fromLatin1(name));
        if (path == candidate || path.startsWith(candidate + u'/'))
            return candidate;
    }
    const QString area = diskArea(path);
    // On the root file system only the path itself is blocked; returning "/" would hold back
    // downloads to unrelated folders as well.
    return area == QStringLiteral("/") ? path : area;
}

QString DownloadQueueScheduler::folderArea(const QString &folder)
{
    // A look at the folder costs a call or two to the file system; the mount table is read again
    // only when the folder (or the ancestor it is known by) came to be, went, or is now on
    // another file system (something was mounted or unmounted over it).
    auto [probe, device] = nearestExisting(folder);
    // A cached area counts only while both the ancestor and the device are unchanged. If /data/new
    // was known through /data and has since been created, the probe differs and the mount is read
    // again.
    auto known = m_areas.find(folder);
    if (known != m_areas.end() && known->probe == probe && known->device == device && device != 0)
        return known->area;
    // Folders come and go with the downloads: the ones looked at long ago are dropped together.
    if (known == m_areas.end() && m_areas.size() >= 512)
        m_areas.clear();
    // Has to come before the insert, which moves probe into the cache. The insert also replaces an
    // outdated entry for the same folder.
    QString area = mountOf(probe);
    m_areas.insert(folder, KnownArea{std::move(probe), device, area});
    return area;
}

// Whether room has a value tells the two kinds of block apart: with it the block is about space,
// without it about write access.
bool DownloadQueueScheduler::covers(const StorageBlock &block, const QString &path)
{
    if (block.room) {
        // A space block holds its whole file system.
        return folderArea(QFileInfo(path).absolutePath()) == block.area;
    }
    // An access block on /mnt/a covers /mnt/a/file but not /mnt/ab/file, thanks to the added
    // slash.
    return path == block.area || path.startsWith(block.area + u'/');
}

// What the download still has to write: size 100 with 30 received gives 70, also while paused. A
// download being verified or completed needs nothing, and every other state counts the full size.
// The result does not go below zero even if more was received than the selection says.
qint64 DownloadQueueScheduler::bytesStillNeeded(const DownloadQueueEntry &entry)
{
    using Kind = SingleDownloadState::Kind;
    const SingleDownloadState &state = entry.job.state;
    qint64 have = 0;
    switch (state.kind()) {
    case Kind::connecting:
    case Kind::transferring:
    case Kind::paused:
        have = state.received();
        break;
    case Kind::verifying:
    case Kind::completed:
        have = entry.job.selection.size;
        break;
    default:
        have = 0;
    }
    return std::max<qint64>(0, entry.job.selection.size - have);
}

// Decides whether a download may start now; each block that covers its target has to let it
// through. A block whose lookAgain time has come no longer holds anything back.
bool DownloadQueueScheduler::storageLets(const DownloadQueueEntry &entry, Instant at)
{
    for (const StorageBlock &block : m_blocks) {
        if (block.lookAgain <= at || !covers(block, entry.target))
            continue;
        // An access block stops everything it covers. A space block stops the downloads in its
        // waiting set even if the numbers say they fit, because they already ran out of space
        // there.
        if (!block.room || block.waiting.contains(entry.id()))
            return false;
        // Other downloads pass if they fit: with room 500, one that needs 300 may start and one
        // that needs 700 waits.
        if (*block.room < bytesStillNeeded(entry))
            return false;
    }
    return true;
}

// Gives the reason to show for a waiting download. Unlike storageLets it does not look at
// lookAgain, so the reason stays until the block itself is lifted or changed.
std::optional<SingleDownloadPauseReason> DownloadQueueScheduler::storageWait(const DownloadQueueEntry &entry)
{
    for (const StorageBlock &block : m_blocks) {
        if (!covers(block, entry.target))
            continue;
        if (!block.room)
            return SingleDownloadPauseReason::noAccess;
        if (block.waiting.contains(entry.id()) || *block.room < bytesStillNeeded(entry))
            return SingleDownloadPauseReason::diskFull;
    }
    return std::nullopt;
}

// Sums what the running downloads on the same file system have yet to write. The path is treated
// as a file, so the folder it lies in decides the area.
qint64 DownloadQueueScheduler::reservedSpace(const QString &path)
{
    const QString area = folderArea(QFileInfo(path).absolutePath());
    qint64 sum = 0;
    // Asked at every launch, for every run: each run's record is read without unpacking its
    // entry, and its area is looked up again only when its target changed.
    for (auto run = m_runs.begin(); run != m_runs.end(); ++run) {
        const auto record = m_store->queue().record(run.key());
        // A run whose job has left the queue reserves nothing.
        if (!record)
            continue;
        if (run->target.isNull() || run->target != record->target) {
            run->target = record->target;
            run->area = folderArea(QFileInfo(record->target).absolutePath());
        }
        // What bytesStillNeeded counts: the record's figure follows the job state the same way.
        if (run->area == area)
            sum += std::max<qint64>(0, record->size - record->downloaded);
    }
    return sum;
}

// Space left for new downloads: free space minus what running ones will still write, minus the
// margin. With 1000 free, 300 reserved and a margin of 200 it is 500; with 400 free it would be
// -100 and becomes 0.
qint64 DownloadQueueScheduler::room(const QString &path)
{
    const QString area = diskArea(path);
    // A freeSpace function in the options takes the place of the real query. If the free space
    // cannot be told, it counts as 0, so there is no room rather than unlimited room.
    const qint64 free = (m_options.freeSpace ? m_options.freeSpace(area)
                                             : SingleDownloadDestinationCheck::freeSpace(area))
                            .value_or(0);
    const qint64 reserved = reservedSpace(path + QStringLiteral("/."));
    qint64 left = 0;
    // A difference that does not fit into qint64 is treated as no room instead of being used
    // wrapped around.
    if (__builtin_sub_overflow(free, reserved, &left))
        return 0;
    if (__builtin_sub_overflow(left, m_options.freeSpaceMargin, &left))
        return 0;
    return std::max<qint64>(0, left);
}

// Records that writing to a folder failed, either for lack of space or for any other storage
// error, which is handled as missing access. There is at most one block per area, and the failed
// job is put into its waiting set.
void DownloadQueueScheduler::blockStorage(const SingleDownloadError &error, const QString &folder, qint64 needing,
                                          const QUuid &job)
{
    const Instant at = now();
    StorageBlock block;
    const bool space = error.kind() == SingleDownloadError::Kind::insufficientSpace;
    if (space) {
        block.area = diskArea(folder);
        const QStorageInfo info(block.area);
        // The name shown to the user: the volume's display name, else the last part of the mount
        // path, else the whole path, as for "/", which has no last part.
        block.name = info.isValid() && !info.displayName().isEmpty() ? info.displayName()
                                                                       : QFileInfo(block.area).fileName();
        if (block.name.isEmpty())
            block.name = block.area;
        block.room = room(folder);
        block.needed = std::max<qint64>(0, needing);
    } else {
        const QString home = m_options.home.isEmpty() ? QDir::homePath() : m_options.home;
        block.area = accessArea(QDir::cleanPath(folder), home);
        block.name = QDir::toNativeSeparators(block.area);
        block.needed = 0;
        // The folder that failed is remembered apart from the area, because lookAtStorage tests
        // these folders and not the wider area.
        block.folders = {QDir::cleanPath(folder)};
    }
    block.lookAgain = at + m_options.storageLookAgain;
    block.waiting = {job};
    // Blocks are matched by area alone. If the old one is of the other kind, the new one replaces
    // it and takes nothing over.
    auto same = std::find_if(m_blocks.begin(), m_blocks.end(), [&](const StorageBlock &b) { return b.area == block.area; });
    if (same != m_blocks.end()) {
        if (space && same->room) {
            // The larger need wins, so the block is lifted only when the biggest failed download
            // fits: needs of 300 and then 500 leave 500, with both jobs waiting.
            block.needed = std::max(block.needed, same->needed);
            block.waiting.unite(same->waiting);
        } else if (!space && !same->room) {
            for (const QString &other : std::as_const(same->folders))
                if (!block.folders.contains(other))
                    block.folders.append(other);
        }
        *same = block;
    } else {
        m_blocks.append(block);
    }
    emit storageChanged();
    wakeForStorage();
}

// Checks the blocks whose time has come and keeps the others as they are. When none is due, it
// neither emits storageChanged nor restarts the timer.
void DownloadQueueScheduler::lookAtStorage(Instant at)
{
    const bool due = std::any_of(m_blocks.begin(), m_blocks.end(), [&](const StorageBlock &b) { return b.lookAgain <= at; });
    if (!due)
        return;
    QList<StorageBlock> kept;
    for (StorageBlock block : m_blocks) {
        if (block.lookAgain > at) {
            kept.append(block);
            continue;
        }
        if (block.room) {
            const qint64 now = room(block.area);
            // Enough room for the largest need: the block is left out of kept and so disappears.
            if (now >= block.needed)
                continue;
            block.room = now;
            // With fresh figures the earlier failures no longer count, and size alone decides. If
            // 500 is needed and 300 is free now, the block stays, yet a waiting download that
            // needs only 200 may start again.
            block.waiting.clear();
        } else if (std::all_of(block.folders.cbegin(), block.folders.cend(), writable)) {
            // The folders can be written again: the downloads there go on, and the notice goes.
            continue;
        }
        block.lookAgain = at + m_options.storageLookAgain;
        kept.append(block);
    }
    m_blocks = kept;
    emit storageChanged();
    wakeForStorage();
}

bool DownloadQueueScheduler::writable(const QString &folder)
{
    // A folder not made yet is made in its nearest existing ancestor.
    const QString probe = nearestExisting(folder).first;
    // Creating a file in a folder takes both write and search permission, so both are asked for. A
    // failing call counts as not writable.
    return ::access(QFile::encodeName(probe).constData(), W_OK | X_OK) == 0;
}

// Removes the access blocks that cover this path without waiting for their next check. Space
// blocks stay.
void DownloadQueueScheduler::liftAccessBlocks(const QString &path)
{
    const auto before = m_blocks.size();
    m_blocks.removeIf([&](const StorageBlock &b) { return !b.room && covers(b, path); });
    if (m_blocks.size() != before)
        emit storageChanged();
}

// One timer serves all blocks and is set for the earliest check still ahead. Blocks already due
// are passed over, since they would give a zero or negative delay.
void DownloadQueueScheduler::wakeForStorage()
{
    m_storageTimer.stop();
    const Instant at = now();
    std::optional<Instant> next;
    for (const StorageBlock &b : m_blocks)
        if (b.lookAgain > at && (!next || b.lookAgain < *next))
            next = b.lookAgain;
    // The cast cuts off fractions of a millisecond. Without the extra one, a wait of 1500.7 ms
    // would be set as 1500, and the block would not be due yet when the timer fires.
    if (next)
        m_storageTimer.start(std::chrono::duration_cast<std::chrono::milliseconds>(*next - at) + 1ms);
}

std::optional<QString> DownloadQueueScheduler::storageNotice() const
{
    if (m_blocks.isEmpty())
        return std::nullopt;
    // New areas are appended and known ones replaced in place, so the notice stays with the
    // longest-standing block. The others appear only in the count added below.
    const StorageBlock &first = m_blocks.front();
    QString text;
    // The test for room has to come first, as the later branches read its value.
    if (!first.room)
        text = L10n::tr(ru("KestrixDC++ не может писать в «{0}»: права на папку или файловая система только для чтения "
                           "не позволяют. Загрузки туда ждут; проверьте права доступа к папке.",
                           first.name));
    else if (*first.room < first.needed)
        text = L10n::tr(ru("Ждут места: нужно {0}, доступно {1}", FileSize::text(first.needed),
                           FileSize::text(*first.room)));
    else
        text = L10n::tr(ru("Ожидается повторная проверка места на «{0}»", first.name));
    if (m_blocks.size() >= 2)
        text += L10n::tr(ru(" Таких мест: {0}.", QString::number(m_blocks.size())));
    return text;
}

std::optional<QString> DownloadQueueScheduler::storageNoticeHelp() const
{
    if (m_blocks.isEmpty())
        return std::nullopt;
    QStringList paragraphs;
    for (const StorageBlock &b : m_blocks) {
        if (!b.room) {
            paragraphs << L10n::tr(ru("KestrixDC++ не может писать в «{0}»: права на папку или файловая система только "
                                      "для чтения не позволяют. Загрузки туда ждут; проверьте права доступа к папке.",
                                      b.name));
            continue;
        }
        QString text = L10n::tr(ru("Диск «{0}». Требуется ещё: {1}. ", b.name, FileSize::text(b.needed)));
        text += L10n::tr(ru("Доступно новым загрузкам: {0} после учёта оставшейся части текущих загрузок и запаса места. ",
                            FileSize::text(*b.room)));
        text += L10n::tr(ru("Поэтому этот объём может быть меньше значения «Свободно». Проверяем раз в минуту."));
        // Room can be at or above the need when a write failed although the measured space looked
        // sufficient. Then the downloads in waiting are held until the next check, and the text
        // says so.
        text += *b.room < b.needed
                    ? L10n::tr(ru(" Файлы, которые помещаются, могут продолжать скачиваться."))
                    : L10n::tr(ru(" Предыдущая попытка не смогла продолжить запись; ожидается повторная проверка."));
        paragraphs << text;
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

// --- resting people

std::vector<DownloadQueueScheduler::RestingPerson> DownloadQueueScheduler::restingPeople(qsizetype limit) const
{
    std::vector<RestingPerson> rows;
    if (limit <= 0 || !m_store)
        return rows;
    const Instant at = now();
    const auto &routes = m_store->queue().routes();
    for (auto it = m_rest.cbegin(); it != m_rest.cend(); ++it) {
        const SourceHealth &rest = it.value();
        // retryAt is compared with the scheduler's clock, while retryDate is what the row shows; a
        // person missing either one, or whose rest is over, is left out.
        if (!rest.retryAt || *rest.retryAt <= at || !rest.retryDate)
            continue;
        const qsizetype files = routes.value(it.key()).size();
        // Someone with no file left in the queue is not worth listing.
        if (files < 1)
            continue;
        // The most specific reason wins: a slot problem, then a classified failure with its
        // detail, then free text, and last a general "did not answer".
        QString problem;
        if (rest.slotProblem)
            problem = rest.slotProblem->errorDescription();
        else if (rest.failure)
            problem = title(*rest.failure) + (rest.failureDetail ? QStringLiteral(" · ") + *rest.failureDetail : QString());
        else if (rest.problem)
            problem = *rest.problem;
        else
            problem = L10n::tr(ru("Не ответил"));
        rows.push_back(RestingPerson{it.key(), problem, *rest.retryDate, files});
    }
    // Sorted before the cut, so the people who will be retried soonest remain: with limit 2,
    // retries at 12:05, 12:01 and 12:03 leave 12:01 and 12:03. Equal times keep the order of
    // m_rest.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RestingPerson &a, const RestingPerson &b) { return a.retry < b.retry; });
    if (qsizetype(rows.size()) > limit)
        rows.resize(size_t(limit));
    return rows;
}

void DownloadQueueScheduler::retryNow(const std::vector<DownloadPerson> &people)
{
    for (const DownloadPerson &person : people) {
        // Only people who are resting cause any work; a person listed twice is skipped the second
        // time because the record is gone by then.
        if (!m_rest.contains(person))
            continue;
        m_rest.remove(person);
        scheduleSoon(true);
        if (m_store)
            m_store->changed();
    }
}
