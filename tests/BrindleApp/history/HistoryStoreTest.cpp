// The history store: uploads merged within half an hour, session totals, the completed-downloads
// index kept in step, a large history loaded in the background while new records wait, writes
// and their failures, and a history of another version that must never lose a record.
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/history/TransferHistoryWorkers.h"
#include "BrindleApp/history/FinishedTransferJson.h"
#include "HistoryFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace historytest;
using Direction = FinishedTransfer::Direction;

namespace {

// Turns the event loop in slices of up to 20 ms until the condition holds or the time is up, since
// the store's answers from its background work arrive as events. The condition is evaluated again
// for the result, so it must bear being called repeatedly.
template <typename F>
bool waitFor(F done, int ms = 20'000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Asks until the store has its answer (the first question only queues a lookup).
std::optional<bool> answer(TransferHistoryStore &store, const QString &hash, qint64 size)
{
    // The condition is the question itself: the first call queues the lookup and later ones find
    // the answer. If the time runs out, the result is an empty optional, which differs from a
    // definite "no".
    waitFor([&] { return store.previouslyDownloadedForDisplay(hash, size).has_value(); });
    return store.previouslyDownloadedForDisplay(hash, size);
}

// The two annas differ by hub alone and must be treated as two people, while bob shares the first
// one's hub.
const FinishedTransfer::User anna{QStringLiteral("anna"), QStringLiteral("adc://127.0.0.1:1511")};
const FinishedTransfer::User annaElsewhere{QStringLiteral("anna"), QStringLiteral("adc://127.0.0.2:1511")};
const FinishedTransfer::User bob{QStringLiteral("bob"), QStringLiteral("adc://127.0.0.1:1511")};
const QString tth = QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN");

// One call of `recordUpload` in a table row. `size` is that of the whole file and `sent` what this
// upload transferred, so the two may differ.
struct Upload {
    const char *path;
    qint64 size;
    qint64 sent;
    FinishedTransfer::User user;
    double elapsed;
    std::optional<QString> tth;
    double minutes; // finish time after the first upload
};

TEST(HistoryStore, UploadsOfOneFileToOnePersonMergeWithinHalfAnHour)
{
    const double start = 1'742'000'000;
    // `firstTransferred` and `firstElapsed` belong to the entry at the front of the list, the
    // newest one. `files` and `uploaded` are session totals and do not follow the number of rows:
    // at thirty-one minutes there are two rows but still one file and 4 + 6 = 10 bytes.
    // `finishedCalls` counts new rows, so a merge adds none. Another TTH and size under the same
    // path merge into the row yet count as a second file, whereas a mere change of letter case in
    // the TTH does not.
    const struct {
        const char *what;
        std::vector<Upload> uploads;
        std::size_t rows;
        qint64 firstTransferred;
        double firstElapsed;
        int files;
        qint64 uploaded;
        int finishedCalls;
    } cases[] = {
        {"ten minutes apart", {{"/s/a", 10, 4, anna, 3, tth, 0}, {"/s/a", 10, 6, anna, 5, tth, 10}}, 1, 10, 8, 1, 10, 1},
        {"exactly thirty minutes", {{"/s/a", 10, 4, anna, 3, tth, 0}, {"/s/a", 10, 6, anna, 5, tth, 30}}, 1, 10, 8, 1, 10, 1},
        {"thirty-one minutes", {{"/s/a", 10, 4, anna, 3, tth, 0}, {"/s/a", 10, 6, anna, 5, tth, 31}}, 2, 6, 5, 1, 10, 2},
        {"another person", {{"/s/a", 10, 4, anna, 3, tth, 0}, {"/s/a", 10, 6, bob, 5, tth, 1}}, 2, 6, 5, 1, 10, 2},
        {"same nickname, other hub", {{"/s/a", 10, 4, anna, 3, tth, 0}, {"/s/a", 10, 6, annaElsewhere, 5, tth, 1}}, 2, 6, 5, 1, 10, 2},
        {"other TTH and size still merge", {{"/s/a", 10, 4, anna, 3, tth, 0}, {"/s/a", 12, 6, anna, 5, QStringLiteral("X"), 1}}, 1, 10, 8, 2, 10, 1},
        {"TTH case does not make another file", {{"/s/a", 10, 4, anna, 3, tth.toLower(), 0}, {"/s/b", 10, 6, anna, 5, tth, 1}, {"/s/a", 10, 1, bob, 1, tth, 2}}, 3, 1, 1, 2, 11, 3},
        {"nothing sent", {{"/s/a", 10, 0, anna, 3, tth, 0}}, 0, 0, 0, 0, 0, 0},
        {"negative elapsed counts as 0", {{"/s/a", 10, 4, anna, -3, tth, 0}, {"/s/a", 10, 6, anna, -5, tth, 10}}, 1, 10, 0, 1, 10, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without a journal the store lives in memory, so the cases cannot influence each other
        // through a file.
        TransferHistoryStore store(std::nullopt);
        int finishedCalls = 0;
        store.onFinished = [&](const FinishedTransfer &) { ++finishedCalls; };
        for (const Upload &u : c.uploads)
            store.recordUpload(QStringLiteral("a"), QString::fromUtf8(u.path), u.size, u.sent, u.user, u.elapsed, u.tth,
                               start + u.minutes * 60);
        // This has to end the test on a mismatch, because the lines below read the front entry on
        // the strength of `rows`.
        ASSERT_EQ(store.entries().size(), c.rows);
        EXPECT_EQ(store.sessionUploadCount(), c.files);
        EXPECT_EQ(store.sessionUploaded(), c.uploaded);
        EXPECT_EQ(finishedCalls, c.finishedCalls);
        if (c.rows) {
            // In the first case the merged entry holds 4 + 6 = 10 bytes and 3 + 5 = 8 seconds. Its
            // finish time is that of the last upload, which moves the entry forward in time.
            const FinishedTransfer &top = store.entries().front();
            EXPECT_EQ(top.transferred, c.firstTransferred);
            EXPECT_EQ(top.elapsed, c.firstElapsed);
            EXPECT_EQ(top.finished, start + c.uploads.back().minutes * 60);
        }
        if (c.rows == 1 && c.uploads.size() == 2) { // a merged row keeps its first size and TTH
            EXPECT_EQ(store.entries().front().size, c.uploads.front().size);
            EXPECT_EQ(store.entries().front().tth, c.uploads.front().tth);
        }
        // A store with nowhere to write must not make the flush over the stores report a failure.
        EXPECT_TRUE(TransferHistoryStore::flushAll());
    }
}

TEST(HistoryStore, DownloadsAreListedCountedWrittenAndEnteredIntoTheIndex)
{
    QTemporaryDir dir;
    const TransferHistoryJournal journal(dir.path() + QStringLiteral("/SingleDownload"));
    const QString file = dir.path() + QStringLiteral("/got.bin");
    // The file really exists with 7 bytes, so the store can read its device and inode. "gone.bin"
    // below is never created and takes the other path.
    writeFile(file, QByteArray(7, 'x'));
    QUuid first;
    {
        TransferHistoryStore store(journal);
        ASSERT_FALSE(store.message());
        // The elapsed time of -1 is stored as 0, as checked below. Both downloads share one TTH
        // and differ in size, which shows that the index needs both to tell files apart.
        store.recordDownload(QStringLiteral("got.bin"), file, 7, {anna}, -1, tth, 500);
        store.recordDownload(QStringLiteral("gone.bin"), dir.path() + QStringLiteral("/gone.bin"), 9, {bob}, 1, tth, 500);
        ASSERT_EQ(store.entries().size(), 2u);
        // Equal finish times: the later record comes first.
        EXPECT_EQ(store.entries()[0].name, QStringLiteral("gone.bin"));
        // The id is kept because the entry is removed further down and then looked up in nothing
        // but the index.
        first = store.entries()[1].id;
        EXPECT_EQ(store.entries()[1].elapsed, 0);
        EXPECT_TRUE(store.entries()[1].device && store.entries()[1].inode);
        EXPECT_FALSE(store.entries()[0].device || store.entries()[0].inode);
        // The state of both files is known right after recording, without a call to `checkFiles`
        // or a turn of the event loop.
        EXPECT_EQ(store.fileStates().value(first), FinishedFileState::present(file));
        EXPECT_EQ(store.fileStates().value(store.entries()[0].id), FinishedFileState::missing());
        EXPECT_EQ(store.sessionDownloaded(), 16);
        EXPECT_EQ(store.sessionDownloadCount(), 2);
        // The store that recorded the download answers at once. The store opened later in this
        // test has to look the same file up first.
        EXPECT_EQ(store.previouslyDownloadedForDisplay(tth, 7), true);
        ASSERT_TRUE(store.flush());

        // A removed download still counts as downloaded before.
        store.remove({first});
        EXPECT_EQ(store.entries().size(), 1u);
        EXPECT_EQ(store.previouslyDownloadedForDisplay(tth, 7), true);
        // The removal must be on disk before the second store reads the database.
        ASSERT_TRUE(store.flush());
    }
    // A new store on the same folder starts without answers in memory, so what it knows comes from
    // the files.
    TransferHistoryStore again(journal);
    ASSERT_EQ(again.entries().size(), 1u);
    EXPECT_EQ(again.entries()[0].name, QStringLiteral("gone.bin"));
    // The index in the same folder remembers both downloads, and answers unknown files in batches.
    EXPECT_FALSE(again.previouslyDownloadedForDisplay(tth, 7));
    int announcements = 0;
    // This object is the context of the connection and is declared after the counter. It is
    // therefore destroyed first, which disconnects the lambda before its counter goes away.
    QObject counting;
    QObject::connect(&again, &TransferHistoryStore::changed, &counting, [&] { ++announcements; });
    // `EXPECT_FALSE` on the optional means that there is no answer yet; an answer of "no" would be
    // a filled optional and fail here. The loop queues 300 more lookups before the event loop
    // turns.
    for (int i = 0; i < 300; ++i)
        EXPECT_FALSE(again.previouslyDownloadedForDisplay(QStringLiteral("T%1").arg(i), i));
    ASSERT_TRUE(waitFor([&] { return again.previouslyDownloadedForDisplay(tth, 7).has_value(); }));
    EXPECT_EQ(again.previouslyDownloadedForDisplay(tth, 7), true);
    EXPECT_EQ(answer(again, tth, 9), true);
    ASSERT_TRUE(waitFor([&] { return again.previouslyDownloadedForDisplay(QStringLiteral("T299"), 299).has_value(); }));
    // Once answered, an unknown file gets a definite false instead of staying empty.
    EXPECT_EQ(again.previouslyDownloadedForDisplay(QStringLiteral("T0"), 0), false);
    EXPECT_GE(announcements, 3); // 301 identities take at least three batches of 128
}

TEST(HistoryStore, AHistoryOfAnotherVersionKeepsNewRecordsInMemoryAndRefusesToPretendTheyWereSaved)
{
    QTemporaryDir dir;
    const TransferHistoryJournal journal(dir.path());
    // The table resembles the history's own, so the refusal has to come from the version number
    // and not from a missing table.
    ASSERT_TRUE(sqlExec(journal.databasePath(), "CREATE TABLE history(id TEXT PRIMARY KEY, finished REAL, payload BLOB);"
                                                "PRAGMA user_version=2;"));
    const QByteArray before = readAll(journal.databasePath());
    TransferHistoryStore store(journal);
    EXPECT_FALSE(store.isWritable());
    EXPECT_EQ(store.message(), TransferHistoryError::incompatible(2).description());
    EXPECT_TRUE(store.flush()) << "nothing recorded yet, nothing to lose";

    // Recording still works on a store that cannot write: the entries are listed and counted in
    // the session, but they remain pending.
    store.recordDownload(QStringLiteral("new.bin"), dir.path() + QStringLiteral("/new.bin"), 5, {anna}, 1, tth, 900);
    store.recordUpload(QStringLiteral("up.bin"), QStringLiteral("/s/up.bin"), 5, 5, bob, 1, std::nullopt, 901);
    ASSERT_EQ(store.entries().size(), 2u);
    EXPECT_EQ(store.sessionDownloadCount(), 1);
    // Asking repeatedly matters, because a flush that dropped its pending records after a failure
    // would report success the next time.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_FALSE(store.flush()) << "attempt " << attempt;
        EXPECT_FALSE(TransferHistoryStore::flushAll());
    }
    EXPECT_EQ(store.entries().size(), 2u);
    EXPECT_EQ(readAll(journal.databasePath()), before);
    EXPECT_EQ(sqlText(journal.databasePath(), "PRAGMA user_version"), QStringLiteral("2"));
}

TEST(HistoryStore, ALargeHistoryLoadsInTheBackgroundWhileNewRecordsWaitThenLand)
{
    QTemporaryDir dir;
    const TransferHistoryJournal journal(dir.path());
    FinishedTransfers stored;
    // 6000 rows with a path of over 300 characters each take the database past the limit for a
    // background load, which is asserted before the store is made.
    const QString longFolder = QStringLiteral("/srv/") + QString(300, QLatin1Char('d'));
    for (int i = 0; i < 6000; ++i) {
        // The finish times are 10 seconds apart, leaving room to place a new record between two
        // neighbours.
        FinishedTransfer t = record(QStringLiteral("f%1.bin").arg(i), 1'000'000 + i * 10);
        t.path = longFolder + QLatin1Char('/') + t.name;
        stored.push_back(t);
    }
    ASSERT_TRUE((*TransferHistoryDatabase::open(journal))->apply(stored, {}).ok());
    ASSERT_TRUE(journal.needsBackgroundLoad());

    TransferHistoryStore store(journal);
    ASSERT_TRUE(store.isLoading());
    // The list remains empty until the load lands, and a caller has to ask `isLoading` to tell
    // this from an empty history.
    EXPECT_TRUE(store.entries().empty());
    int finishedCalls = 0;
    store.onFinished = [&](const FinishedTransfer &) { ++finishedCalls; };
    // Finished while loading: one download in the middle of the history, one upload at its top.
    store.recordDownload(QStringLiteral("mid.bin"), dir.path() + QStringLiteral("/mid.bin"), 3, {anna}, 1,
                         QStringLiteral("MIDTTH"), 1'000'000 + 2500 * 10 + 5);
    store.recordUpload(QStringLiteral("up.bin"), QStringLiteral("/s/up.bin"), 5, 5, bob, 1, std::nullopt, 2'000'000);
    store.remove({stored[0].id}); // ignored while loading
    // Records made during the load are held back completely: neither the session totals nor
    // `onFinished` see them until they are merged into the list.
    EXPECT_EQ(store.sessionDownloadCount(), 0);
    EXPECT_EQ(finishedCalls, 0);

    ASSERT_TRUE(waitFor([&] { return !store.isLoading(); }));
    ASSERT_EQ(store.entries().size(), 6002u);
    EXPECT_EQ(store.entries().front().name, QStringLiteral("up.bin"));
    // "mid.bin" finished at 1'025'005, between f2500 at 1'025'000 and f2501 at 1'025'010. Ahead of
    // it are "up.bin" and the 3499 records f2501 to f5999, so it stands at index 3500.
    EXPECT_EQ(store.entries()[6000 - 2500].name, QStringLiteral("mid.bin"));
    // The oldest record is still last, so the removal requested during the load had no effect and
    // was not carried out afterwards.
    EXPECT_EQ(store.entries().back().id, stored[0].id);
    EXPECT_EQ(store.sessionDownloadCount(), 1);
    EXPECT_EQ(finishedCalls, 2);
    // The stored records have the fixture's size of 100 and were not recorded through this store,
    // so the answer must come from what was loaded.
    EXPECT_EQ(answer(store, tth, 100), true) << "the loaded history seeded the index";
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(sqlText(journal.databasePath(), "SELECT COUNT(*) FROM history"), QStringLiteral("6002"));
}

TEST(HistoryStore, RecordsMadeWhileLoadingLandWhenTheQuitFlushComesFirst)
{
    QTemporaryDir dir;
    const TransferHistoryJournal journal(dir.path());
    FinishedTransfers stored;
    // 5000 paths of more than 500 characters make over 2.5 million bytes, enough for a background
    // load.
    for (int i = 0; i < 5000; ++i) {
        FinishedTransfer t = record(QStringLiteral("f%1.bin").arg(i), 1000 + i);
        t.path = QStringLiteral("/srv/") + QString(500, QLatin1Char('p')) + t.name;
        stored.push_back(t);
    }
    ASSERT_TRUE((*TransferHistoryDatabase::open(journal))->apply(stored, {}).ok());
    TransferHistoryStore store(journal);
    ASSERT_TRUE(store.isLoading());
    store.recordDownload(QStringLiteral("late.bin"), dir.path() + QStringLiteral("/late.bin"), 3, {anna}, 1, tth, 99'999);
    // The test does not turn the event loop before this call, so the flush itself has to bring the
    // load to its end, merge the waiting record and write it. Otherwise a record made shortly
    // before quitting would be lost.
    EXPECT_TRUE(store.flush());
    EXPECT_FALSE(store.isLoading());
    EXPECT_EQ(sqlText(journal.databasePath(), "SELECT COUNT(*) FROM history"), QStringLiteral("5001"));
}

// Works on the writer without a store around it, to follow single batches through failure and
// recovery.
TEST(HistoryWriter, FailedBatchesStayPendingUntilAWriteSucceeds)
{
    QTemporaryDir dir;
    const TransferHistoryJournal journal(dir.path());
    // A folder where the database should be: every opening fails until it is gone.
    ASSERT_TRUE(QDir().mkpath(journal.databasePath()));
    TransferHistoryWriter writer(journal);
    const FinishedTransfer a = record(QStringLiteral("a"), 1), b = record(QStringLiteral("b"), 2);
    // One element per submitted batch: the text of the error, or empty when the batch was written.
    std::vector<std::optional<QString>> results;
    // The lock lets the collector be called from another thread than the one that reads the
    // results.
    std::mutex lock;
    const auto collect = [&](TransferHistoryWriter::Outcome outcome) {
        std::lock_guard guard(lock);
        results.push_back(std::move(outcome.history));
    };
    writer.submit({a}, {}, {}, collect);
    writer.submit({b}, {}, {}, collect);
    // The obstacle is still in place, so the flush fails, but both batches have to remain pending
    // for the next attempt.
    EXPECT_FALSE(writer.flush().ok());
    ASSERT_TRUE(QDir(journal.databasePath()).removeRecursively());
    // Three batches are now pending in order: write a, write b, remove a. Applied together they
    // leave b alone.
    writer.submit({}, {a.id}, {}, collect); // the later batch wins: a is never written
    ASSERT_TRUE(writer.flush().ok());
    {
        std::lock_guard guard(lock);
        // Each submission is answered once, with the outcome of its own attempt. The second one is
        // told of an error although b reaches the disk later with the third, so an error means
        // "not yet" and not "lost".
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0], TransferHistoryError::unreadable().description());
        EXPECT_TRUE(results[1]);
        EXPECT_FALSE(results[2]);
    }
    // The outer dereference takes the successful result, the inner one the optional history in it.
    EXPECT_EQ(**journal.load(), (FinishedTransfers{b}));
    EXPECT_TRUE(writer.flush().ok()) << "nothing pending opens nothing";
}

TEST(HistoryStore, AWriteFailureIsShownUntilAWriteSucceeds)
{
    QTemporaryDir dir;
    const TransferHistoryJournal journal(dir.path());
    // Opening the store on an empty folder does not create a database, which leaves its path free
    // for the obstacle below.
    TransferHistoryStore store(journal);
    // A folder where the database should be: the next write cannot open it.
    ASSERT_TRUE(QDir().mkpath(journal.databasePath()));
    store.recordDownload(QStringLiteral("a"), dir.path() + QStringLiteral("/a"), 1, {anna}, 1, tth, 10);
    // The write happens in the background, so its failure reaches the store through the event
    // loop.
    ASSERT_TRUE(waitFor([&] { return store.message().has_value(); }));
    EXPECT_EQ(store.message(), TransferHistoryError::unreadable().description());
    // This flush tries the write again and fails for the same reason. The record stays pending,
    // and the flush after the obstacle is removed writes it and clears the message.
    EXPECT_FALSE(store.flush());
    ASSERT_TRUE(QDir(journal.databasePath()).removeRecursively());
    EXPECT_TRUE(store.flush());
    EXPECT_FALSE(store.message());
    EXPECT_EQ(sqlText(journal.databasePath(), "SELECT COUNT(*) FROM history"), QStringLiteral("1"));
}

// With no journal there is nothing to wait for, so the flush succeeds, in contrast to a store
// whose journal refuses writes and keeps its records pending.
TEST(HistoryStore, WithoutAJournalNothingIsWrittenAndNothingIsLeftPending)
{
    TransferHistoryStore store(std::nullopt);
    store.recordDownload(QStringLiteral("a"), QStringLiteral("/nowhere/a"), 1, {anna}, 1, tth, 10);
    store.recordUpload(QStringLiteral("b"), QStringLiteral("/s/b"), 1, 1, anna, 1, tth, 11);
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(store.entries().size(), 2u);
    EXPECT_EQ(store.previouslyDownloadedForDisplay(tth, 1), true);
}

TEST(HistoryStore, TheEntriesRevisionMovesOnlyWhenTheListOfEntriesChanges)
{
    // Views ask for a new page only when this moves, so it must move with every change of the
    // list and stay put for the store's other announcements.
    TransferHistoryStore store(std::nullopt);
    using Step = std::function<void()>;
    // The steps share one store and depend on their order. The second upload merges because it is
    // the same file and person ten seconds after the first, and the last step needs an entry left
    // to remove.
    const struct {
        const char *what;
        Step step;
        bool moves;
    } cases[] = {
        {"a download", [&] { store.recordDownload(QStringLiteral("a"), QStringLiteral("/nowhere/a"), 1, {anna}, 1, tth, 10); }, true},
        {"an upload", [&] { store.recordUpload(QStringLiteral("b"), QStringLiteral("/s/b"), 4, 1, bob, 1, std::nullopt, 20); }, true},
        {"an upload merged into the last one", [&] { store.recordUpload(QStringLiteral("b"), QStringLiteral("/s/b"), 4, 2, bob, 1, std::nullopt, 30); }, true},
        {"a message", [&] { store.setMessage(QStringLiteral("Файл не найден")); }, false},
        {"the message cleared", [&] { store.setMessage(std::nullopt); }, false},
        {"file checks", [&] {
             // The checks run in the background. Waiting until each entry has a state makes sure
             // that their announcements fall within this step and not into the next one.
             store.checkFiles();
             waitFor([&] { return std::size_t(store.fileStates().size()) == store.entries().size(); });
         }, false},
        {"a lookup", [&] { (void)answer(store, tth, 1); }, false},
        {"removing nothing known", [&] { store.remove({QUuid::createUuid()}); }, false},
        {"removing an entry", [&] { store.remove({store.entries().front().id}); }, true},
    };
    for (const auto &c : cases) {
        const quint64 before = store.entriesRevision();
        // A copy, because a reference would follow the list and compare it with itself.
        const FinishedTransfers entries = store.entries();
        c.step();
        // The check is for any difference, so a step may move the revision by more than one.
        EXPECT_EQ(store.entriesRevision() != before, c.moves) << c.what;
        // A revision that stays put promises the same list.
        if (!c.moves) {
            EXPECT_EQ(store.entries(), entries) << c.what;
        }
    }
}

} // namespace

