#pragma once
// The whole download queue as one value: every entry with the indexes that find it by job, by
// target path, by file content and by person, the queue order, and the change marks the journal
// writer and the list projection take. Owned by one thread at a time; no locks.
#include "BrindleApp/downloads/SingleDownloadError.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/queue/DownloadPerson.h"
#include "BrindleApp/queue/DownloadQueueEntry.h"
#include "BrindleApp/queue/DownloadQueueError.h"
#include "BrindleApp/queue/PackedQueueEntries.h"
#include "BrindleApp/queue/QueueSchedulePick.h"
#include "QueueCore/QueueCoreRecord.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

// What taking a nickname out of the queue did.
struct QueuePersonRemoval {
    std::vector<QUuid> removedFrom; // entries the nickname left, in slot order
    QSet<QUuid> onlySource;         // entries that keep it: nothing else would remain, or no rebinding
    QSet<QUuid> activeNow;          // entries that keep it because the caller's predicate held
};

// Why pointing a job at another source failed.
struct QueueSourceError {
    std::variant<DownloadQueueError, HubError, SingleDownloadError> error;
    LocalizedMessage message() const;
};

class DownloadQueue {
public:
    static constexpr qsizetype maximumEntries = 4'000'000;
    static constexpr qsizetype compactBelow = 8'192;   // short sequences compact at a fixed count
    static constexpr qsizetype compactCount = 1'024;   // ... of waiting removals; longer ones at 1/8

    // A file's size and the first 64 bits of its root. Roots are hashes, so two files that share
    // a key yet differ are all but impossible; the lookups compare the whole root all the same.
    struct FileKey {
        quint64 root = 0;
        qint64 size = 0;
        FileKey() = default;
        FileKey(const TigerTreeRoot &tth, qint64 size);
        friend bool operator==(const FileKey &, const FileKey &) = default;
    };
    // One job, or several in insertion order.
    using SameFile = std::variant<QUuid, QList<QUuid>>;

    using Chooser = std::function<std::optional<DownloadSource>(const DownloadQueueEntry &, const DownloadSource &)>;
    using Keeping = std::function<bool(const DownloadQueueEntry &, const DownloadSource &)>;

    // The ids waiting for one nickname, under the spelling first seen.
    struct Awaiting {
        QString nickname;
        QSet<QUuid> ids;
    };

    // The capacity is the application's bound; tests pass a small one to reach it cheaply.
    explicit DownloadQueue(qsizetype capacity = maximumEntries) : m_capacity(capacity) {}
    qsizetype capacity() const { return m_capacity; }
    // Room for `n` entries in the slots and every index, so a restore sizes them once.
    void reserve(qsizetype n);
    // Room for `more` entries beyond the present ones in the indexes and the change marks, so a
    // large add grows each table once instead of rehashing it midway. A table that is already
    // large enough is left alone: reserving rebuilds it whole.
    void reserveMore(qsizetype more);

    // --- readers
    std::optional<DownloadQueueEntry> entry(const QUuid &id) const;
    std::optional<DownloadQueueEntry> find(const QUuid &id) const { return entry(id); }
    bool contains(const QUuid &id) const { return m_slotOf.contains(id); }
    // Appends a copy of the entry as it is now, to be unpacked on any thread (see
    // PackedQueueEntries::Copies); false for an unknown id.
    bool copy(const QUuid &id, PackedQueueEntries::Copies &into) const
    {
        const auto slot = m_slotOf.constFind(id);
        if (slot == m_slotOf.constEnd())
            return false;
        m_store.copy(*slot, into);
        return true;
    }
    std::vector<DownloadQueueEntry> ordered() const;
    std::vector<QueueCoreRecord> records() const;
    // The queue engine's record of one entry; nothing for an unknown id.
    std::optional<QueueCoreRecord> record(const QUuid &id) const;
    qsizetype count() const { return m_store.size(); }
    // Every entry, in slot order (unpacked; meant for checks and tools, not for hot paths).
    std::vector<DownloadQueueEntry> entries() const;
    DownloadQueueEntry entryAt(qsizetype slot) const { return m_store.entry(slot); }
    const QUuid &idAt(qsizetype slot) const { return m_store.id(slot); }
    // The scheduler's candidate for an entry that may start now, read without unpacking it.
    std::optional<QueueSchedulePick> schedulePick(const QUuid &id) const;

