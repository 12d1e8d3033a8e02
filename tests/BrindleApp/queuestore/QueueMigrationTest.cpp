// Older queue journals on disk: plain and "KXQ1"-wrapped JSON of both versions, read once while
// no database exists, migrated into a database built aside, and set aside when unreadable.
#include "QueueStoreFixtures.h"

#include "BrindleApp/downloads/SingleDownloadJournal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include <unistd.h>

using namespace storefixtures;

namespace {

using Error = SingleDownloadJournalError;

// KX_SOURCE_DIR has to be a string literal macro, since it is joined to the rest of the path at
// compile time. The path climbs one folder above it to reach the shared fixtures.
QString fixture(const QString &name) { return QStringLiteral(KX_SOURCE_DIR "/../shared/fixtures/lzfse/") + name; }

// A file that cannot be opened and a file with nothing in it both come back as empty bytes, so
// callers cannot tell them apart. fixtureBytes counts both as missing.
QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A kept encoder output. One that is missing ends the test at once, failed, with the fixture's
// name: going on with empty bytes would only crash further down.
QByteArray fixtureBytes(const QString &name)
{
    const QByteArray bytes = read(fixture(name));
    if (bytes.isEmpty())
        throw std::runtime_error("missing fixture " + fixture(name).toStdString());
    return bytes;
}

struct Migration : ::testing::Test {
    QTemporaryDir dir;
    // Has to stay declared after dir: members are initialised in declaration order, and this
    // initialiser already uses dir.path().
    DownloadQueueJournal journal{dir.path() + QStringLiteral("/SingleDownload")};
    QString current() const { return journal.directory() + QStringLiteral("/download-queue.v2.json"); }
    QString legacy() const { return journal.directory() + QStringLiteral("/download-queue.v1.json"); }
    // The folder must exist before launch, because tests put journals, and in one case a symbolic
    // link, into it first.
    void SetUp() override { QDir().mkpath(journal.directory()); }
    // A fixture's bytes placed under a journal's name (copied into the test's own folder).
    void place(const QString &fixtureName, const QString &as) { put(as, fixtureBytes(fixtureName)); }
    // Stands for one start of the application. The database path is forgotten before the restore,
    // so a second launch in the same test is not meant to carry on from what the first one had
    // open.
    Result<std::unique_ptr<DownloadQueue>, DownloadQueueJournal::Failure> launch()
    {
        DownloadQueueDatabase::forget(journal.databasePath());
        return journal.restoreQueue({});
    }
};

// One version 2 entry built from record(n). The order is passed apart from n so that a test can
// make the file order and the queue order differ. Device 0 and inode 0 stand for an entry with no
// partial file.
QJsonObject entryJson(int n, qint64 order)
{
    const auto r = record(n);
    return QJsonObject{{QStringLiteral("jobID"), r.jobID.toString(QUuid::WithoutBraces)},
                       {QStringLiteral("sources"), QJsonArray{r.sources.front().toJson()}},
                       {QStringLiteral("remotePath"), r.remotePath},
                       {QStringLiteral("remoteName"), r.remoteName},
                       {QStringLiteral("size"), r.size},
                       {QStringLiteral("tth"), r.tth},
                       {QStringLiteral("directory"), r.directory},
                       {QStringLiteral("fileName"), r.fileName},
                       {QStringLiteral("layout"), QStringLiteral("prefix")},
                       {QStringLiteral("done"), QJsonArray{}},
                       {QStringLiteral("partial"), QJsonObject{{QStringLiteral("device"), 0}, {QStringLiteral("inode"), 0}}},
                       {QStringLiteral("priority"), 3},
                       {QStringLiteral("held"), false},
                       {QStringLiteral("order"), order},
                       {QStringLiteral("state"), QStringLiteral("queued")},
                       {QStringLiteral("updatedAt"), 786000000.5}};
}

// nextOrder stays 10 whatever the entries hold, so a test may pass orders above it, as the one
// with orders 100 to 109 does.
QByteArray documentJson(const QJsonArray &entries, int version = 2)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), version},
                                     {QStringLiteral("nextOrder"), 10},
                                     {QStringLiteral("entries"), entries}})
        .toJson();
}

