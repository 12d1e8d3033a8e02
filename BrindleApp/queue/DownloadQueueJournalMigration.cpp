// The older JSON journals of the queue ("download-queue.v2.json", "download-queue.v1.json"),
// plain or wrapped as "KXQ1" with an LZFSE payload: read once while no database exists, moved
// into a new database, and never written.
#include "BrindleApp/downloads/SingleDownloadJournal.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/platform/LinuxFiles.h"
#include "BrindleApp/platform/LzfseDecoder.h"
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/queue/DownloadQueueDatabase.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Entry = DownloadQueueJournal::Entry;
using Document = DownloadQueueJournal::Document;
using Error = SingleDownloadJournalError;

// "Current" means the newer of the two JSON forms, version 2. `loadJSON` looks for it first and
// turns to the version 1 name only when this file does not exist.
constexpr const char *currentName = "download-queue.v2.json";
constexpr const char *legacyName = "download-queue.v1.json";
// Dates in the JSON journals count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 referenceEpoch = 978'307'200;

std::optional<qint64> integer(const QJsonObject &o, const char *key)
{
    return SingleDownloadJournal::integer(o.value(QLatin1String(key)));
}

// A missing key and a value of another type both give nothing; an empty string counts as present.
std::optional<QString> text(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

QDateTime dateFrom(double seconds)
{
    // An unusable number becomes the reference date instead of costing the entry. The bound also
    // keeps the conversion below in range: 1e12 seconds is about 1e15 milliseconds, far under the
    // qint64 limit.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e12)
        seconds = 0;
    // For example, 1.5 becomes (1.5 + 978307200) * 1000 = 978307201500 milliseconds of Unix time.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + referenceEpoch) * 1000)), Qt::UTC);
}

// Decodes one version 2 entry, checking first the JSON type of the fields and then their values.
// Nothing is returned unless the whole entry is readable, and `currentDocument` then skips just
// this one.
std::optional<Entry> currentEntry(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Entry e;
    const auto id = text(o, "jobID");
    const auto path = text(o, "remotePath"), name = text(o, "remoteName"), tth = text(o, "tth"),
               dir = text(o, "directory"), file = text(o, "fileName"), layout = text(o, "layout"),
               state = text(o, "state");
    const auto size = integer(o, "size"), priority = integer(o, "priority"), order = integer(o, "order");
    const QJsonValue sources = o.value(QLatin1String("sources")), held = o.value(QLatin1String("held")),
                     partial = o.value(QLatin1String("partial")), updated = o.value(QLatin1String("updatedAt")),
                     failure = o.value(QLatin1String("failure")), elapsed = o.value(QLatin1String("elapsed"));
    if (!id || !path || !name || !tth || !dir || !file || !layout || !state || !size || !priority || !order ||
        !sources.isArray() || !held.isBool() || !partial.isObject() || !updated.isDouble())
        return std::nullopt;
    // These two may be absent or null, but a value of the wrong type still makes the entry
    // unreadable.
    if (!(failure.isUndefined() || failure.isNull() || failure.isString()) ||
        !(elapsed.isUndefined() || elapsed.isNull() || elapsed.isDouble()))
        return std::nullopt;
    // Malformed text gives a null id here, which the check below turns into a rejected entry.
    e.jobID = QUuid::fromString(*id);
    const auto kind = DownloadQueueJournal::stateKindFromRaw(*state);
    const auto partialLayout = partialLayoutFromRaw(*layout);
    auto done = ByteRanges::fromJson(o.value(QLatin1String("done")));
    // Both numbers are required even for an entry with no partial file, which is written as 0 and
    // 0.
    const auto device = integer(partial.toObject(), "device"), inode = integer(partial.toObject(), "inode");
    // The priority is narrowed to int further down. Without the range check 4294967299 would
    // quietly turn into 3.
    if (e.jobID.isNull() || !kind || !partialLayout || !done || !device || !inode || *priority < INT_MIN ||
        *priority > INT_MAX)
        return std::nullopt;
    for (const QJsonValue &s : sources.toArray()) {
        auto source = DownloadSource::fromJson(s);
        // One unreadable source drops the whole entry, even when it stands beyond the limit,
        // because each source is decoded before the limit is looked at.
        if (!source)
            return std::nullopt;
        // Keeps the first 64 in their stored order, so the primary source at the front is never
        // the one cut off.
        if (e.sources.size() < size_t(DownloadQueueEntry::sourceLimit))
            e.sources.push_back(std::move(*source));
    }
    e.remotePath = *path;
    e.remoteName = *name;
    e.size = *size;
    e.tth = *tth;
    e.directory = *dir;
    e.fileName = *file;
    e.layout = *partialLayout;
    e.done = std::move(*done);
    e.partial = {*device, quint64(*inode)};
    e.priority = int(*priority);
    e.held = held.toBool();
    e.order = *order;
    e.state = *kind;
    if (failure.isString())
        e.failure = failure.toString();
    e.updatedAt = dateFrom(updated.toDouble());
    if (elapsed.isDouble())
        e.elapsed = elapsed.toDouble();
    return e;
}

// Decodes one version 1 entry, where the job sits in a nested `record` with a single source. Its
// partial file has the prefix layout and no elapsed time is set. Unlike a bad version 2 entry, a
// bad one here makes `legacyDocument` reject the whole document.
std::optional<Entry> legacyEntry(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue recordValue = o.value(QLatin1String("record")), held = o.value(QLatin1String("held")),
                     failure = o.value(QLatin1String("failure"));
    const auto priority = integer(o, "priority"), order = integer(o, "order");
    const auto state = text(o, "state");
    if (!recordValue.isObject() || !held.isBool() || !priority || !order || !state ||
        !(failure.isUndefined() || failure.isNull() || failure.isString()) || *priority < INT_MIN || *priority > INT_MAX)
        return std::nullopt;
    const auto record = SingleDownloadJournal::Record::fromJson(recordValue.toObject());
    const auto kind = DownloadQueueJournal::stateKindFromRaw(*state);
    if (!record || !kind)
        return std::nullopt;
    Entry e;
    e.jobID = record->jobID;
    e.sources = {DownloadSource{TextPool::hubs().shared(record->hubAddress), TextPool::names().shared(record->nickname),
                                record->remotePath}};
    e.remotePath = record->remotePath;
    e.remoteName = record->remoteName;
    e.tth = record->tth;
    e.directory = record->directory;
    e.fileName = record->fileName;
    e.size = record->size;
    e.layout = PartialLayout::prefix;
    // Clamps the progress to 0..size: with size 1000, a received count of 1500 becomes 1000 and -5
    // becomes 0. A negative size counts as 0, so no range can come out reversed.
    const qint64 received = std::min(std::max<qint64>(record->size, 0), std::max<qint64>(record->received, 0));
    // With nothing received `done` stays empty and does not get a range of zero length.
    if (received > 0)
        e.done = ByteRanges({{0, received}});
    e.partial = record->partial;
    e.priority = int(*priority);
    e.held = held.toBool();
    e.order = *order;
    e.state = *kind;
    if (failure.isString())
        e.failure = failure.toString();
    e.updatedAt = dateFrom(record->updatedAt);
    return e;
}

// A document's "nextOrder" and "entries" after its "version" was found to be `expected`: a
// missing or unreadable version or top level is corrupt, another version incompatible.
struct TopLevel {
    qint64 nextOrder = 0;
    QJsonArray entries;
};

Result<TopLevel, JournalFailure> topLevel(const QByteArray &json, qint64 expected)
{
    using R = Result<TopLevel, JournalFailure>;
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // Bytes that are not JSON give a null document, which is no object, so they end as corrupt
    // along with a missing version.
    const auto version = doc.isObject() ? integer(doc.object(), "version") : std::nullopt;
    if (!version)
        return R::failure(Error::corrupt);
    // Compared before the other fields are read, so a document of another version is reported with
    // its number even if the rest of its shape differs.
    if (*version != expected)
        return R::failure(JournalFailure::incompatible(*version));
    const auto nextOrder = integer(doc.object(), "nextOrder");
    const QJsonValue entries = doc.object().value(QLatin1String("entries"));
    if (!nextOrder || !entries.isArray())
        return R::failure(Error::corrupt);
    return TopLevel{*nextOrder, entries.toArray()};
}

QString stamp()
{
    // Used as part of a file name: the time 10:20:30 is written 10-20-30. It has a resolution of
    // one second.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
}

void removeDatabaseFiles(const QString &path)
{
    DiskStep step("migration.clear");
    // The suffixes are those of SQLite's companion files. They go together with the main file,
    // since a rollback journal left behind could be played back into a new database of the same
    // name. Files that do not exist are simply passed over.
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        ::unlink((path + QLatin1String(suffix)).toUtf8().constData());
}

} // namespace

