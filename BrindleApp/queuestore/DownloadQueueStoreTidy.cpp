// Tidying the queue (entries nobody can serve, files queued twice, priorities out of the size
// rule) and the summary of the people the queue waits on.
#include "BrindleApp/queuestore/DownloadQueueStoreTidy.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr qint64 mebibyte = 1'048'576;

// Writes all of `bytes` to a file that did not exist before; never replaces one. 0, or the
// system's error (the half-written file is removed).
int writeNew(const QString &path, const QByteArray &bytes)
{
    // The file system wants the name as bytes; the same encoded name serves the open and the
    // removal at the end.
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes a taken name fail with EEXIST, which writeTidyList relies on to try its next
    // name. The mode lets only the owner read the list.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Returns before the removal below, so a file already standing under this name is left alone.
    if (fd < 0)
        return errno;
    int failure = 0;
    qsizetype done = 0;
    // A write may take only part of the bytes, so `done` moves on by what was taken and the next
    // turn sends the rest. An interrupted write leaves both counters as they were and is repeated.
    while (done < bytes.size() && !failure) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as EIO; otherwise the loop would turn forever without
        // progress.
        if (n <= 0)
            failure = n < 0 ? errno : EIO;
        else
            done += n;
    }
    // The callers remove queue entries once the list is written, so its bytes are flushed to the
    // disk before success is reported.
    if (!failure && ::fsync(fd) != 0)
        failure = errno;
    // The descriptor is closed on failure too, but an earlier error is the one reported.
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (failure)
        ::unlink(name.constData());
    return failure;
}

} // namespace

// Each bound belongs to the upper class: 10,485,759 bytes give low, 10,485,760 (10 MiB) give high,
// and 268,435,456 (256 MiB) give highest.
QueuePriority DownloadQueueStoreTidy::sizePriority(qint64 size)
{
    if (size < 10 * mebibyte)
        return QueuePriority::low;
    if (size < 256 * mebibyte)
        return QueuePriority::high;
    return QueuePriority::highest;
}

// One source that may still serve is enough to answer false. An entry that is finished or has no
// sources at all is not hopeless.
bool DownloadQueueStoreTidy::isHopeless(const DownloadQueueEntry &entry) const
{
    if (!entry.job.state.isUnfinished() || entry.sources.empty())
        return false;
    // An entry without a health record has no source known as bad, so its sources are judged by
    // their hubs alone.
    const auto health = m_store.m_records.kept().health.constFind(entry.id());
    // The bad mark is looked at first: a bad source does not save the entry even when its hub is a
    // favourite. A favourite hub counts whether or not it is open now.
    for (const DownloadSource &source : entry.sources) {
        if (health != m_store.m_records.kept().health.constEnd() && health->value(source).bad)
            continue;
        if (m_store.m_hubs && m_store.m_hubs->isFavorite(source.hubAddress))
            return false;
        // A hub the registry is trying again is not gone: its users can serve once it is back.
        if (m_store.m_hubs
            && (m_store.m_hubs->hasStore(source.hubAddress) || m_store.m_hubs->isRetrying(source.hubAddress)))
            return false;
    }
    return true;
}

// Entries that are held, or held for a restart, keep whatever priority they have, so orderBySize
// passes over them.
bool DownloadQueueStoreTidy::isMisordered(const DownloadQueueEntry &entry) const
{
    return !entry.held && !entry.restartHold && entry.priority != sizePriority(entry.job.selection.size);
}

// Both the full and the stepwise measurement count through here, so they share one rule. An entry
// can add to both totals.
void DownloadQueueStoreTidy::tally(QueueTidy &tidy, const DownloadQueueEntry &entry) const
{
    if (isHopeless(entry)) {
        ++tidy.hopeless;
        tidy.hopelessBytes += entry.job.selection.size;
    }
    if (isMisordered(entry))
        ++tidy.misordered;
}