TEST_F(Migration, WrappedVersionTwoIsMigratedOnceAndThenOnlyTheDatabaseIsRead)
{
    place(QStringLiteral("queue-v2-3.kxq1"), current());
    auto first = launch();
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->count(), 3);
    // The journal is renamed and not deleted: its old name must be free, and its bytes stay beside
    // the database under the added suffix.
    EXPECT_FALSE(QFileInfo::exists(current()));
    EXPECT_TRUE(QFileInfo::exists(current() + QStringLiteral(".migrated")));
    EXPECT_EQ(rows(journal.databasePath()).size(), 3u);
    // Nothing of the build under its temporary name is left.
    for (const QString &f : filesIn(journal.directory()))
        EXPECT_FALSE(f.contains(QStringLiteral("migrating"))) << f.toStdString();

    // A new version 2 file would be ignored now: the database is the store.
    place(QStringLiteral("queue-v1-5.json"), current());
    // The file just placed holds five version 1 entries under the version 2 name. Reading it would
    // give another count or a failure, so a count of 3 shows that it was passed over.
    auto second = launch();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ((*second)->count(), 3);
}

TEST_F(Migration, TheLargeWrappedJournalKeepsEveryEntryInOrder)
{
    place(QStringLiteral("queue-v2-20000.kxq1"), current());
    auto restored = launch();
    ASSERT_TRUE(restored.ok());
    const DownloadQueue &q = **restored;
    EXPECT_EQ(q.count(), 20'000);
    const auto &sequence = q.sequence();
    // Neighbours may share an order, hence LE and not LT. The ASSERT form stops at the first wrong
    // pair instead of reporting thousands of them.
    for (size_t i = 1; i < sequence.size(); ++i)
        ASSERT_LE(q.entry(sequence[i - 1])->order, q.entry(sequence[i])->order);
}

TEST_F(Migration, VersionOneIsConvertedAndLeftInPlace)
{
    place(QStringLiteral("queue-v1-5.kxq1"), legacy());
    // Taken before the launch and compared after it: the version 1 file must keep its name and
    // every byte, while a version 2 file is renamed once migrated.
    const QByteArray before = digest(legacy());
    auto restored = launch();
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ((*restored)->count(), 5);
    EXPECT_EQ(digest(legacy()), before);
    const auto stored = rows(journal.databasePath());
    ASSERT_EQ(stored.size(), 5u);
    // A version 1 record has a single received count and no list of ranges, so what it holds can
    // only be a prefix from byte 0.
    EXPECT_EQ(stored[0].layout, PartialLayout::prefix);
    EXPECT_EQ(stored[0].sources.size(), 1u);
}

TEST_F(Migration, UnreadableVersionTwoFilesAreSetAside)
{
    const struct {
        const char *fixture;
        JournalFailure want;
    } cases[] = {
        {"bad-truncated-payload.kxq1", Error::corrupt},
        {"bad-length-plus-one.kxq1", Error::corrupt},
        {"cut-length-minus-ten.kxq1", Error::corrupt},
        {"bad-length-zero.kxq1", Error::corrupt},
        {"bad-length-over-8gib.kxq1", Error::corrupt},
        {"bad-garbage-payload.kxq1", Error::corrupt},
        {"short-12-bytes.kxq1", Error::corrupt},
    };
    // All rounds share one folder, so each must leave it as it found it. The set-aside file is
    // deleted at the end of a round, or the next round would count two where it expects one.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        place(QString::fromLatin1(c.fixture), current());
        auto restored = launch();
        ASSERT_FALSE(restored.ok());
        EXPECT_EQ(journalError(restored.error()), c.want);
        EXPECT_FALSE(QFileInfo::exists(current()));
        // A database left behind here would be taken as the store by the next launch, and journals
        // would no longer be read.
        EXPECT_FALSE(QFileInfo::exists(journal.databasePath()));
        const QStringList aside = QDir(journal.directory()).entryList({QStringLiteral("download-queue.v2.json.unreadable-*")});
        EXPECT_EQ(aside.size(), 1);
        for (const QString &f : aside)
            QFile::remove(journal.directory() + QLatin1Char('/') + f);
    }

    // Well-formed JSON with a version this reader does not know. The failure carries the number
    // found, 3, which keeps it apart from plain corruption, but the file still leaves its name.
    put(current(), documentJson({}, 3));
    auto incompatible = launch();
    ASSERT_FALSE(incompatible.ok());
    EXPECT_EQ(journalError(incompatible.error()), JournalFailure::incompatible(3));
    EXPECT_FALSE(QFileInfo::exists(current()));
}