namespace {

TEST(HistoryStore, ManyRecordsStayNewestFirstWithTheLaterRecordFirstAmongEqualTimes)
{
    // Finishing times in the order they are recorded; the list must read newest first, and of
    // records finished at the same moment the one recorded later comes first.
    const auto rising = [](int i) { return 1000.0 + i; };
    const auto falling = [](int i) { return 1000.0 - i; };
    const auto equal = [](int) { return 1000.0; };
    // The integer division is intended: records 0 and 1 share the time 1000, records 2 and 3 the
    // time 1001.
    const auto pairs = [](int i) { return 1000.0 + i / 2; };
    // The times swing ever wider around 1000: 1000, 999, 1002, 997, so each record goes to the
    // front or the back of the list in turn.
    const auto zigzag = [](int i) { return 1000.0 + (i % 2 ? -i : i); };
    // 1201 is prime and larger than the number of records, so no time occurs twice. The first ones
    // are 0, 713 and 225.
    const auto shuffled = [](int i) { return double((i * 7919) % 1201); };
    const struct {
        const char *what;
        std::function<double(int)> finished;
    } cases[] = {
        {"each newer than the last", rising}, {"each older than the last", falling}, {"all at one moment", equal},
        {"two at each moment", pairs},        {"newer and older in turn", zigzag},    {"in no order", shuffled},
    };
    constexpr int records = 1200;
    for (const auto &c : cases) {
        TransferHistoryStore store(std::nullopt);
        // The name is the position in the recording order, which lets the check below tell which
        // of two records came later.
        for (int i = 0; i < records; ++i)
            store.recordDownload(QString::number(i), QStringLiteral("/nowhere/%1").arg(i), 1, {anna}, 1, tth, c.finished(i));
        // Downloads are not merged as uploads are, even with the same user, TTH and finish time.
        ASSERT_EQ(store.entries().size(), std::size_t(records)) << c.what;
        const auto &entries = store.entries();
        for (std::size_t k = 1; k < entries.size(); ++k) {
            const FinishedTransfer &before = entries[k - 1], &after = entries[k];
            // Comparing neighbours is enough, since this order carries over from pair to pair
            // through the list.
            ASSERT_TRUE(before.finished > after.finished ||
                        (before.finished == after.finished && before.name.toInt() > after.name.toInt()))
                << c.what << ": " << before.name.toStdString() << " before " << after.name.toStdString();
        }
    }
}

TEST(HistoryStore, ABurstOfFinishedDownloadsIsListedAtOnceAndEachIsToldWrittenOnlyOnceOnDisk)
{
    // A folder of small files ends hundreds of downloads a second; whoever waits for a record
    // (the queue, which deletes the file's row only then) must hear of it only once the record
    // is in the database, however the records are gathered into writes. The second burst meets
    // the quit's flush before the loop turns.
    QTemporaryDir dir;
    const TransferHistoryJournal journal(dir.path());
    constexpr int burst = 120;
    std::vector<QString> recorded;
    {
        TransferHistoryStore store(journal);
        int told = 0;
        // Names are collected instead of asserting inside the callback, so a failure shows which
        // records were reported too early or as not written.
        std::vector<QString> unwritten;
        const auto recordBurst = [&](int first) {
            for (int i = first; i < first + burst; ++i) {
                const QString name = QStringLiteral("f%1.bin").arg(i);
                recorded.push_back(name);
                // The callback takes `name` by value because it runs after this iteration has
                // ended. The counters it shares with the test are taken by reference.
                store.recordDownload(name, dir.path() + u'/' + name, 16384, {anna}, 1, tth, 1000 + i, QUuid::createUuid(),
                                     [&, name](bool written) {
                                         ++told;
                                         // The rows are counted over a separate connection, which
                                         // sees committed data alone. The fifth callback, for
                                         // example, must find at least five rows; more are fine,
                                         // since one write may hold many records.
                                         const int onDisk = sqlText(journal.databasePath(), "SELECT COUNT(*) FROM history").toInt();
                                         if (!written || onDisk < told)
                                             unwritten.push_back(name);
                                     });
            }
            // The list shows every record at once, newest first.
            ASSERT_EQ(store.entries().size(), std::size_t(first + burst));
            EXPECT_EQ(store.entries().front().name, recorded.back());
            EXPECT_EQ(store.sessionDownloadCount(), first + burst);
        };
        recordBurst(0);
        ASSERT_TRUE(waitFor([&] { return told == burst; }));
        EXPECT_EQ(unwritten, std::vector<QString>{});

        recordBurst(burst);
        // Called without a turn of the event loop after the burst, so records still being gathered
        // have to be written by the flush itself. The callbacks may come later, which is why they
        // are waited for separately.
        ASSERT_TRUE(store.flush());
        EXPECT_EQ(sqlText(journal.databasePath(), "SELECT COUNT(*) FROM history"), QString::number(2 * burst));
        ASSERT_TRUE(waitFor([&] { return told == 2 * burst; }));
        EXPECT_EQ(unwritten, std::vector<QString>{});
    }
    TransferHistoryStore again(journal);
    std::vector<QString> names;
    for (const FinishedTransfer &t : again.entries())
        names.push_back(t.name);
    // The finish times rise by one with each record, so the list read back newest first is the
    // recording order reversed.
    std::reverse(recorded.begin(), recorded.end());
    EXPECT_EQ(names, recorded);
}

} // namespace