// Picks the entry of a duplicate group that stays, comparing each one with the best so far. Ids no
// longer in the queue are skipped; if none is left, there is no keeper.
std::optional<QUuid> DownloadQueueStoreTidy::keeper(const std::vector<QUuid> &group) const
{
    const QSet<QUuid> runningNow = m_store.running();
    std::optional<DownloadQueueEntry> best;
    for (const QUuid &id : group) {
        const auto entry = m_store.m_queue->entry(id);
        if (!entry)
            continue;
        if (!best) {
            best = entry;
            continue;
        }
        const bool runs = runningNow.contains(entry->id());
        const bool bestRuns = runningNow.contains(best->id());
        bool better = false;
        // The first difference decides: running, then more bytes on disk, then more sources, then
        // the earlier place in the queue. With neither running, an entry with 300 bytes and one
        // source beats one with 0 bytes and five sources; if the latter runs, it wins instead.
        if (runs != bestRuns)
            better = runs;
        else if (entry->job.bytesOnDisk() != best->job.bytesOnDisk())
            better = entry->job.bytesOnDisk() > best->job.bytesOnDisk();
        else if (entry->sources.size() != best->sources.size())
            better = entry->sources.size() > best->sources.size();
        else
            better = entry->order < best->order;
        if (better)
            best = entry;
    }
    return best ? std::optional<QUuid>(best->id()) : std::nullopt;
}

// A group of three gives two pairs, both naming the same keeper. The pairs hold copies of the
// entries, so callers can still read them while they edit the queue.
std::vector<std::pair<QUuid, DownloadQueueEntry>> DownloadQueueStoreTidy::surplusDuplicates() const
{
    std::vector<std::pair<QUuid, DownloadQueueEntry>> out;
    for (const auto &group : m_store.m_queue->duplicateGroups()) {
        const auto kept = keeper(group);
        if (!kept)
            continue;
        for (const QUuid &id : group) {
            if (id == *kept)
                continue;
            if (auto entry = m_store.m_queue->entry(id))
                out.emplace_back(*kept, std::move(*entry));
        }
    }
    return out;
}

// Measures everything in one go. The editing methods below end with it, so the totals follow the
// queue as they left it.
void DownloadQueueStoreTidy::measureTidy()
{
    ++m_tidyGeneration; // a stepwise measurement still running is now stale
    QueueTidy tidy;
    for (const DownloadQueueEntry &entry : m_store.m_queue->ordered())
        tally(tidy, entry);
    for (const auto &[kept, entry] : surplusDuplicates()) {
        ++tidy.duplicates;
        tidy.duplicateBytes += entry.job.selection.size;
    }
    // The result is in place before the signal, so a listener that reads tidy() gets the new
    // totals.
    m_tidy = tidy;
    emit m_store.tidyChanged();
}

QCoro::Task<> DownloadQueueStoreTidy::measureTidyForSettings()
{
    // The store can go away during a sleep. After each one the guarded pointer is tested first,
    // and members are reached only through it.
    QPointer<DownloadQueueStore> self(&m_store);
    // Taking a new number ends any stepwise run begun earlier; this run in turn ends when a later
    // measurement or a cancel changes the number.
    const quint64 generation = ++m_tidyGeneration;
    QueueTidy tidy;
    qsizetype slot = 0;
    while (self && self->m_tidying.m_tidyGeneration == generation) {
        const DownloadQueue &queue = *self->m_queue;
        // The count is read again in each step because the queue may change in between. With 300
        // entries the steps end at 128, 256 and 300.
        const qsizetype end = std::min(slot + 128, queue.count());
        for (; slot < end; ++slot) {
            const DownloadQueueEntry entry = queue.entryAt(slot);
            self->m_tidying.tally(tidy, entry);
            if (entry.job.state.isUnfinished()) {
                const auto same = queue.unfinished(entry.job.selection.tth, entry.job.selection.size);
                // A group is counted only at its first entry, or it would be counted once per
                // copy. Three copies of a 700-byte file add 2 duplicates and 1400 bytes.
                if (same.size() >= 2 && same.front().id() == entry.id()) {
                    tidy.duplicates += qint64(same.size()) - 1;
                    tidy.duplicateBytes += (qint64(same.size()) - 1) * entry.job.selection.size;
                }
            }
        }
        // Only a completed walk publishes; an ended one leaves the previous totals. An empty queue
        // gets here in the first step and publishes zeros.
        if (slot >= queue.count()) {
            self->m_tidying.m_tidy = tidy;
            emit self->tidyChanged();
            co_return;
        }
        // Hands the thread back to the event loop, so input and other work run between two steps.
        co_await QCoro::sleepFor(0ms);
    }
}