TEST_F(Migration, WrappingEdges)
{
    // A wrapped length the payload overshoots: only that many bytes are used.
    const QByteArray stream = fixtureBytes(QStringLiteral("queue-v2-3.lzfse"));
    const QByteArray plain = fixtureBytes(QStringLiteral("queue-v2-3.json"));
    ASSERT_FALSE(stream.isEmpty() || plain.isEmpty());
    // The wrapping is the four magic bytes, then the plain length as eight bytes, lowest first,
    // then the stream: a header of 12 bytes. For 1000, which is 0x3E8, the length bytes are E8 03
    // and six zeros.
    QByteArray wrapped("KXQ1");
    const quint64 length = 1000;
    for (int i = 0; i < 8; ++i)
        wrapped.append(char((length >> (8 * i)) & 0xff));
    wrapped += stream;
    auto cut = DownloadQueueJournal::decompressed(wrapped);
    ASSERT_TRUE(cut.ok());
    // Two steps to the bytes: the first dereference opens the result, the second the optional
    // inside it, which is empty for input that is not wrapped.
    EXPECT_EQ(**cut, plain.left(1000));
    // Not wrapped: twelve bytes, or another magic.
    EXPECT_FALSE(*DownloadQueueJournal::decompressed(QByteArray("KXQ1\x01\0\0\0\0\0\0\0", 12)));
    // The call itself succeeds here and only the optional inside is empty. That is how plain JSON
    // is told apart from a wrapped file that is damaged.
    EXPECT_FALSE(*DownloadQueueJournal::decompressed(QByteArray("{\"version\": 2}")));
}

TEST_F(Migration, ASymbolicLinkIsNotFollowed)
{
    // The link's target is a good journal of three entries, so following the link would make the
    // launch succeed. Only a refusal of the link itself gives the corrupt error expected below.
    place(QStringLiteral("queue-v2-3.json"), dir.path() + QStringLiteral("/elsewhere.json"));
    ASSERT_EQ(::symlink((dir.path() + QStringLiteral("/elsewhere.json")).toUtf8().constData(),
                        current().toUtf8().constData()),
              0);
    auto restored = launch();
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(journalError(restored.error()), JournalFailure(Error::corrupt));
    EXPECT_FALSE(QFileInfo(current()).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(dir.path() + QStringLiteral("/elsewhere.json")));
    // It is the link that was set aside, not its target. QDir::System makes Qt list broken links
    // as well, so the link is counted whether or not its target can be reached.
    EXPECT_EQ(QDir(journal.directory()).entryList({QStringLiteral("download-queue.v2.json.unreadable-*")}, QDir::System | QDir::Files).size(), 1);
}

TEST_F(Migration, BadEntriesAreDroppedAloneAndOrderDecides)
{
    QJsonArray entries;
    for (int i = 0; i < 10; ++i)
        entries.append(entryJson(i, 100 + i));
    // Without its root this entry cannot be kept. It has the lowest order, 1, so if it slipped
    // through it would be the front row below.
    QJsonObject noRoot = entryJson(50, 1);
    noRoot.remove(QStringLiteral("tth"));
    entries.append(noRoot);
    // Too many sources do not cost the entry its place: the list of 80 is cut to 64 and the entry
    // stays.
    QJsonObject crowded = entryJson(60, 2);
    QJsonArray sources;
    for (int i = 0; i < 80; ++i)
        sources.append(DownloadSource{hub, QStringLiteral("n%1").arg(i), QStringLiteral("/x")}.toJson());
    crowded[QStringLiteral("sources")] = sources;
    entries.append(crowded);
    put(current(), documentJson(entries));
    auto restored = launch();
    ASSERT_TRUE(restored.ok());
    // Twelve entries went in: ten good ones, the one without a root and the crowded one. Only the
    // one without a root is lost, which leaves 11.
    EXPECT_EQ((*restored)->count(), 11);
    const auto stored = rows(journal.databasePath());
    ASSERT_EQ(stored.size(), 11u);
    EXPECT_EQ(stored.front().sources.size(), 64u); // order 2 comes first

    // Orders 5, 2, 5, 1 in file order a, b, c, d restore as d, b, a, c.
    auto doc = DownloadQueueJournal::currentDocument(documentJson(
        {entryJson(1, 5), entryJson(2, 2), entryJson(3, 5), entryJson(4, 1)}));
    ASSERT_TRUE(doc.ok());
    // Restores straight from the parsed document, with no database between, so the sequence seen
    // is the work of this step alone.
    const auto q = DownloadQueueJournal::restore(*doc, {});
    std::vector<QString> names;
    for (const QUuid &id : q->sequence())
        names.push_back(q->entry(id)->job.destination->fileName);
    // Files 1 and 3 share order 5, so only their place in the file decides between them. A sort
    // that does not keep equal elements in place could swap them.
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("file-4.bin"), QStringLiteral("file-2.bin"),
                                           QStringLiteral("file-1.bin"), QStringLiteral("file-3.bin")}));
}

