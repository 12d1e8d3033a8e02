// The application as the executable builds it, with its default settings (downloads resume at
// launch), started twice on a profile that a process killed just after a verified file's final
// rename left behind: the file at its destination, or at a free name beside a taken one, and its
// row still in the queue database. After the starts the queue database (read with SQLite) holds
// no row and the history holds one row for each file; the files stay where they are.
#include "QueueLiveApp.h"

#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/history/TransferHistoryDatabase.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/queue/DownloadQueueDatabase.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "support/FileDigests.h"

#include <sys/stat.h>

namespace {

using namespace queuelive;
using StateKind = DownloadQueueJournal::StateKind;

SingleDownloadPartialFile::Identity identityOfFile(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {qint64(st.st_dev), quint64(st.st_ino)};
}

// A row as the save at the start of the whole-file check leaves it, for a file now at `landed`.
DownloadQueueJournal::Entry landedRow(const QString &directory, const QString &name, const QString &landed, qint64 size)
{
    DownloadQueueJournal::Entry row;
    row.jobID = QUuid::createUuid();
    row.fileName = name;
    row.remoteName = name;
    row.remotePath = QStringLiteral("/share/") + name;
    row.sources = {DownloadSource{QStringLiteral("adc://127.0.0.1:1511"), QStringLiteral("gone-peer"), row.remotePath}};
    row.tth = kxtest::writeRandomFile(landed, size);
    row.size = size;
    row.directory = directory;
    row.state = StateKind::paused;
    row.layout = PartialLayout::ranges;
    row.done = ByteRanges({{0, size}});
    row.partial = identityOfFile(landed);
    row.order = 1;
    row.updatedAt = QDateTime::currentDateTimeUtc();
    return row;
}

} // namespace

TEST(QueueFinishedRowsApp, AFileKilledRightAfterItsFinalRenameLeavesNoRowAndOneHistoryEntry)
{
    const QString home = kxtest::testHome() + QStringLiteral("/queue-finished-rows");
    QDir(home).removeRecursively();
    const QString downloads = home + QStringLiteral("/our-downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));

    // A first start makes the profile's folders; it is quit at once.
    auto app = startOn(home);
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->quit());
    app->close();
    app.reset();

    const QString folder = KestrixDCApp::singleDownloadFolder();
    const DownloadQueueJournal journal(folder);
    const QString inPlaceName = QStringLiteral("kestrel-finished-in-place.bin");
    const DownloadQueueJournal::Entry inPlace =
        landedRow(downloads, inPlaceName, downloads + QLatin1Char('/') + inPlaceName, 300'001);
    const QString besideName = QStringLiteral("kestrel-finished-beside.bin");
    const QString taken = downloads + QLatin1Char('/') + besideName;
    ASSERT_FALSE(kxtest::writeRandomFile(taken, 1000).isEmpty());
    const QString beside = SingleDownloadPartialFile::besideName(taken, 1);
    const DownloadQueueJournal::Entry besideRow = landedRow(downloads, besideName, beside, 200'003);
    ASSERT_FALSE(inPlace.tth.isEmpty() || besideRow.tth.isEmpty());
    ASSERT_TRUE(journal.write({inPlace, besideRow}, {}, 10));
    DownloadQueueDatabase::forget(journal.databasePath());
    const QString queueDatabase = journal.databasePath();
    const QString historyDatabase = TransferHistoryJournal{folder}.databasePath();
    ASSERT_EQ(sqliteNumber(queueDatabase, QStringLiteral("SELECT COUNT(*) FROM entries")), 2);

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        app = startOn(home);
        ASSERT_TRUE(app);
        DownloadQueueStore &queue = app->root->downloadQueue();
        ASSERT_TRUE(waitUntil([&] { return !queue.restoring() && !app->root->history().isLoading(); }, 20000));
        EXPECT_EQ(queue.queue().count(), 0) << queueLines(queue).toStdString();
        ASSERT_TRUE(app->quit());
        app->close();
        app.reset();
        EXPECT_EQ(sqliteNumber(queueDatabase, QStringLiteral("SELECT COUNT(*) FROM entries")), 0);
        EXPECT_EQ(sqliteNumber(historyDatabase, QStringLiteral("SELECT COUNT(*) FROM history")), 2);
        for (const QUuid &id : {inPlace.jobID, besideRow.jobID}) {
            const QString bare = id.toString(QUuid::WithoutBraces);
            EXPECT_EQ(sqliteNumber(historyDatabase, QStringLiteral("SELECT COUNT(*) FROM history WHERE lower(id) LIKE '%%1%'")
                                                        .arg(bare.toLower())),
                      1)
                << bare.toStdString();
        }
    }
    QStringList expected{taken, beside, downloads + QLatin1Char('/') + inPlaceName};
    expected.sort();
    EXPECT_EQ(filesNamed(downloads, QStringLiteral("kestrel-finished")), expected);
}
