/*
 * Turns queue entries into compact slots and back. pack writes one byte block in a fixed field
 * order and takes counted references to shared texts and connections; unpack and the in-place
 * readers must walk the block in that same order, with the slot's flags telling which fields are
 * present. A slot owns the references pack took, so releaseTexts has to give back exactly those
 * before the slot is overwritten or dropped. Copies hold the same records and bytes with indexes
 * into their own lists, and unpack serves both through lookup callbacks.
 */
#include "BrindleApp/queue/PackedQueueEntries.h"

#include "BrindleApp/foundation/TigerBase32.h"

#include <cstring>

namespace {

// Bits of the single extras byte, so a problem with done ranges gives 1 | 4 = 5. Their data
// follows in the order problem, partial, done.
enum Extra : quint8 { problemExtra = 1, partialExtra = 2, doneExtra = 4 };
// One value per stored source; only ownPath is followed by a text.
enum PathMode : quint8 { emptyPath = 0, selectionPath = 1, ownPath = 2 };

// Fields are laid back to back without padding or type marks, so the width passed to put is part
// of the format and the Reader must ask for the same types in the same order.
class Writer {
public:
    template <typename T>
    void put(T value)
    {
        m_bytes.append(reinterpret_cast<const char *>(&value), qsizetype(sizeof(T)));
    }
    void text(const QString &s)
    {
        const QByteArray utf8 = s.toUtf8();
        // The length counts UTF-8 bytes, not characters: "é" stores length 2 and takes 6 bytes in
        // all.
        put(quint32(utf8.size()));
        m_bytes.append(utf8);
    }
    std::unique_ptr<char[]> block() const
    {
        auto block = std::make_unique_for_overwrite<char[]>(size_t(m_bytes.size()));
        std::memcpy(block.get(), m_bytes.constData(), size_t(m_bytes.size()));
        return block;
    }

private:
    QByteArray m_bytes;
};

// A cursor over a block it does not own. It does not know where the block ends, so callers may
// read only what the flags, the extras byte and the counts announce.
class Reader {
public:
    explicit Reader(const char *at) : m_at(at) {}
    template <typename T>
    T get()
    {
        T value;
        // A field after a text can start at any address, so it is copied out rather than read
        // through a cast pointer.
        std::memcpy(&value, m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }
    void skip(qsizetype bytes) { m_at += bytes; }
    // The right side of += is evaluated first, so the cursor has already passed the length: for a
    // text of 5 bytes it moves 4, then 5.
    void skipText() { m_at += get<quint32>(); }
    const char *at() const { return m_at; }
    QString text()
    {
        const auto length = get<quint32>();
        QString s = QString::fromUtf8(m_at, qsizetype(length));
        m_at += length;
        return s;
    }

private:
    const char *m_at;
};

// A reader past an entry's texts and extras, at its source count. `nameStored` and `fileStored`
// say whether the remote name and the local file name have texts of their own.
Reader atSources(const char *block, bool nameStored, bool fileStored, bool *problem = nullptr)
{
    // The remote path is stored even when empty, so its skip depends on no flag.
    Reader r(block);
    r.skipText();
    if (nameStored)
        r.skipText();
    if (fileStored)
        r.skipText();
    const auto extras = r.get<quint8>();
    if (problem)
        *problem = extras & problemExtra;
    if (extras & problemExtra)
        r.skipText();
    // Device and inode, 8 bytes each.
    if (extras & partialExtra)
        r.skip(16);
    // Each range is two 8-byte bounds: three ranges skip 48 bytes after their count.
    if (extras & doneExtra)
        r.skip(qsizetype(r.get<quint32>()) * 16);
    // With soleCurrentFlag no source count was written; the cursor is then at the block's end and
    // nothing more may be read.
    return r;
}

// "a/b.txt" gives "b.txt". Without a slash lastIndexOf gives -1, so the cut starts at 0 and the
// whole path comes back.
QString lastPiece(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

} // namespace

SingleDownloadState PackedQueueEntries::Fixed::state() const
{
    using Kind = SingleDownloadState::Kind;
    switch (kind) {
    case Kind::connecting: return SingleDownloadState::connecting(received);
    case Kind::transferring: return SingleDownloadState::transferring(received);
    case Kind::paused: return SingleDownloadState::paused(received, reason);
    case Kind::failed: return SingleDownloadState::failed(failure);
    case Kind::selected: return SingleDownloadState::selected();
    case Kind::authorized: return SingleDownloadState::authorized();
    case Kind::verifying: return SingleDownloadState::verifying();
    case Kind::completed: return SingleDownloadState::completed();
    case Kind::cancelled: return SingleDownloadState::cancelled();
    }
    return SingleDownloadState::selected();
}

// A root that does not decode to exactly 24 bytes comes back as zeros, with no error reported.
PackedQueueEntries::Root PackedQueueEntries::rootBytes(const TigerTreeRoot &root)
{
    Root bytes{};
    if (const auto decoded = TigerBase32::decode(root.base32()); decoded && decoded->size() == 24)
        std::memcpy(bytes.data(), decoded->constData(), 24);
    return bytes;
}

// Takes table references as it goes, so the result must end up in a slot, where releaseTexts can
// later give them back.
PackedQueueEntries::Packed PackedQueueEntries::pack(const DownloadQueueEntry &e)
{
    const auto &sel = e.job.selection;
    Packed p;
    p.id = e.job.id;
    p.connection = m_connections.acquire(sel.source.connectionID);
    p.tth = rootBytes(sel.tth);
    p.size = sel.size;
    p.order = e.order;
    p.elapsed = e.elapsed;
    p.kind = e.job.state.kind();
    p.received = e.job.state.received();
    p.reason = e.job.state.reason();
    p.failure = e.job.state.failure();
    p.hub = m_texts.acquire(sel.source.address);
    p.nick = m_texts.acquire(sel.source.nickname);
    p.priority = e.priority;
    p.layout = e.layout;
    if (e.held)
        p.flags |= heldFlag;
    if (e.restartHold)
        p.flags |= restartHoldFlag;
    // For the path "films/a.mkv" and the name "a.mkv" the name is not stored. An empty path is
    // left out, so its name is written as a text of its own.
    const bool nameIsPathEnd = !sel.remotePath.isEmpty() && lastPiece(sel.remotePath) == sel.remoteName;
    if (nameIsPathEnd)
        p.flags |= nameIsPathEndFlag;

    Writer w;
    w.text(sel.remotePath);
    if (!nameIsPathEnd)
        w.text(sel.remoteName);
    // Without a destination the directory stays noText and neither file flag is set, which readers
    // must tell apart from a stored file name.
    if (e.job.destination) {
        p.flags |= destinationFlag;
        p.directory = m_texts.acquire(e.job.destination->directory);
        if (e.job.destination->fileName == sel.remoteName)
            p.flags |= fileIsNameFlag;
        else
            w.text(e.job.destination->fileName);
    }
    quint8 extras = 0;
    if (e.problem)
        extras |= problemExtra;
    if (e.partial)
        extras |= partialExtra;
    if (!e.done.isEmpty())
        extras |= doneExtra;
    // Written even when zero, because readers expect the byte in every block.
    w.put(extras);
    if (e.problem)
        w.text(*e.problem);
    if (e.partial) {
        w.put(e.partial->device);
        w.put(e.partial->inode);
    }
    if (!e.done.isEmpty()) {
        w.put(quint32(e.done.ranges().size()));
        for (const auto &r : e.done.ranges()) {
            w.put(r.lower);
            w.put(r.upper);
        }
    }
    const bool soleCurrent = e.sources.size() == 1 && e.sources[0].hubAddress == sel.source.address &&
                             e.sources[0].nickname == sel.source.nickname &&
                             e.sources[0].remotePath == sel.remotePath;
    if (soleCurrent) {
        // The common case of a file queued from one person's list: nothing more to keep.
        p.flags |= soleCurrentFlag;
        // The source counts as a second user of both texts, as it would if it were written out;
        // releaseTexts releases them twice to match.
        m_texts.retain(p.hub);
        m_texts.retain(p.nick);
        p.block = w.block();
        return p;
    }
    // An entry without sources still writes a count of 0.
    w.put(quint32(e.sources.size()));
    for (const auto &s : e.sources) {
        // Hub before nickname, each with its own reference even when a text repeats among the
        // sources.
        w.put(m_texts.acquire(s.hubAddress));
        w.put(m_texts.acquire(s.nickname));
        if (s.remotePath.isEmpty()) {
            w.put(quint8(emptyPath));
        } else if (s.remotePath == sel.remotePath) {
            w.put(quint8(selectionPath));
        } else {
            w.put(quint8(ownPath));
            w.text(s.remotePath);
        }
    }
    p.block = w.block();
    return p;
}

// The mirror of pack. It needs the block still in place, since the source indexes are kept only
// there.
void PackedQueueEntries::releaseTexts(const Packed &p)
{
    m_connections.release(p.connection);
    m_texts.release(p.hub);
    m_texts.release(p.nick);
    if (p.flags & soleCurrentFlag) {
        m_texts.release(p.hub);
        m_texts.release(p.nick);
    }
    if (p.directory != noText)
        m_texts.release(p.directory);
    // Both flags are tested because fileIsNameFlag is also clear when there is no destination, and
    // then no file name was written.
    Reader r = atSources(p.block.get(), !(p.flags & nameIsPathEndFlag),
                         (p.flags & destinationFlag) && !(p.flags & fileIsNameFlag));
    if (p.flags & soleCurrentFlag)
        return;
    const auto count = r.get<quint32>();
    for (quint32 i = 0; i < count; ++i) {
        m_texts.release(r.get<quint32>());
        m_texts.release(r.get<quint32>());
        // The path holds no reference, but it must be read past to reach the next source.
        if (r.get<quint8>() == ownPath)
            r.text();
    }
}

// The two lookups turn an index into its value, so the same decoding works for a slot's tables and
// for the lists of a Copies.
template <typename Texts, typename Connections>
DownloadQueueEntry PackedQueueEntries::unpack(const Fixed &p, const char *block, const Texts &text,
                                              const Connections &connection)
{
    DownloadQueueEntry e;
    auto &job = e.job;
    auto &sel = job.selection;
    job.id = p.id;
    sel.source = RemoteFileListSource{connection(p.connection), text(p.hub), text(p.nick)};
    sel.size = p.size;
    const auto base32 = TigerBase32::encode(QByteArray(reinterpret_cast<const char *>(p.tth.data()), 24));
    sel.tth = base32 ? TigerTreeRoot::validating(*base32).value_or(TigerTreeRoot::placeholder()) : TigerTreeRoot::placeholder();
    job.state = p.state();

    Reader r(block);
    sel.remotePath = r.text();
    // Needs the remote path read just above; the file name below may in turn be taken from this
    // name.
    sel.remoteName = (p.flags & nameIsPathEndFlag) ? lastPiece(sel.remotePath) : r.text();
    if (p.flags & destinationFlag) {
        const QString fileName = (p.flags & fileIsNameFlag) ? sel.remoteName : r.text();
        job.destination = SingleDownloadDestination{text(p.directory), fileName};
    }
    const auto extras = r.get<quint8>();
    if (extras & problemExtra)
        e.problem = r.text();
    if (extras & partialExtra) {
        SingleDownloadPartialFile::Identity id;
        id.device = r.get<qint64>();
        id.inode = r.get<quint64>();
        e.partial = id;
    }
    if (extras & doneExtra) {
        const auto n = r.get<quint32>();
        for (quint32 i = 0; i < n; ++i) {
            // Read in a statement of its own, so the lower bound is taken before the upper one.
            const auto lower = r.get<qint64>();
            e.done.insert({lower, r.get<qint64>()});
        }
    }
    // No count is in the block for a sole current source; 0 keeps the loop below from running.
    const auto count = (p.flags & soleCurrentFlag) ? 0 : r.get<quint32>();
    if (p.flags & soleCurrentFlag)
        e.sources.push_back(DownloadSource{sel.source.address, sel.source.nickname, sel.remotePath});
    e.sources.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        DownloadSource s;
        s.hubAddress = text(r.get<quint32>());
        s.nickname = text(r.get<quint32>());
        const auto mode = r.get<quint8>();
        // With emptyPath the remote path keeps its default empty value.
        if (mode == selectionPath)
            s.remotePath = sel.remotePath;
        else if (mode == ownPath)
            s.remotePath = r.text();
        e.sources.push_back(std::move(s));
    }
    e.order = p.order;
    e.elapsed = p.elapsed;
    e.priority = p.priority;
    e.layout = p.layout;
    e.held = p.flags & heldFlag;
    e.restartHold = p.flags & restartHoldFlag;
    // Computed last, once the job's selection and destination are filled in.
    e.target = DownloadQueueEntry::targetOf(job);
    return e;
}

DownloadQueueEntry PackedQueueEntries::entry(qsizetype slot) const
{
    const Packed &p = m_slots[size_t(slot)];
    return unpack(
        p, p.block.get(), [this](quint32 i) -> const QString & { return m_texts.value(i); },
        [this](quint32 i) -> const QUuid & { return m_connections.value(i); });
}

// Defaulted here because Fixed is still incomplete where the header declares Copies, and
// destroying a vector of it needs the full type.
PackedQueueEntries::Copies::Copies() = default;
PackedQueueEntries::Copies::~Copies() = default;
PackedQueueEntries::Copies::Copies(Copies &&) noexcept = default;
PackedQueueEntries::Copies &PackedQueueEntries::Copies::operator=(Copies &&) noexcept = default;

void PackedQueueEntries::Copies::reserve(qsizetype entries)
{
    m_slots.reserve(size_t(entries));
    m_at.reserve(size_t(entries));
    m_connections.reserve(size_t(entries));
    // A queued file names a hub, a nickname and a folder, and its bytes are its remote path
    // and little else.
    m_texts.reserve(size_t(entries) * 3);
    // Estimates only: 100 entries reserve 300 texts and 9600 bytes, and the lists still grow past
    // that.
    m_bytes.reserve(size_t(entries) * 96);
}

// The lists go together, since the records hold indexes and offsets into the others.
void PackedQueueEntries::Copies::clear()
{
    m_slots.clear();
    m_at.clear();
    m_bytes.clear();
    m_texts.clear();
    m_connections.clear();
}

quint32 PackedQueueEntries::Copies::text(const QString &value)
{
    // Each text is copied where it is named, repeats included: a counted copy costs less than
    // finding the earlier one.
    m_texts.push_back(value);
    return quint32(m_texts.size() - 1);
}

DownloadQueueEntry PackedQueueEntries::Copies::entry(qsizetype copy) const
{
    // Offsets are kept instead of pointers, as m_bytes may move while it grows.
    return unpack(
        m_slots[size_t(copy)], m_bytes.data() + m_at[size_t(copy)],
        [this](quint32 i) -> const QString & { return m_texts[i]; },
        [this](quint32 i) -> const QUuid & { return m_connections[i]; });
}

void PackedQueueEntries::copy(qsizetype slot, Copies &into) const
{
    const Packed &p = m_slots[size_t(slot)];
    // Takes only the fixed part; the block stays with the slot, and the table indexes are replaced
    // below.
    Fixed f = p;
    f.connection = quint32(into.m_connections.size());
    into.m_connections.push_back(m_connections.value(p.connection));
    f.hub = into.text(m_texts.value(p.hub));
    f.nick = into.text(m_texts.value(p.nick));
    if (p.directory != noText)
        f.directory = into.text(m_texts.value(p.directory));
    // The block's length is where its last source ends.
    const bool soleCurrent = p.flags & soleCurrentFlag;
    Reader r = atSources(p.block.get(), !(p.flags & nameIsPathEndFlag),
                         (p.flags & destinationFlag) && !(p.flags & fileIsNameFlag));
    const quint32 count = soleCurrent ? 0 : r.get<quint32>();
    for (quint32 i = 0; i < count; ++i) {
        r.skip(2 * qsizetype(sizeof(quint32)));
        if (r.get<quint8>() == ownPath)
            r.skipText();
    }
    // For the path "a/b" with its name at the path's end, no destination, no extras and a sole
    // current source: 4 + 3 + 1 = 8 bytes.
    const auto length = size_t(r.at() - p.block.get());
    const size_t at = into.m_bytes.size();
    into.m_bytes.insert(into.m_bytes.end(), p.block.get(), p.block.get() + length);
    if (count > 0) {
        // The sources' texts are named by the copy's own list.
        char *bytes = into.m_bytes.data() + at;
        // A second walk, now over the copied bytes. Adding texts grows m_texts and not m_bytes, so
        // the pointer holds throughout.
        Reader w = atSources(bytes, !(p.flags & nameIsPathEndFlag),
                             (p.flags & destinationFlag) && !(p.flags & fileIsNameFlag));
        w.skip(qsizetype(sizeof(quint32)));
        for (quint32 i = 0; i < count; ++i) {
            for (int k = 0; k < 2; ++k) {
                // The index's place is noted before get moves on. The new index has the same
                // width, so nothing after it shifts.
                char *place = bytes + (w.at() - bytes);
                const quint32 local = into.text(m_texts.value(w.get<quint32>()));
                std::memcpy(place, &local, sizeof local);
            }
            if (w.get<quint8>() == ownPath)
                w.skipText();
        }
    }
    // Pushed together, so one copy number finds both the record and its bytes.
    into.m_slots.push_back(f);
    into.m_at.push_back(qsizetype(at));
}

// Reads only the texts ahead of the extras. Without a destination the result is the bare remote
// name.
QString PackedQueueEntries::target(qsizetype slot) const
{
    const Packed &p = m_slots[size_t(slot)];
    Reader r(p.block.get());
    const QString path = r.text();
    const QString name = (p.flags & nameIsPathEndFlag) ? lastPiece(path) : r.text();
    if (!(p.flags & destinationFlag))
        return name;
    const QString fileName = (p.flags & fileIsNameFlag) ? name : r.text();
    return SingleDownloadDestination{m_texts.value(p.directory), fileName}.path();
}

QueueCoreRecord PackedQueueEntries::record(qsizetype slot) const
{
    using Kind = SingleDownloadState::Kind;
    const Packed &p = m_slots[size_t(slot)];
    // The engine's figure follows the job state, not the done ranges.
    qint64 downloaded = 0;
    // With 300 of 1000 bytes received, a paused job reports 300 and a verifying one 1000; the
    // kinds not named here report 0.
    if (p.kind == Kind::connecting || p.kind == Kind::transferring || p.kind == Kind::paused)
        downloaded = p.received;
    else if (p.kind == Kind::verifying || p.kind == Kind::completed)
        downloaded = p.size;
    // Either hold shows the entry as paused, while its stored priority stays as it was.
    const bool held = p.flags & (heldFlag | restartHoldFlag);
    return QueueCoreRecord(target(slot), p.size, held ? QueuePriority::paused : p.priority, downloaded);
}

bool PackedQueueEntries::isEligible(qsizetype slot) const
{
    const Packed &p = m_slots[size_t(slot)];
    if ((p.flags & (heldFlag | restartHoldFlag)) || !(p.flags & destinationFlag))
        return false;
    if (p.kind != SingleDownloadState::Kind::paused && p.kind != SingleDownloadState::Kind::authorized)
        return false;
    bool problem = false;
    // The destination is known to be set here, so fileIsNameFlag alone tells whether a file name
    // is stored.
    Reader r = atSources(p.block.get(), !(p.flags & nameIsPathEndFlag), !(p.flags & fileIsNameFlag), &problem);
    if (problem)
        return false;
    // The flag is tested first, because a sole current source leaves no count to read.
    return (p.flags & soleCurrentFlag) || r.get<quint32>() > 0;
}

QStringList PackedQueueEntries::sourceNicknames(qsizetype slot) const
{
    const Packed &p = m_slots[size_t(slot)];
    if (p.flags & soleCurrentFlag)
        return {m_texts.value(p.nick)};
    Reader r = atSources(p.block.get(), !(p.flags & nameIsPathEndFlag),
                         (p.flags & destinationFlag) && !(p.flags & fileIsNameFlag));
    QStringList names;
    const auto count = r.get<quint32>();
    for (quint32 i = 0; i < count; ++i) {
        // The hub index is read only to get past it.
        r.get<quint32>();
        names.append(m_texts.value(r.get<quint32>()));
        if (r.get<quint8>() == ownPath)
            r.skipText();
    }
    return names;
}

void PackedQueueEntries::append(const DownloadQueueEntry &entry) { m_slots.push_back(pack(entry)); }

void PackedQueueEntries::replace(qsizetype slot, const DownloadQueueEntry &entry)
{
    // Pack first: texts the old and new entry share keep their count above zero meanwhile.
    Packed fresh = pack(entry);
    // Must come before the assignment, which frees the old block that releaseTexts reads.
    releaseTexts(m_slots[size_t(slot)]);
    m_slots[size_t(slot)] = std::move(fresh);
}

void PackedQueueEntries::removeSwappingLast(qsizetype slot)
{
    releaseTexts(m_slots[size_t(slot)]);
    // With three slots, removing slot 1 moves slot 2 into it, so that entry's slot number changes;
    // removing slot 2 only pops it.
    if (size_t(slot) + 1 != m_slots.size())
        m_slots[size_t(slot)] = std::move(m_slots.back());
    m_slots.pop_back();
}