TEST_F(Migration, VersionOneRulesAndBothFiles)
{
    const QByteArray kept = fixtureBytes(QStringLiteral("queue-v1-5.json"));
    ASSERT_FALSE(kept.isEmpty());
    // Starts from a real version 1 file and changes single fields, so that nothing but the changed
    // field can explain a result.
    const QJsonObject base = QJsonDocument::fromJson(kept).object();
    QJsonArray entries = base.value(QStringLiteral("entries")).toArray();
    // Qt's JSON objects and arrays are values, so each one taken out is a copy. A change has to be
    // put back level by level, from record to entry to array to document, or it is lost.
    QJsonObject first = entries[0].toObject();
    QJsonObject rec = first.value(QStringLiteral("record")).toObject();
    rec[QStringLiteral("size")] = 500;
    rec[QStringLiteral("received")] = 800;
    first[QStringLiteral("record")] = rec;
    entries[0] = first;
    QJsonObject second = entries[1].toObject();
    QJsonObject rec2 = second.value(QStringLiteral("record")).toObject();
    rec2[QStringLiteral("received")] = -5;
    second[QStringLiteral("record")] = rec2;
    entries[1] = second;
    QJsonObject doc = base;
    doc[QStringLiteral("entries")] = entries;
    auto converted = DownloadQueueJournal::legacyDocument(QJsonDocument(doc).toJson());
    ASSERT_TRUE(converted.ok());
    // A received count is brought into the range from 0 to the size: 800 of 500 becomes the range
    // 0 to 500, and -5 becomes no range at all.
    EXPECT_EQ(converted->entries[0].done, ByteRanges({{0, 500}}));
    EXPECT_TRUE(converted->entries[1].done.isEmpty());

    // One entry without its record: the whole file is corrupt, stays, and nothing is migrated.
    QJsonObject broken = entries[2].toObject();
    // Version 1 is stricter than version 2, where a bad entry is dropped alone. The changed counts
    // in the first two entries converted without error above, so the removed record is the only
    // cause of the refusal.
    broken.remove(QStringLiteral("record"));
    entries[2] = broken;
    doc[QStringLiteral("entries")] = entries;
    put(legacy(), QJsonDocument(doc).toJson());
    auto refused = launch();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(journalError(refused.error()), JournalFailure(Error::corrupt));
    EXPECT_TRUE(QFileInfo::exists(legacy()));
    EXPECT_FALSE(QFileInfo::exists(journal.databasePath()));

    // With both files only the version 2 file is read.
    place(QStringLiteral("queue-v2-3.json"), current());
    // The broken version 1 file is still in the folder. Had it been read, this launch would have
    // failed as the last one did.
    auto both = launch();
    ASSERT_TRUE(both.ok());
    EXPECT_EQ((*both)->count(), 3);
    EXPECT_TRUE(QFileInfo::exists(legacy()));
}

TEST_F(Migration, AFailedMigrationLeavesNoDatabaseToHideTheJournal)
{
    place(QStringLiteral("queue-v2-3.json"), current());
    // Something the migration cannot build over sits where it builds the new database.
    const QString building = journal.databasePath() + QStringLiteral(".migrating");
    // A folder under the building name stands in the way of a database file there, so the
    // migration fails after the journal itself has proved readable.
    QDir().mkpath(building);
    auto failed = launch();
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(QFileInfo::exists(journal.databasePath()));
    // The journal is neither set aside nor marked as migrated, because the fault was in the
    // building and not in its contents. The next launch needs it under this name to try again.
    EXPECT_TRUE(QFileInfo::exists(current()));

    QDir(building).removeRecursively();
    auto next = launch();
    ASSERT_TRUE(next.ok());
    EXPECT_EQ((*next)->count(), 3);
}

// ---------------------------------------------------------------- the single-download journal

