// Restoring the queue from its database: the checks each stored record passes before it
// re-enters the queue, the held entries that keep what fails them, and the batches.
#include "QueueStoreFixtures.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/SingleDownloadJournal.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace storefixtures;

namespace {

using Entry = DownloadQueueJournal::Entry;
using StateKind = DownloadQueueJournal::StateKind;
using Kind = SingleDownloadState::Kind;

std::optional<DownloadQueueEntry> prepare(const Entry &e) { return DownloadQueueJournal::prepared(e, {}); }

QString text(SingleDownloadJournalError e) { return L10n::tr(userText(e)); }

TEST(QueueRestore, CommonValuesAreMadeSane)
{
    const struct {
        int priority;
        qint64 order;
        std::optional<double> elapsed;
        QueuePriority wantPriority;
        qint64 wantOrder;
        double wantElapsed;
    } cases[] = {
        {0, 5, 3.5, QueuePriority::normal, 5, 3.5},
        {9, -4, -1.0, QueuePriority::normal, 0, 0},
        {5, 2, std::nullopt, QueuePriority::highest, 2, 0},
        {1, 0, std::nan(""), QueuePriority::lowest, 0, 0},
    };
    for (const auto &c : cases) {
        Entry e = record(1);
        e.priority = c.priority;
        e.order = c.order;
        e.elapsed = c.elapsed;
        const auto p = prepare(e);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->priority, c.wantPriority);
        EXPECT_EQ(p->order, c.wantOrder);
        EXPECT_EQ(p->elapsed, c.wantElapsed);
        EXPECT_TRUE(p->restartHold);
        EXPECT_FALSE(p->problem);
        EXPECT_EQ(p->job.state.kind(), Kind::authorized);
    }
}

TEST(QueueRestore, FinishedStatesComeBackWithoutRestartHold)
{
    const struct {
        StateKind state;
        std::optional<QString> failure;
        Kind want;
        std::optional<SingleDownloadFailure> failureWant;
    } cases[] = {
        {StateKind::completed, std::nullopt, Kind::completed, std::nullopt},
        {StateKind::failed, QStringLiteral("timeout"), Kind::failed, SingleDownloadFailure::timeout},
        {StateKind::failed, QStringLiteral("no such failure"), Kind::failed, SingleDownloadFailure::writeFailed},
        {StateKind::failed, std::nullopt, Kind::cancelled, std::nullopt},
        {StateKind::cancelled, QStringLiteral("timeout"), Kind::failed, SingleDownloadFailure::timeout},
    };
    for (const auto &c : cases) {
        Entry e = record(1);
        e.state = c.state;
        e.failure = c.failure;
        e.elapsed = 7;
        e.sources.push_back({hub, QStringLiteral("second"), QStringLiteral("/x")});
        const auto p = prepare(e);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->job.state.kind(), c.want);
        if (c.failureWant) {
            EXPECT_EQ(p->job.state.failure(), *c.failureWant);
        }
        EXPECT_FALSE(p->restartHold);
        EXPECT_EQ(p->sources.size(), 1u); // the primary source only
        EXPECT_EQ(p->elapsed, 0);
    }
}

TEST(QueueRestore, SourcesAreOnePerPersonAndAtMostSixtyFour)
{
    Entry e = record(1);
    for (int i = 0; i < 100; ++i)
        e.sources.push_back({hub, QStringLiteral("n%1").arg(i % 80), QStringLiteral("/p%1").arg(i)});
    const auto p = prepare(e);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sources.size(), 64u);
    QSet<QString> ids;
    for (const auto &s : p->sources)
        ids.insert(s.id());
    EXPECT_EQ(ids.size(), 64);

    Entry lonely = record(2);
    lonely.sources.clear();
    const auto waiting = prepare(lonely);
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waiting->sources.empty());
    EXPECT_FALSE(waiting->problem);
}

