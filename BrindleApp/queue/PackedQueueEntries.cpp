#include "BrindleApp/queue/PackedQueueEntries.h"

#include "BrindleApp/foundation/TigerBase32.h"

#include <cstring>

namespace {

enum Extra : quint8 { problemExtra = 1, partialExtra = 2, doneExtra = 4 };
enum PathMode : quint8 { emptyPath = 0, selectionPath = 1, ownPath = 2 };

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

class Reader {
public:
    explicit Reader(const char *at) : m_at(at) {}
    template <typename T>
    T get()
    {
        T value;
        std::memcpy(&value, m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }
    void skip(qsizetype bytes) { m_at += bytes; }
    void skipText() { m_at += get<quint32>(); }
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
    if (extras & partialExtra)
        r.skip(16);
    if (extras & doneExtra)
        r.skip(qsizetype(r.get<quint32>()) * 16);
    return r;
}

QString lastPiece(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

} // namespace

SingleDownloadState PackedQueueEntries::Packed::state() const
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

PackedQueueEntries::Root PackedQueueEntries::rootBytes(const TigerTreeRoot &root)
{
    Root bytes{};
    if (const auto decoded = TigerBase32::decode(root.base32()); decoded && decoded->size() == 24)
        std::memcpy(bytes.data(), decoded->constData(), 24);
    return bytes;
}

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
    const bool nameIsPathEnd = !sel.remotePath.isEmpty() && lastPiece(sel.remotePath) == sel.remoteName;
    if (nameIsPathEnd)
        p.flags |= nameIsPathEndFlag;

    Writer w;
    w.text(sel.remotePath);
    if (!nameIsPathEnd)
        w.text(sel.remoteName);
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
        m_texts.retain(p.hub);
        m_texts.retain(p.nick);
        p.block = w.block();
        return p;
    }
    w.put(quint32(e.sources.size()));
    for (const auto &s : e.sources) {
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
    Reader r = atSources(p.block.get(), !(p.flags & nameIsPathEndFlag),
                         (p.flags & destinationFlag) && !(p.flags & fileIsNameFlag));
    if (p.flags & soleCurrentFlag)
        return;
    const auto count = r.get<quint32>();
    for (quint32 i = 0; i < count; ++i) {
        m_texts.release(r.get<quint32>());
        m_texts.release(r.get<quint32>());
        if (r.get<quint8>() == ownPath)
            r.text();
    }
}

DownloadQueueEntry PackedQueueEntries::entry(qsizetype slot) const
{
    const Packed &p = m_slots[size_t(slot)];
    DownloadQueueEntry e;
    auto &job = e.job;
    auto &sel = job.selection;
    job.id = p.id;
    sel.source = RemoteFileListSource{m_connections.value(p.connection), m_texts.value(p.hub), m_texts.value(p.nick)};
    sel.size = p.size;
    const auto text = TigerBase32::encode(QByteArray(reinterpret_cast<const char *>(p.tth.data()), 24));
    sel.tth = text ? TigerTreeRoot::validating(*text).value_or(TigerTreeRoot::placeholder()) : TigerTreeRoot::placeholder();
    job.state = p.state();

    Reader r(p.block.get());
    sel.remotePath = r.text();
    sel.remoteName = (p.flags & nameIsPathEndFlag) ? lastPiece(sel.remotePath) : r.text();
    if (p.flags & destinationFlag) {
        const QString fileName = (p.flags & fileIsNameFlag) ? sel.remoteName : r.text();
        job.destination = SingleDownloadDestination{m_texts.value(p.directory), fileName};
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
            const auto lower = r.get<qint64>();
            e.done.insert({lower, r.get<qint64>()});
        }
    }
    const auto count = (p.flags & soleCurrentFlag) ? 0 : r.get<quint32>();
    if (p.flags & soleCurrentFlag)
        e.sources.push_back(DownloadSource{sel.source.address, sel.source.nickname, sel.remotePath});
    e.sources.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        DownloadSource s;
        s.hubAddress = m_texts.value(r.get<quint32>());
        s.nickname = m_texts.value(r.get<quint32>());
        const auto mode = r.get<quint8>();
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
    e.target = DownloadQueueEntry::targetOf(job);
    return e;
}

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
    if (p.kind == Kind::connecting || p.kind == Kind::transferring || p.kind == Kind::paused)
        downloaded = p.received;
    else if (p.kind == Kind::verifying || p.kind == Kind::completed)
        downloaded = p.size;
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
    Reader r = atSources(p.block.get(), !(p.flags & nameIsPathEndFlag), !(p.flags & fileIsNameFlag), &problem);
    if (problem)
        return false;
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
    releaseTexts(m_slots[size_t(slot)]);
    m_slots[size_t(slot)] = std::move(fresh);
}

void PackedQueueEntries::removeSwappingLast(qsizetype slot)
{
    releaseTexts(m_slots[size_t(slot)]);
    if (size_t(slot) + 1 != m_slots.size())
        m_slots[size_t(slot)] = std::move(m_slots.back());
    m_slots.pop_back();
}