// Returns the path of the written list. The time and the suffix make up the name, so lists of
// earlier runs stay beside the new one.
Result<QString, QString> DownloadQueueStoreTidy::writeTidyList(const QString &stem, const QString &text) const
{
    using R = Result<QString, QString>;
    const QString folder = m_store.m_journal.directory();
    if (!QDir().mkpath(folder))
        return R::failure(L10n::tr(ru("Не удалось создать папку «{0}».", folder)));
    const QString seconds = QString::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray bytes = text.toUtf8();
    // Two lists within one second must not overwrite each other: a taken name gets a suffix.
    int failure = EEXIST;
    QString path;
    // Only a taken name leads to another turn: stem and seconds first, then the same with -1 up to
    // -999. Success or any other error stops the loop, and if all 1000 names are taken EEXIST is
    // what gets reported.
    for (int n = 0; n < 1000 && failure == EEXIST; ++n) {
        const QString name = stem + seconds + (n == 0 ? QString() : QStringLiteral("-%1").arg(n)) + QStringLiteral(".tsv");
        path = QDir(folder).filePath(name);
        failure = writeNew(path, bytes);
    }
    if (failure)
        return R::failure(L10n::tr(ru("Не удалось записать список «{0}»: {1}", path, QString::fromLocal8Bit(std::strerror(failure)))));
    return path;
}

// Success without a path means there was nothing to remove. The list is written before the queue
// is touched, so a failed write leaves every entry in place.
Result<std::optional<QString>, QString> DownloadQueueStoreTidy::removeDuplicates()
{
    using R = Result<std::optional<QString>, QString>;
    const auto keptFor = surplusDuplicates();
    // Sources of all the surplus copies are gathered under their keeper, so each keeper is edited
    // once however many copies it had.
    QHash<QUuid, std::vector<DownloadSource>> given;
    for (const auto &[kept, entry] : keptFor) {
        auto &sources = given[kept];
        sources.insert(sources.end(), entry.sources.begin(), entry.sources.end());
    }
    if (keptFor.empty()) {
        measureTidy();
        return std::optional<QString>();
    }
    QString text = L10n::tr(ru("# Очередь: повторы одного и того же файла, убранные {0}.\n",
                               QDateTime::currentDateTime().toString(Qt::ISODate)));
    text += L10n::tr(ru("# размер")) + QLatin1Char('\t') + QStringLiteral("TTH") + QLatin1Char('\t') + L10n::tr(ru("убрано"))
            + QLatin1Char('\t') + L10n::tr(ru("оставлено")) + QLatin1Char('\n');
    for (const auto &[kept, entry] : keptFor) {
        const auto keeperEntry = m_store.m_queue->entry(kept);
        text += QString::number(entry.job.selection.size) + QLatin1Char('\t') + entry.job.selection.tth.base32()
                + QLatin1Char('\t') + entry.target + QLatin1Char('\t')
                + (keeperEntry ? keeperEntry->target : QStringLiteral("-")) + QLatin1Char('\n');
    }
    const auto written = writeTidyList(QStringLiteral("removed-duplicates-"), text);
    if (!written)
        return R::failure(written.error());
    // The keeper takes over the sources before the copies go, so no user who could serve the file
    // is lost with them.
    for (auto it = given.cbegin(); it != given.cend(); ++it)
        m_store.m_queue->addSources(it.value(), it.key());
    // The ids are collected so that the store gets all removals in one call.
    QSet<QUuid> ids;
    for (const auto &[kept, entry] : keptFor)
        ids.insert(entry.id());
    m_store.remove(ids);
    measureTidy();
    return std::optional<QString>(written.value());
}

// Follows the order of removeDuplicates: collect, write the list, then remove. No path means
// nothing was hopeless, and a failed write removes nothing.
Result<std::optional<QString>, QString> DownloadQueueStoreTidy::removeHopeless()
{
    using R = Result<std::optional<QString>, QString>;
    // Holds copies of the entries, taken before any edit, for the list and the ids below.
    std::vector<DownloadQueueEntry> hopeless;
    for (const DownloadQueueEntry &entry : m_store.m_queue->ordered())
        if (isHopeless(entry))
            hopeless.push_back(entry);
    if (hopeless.empty()) {
        measureTidy();
        return std::optional<QString>();
    }
    QString text = L10n::tr(ru("# Очередь: записи, которые некому отдать, убранные {0}.\n",
                               QDateTime::currentDateTime().toString(Qt::ISODate)));
    text += L10n::tr(ru("# размер")) + QLatin1Char('\t') + QStringLiteral("TTH") + QLatin1Char('\t') + L10n::tr(ru("куда"))
            + QLatin1Char('\n');
    QSet<QUuid> ids;
    for (const DownloadQueueEntry &entry : hopeless) {
        text += QString::number(entry.job.selection.size) + QLatin1Char('\t') + entry.job.selection.tth.base32()
                + QLatin1Char('\t') + entry.target + QLatin1Char('\n');
        ids.insert(entry.id());
    }
    const auto written = writeTidyList(QStringLiteral("removed-hopeless-"), text);
    if (!written)
        return R::failure(written.error());
    m_store.remove(ids);
    measureTidy();
    return std::optional<QString>(written.value());
}