TEST(QueueRestore, RecordsThatFailTheirChecksWaitHeldWithTheReason)
{
    Entry suffixed = record(1);
    suffixed.fileName = QStringLiteral("movie.avi.brpart");
    const auto p = prepare(suffixed);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->held);
    EXPECT_TRUE(p->restartHold);
    EXPECT_EQ(p->problem, SingleDownloadError(SingleDownloadError::Kind::invalidFileName).errorDescription());
    EXPECT_EQ(p->job.destination->fileName, QStringLiteral("movie.avi.brpart.download"));

    Entry badRoot = record(2);
    badRoot.tth = QStringLiteral("not a root");
    const auto q = prepare(badRoot);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->job.selection.tth, TigerTreeRoot::placeholder());
    EXPECT_TRUE(q->problem);

    Entry badHub = record(3);
    badHub.sources = {{QStringLiteral("ftp://nowhere"), QStringLiteral("x"), QStringLiteral("/a")}};
    EXPECT_FALSE(prepare(badHub)) << "neither the check nor the fallback can name the source";

    Entry huge = record(4);
    huge.size = SingleDownloadPolicy::defaultMaximumSize + 1;
    EXPECT_FALSE(prepare(huge));
}

struct PausedRestore : ::testing::Test {
    QTemporaryDir dir;
    QString folder() const { return dir.path() + QStringLiteral("/dest"); }

    // A paused record with a real partial file of `length` bytes beside its destination.
    Entry paused(qint64 length, PartialLayout layout, ByteRanges done)
    {
        QDir().mkpath(folder());
        Entry e = record(1, folder());
        e.size = 1000;
        e.state = StateKind::paused;
        e.layout = layout;
        e.done = std::move(done);
        const SingleDownloadDestination d{folder(), e.fileName};
        auto made = SingleDownloadPartialFile::create(d.partialPath(e.jobID));
        EXPECT_TRUE(made.ok());
        if (length > 0) {
            EXPECT_TRUE((*made)->write(QByteArray(length, 'x'), 0, length).ok());
        }
        e.partial = (*made)->identity();
        return e;
    }
};

TEST_F(PausedRestore, RangesAreCutAtTheFilesLength)
{
    const Entry e = paused(250, PartialLayout::ranges, ByteRanges({{0, 100}, {200, 400}}));
    const auto p = prepare(e);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->problem);
    EXPECT_EQ(p->job.state.kind(), Kind::paused);
    EXPECT_EQ(p->job.state.received(), 150);
    EXPECT_EQ(p->done, ByteRanges({{0, 100}, {200, 250}}));
    EXPECT_EQ(p->partial, e.partial);
}

TEST_F(PausedRestore, APrefixWithGapsIsInvalid)
{
    const Entry e = paused(300, PartialLayout::prefix, ByteRanges({{0, 100}, {200, 300}}));
    const auto p = prepare(e);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->problem, text(SingleDownloadJournalError::invalidRecord));
    EXPECT_EQ(p->job.state.kind(), Kind::authorized);
    EXPECT_EQ(p->layout, PartialLayout::prefix);
    EXPECT_TRUE(p->done.isEmpty());
}

// Its partial file deleted while the application was closed, its folder there: nothing is left
// to resume, no byte is counted, and it resumes by itself (its run starts it again from nothing).
TEST_F(PausedRestore, AMissingPartialFileResumesWithNothingCounted)
{
    Entry e = paused(10, PartialLayout::prefix, ByteRanges({{0, 10}}));
    ASSERT_TRUE(QFile::remove(SingleDownloadDestination{folder(), e.fileName}.partialPath(e.jobID)));
    const auto p = prepare(e);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->problem);
    EXPECT_FALSE(p->held);
    EXPECT_EQ(p->job.state.kind(), Kind::paused);
    EXPECT_EQ(p->job.state.received(), 0);
    EXPECT_EQ(p->partial, e.partial);
    EXPECT_TRUE(p->done.isEmpty());
}

TEST_F(PausedRestore, AHeldEntryKeepsTheIdentityOfItsOwnPartialFile)
{
    // The finished name is taken: the record waits for the user, but its partial file is still
    // its own, so a later start must find it by identity instead of colliding with it forever.
    Entry e = paused(10, PartialLayout::prefix, ByteRanges({{0, 10}}));
    put(folder() + QLatin1Char('/') + e.fileName, "someone else's");
    const auto p = prepare(e);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->problem, text(SingleDownloadJournalError::finalExists));
    EXPECT_EQ(p->partial, e.partial);
    // A file at that place with a second link is not claimed.
    const QString place = SingleDownloadDestination{folder(), e.fileName}.partialPath(e.jobID);
    ASSERT_EQ(::link(place.toUtf8().constData(), (folder() + QStringLiteral("/other")).toUtf8().constData()), 0);
    EXPECT_FALSE(prepare(e)->partial);
}