Result<std::optional<QByteArray>, JournalFailure> DownloadQueueJournal::decompressed(QByteArrayView data)
{
    using R = Result<std::optional<QByteArray>, JournalFailure>;
    // The header takes 12 bytes: the four of `magic`, then eight for the decoded length. Data
    // without it, or with nothing after it, is reported as not wrapped, which is no error:
    // `contents` then hands the bytes on as they are.
    if (data.size() <= 12 || data.first(4) != QByteArrayView(magic, 4))
        return R(std::nullopt);
    quint64 length = 0;
    // The length is little-endian: the bytes 00 01 followed by six zeros give 256.
    for (int i = 0; i < 8; ++i)
        length |= quint64(quint8(data[4 + i])) << (8 * i);
    // Checked before decoding, so a damaged header cannot ask for more than the 8 GiB limit, and
    // the casts to qsizetype below stay in range.
    if (length == 0 || length > quint64(wrappedLimit))
        return R::failure(Error::corrupt);
    auto out = LzfseDecoder::decode(data.sliced(12), qsizetype(length));
    // A payload that ends early yields fewer bytes than the header promised and is refused here
    // instead of being parsed as half a document.
    if (out.bytes.size() != qsizetype(length))
        return R::failure(Error::corrupt);
    return R(std::move(out.bytes));
}