    // --- container operations
    Result<Unit, DownloadQueueError> insert(DownloadQueueEntry entry);
    void update(const SingleDownloadJob &job, std::optional<SingleDownloadPartialFile::Identity> partial = {},
                std::optional<PartialLayout> layout = {}, std::optional<ByteRanges> done = {},
                std::optional<double> elapsed = {});
    void forgetBytes(const QUuid &id);
    // Writes a queued entry back whole, for the store's own single-entry changes (dropping one
    // source, resuming). Its target follows its job; unknown ids are ignored.
    void rewrite(DownloadQueueEntry entry);
    Result<std::vector<DownloadQueueEntry>, DownloadQueueError> remove(const QSet<QUuid> &ids,
                                                                       const QSet<QUuid> &running);
    void setPriority(QueuePriority priority, const QSet<QUuid> &ids);
    void setHeld(bool held, const QSet<QUuid> &ids);
    // Holds the entries as a restart does, in memory only (the hold is never stored): until
    // `setHeld(false, ids)` or `releaseRestartHolds()`, or as the next launch decides.
    void holdAsAtRestart(const QSet<QUuid> &ids);
    // Takes completed entries out; `dropped`, when given, gets them.
    qsizetype dropFinished(std::vector<DownloadQueueEntry> *dropped = nullptr);
    void releaseRestartHolds();
    void setProblem(const std::optional<QString> &problem, const QUuid &id);

    // --- people, routes and same-file lookups
    std::vector<QUuid> meet(const QString &awaited, const QString &hub, const std::optional<QString> &name,
                            const QUuid &connectionID);
    Result<Unit, QueueSourceError> switchSource(const QUuid &id, const DownloadSource &source,
                                                const QUuid &connectionID);
    int addSources(const std::vector<DownloadSource> &offered, const QUuid &id, const Chooser &chooser = {});
    QueuePersonRemoval removePerson(const QString &nickname, const Keeping &keeping);
    std::vector<DownloadQueueEntry> matching(const TigerTreeRoot &tth, qint64 size) const;
    // Every entry of one root at any size, in the order of `ordered()`, for askers who know the
    // root alone. Reads the same-file index and unpacks only the entries it returns.
    std::vector<DownloadQueueEntry> withRoot(const TigerTreeRoot &tth) const;
    std::vector<DownloadQueueEntry> unfinished(const TigerTreeRoot &tth, qint64 size) const;
    std::optional<DownloadQueueEntry> unfinished(const SingleDownloadJob &like) const;
    std::vector<std::vector<QUuid>> duplicateGroups() const;

    // --- indexes, read directly by the scheduler, the store and tests
    const QHash<DownloadPerson, QSet<QUuid>> &routes() const { return m_routes; }
    const QHash<DownloadPerson, quint64> &routeScheduleVersions() const { return m_routeScheduleVersions; }
    quint64 routeScheduleVersion(const DownloadPerson &person) const { return m_routeScheduleVersions.value(person, 0); }
    // Keyed by the canonical form of the nickname.
    const QHash<QString, Awaiting> &awaiting() const { return m_awaiting; }
    // Which entry holds a target path.
    std::optional<QUuid> targetHolder(const QString &path) const;
    // The whole target index as a map (built on demand).
    QHash<QString, QUuid> targets() const;
    // Texts the queue keeps for its entries: hub addresses, nicknames and folders in use.
    qsizetype textCount() const { return m_store.textCount(); }
    const QHash<FileKey, SameFile> &files() const { return m_files; }
    const std::vector<QUuid> &sequence() const { return m_sequence; }
    const QSet<QUuid> &removedFromSequence() const { return m_removedFromSequence; }
    qsizetype problemCount() const { return m_problemCount; }
    qsizetype restartHeldCount() const { return m_restartHeldCount; }
    qint64 nextOrder() const { return m_nextOrder; }