// The same bytes at the job's own place under another identity: a restore from a backup or a copy
// of the profile gave the file a new inode, or its volume came back under another device number.
// It is still the job's own file, in whatever state the row was, under the identity it has now,
// with the ranges the row counted (the stored tree or the whole-file check proves them again).
TEST_F(PausedRestore, ItsOwnFileUnderAnotherIdentityIsStillItsOwn)
{
    enum class Change { copiedInPlace, otherDevice };
    const struct {
        const char *name;
        StateKind saved;
        Change change;
        bool nameTaken;
        Kind want;
    } cases[] = {
        {"paused, copied in place", StateKind::paused, Change::copiedInPlace, false, Kind::paused},
        {"paused, another device number", StateKind::paused, Change::otherDevice, false, Kind::paused},
        {"queued with its file, copied in place", StateKind::queued, Change::copiedInPlace, false, Kind::authorized},
        {"failed, copied in place", StateKind::failed, Change::copiedInPlace, false, Kind::failed},
        {"held: its name is taken", StateKind::paused, Change::copiedInPlace, true, Kind::authorized},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        Entry e = paused(600, PartialLayout::ranges, ByteRanges({{0, 400}, {500, 600}}));
        e.state = c.saved;
        if (c.saved == StateKind::failed)
            e.failure = QStringLiteral("truncated");
        const QString place = SingleDownloadDestination{folder(), e.fileName}.partialPath(e.jobID);
        if (c.change == Change::copiedInPlace) {
            ASSERT_TRUE(QFile::copy(place, place + QStringLiteral(".copy")));
            ASSERT_TRUE(QFile::remove(place));
            ASSERT_TRUE(QFile::rename(place + QStringLiteral(".copy"), place));
        } else {
            e.partial.device += 1;
        }
        if (c.nameTaken)
            put(folder() + QLatin1Char('/') + e.fileName, "someone else's");
        struct stat st {};
        ASSERT_EQ(::lstat(place.toUtf8().constData(), &st), 0);
        const SingleDownloadPartialFile::Identity now{qint64(st.st_dev), quint64(st.st_ino)};
        ASSERT_NE(now, e.partial);

        const auto p = prepare(e);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->job.state.kind(), c.want) << p->job.state.name().toStdString();
        if (c.nameTaken) {
            EXPECT_EQ(p->problem, text(SingleDownloadJournalError::finalExists));
        } else {
            EXPECT_EQ(p->problem, std::nullopt) << p->problem->toStdString();
        }
        EXPECT_EQ(p->partial, now);
        EXPECT_EQ(p->done, e.done);
        EXPECT_EQ(p->layout, PartialLayout::ranges);
        if (c.want == Kind::paused) {
            EXPECT_EQ(p->job.state.received(), 500);
        }
        // The job goes on in that very file.
        EXPECT_TRUE(SingleDownloadPartialFile::reopen(place, *p->partial).ok());
    }
}

// A move into place by link and unlink (where the file system cannot rename without replacing)
// ended between the two: the finished file also has its old name at the job's own place. The
// start finds the download finished, and the second name, which no row would name, goes.
TEST_F(PausedRestore, ASecondNameOfTheFinishedFileAtItsOwnPlaceGoes)
{
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "placed beside a taken name" : "at its destination");
        QDir(folder()).removeRecursively();
        Entry e = paused(1000, PartialLayout::ranges, ByteRanges({{0, 1000}}));
        const QString place = SingleDownloadDestination{folder(), e.fileName}.partialPath(e.jobID);
        QString final = folder() + QLatin1Char('/') + e.fileName;
        if (beside) {
            put(final, "someone else's");
            final = SingleDownloadPartialFile::besideName(final, 1);
        }
        ASSERT_EQ(::link(place.toUtf8().constData(), final.toUtf8().constData()), 0);
        const auto p = prepare(e);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->job.state.kind(), Kind::completed);
        EXPECT_EQ(p->job.destination->path(), final);
        EXPECT_FALSE(QFileInfo::exists(place)) << "the second name was left";
        struct stat st {};
        ASSERT_EQ(::lstat(final.toUtf8().constData(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(QFileInfo(final).size(), 1000);
    }
    // Another file's second name at that place is not the job's: it stays.
    QDir(folder()).removeRecursively();
    Entry e = paused(1000, PartialLayout::ranges, ByteRanges({{0, 1000}}));
    const QString place = SingleDownloadDestination{folder(), e.fileName}.partialPath(e.jobID);
    const QString final = folder() + QLatin1Char('/') + e.fileName;
    ASSERT_TRUE(QFile::rename(place, final));
    put(folder() + QStringLiteral("/unrelated"), QByteArray(1000, 'z'));
    ASSERT_EQ(::link((folder() + QStringLiteral("/unrelated")).toUtf8().constData(), place.toUtf8().constData()), 0);
    const auto p = prepare(e);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->job.state.kind(), Kind::completed);
    EXPECT_TRUE(QFileInfo::exists(place));
}