// Reads one journal file whole and unwraps it if needed. Success with an empty optional means only
// that the file does not exist; `loadJSON` relies on this to tell a missing journal from one it
// could not read.
Result<std::optional<QByteArray>, JournalFailure> DownloadQueueJournal::contents(const QString &path)
{
    using R = Result<std::optional<QByteArray>, JournalFailure>;
    struct stat st {};
    const QByteArray name = path.toUtf8();
    // `lstat` looks at a link itself, so a link fails the regular-file check below. Errors other
    // than ENOENT, such as a refused folder, must not pass for a missing file.
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT ? R(std::nullopt) : R::failure(Error::unreadable);
    if (!S_ISREG(st.st_mode) || st.st_size > fileLimit)
        return R::failure(Error::corrupt);
    // O_NOFOLLOW: a link put in place after the check is not followed either.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // ELOOP is what O_NOFOLLOW gives for a link, so it gets the same answer as a link seen by
    // `lstat`.
    if (fd < 0)
        return R::failure(errno == ELOOP ? Error::corrupt : Error::unreadable);
    QFile file;
    // QFile takes over the descriptor only when this succeeds; on failure it has to be closed by
    // hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return R::failure(Error::unreadable);
    }
    // Asked for by the size seen above, not the limit: a read of the limit reserves a 2 GiB buffer
    // for a journal of a few kilobytes. A file that grew since is read on, up to the limit.
    QByteArray bytes = file.read(st.st_size + 1);
    // The one extra byte asked for shows growth: a file seen with 100 bytes is read for 101, and
    // getting all 101 means there is more. The second read goes to one byte past the limit, so
    // that a file exactly at the limit can be told from one above it.
    if (bytes.size() > st.st_size && file.error() == QFileDevice::NoError)
        bytes += file.read(fileLimit + 1 - bytes.size());
    if (file.error() != QFileDevice::NoError)
        return R::failure(Error::unreadable);
    if (bytes.size() > fileLimit)
        return R::failure(Error::corrupt);
    auto unwrapped = decompressed(bytes);
    if (!unwrapped)
        return R::failure(unwrapped.error());
    return R(*unwrapped ? std::move(**unwrapped) : bytes);
}

Result<Document, JournalFailure> DownloadQueueJournal::currentDocument(const QByteArray &json)
{
    auto top = topLevel(json, 2);
    if (!top)
        return Result<Document, JournalFailure>::failure(top.error());
    Document d;
    d.nextOrder = top->nextOrder;
    // An entry that does not decode is left out alone; the rest of the document still counts.
    for (const QJsonValue &v : top->entries)
        if (auto e = currentEntry(v))
            d.entries.push_back(std::move(*e));
    return d;
}

Result<Document, JournalFailure> DownloadQueueJournal::legacyDocument(const QByteArray &json)
{
    auto top = topLevel(json, 1);
    if (!top)
        return Result<Document, JournalFailure>::failure(top.error());
    Document d;
    d.nextOrder = top->nextOrder;
    for (const QJsonValue &v : top->entries) {
        auto e = legacyEntry(v);
        // Returns at the first bad entry and drops those already collected.
        if (!e)
            return Result<Document, JournalFailure>::failure(Error::corrupt);
        d.entries.push_back(std::move(*e));
    }
    return d;
}