struct OldJournal : ::testing::Test {
    QTemporaryDir dir;
    SingleDownloadJournal journal{dir.path()};
    // The flat version 1 record, with its one source given as hub and nickname. It claims 100 of
    // 1000 bytes received, and the tests below change single fields of it.
    QJsonObject recordJson() const
    {
        const auto r = record(1, dir.path() + QStringLiteral("/dest"));
        return QJsonObject{{QStringLiteral("version"), 1},
                           {QStringLiteral("jobID"), r.jobID.toString(QUuid::WithoutBraces)},
                           {QStringLiteral("hubAddress"), hub},
                           {QStringLiteral("nickname"), QStringLiteral("peer")},
                           {QStringLiteral("remotePath"), r.remotePath},
                           {QStringLiteral("remoteName"), r.remoteName},
                           {QStringLiteral("size"), 1000},
                           {QStringLiteral("tth"), r.tth},
                           {QStringLiteral("directory"), r.directory},
                           {QStringLiteral("fileName"), r.fileName},
                           {QStringLiteral("received"), 100},
                           {QStringLiteral("partial"), QJsonObject{{QStringLiteral("device"), 1}, {QStringLiteral("inode"), 2}}},
                           {QStringLiteral("updatedAt"), 786000000.5}};
    }
};

TEST_F(OldJournal, LoadChecksKindSizeAndVersion)
{
    // No file is not an error: the load succeeds with an empty value, which the dereference
    // reaches.
    EXPECT_FALSE(*journal.load());
    put(journal.path(), QJsonDocument(recordJson()).toJson());
    auto loaded = journal.load();
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(*loaded);
    EXPECT_EQ((*loaded)->received, 100);

    QByteArray padded = QJsonDocument(recordJson()).toJson();
    // JSON allows blanks after the document, so padding to exactly fileLimit bytes still parses.
    // One blank more changes nothing but the size, so the refusal that follows comes from the
    // limit.
    padded += QByteArray(SingleDownloadJournal::fileLimit - padded.size(), ' ');
    put(journal.path(), padded);
    EXPECT_TRUE(journal.load().ok());
    put(journal.path(), padded + ' ');
    EXPECT_EQ(journal.load().error(), JournalFailure(Error::corrupt));

    QJsonObject two = recordJson();
    two[QStringLiteral("version")] = 2;
    put(journal.path(), QJsonDocument(two).toJson());
    EXPECT_EQ(journal.load().error(), JournalFailure::incompatible(2));
    // A version must be a whole number. 1.5 is reported as corrupt, not as an incompatible
    // version, while 2 above is reported with its number.
    two[QStringLiteral("version")] = 1.5;
    put(journal.path(), QJsonDocument(two).toJson());
    EXPECT_EQ(journal.load().error(), JournalFailure(Error::corrupt));

    QFile::remove(journal.path());
    // A folder in the journal's place must count as corrupt and not as a missing journal, which
    // would load as empty.
    QDir().mkpath(journal.path());
    EXPECT_EQ(journal.load().error(), JournalFailure(Error::corrupt));
    QDir().rmdir(journal.path());
    // Nothing is at the path by now, so this also covers clearing a journal that does not exist.
    journal.clear();
    EXPECT_FALSE(QFileInfo::exists(journal.path()));
}

TEST_F(OldJournal, RestoreMovesAProvenPartialFileIntoTheIncompleteFolder)
{
    const QString root = dir.path() + QStringLiteral("/root");
    auto r = *SingleDownloadJournal::Record::fromJson(recordJson());
    r.directory = root + QStringLiteral("/Music");
    QDir().mkpath(r.directory);
    const SingleDownloadDestination d{r.directory, r.fileName};
    auto made = SingleDownloadPartialFile::create(d.legacyPartialPath(r.jobID));
    ASSERT_TRUE(made.ok());
    // Only 60 bytes are written although the record claims 100. The restore has to count what is
    // on disk.
    ASSERT_TRUE((*made)->write(QByteArray(60, 'x'), 0, 60).ok());
    // The record's made-up device and inode are replaced by those of the file just created. This
    // match is what proves that the partial file belongs to the record.
    r.partial = (*made)->identity();
    // Lets go of the test's own file object before the restore moves the file.
    made->reset();

    auto restored = SingleDownloadJournal::restore(r, QUuid::createUuid(), {}, root);
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(restored->job.state.received(), 60); // the file is shorter than the record says
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/Incomplete/") + d.partialFileName(r.jobID)));
    EXPECT_FALSE(QFileInfo::exists(d.legacyPartialPath(r.jobID)));

    // More bytes received than the size of 1000 is refused outright here, whereas the queue's
    // version 1 conversion cuts such a count to the size.
    r.received = 2000;
    auto refused = SingleDownloadJournal::restore(r, QUuid::createUuid(), {}, root);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), userText(Error::invalidRecord));
    // Back to a valid count, so that the check of the record passes and the file now placed at the
    // destination is what causes the refusal.
    r.received = 10;
    put(d.path(), "done already");
    refused = SingleDownloadJournal::restore(r, QUuid::createUuid(), {}, root);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), userText(Error::finalExists));
}

} // namespace