// A process ended at each step of a new download's start: the row saved as queued, then as
// started (no identity yet), then the file made, empty; its identity is saved before any byte.
TEST_F(PausedRestore, AStartEndedAtAnyStepComesBackWithItsOwnFile)
{
    enum class File { none, empty, written, twoLinks };
    const struct {
        const char *name;
        StateKind saved;
        File file;
        bool adopted;
    } cases[] = {
        {"queued, no file yet", StateKind::queued, File::none, false},
        {"queued, the empty file made", StateKind::queued, File::empty, true},
        {"started, no file yet", StateKind::paused, File::none, false},
        {"started, the empty file made", StateKind::paused, File::empty, true},
        // A copy begun for an imported download after its row was written: its row names it by
        // the job id; it is the job's own, with nothing in it counted.
        {"bytes in the job's own file before any identity was recorded", StateKind::queued, File::written, true},
        {"a second link to it is not ours", StateKind::paused, File::twoLinks, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        Entry e = record(1, folder());
        e.size = 1000;
        e.state = c.saved;
        const QString place = SingleDownloadDestination{folder(), e.fileName}.partialPath(e.jobID);
        if (c.file != File::none)
            put(place, c.file == File::written ? QByteArray("bytes") : QByteArray());
        if (c.file == File::twoLinks) {
            ASSERT_EQ(::link(place.toUtf8().constData(), (folder() + QStringLiteral("/other")).toUtf8().constData()), 0);
        }
        const auto p = prepare(e);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->problem, std::nullopt);
        EXPECT_TRUE(p->restartHold);
        if (!c.adopted) {
            EXPECT_EQ(p->job.state.kind(), Kind::authorized);
            EXPECT_FALSE(p->partial);
            continue;
        }
        struct stat st {};
        ASSERT_EQ(::lstat(place.toUtf8().constData(), &st), 0);
        EXPECT_EQ(p->job.state.kind(), Kind::paused);
        EXPECT_EQ(p->job.state.received(), 0);
        EXPECT_TRUE(p->doneRanges().isEmpty());
        EXPECT_EQ(p->partial, (SingleDownloadPartialFile::Identity{qint64(st.st_dev), quint64(st.st_ino)}));
        // The job resumes in that very file.
        EXPECT_TRUE(SingleDownloadPartialFile::reopen(place, *p->partial).ok());
    }
}

// A process ended after the verified file was moved into place and before its row went: the row
// is a finished download. A file of another size or another inode at that name is not it; a
// whole partial file of its own (the run ended during its whole-file check) then goes on to that
// check unheld, to be put beside the taken name.
TEST_F(PausedRestore, AFileMovedIntoPlaceComesBackFinished)
{
    const struct {
        const char *name;
        bool sameInode;
        qint64 size;
        Kind want;
    } cases[] = {
        {"the very file, whole", true, 1000, Kind::completed},
        {"the very file, cut short since", true, 999, Kind::authorized},
        {"another file of that name", false, 1000, Kind::paused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        Entry e = paused(c.size, PartialLayout::prefix, ByteRanges({{0, 1000}}));
        e.elapsed = 4;
        const SingleDownloadDestination d{folder(), e.fileName};
        const QString final = folder() + QLatin1Char('/') + e.fileName;
        if (c.sameInode) {
            ASSERT_TRUE(QFile::rename(d.partialPath(e.jobID), final));
        } else {
            put(final, QByteArray(c.size, 'y'));
        }
        const auto p = prepare(e);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->job.state.kind(), c.want);
        if (c.want == Kind::completed) {
            EXPECT_EQ(p->partial, e.partial);
            EXPECT_EQ(p->job.destination->path(), final);
            EXPECT_EQ(p->elapsed, 4);
        } else if (c.want == Kind::paused) {
            EXPECT_EQ(p->problem, std::nullopt);
            EXPECT_FALSE(p->held);
            EXPECT_EQ(p->partial, e.partial);
            EXPECT_EQ(p->doneRanges(), ByteRanges({{0, 1000}}));
            EXPECT_EQ(p->job.destination->path(), final);
        } else {
            EXPECT_TRUE(p->problem) << "held for the user, as a taken name is";
        }
    }
}