// Finds the newest JSON journal that exists and decodes it; an empty optional means there is
// neither. A version 2 file that fails ends the call with its error, so version 1 is not tried in
// the same call.
Result<std::optional<Document>, JournalFailure> DownloadQueueJournal::loadJSON() const
{
    using R = Result<std::optional<Document>, JournalFailure>;
    const QString current = file(currentName);
    auto bytes = contents(current);
    if (bytes && *bytes) {
        auto document = currentDocument(**bytes);
        if (document)
            return R(std::move(*document));
        // Puts the decoding error in place of the bytes, so a file that was read but not
        // understood, including one of another version, takes the same path below as one that
        // could not be read.
        bytes = Result<std::optional<QByteArray>, JournalFailure>::failure(document.error());
    }
    // True only for an error. A missing version 2 file is a success holding nothing and goes on to
    // version 1.
    if (!bytes) {
        // An unreadable version 2 file is set aside, so the next launch can fall back on the
        // version 1 file instead of failing on it again.
        {
            DiskStep step("migration.setAside");
            (void)linuxfiles::renameNoReplace(current, current + QStringLiteral(".unreadable-") + stamp());
        }
        linuxfiles::syncFolder(m_directory);
        return R::failure(bytes.error());
    }
    auto legacy = contents(file(legacyName));
    if (!legacy)
        return R::failure(legacy.error());
    if (!*legacy)
        return R(std::nullopt);
    auto document = legacyDocument(**legacy);
    if (!document)
        return R::failure(document.error());
    return R(std::move(*document));
}

// Moves a decoded JSON journal into a new database. The order carries the guarantee: fill, close,
// flush, rename into place, and only then retire the JSON file, so a failure at an earlier step
// leaves the journal under its own name for another try.
Result<Unit, DownloadQueueJournal::Failure> DownloadQueueJournal::migrate(const Document &document) const
{
    using R = Result<Unit, Failure>;
    if (const int error = linuxfiles::makeFolders(m_directory))
        return R::failure(std::error_code(error, std::generic_category()));
    // The new database is filled under a name of its own and renamed into place only when it is
    // complete: an interrupted or failed migration never leaves a database that would hide the
    // older journal at the next launch.
    const QString building = databasePath() + QStringLiteral(".migrating");
    // Clears what an interrupted migration may have left under this name, so the filling does not
    // start on an old file.
    removeDatabaseFiles(building);
    auto filled = DownloadQueueDatabase::use<Unit>(building, true,
                                                   [&](DownloadQueueDatabase &db) { return db.replaceAll(document); });
    // Closing the only connection leaves every commit in the file itself.
    DownloadQueueDatabase::forget(building);
    if (!filled) {
        removeDatabaseFiles(building);
        return R::failure(filled.error().error);
    }
    // Asks for the content to reach the disk before the rename gives it the final name. A failure
    // here does not stop the migration.
    if (const int fd = ::open(building.toUtf8().constData(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
    DiskStep step("queue.migrate");
    if (linuxfiles::renameNoReplace(building, databasePath()) != 0) {
        removeDatabaseFiles(building);
        return R::failure(JournalFailure(Error::writeFailed));
    }
    // The building file's emptied rollback journal has nothing in it to keep.
    ::unlink((building + QStringLiteral("-journal")).toUtf8().constData());
    linuxfiles::syncFolder(m_directory);
    // Only the version 2 name is retired. When the document came from version 1 there is no such
    // file and this rename has nothing to move; the version 1 file stays where it is.
    const QString current = file(currentName);
    {
        DiskStep step("migration.retire");
        (void)linuxfiles::renameNoReplace(current, current + QStringLiteral(".migrated"));
    }
    linuxfiles::syncFolder(m_directory);
    return Unit{};
}

// Builds a queue in memory from a decoded document. Entries go in one at a time through
// `restoreInto`, which settles those that name the same target.
std::unique_ptr<DownloadQueue> DownloadQueueJournal::restore(const Document &document, const SingleDownloadPolicy &policy,
                                                             RestoreNotes *notes)
{
    // Takes the notes when the caller passed null, so `restoreInto` has an object to write to
    // either way; they are then dropped on return.
    RestoreNotes unasked;
    RestoreNotes &noted = notes ? *notes : unasked;
    auto queue = std::make_unique<DownloadQueue>();
    // Bounded by the queue's own maximum, so an oversized document does not reserve room for
    // entries the queue would refuse.
    queue->reserve(qsizetype(std::min<size_t>(document.entries.size(), size_t(DownloadQueue::maximumEntries))));
    // Recording is off while the saved entries go in; it is switched on again and the marks
    // cleared before the queue is handed out, so loading does not count as a change to save.
    queue->setRecordsChanges(false);
    std::vector<const Entry *> ordered;
    ordered.reserve(document.entries.size());
    for (const auto &e : document.entries)
        ordered.push_back(&e);
    // Sorts pointers, so no record is copied and the document stays as it was. The sort is stable
    // because arrival matters: on a full tie for one target `restoreInto` prefers the entry
    // already there, so entries of equal order must keep their document sequence.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Entry *a, const Entry *b) { return a->order < b->order; });
    // A record that `prepared` gives nothing for is passed over here without an entry in the
    // notes.
    for (const Entry *e : ordered)
        if (auto prepared = DownloadQueueJournal::prepared(*e, policy))
            restoreInto(*queue, std::move(*prepared), noted);
    queue->setRecordsChanges(true);
    queue->clearChangeMarks();
    return queue;
}