// Returns how many entries got a new priority. A 5 MiB file at high and a 300 MiB file at low give
// 2, moved to low and highest.
qint64 DownloadQueueStoreTidy::orderBySize()
{
    // Grouping by the new priority needs one queue edit per priority instead of one per entry, and
    // the walk is over before the first edit.
    QHash<QueuePriority, QSet<QUuid>> noted;
    qint64 total = 0;
    for (const DownloadQueueEntry &entry : m_store.m_queue->ordered()) {
        if (!isMisordered(entry))
            continue;
        noted[sizePriority(entry.job.selection.size)].insert(entry.id());
        ++total;
    }
    for (auto it = noted.cbegin(); it != noted.cend(); ++it)
        m_store.m_queue->setPriority(it.key(), it.value());
    // The queue was edited directly, so the store still has to be told, saved, shown and
    // scheduled. With nothing misordered these steps are skipped.
    if (total > 0) {
        m_store.changed();
        m_store.persist();
        m_store.project(false);
        m_store.scheduleSoon(true);
    }
    measureTidy();
    return total;
}

// --- people

void DownloadQueueStoreTidy::measurePeople()
{
    // The new number makes a walk still under way end at its next check. The task is not awaited;
    // it carries on by itself.
    peopleLoop(&m_store, ++m_peopleGeneration);
}

// Static, with a guarded pointer in place of `this`, because the store may be gone when a sleep
// ends.
QCoro::Task<> DownloadQueueStoreTidy::peopleLoop(QPointer<DownloadQueueStore> self, quint64 generation)
{
    // Started from the caller's frame; the walk itself begins on the next turn of the loop, so a
    // second request right away replaces this one before it counts anything.
    co_await QCoro::sleepFor(0ms);
    QHash<QString, QueuePerson> people;
    qint64 walked = 0;
    qint64 awaiting = 0;
    for (qsizetype slot = 0;; ++slot) {
        // Tested before every entry, so also right after each sleep, before the queue is touched.
        if (!self || self->m_tidying.m_peopleGeneration != generation)
            co_return;
        const DownloadQueue &queue = *self->m_queue;
        if (slot >= queue.count())
            break;
        const DownloadQueueEntry entry = queue.entryAt(slot);
        if (!entry.job.state.isUnfinished())
            continue;
        ++walked;
        // Counts files that have sources, none of which names a hub; a file without any source is
        // left out.
        if (!entry.sources.empty()
            && std::none_of(entry.sources.begin(), entry.sources.end(), [](const DownloadSource &s) { return s.hasHub(); }))
            ++awaiting;
        const bool held = entry.held || entry.restartHold;
        for (const DownloadSource &source : entry.sources) {
            QueuePerson &person = people[source.nickname];
            person.nickname = source.nickname;
            ++person.files;
            person.bytes += entry.job.selection.size;
            // Counts the files for which this person is the single source.
            if (entry.sources.size() == 1)
                ++person.only;
            if (held)
                ++person.held;
            if (source.hasHub())
                person.hubs.insert(source.hubAddress);
        }
        // Pauses after every 500 unfinished entries: 1200 of them give pauses after 500 and 1000.
        if (walked % 500 == 0)
            co_await QCoro::sleepFor(0ms);
    }
    QList<QueuePerson> sorted = people.values();
    // The hash yields people in no set order. Most files come first, and the nickname settles
    // ties, so equal counts keep the same order in each summary.
    std::sort(sorted.begin(), sorted.end(), [](const QueuePerson &a, const QueuePerson &b) {
        return a.files != b.files ? a.files > b.files : a.nickname < b.nickname;
    });
    // The old summary stays readable until this point, since a replaced walk returns without
    // storing anything.
    self->m_tidying.m_peopleSummary = QueuePeopleSummary{std::move(sorted), QDateTime::currentDateTime(), walked, awaiting};
    emit self->peopleChanged();
}