// A failed entry whose partial file stays keeps it, with its ranges, across a restart.
TEST_F(PausedRestore, AFailedEntryKeepsItsFileAndRanges)
{
    Entry saved = paused(600, PartialLayout::ranges, ByteRanges({{0, 400}, {500, 600}}));
    const auto p = prepare(saved);
    ASSERT_TRUE(p);
    DownloadQueueEntry failed = *p;
    failed.job.state = SingleDownloadState::failed(SingleDownloadFailure::truncated);
    const auto row = DownloadQueueJournal::entry(failed);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, StateKind::failed);
    EXPECT_EQ(row->done, saved.done);
    EXPECT_EQ(row->partial, saved.partial);
    const auto back = prepare(*row);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->job.state.kind(), Kind::failed);
    EXPECT_EQ(back->partial, saved.partial);
    EXPECT_EQ(back->done, saved.done);
    EXPECT_EQ(back->layout, PartialLayout::ranges);
    // Its file gone meanwhile: nothing is claimed.
    ASSERT_TRUE(QFile::remove(SingleDownloadDestination{folder(), saved.fileName}.partialPath(saved.jobID)));
    EXPECT_FALSE(prepare(*row)->partial);
}

// Two saved rows for one target, as a launch that could not read the saved queue leaves them
// when a file is added again at a saved entry's place. The first is read first.
TEST_F(PausedRestore, TwoRowsForOneTargetKeepTheOneWithMoreOnDisk)
{
    enum Row { queuedSame, queuedOther, paused100, paused300, heldWithPartial };
    struct Case {
        const char *name;
        Row first, second;
        int kept;      // 0 or 1: which of the two stays in the queue
        bool merged;   // the other's row is folded into it (to be deleted); else it is left out
    };
    const Case cases[] = {
        {"a new row before the saved progress", queuedSame, paused100, 1, true},
        {"the saved progress before a new row", paused100, queuedSame, 0, true},
        {"another file before the saved progress", queuedOther, paused300, 1, false},
        {"less progress before more", paused100, paused300, 1, false},
        {"more progress before less", paused300, paused100, 0, false},
        {"a new row before a held entry with its partial file", queuedSame, heldWithPartial, 1, true},
        {"two new rows of the same file", queuedSame, queuedSame, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.path()).removeRecursively();
        DownloadQueueJournal journal(dir.path() + QStringLiteral("/SingleDownload"));
        const auto make = [&](Row row) {
            switch (row) {
            case paused100: return paused(100, PartialLayout::prefix, ByteRanges({{0, 100}}));
            case paused300: return paused(300, PartialLayout::ranges, ByteRanges({{0, 300}}));
            case heldWithPartial: {
                // Its finished name is taken for the moment: held with its partial file, no
                // bytes counted.
                Entry e = paused(50, PartialLayout::prefix, ByteRanges({{0, 50}}));
                put(folder() + QLatin1Char('/') + e.fileName, "someone else's");
                return e;
            }
            default: break;
            }
            QDir().mkpath(folder());
            Entry e = record(1, folder());
            e.size = 1000;
            if (row == queuedOther)
                e.tth = queuefixtures::root(77);
            return e;
        };
        Entry rows[2] = {make(c.first), make(c.second)};
        rows[0].order = 0;
        rows[1].order = 1;
        rows[1].sources = {DownloadSource{hub, QStringLiteral("second"), rows[1].remotePath}};
        ASSERT_TRUE(journal.write({rows[0], rows[1]}, {}, 2).ok());
        DownloadQueueDatabase::forget(journal.databasePath());

        DownloadQueueJournal::RestoreNotes notes;
        auto restored = journal.restoreQueue({}, &notes);
        DownloadQueueDatabase::forget(journal.databasePath());
        ASSERT_TRUE(restored.ok());
        const DownloadQueue &q = **restored;
        const Entry &kept = rows[c.kept];
        const Entry &other = rows[1 - c.kept];
        ASSERT_TRUE(q.entry(kept.jobID));
        EXPECT_EQ(q.count(), 1);
        EXPECT_EQ(q.entry(kept.jobID)->partial.has_value(), kept.partial != SingleDownloadPartialFile::Identity{});
        if (c.merged) {
            EXPECT_EQ(notes.merged, QSet<QUuid>{other.jobID});
            EXPECT_EQ(notes.grown, QSet<QUuid>{kept.jobID});
            EXPECT_TRUE(notes.leftOut.empty());
            EXPECT_EQ(q.entry(kept.jobID)->sources.size(), 2u) << "the folded row's source joins";
        } else {
            EXPECT_TRUE(notes.merged.isEmpty());
            EXPECT_TRUE(notes.grown.isEmpty());
            const std::vector<DownloadQueueJournal::RestoreNotes::LeftOut> leftOut{
                {folder() + QLatin1Char('/') + other.fileName, DownloadQueueError::duplicateDestination}};
            EXPECT_EQ(notes.leftOut, leftOut);
        }
        EXPECT_TRUE(q.unsaved().isEmpty() && q.unsavedRemovals().isEmpty()) << "the notes say what is written";
    }
}