    // --- change marks
    bool recordsChanges() const { return m_recordsChanges; }
    void setRecordsChanges(bool on) { m_recordsChanges = on; }
    const QSet<QUuid> &unsaved() const { return m_unsaved; }
    const QSet<QUuid> &unsavedRemovals() const { return m_unsavedRemovals; }
    const QSet<QString> &touched() const { return m_touched; }
    const QSet<QString> &gone() const { return m_gone; }
    // The journal writer's take: both sets, emptied in the same step.
    std::pair<QSet<QUuid>, QSet<QUuid>> takeUnsaved();
    // The projection's take: both sets, emptied in the same step.
    std::pair<QSet<QString>, QSet<QString>> takeTouched();
    // Room for `more` marks before a large batch of insertions, so the sets do not grow (and
    // rehash every path) again and again on the way.
    void reserveChanges(qsizetype more)
    {
        if (!m_recordsChanges)
            return;
        m_unsaved.reserve(m_unsaved.size() + more);
        m_touched.reserve(m_touched.size() + more);
    }
    // Empties all four sets (after a restore, or after releasing holds with recording off).
    void clearChangeMarks();

    // The persons of an entry's sources that name a hub, in list order, repeats included.
    static std::vector<DownloadPerson> people(const DownloadQueueEntry &entry);
    // The nicknames an entry waits for, as spelled in the entry.
    static QStringList waitingFor(const DownloadQueueEntry &entry);

private:
    void store(const QUuid &id, const DownloadQueueEntry &entry);
    // Stores every listed entry after `change`, marking its row; unknown ids are passed over.
    void changeEach(const QSet<QUuid> &ids, const std::function<void(DownloadQueueEntry &)> &change);
    void mapTarget(const QString &path, const QUuid &id);
    void unmapTarget(const QString &path, const QUuid &id);
    std::optional<DownloadQueueEntry> removeEntry(const QUuid &id);
    void countIn(const DownloadQueueEntry &entry, int sign);
    void markSaved(const QUuid &id);
    void note(const QUuid &id);
    void compactSequence();
    void retarget(const QUuid &id, const QString &oldTarget, const QString &newTarget);
    void route(const DownloadQueueEntry *now, const DownloadQueueEntry *was);
    void bump(const DownloadPerson &person);
    void addRoute(const DownloadPerson &person, const QUuid &id);
    void dropRoute(const DownloadPerson &person, const QUuid &id);
    void noteAwaiting(const DownloadQueueEntry *now, const DownloadQueueEntry *was);
    void dropAwaiting(const QString &nickname, const QUuid &id);
    static Result<SingleDownloadJob, SingleDownloadError> rebind(const SingleDownloadJob &job,
                                                                  const RemoteFileListSource &live,
                                                                  const QString &remotePath);

    qsizetype m_capacity;
    PackedQueueEntries m_store;
    QHash<QUuid, qint32> m_slotOf;
    qsizetype m_problemCount = 0;
    qsizetype m_restartHeldCount = 0;
    QHash<DownloadPerson, QSet<QUuid>> m_routes;
    QHash<DownloadPerson, quint64> m_routeScheduleVersions;
    // The highest counter of any person whose key was dropped; a person seen again continues
    // above it, so a shortlist cached for the earlier person never passes for current.
    quint64 m_retiredVersion = 0;
    QSet<QUuid> m_unsaved;
    QSet<QUuid> m_unsavedRemovals;
    qint64 m_nextOrder = 0;
    // Target paths by their 64-bit hash; the rare path whose hash another path already holds
    // is kept whole in the overflow map.
    QHash<quint64, QUuid> m_targetByHash;
    QHash<QString, QUuid> m_targetOverflow;
    QHash<QString, Awaiting> m_awaiting;
    QHash<FileKey, SameFile> m_files;
    std::vector<QUuid> m_sequence;
    QSet<QUuid> m_removedFromSequence;
    QSet<QString> m_touched;
    QSet<QString> m_gone;
    bool m_recordsChanges = true;
};

inline size_t qHash(const DownloadQueue::FileKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.root, key.size);
}
