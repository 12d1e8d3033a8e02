#pragma once
// The queue's entries in packed form. A queued file costs a fixed record of ids, numbers and
// table indexes, plus one exact-size block holding its texts as UTF-8, its sources and the rare
// extras (a problem text, done ranges, a partial-file identity); hub addresses, nicknames and
// folders are shared through a counted table. Entries are unpacked into plain values on demand.
#include "BrindleApp/queue/DownloadQueueEntry.h"
#include "BrindleApp/queue/QueueCountedTable.h"
#include "QueueCore/QueueCoreRecord.h"

#include <QUuid>

#include <array>
#include <memory>
#include <vector>

class PackedQueueEntries {
    struct Fixed;

public:
    using Root = std::array<unsigned char, 24>;

    // Packed entries copied out of the queue, to be unpacked on another thread: each copy holds
    // its entry's bytes and the shared texts it names (counted copies, no characters), so nothing
    // here reads the queue once the copy is made, and a later change of the queue leaves the
    // copy as it was. A copy costs no allocation of its own: once the lists have grown, clearing
    // them and copying again allocates nothing at all.
    class Copies {
    public:
        Copies();
        ~Copies();
        Copies(Copies &&) noexcept;
        Copies &operator=(Copies &&) noexcept;
        qsizetype size() const { return qsizetype(m_slots.size()); }
        qsizetype capacity() const { return qsizetype(m_slots.capacity()); }
        void reserve(qsizetype entries);
        // Drops the copies and keeps the room they took.
        void clear();
        DownloadQueueEntry entry(qsizetype copy) const;

    private:
        friend class PackedQueueEntries;
        quint32 text(const QString &value);

        std::vector<Fixed> m_slots; // their text and connection indexes name the lists below
        std::vector<qsizetype> m_at; // where each entry's bytes start
        std::vector<char> m_bytes;
        std::vector<QString> m_texts;
        std::vector<QUuid> m_connections;
    };
    // Appends a copy of the entry in the slot.
    void copy(qsizetype slot, Copies &into) const;

    qsizetype size() const { return qsizetype(m_slots.size()); }
    void reserve(qsizetype n) { m_slots.reserve(size_t(n)); }

    DownloadQueueEntry entry(qsizetype slot) const;
    void append(const DownloadQueueEntry &entry);
    void replace(qsizetype slot, const DownloadQueueEntry &entry);
    // Moves the last entry into the slot and drops the last slot.
    void removeSwappingLast(qsizetype slot);

    // Cheap reads that need no unpacking.
    const QUuid &id(qsizetype slot) const { return m_slots[size_t(slot)].id; }
    SingleDownloadState state(qsizetype slot) const { return m_slots[size_t(slot)].state(); }
    bool restartHold(qsizetype slot) const { return m_slots[size_t(slot)].flags & restartHoldFlag; }
    void clearRestartHold(qsizetype slot) { m_slots[size_t(slot)].flags &= ~restartHoldFlag; }
    QString target(qsizetype slot) const;
    // The entry as the queue engine sees it, read in place.
    QueueCoreRecord record(qsizetype slot) const;
    // Whether the scheduler may start the entry (as DownloadQueueEntry::isEligible), read in place.
    bool isEligible(qsizetype slot) const;
    QueuePriority priority(qsizetype slot) const { return m_slots[size_t(slot)].priority; }
    qint64 order(qsizetype slot) const { return m_slots[size_t(slot)].order; }
    // The nicknames of the entry's sources, unpacked without the rest.
    QStringList sourceNicknames(qsizetype slot) const;

    static Root rootBytes(const TigerTreeRoot &root);

    // Texts the table holds for live entries (hubs, nicknames, folders).
    qsizetype textCount() const { return m_texts.size(); }

private:
    enum Flag : quint8 {
        heldFlag = 1,
        restartHoldFlag = 2,
        destinationFlag = 4,
        nameIsPathEndFlag = 8, // the remote name is the last piece of the remote path
        fileIsNameFlag = 16,   // the local file name is the remote name
        soleCurrentFlag = 32,  // the one source is the job's own, at the job's remote path
    };
    static constexpr quint32 noText = 0xFFFFFFFF;

    // The job state is kept as its parts, so that the record packs without padding; the block
    // pointer follows the rest, which keeps the record at the size it had with the pointer
    // among the numbers.
    struct Fixed {
        QUuid id;
        Root tth{};
        qint64 size = 0;
        qint64 order = 0;
        qint64 received = 0;
        double elapsed = 0;
        quint32 hub = noText;
        quint32 nick = noText;
        quint32 directory = noText;
        quint32 connection = 0;
        SingleDownloadState::Kind kind = SingleDownloadState::Kind::selected;
        SingleDownloadPauseReason reason = SingleDownloadPauseReason::user;
        SingleDownloadFailure failure = SingleDownloadFailure::hashMismatch;
        QueuePriority priority = QueuePriority::normal;
        PartialLayout layout = PartialLayout::prefix;
        quint8 flags = 0;

        SingleDownloadState state() const;
    };
    struct Packed : Fixed {
        std::unique_ptr<char[]> block;
    };

    // The entry of a record and its bytes, its shared texts and connections read through the
    // two lookups.
    template <typename Texts, typename Connections>
    static DownloadQueueEntry unpack(const Fixed &p, const char *block, const Texts &text,
                                     const Connections &connection);

    Packed pack(const DownloadQueueEntry &entry);
    void releaseTexts(const Packed &packed);

    std::vector<Packed> m_slots;
    QueueCountedTable<QString> m_texts;
    // Live hub connections the jobs are bound to: few, and shared by every file of a file list.
    QueueCountedTable<QUuid> m_connections;
};