TEST(QueueRestore, WorkersTakeAtLeastFiveHundredRecordsEach)
{
    EXPECT_EQ(DownloadQueueJournal::workerCount(999, 8), 1);
    EXPECT_EQ(DownloadQueueJournal::workerCount(1000, 2), 2);
    EXPECT_EQ(DownloadQueueJournal::workerCount(1'000'000, 8), 8);
    EXPECT_EQ(DownloadQueueJournal::workerCount(5000, 1), 1);
    EXPECT_EQ(DownloadQueueJournal::workerCount(0, 8), 1);
}

TEST(QueueRestore, ManyRowsComeBackInOrderAndTargetsStayUnique)
{
    QTemporaryDir dir;
    DownloadQueueJournal journal(dir.path());
    std::vector<Entry> records;
    for (int i = 0; i < 20'001; ++i)
        records.push_back(record(20'001 - i)); // stored out of order
    Entry twin = record(5);
    twin.order = 99'999;
    records.push_back(twin); // same target as record 5: refused by the queue
    ASSERT_TRUE(journal.write(records, {}, 0).ok());
    DownloadQueueDatabase::forget(journal.databasePath());
    auto restored = journal.restoreQueue({});
    ASSERT_TRUE(restored.ok());
    const DownloadQueue &q = **restored;
    ASSERT_EQ(q.count(), 20'001);
    const auto &sequence = q.sequence();
    for (size_t i = 1; i < sequence.size(); ++i)
        ASSERT_LT(q.entry(sequence[i - 1])->order, q.entry(sequence[i])->order);
    EXPECT_EQ(q.nextOrder(), 20'002);
    EXPECT_TRUE(q.unsaved().isEmpty());
    EXPECT_TRUE(q.touched().isEmpty());
    EXPECT_TRUE(q.recordsChanges());
}

TEST(QueueRestore, RecordsOfEntriesAndTheWriterBatch)
{
    QTemporaryDir dir;
    DownloadQueueJournal journal(dir.path());
    const Entry a = record(1), b = record(2);
    ASSERT_TRUE(journal.write({a, b}, {}, 3).ok());
    auto restored = journal.restoreQueue({});
    ASSERT_TRUE(restored.ok());
    DownloadQueue &q = **restored;

    auto first = q.entry(a.jobID);
    ASSERT_TRUE(first);
    auto stored = DownloadQueueJournal::entry(*first);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, StateKind::queued);
    EXPECT_EQ(stored->partial, SingleDownloadPartialFile::Identity{});
    EXPECT_FALSE(stored->elapsed);

    // Cancelled: no stored form, so the writer's batch removes its row.
    SingleDownloadJob cancelled = first->job;
    cancelled.state = SingleDownloadState::cancelled();
    q.update(cancelled);
    EXPECT_FALSE(DownloadQueueJournal::entry(*q.entry(a.jobID)));
    const auto batch = DownloadQueueJournal::batch(q, {a.jobID, b.jobID}, {});
    EXPECT_EQ(batch.entries.size(), 1u);
    EXPECT_TRUE(batch.removing.contains(a.jobID));
    ASSERT_TRUE(journal.write(batch.entries, batch.removing, q.nextOrder()).ok());
    auto again = journal.restoreQueue({});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)->count(), 1);
    EXPECT_FALSE((*again)->entry(a.jobID));

    // A completed job stores one range over the whole file.
    SingleDownloadJob done = q.entry(b.jobID)->job;
    done.state = SingleDownloadState::completed();
    q.update(done);
    const auto completed = DownloadQueueJournal::entry(*q.entry(b.jobID));
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->done, ByteRanges({{0, b.size}}));
}

} // namespace
