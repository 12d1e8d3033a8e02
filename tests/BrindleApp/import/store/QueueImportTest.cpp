// The queue store's import of another client's queue file, headless: what a dry run counts,
// what the applying run adds, and which begun downloads may continue from the other client's
// temporary file.
#include "BrindleApp/queueops/StoreFixtures.h"
#include "BrindleApp/share/PartialShare.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace opsfixtures;
using LP = LegacyProfile;

// Entries and begun records alike carry this one root, so a single offer(tth) at the end of the
// second test asks about all of that test's downloads at once.
const QString tth = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");

// Opening checks with EXPECT because ASSERT returns void and cannot be used in a function that
// returns a value. The file is flushed and closed when f leaves scope, so the returned path can be
// read at once. An existing file at the path is emptied first.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// The target goes in unescaped and before the size, so it must hold neither XML special characters
// nor a place marker such as %2. The extra text lands inside the opening tag, after the root. No
// source is written, which is why an import counts these entries as withoutSources.
QByteArray entryXml(const QString &target, qint64 size, const QString &extra = {})
{
    return QStringLiteral("\t<Download Target=\"%1\" Size=\"%2\" Priority=\"3\" TTH=\"%3\" %4>\n\t</Download>\n")
        .arg(target)
        .arg(size)
        .arg(tth, extra)
        .toUtf8();
}

// Blocks until the store's import has ended, so callers can look at the queue straight afterwards.
// The begun map is taken by value and then moved on, which lets a test hand the same map to a dry
// run and to the applying run.
Result<LP::Plan, LP::Trouble> import(DownloadQueueStore &store, const QString &queue, bool apply, bool replace,
                                     std::map<QString, LP::BegunDownload> begun = {})
{
    return syncwait::wait(store.importQueue(queue, {}, {}, apply, replace, std::move(begun)));
}

TEST(QueueImport, DryRunCountsAndApplyingAddsHeldEntries)
{
    Rig rig;
    auto store = rig.make();
    const QString folder = rig.downloads();
    QDir().mkpath(folder);
    ASSERT_TRUE(store->add(job(folder, 1)));            // not begun: replaced
    ASSERT_TRUE(store->add(job(folder, 2)));            // downloading now: kept
    // The entry added last. Its id later tells the kept row from the imported ones.
    const auto begun = store->queue().ordered().back();
    const auto runner = attachRunner(*store, begun.id());

    // Three entries meet the three outcomes: a target that is queued but idle, one that is
    // downloading, and one that is new. The last carries Priority twice, "3" from entryXml and "0"
    // from the extra text, and is expected to come in held at normal priority.
    const QString queue = writeFile(rig.dir.filePath(QStringLiteral("Queue.xml")),
                                    "<?xml version=\"1.0\"?>\n<Downloads Version=\"2.4.2\">\n" +
                                        entryXml(folder + QStringLiteral("/file-1.bin"), 100) +
                                        entryXml(folder + QStringLiteral("/file-2.bin"), 100) +
                                        entryXml(folder + QStringLiteral("/new.bin"), 100, QStringLiteral("Priority=\"0\"")) +
                                        "</Downloads>\n");
    // With replace on, file-1.bin and new.bin make the 2 files. The entry for file-2.bin is
    // counted twice over, as alreadyHere and as keptWithProgress. The queue still holds its 2 rows
    // afterwards.
    const auto dry = import(*store, queue, false, true);
    ASSERT_TRUE(dry);
    EXPECT_EQ(dry->files, 2); // file-2.bin stays taken
    EXPECT_EQ(dry->left.at(LP::Left::alreadyHere), 1);
    EXPECT_EQ(dry->replaced, 1);
    EXPECT_EQ(dry->keptWithProgress, 1);
    EXPECT_EQ(store->queue().count(), 2);
    EXPECT_FALSE(store->importing());

    // The same file again, now applied, must give the counts the dry run promised. One row is
    // replaced in place of another and one is new, so 2 rows become 3.
    const auto applied = import(*store, queue, true, true);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->files, 2);
    EXPECT_EQ(applied->withoutSources, 2);
    EXPECT_EQ(applied->left.at(LP::Left::alreadyHere), 1);
    EXPECT_EQ(store->queue().count(), 3);
    for (const auto &entry : store->queue().ordered()) {
        // The running download was not touched by the import, so the holds expected below do not
        // apply to it.
        if (entry.id() == begun.id())
            continue;
        // Imported rows wait behind the restart hold and are not eligible to start, the replaced
        // file-1.bin as well as new.bin.
        EXPECT_TRUE(entry.restartHold);
        EXPECT_FALSE(entry.isEligible());
        if (entry.job.destination->fileName == QLatin1String("new.bin")) {
            EXPECT_TRUE(entry.held);
            EXPECT_EQ(entry.priority, QueuePriority::normal);
        }
    }
    // A broken queue file changes nothing.
    const QString broken = writeFile(rig.dir.filePath(QStringLiteral("Broken.xml")), "<Downloads>" + entryXml("/x/y", 1));
    const auto failed = import(*store, broken, true, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), LP::Trouble::Kind::unreadable);
    EXPECT_EQ(store->queue().count(), 3);
    stop(*store);
}

TEST(QueueImport, BegunDownloadsContinueOnlyFromAPlainFileNoLargerThanTheDownload)
{
    Rig rig;
    auto store = rig.make();
    const QString folder = rig.dir.filePath(QStringLiteral("dest"));
    const QString other = rig.dir.filePath(QStringLiteral("other"));
    QDir().mkpath(folder);
    QDir().mkpath(other);
    // The records below claim 0 to 1000 and 2000 to 9000 of these 4096 bytes, so the second range
    // runs past the end and has to be cut to 2000 to 4096.
    const qint64 size = 4096;
    QByteArray content(int(size), 'x');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 13);
    const QString plain = writeFile(other + QStringLiteral("/plain.dctmp"), content);
    // Its first 4096 bytes equal the plain file's, so the 4 extra bytes alone decide the refusal.
    const QString larger = writeFile(other + QStringLiteral("/larger.dctmp"), content + "more");
    // Same bytes and size as the plain file: being reached through a link is all that sets this
    // case apart.
    const QString secret = writeFile(other + QStringLiteral("/secret"), content);
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(other + QStringLiteral("/link.dctmp")).constData()), 0);
    // A folder on the way that is a link: the file at its end is a plain one, but not the
    // other client's.
    const QString secrets = rig.dir.filePath(QStringLiteral("secrets"));
    QDir().mkpath(secrets);
    // At 41 bytes it is well under the download's size, so the size rule cannot be what refuses
    // it. Looking at the last path component alone would not refuse it either.
    writeFile(secrets + QStringLiteral("/id_rsa.dctmp"), content.first(41));
    ASSERT_EQ(::symlink(QFile::encodeName(secrets).constData(), QFile::encodeName(other + QStringLiteral("/dirlink")).constData()), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so an
    // import that simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(other + QStringLiteral("/fifo.dctmp")).constData(), 0600), 0);
    QDir().mkpath(other + QStringLiteral("/dir.dctmp"));
    // Apart from the target's name, the temporary path is the one thing that differs between
    // cases. The dotdot path leads to the very file that is accepted under its direct spelling, so
    // it is the spelling that is refused. The relative path would depend on the process's working
    // folder.
    const struct {
        const char *name;
        QString temporary;
        bool continues;
    } cases[] = {
        {"plain", plain, true},
        {"larger", larger, false},
        {"link", other + QStringLiteral("/link.dctmp"), false},
        {"fifo", other + QStringLiteral("/fifo.dctmp"), false},
        {"dir", other + QStringLiteral("/dir.dctmp"), false},
        {"missing", other + QStringLiteral("/missing.dctmp"), false},
        {"dirlink", other + QStringLiteral("/dirlink/id_rsa.dctmp"), false},
        {"dotdot", other + QStringLiteral("/dir.dctmp/../plain.dctmp"), false},
        {"relative", QStringLiteral("plain.dctmp"), false},
    };
    QByteArray xml = "<Downloads>\n";
    std::map<QString, LP::BegunDownload> begun;
    for (const auto &c : cases) {
        const QString target = folder + QLatin1Char('/') + QLatin1String(c.name) + QStringLiteral(".bin");
        xml += entryXml(target, size);
        // The map key and the record's first field are the same target, and it also matches the
        // Target in the XML. Ranges are half open: {0, 1000} is 1000 bytes.
        begun[target] = {target, c.temporary, size, tth, {{0, 1000}, {2000, 9000}}};
    }
    xml += "</Downloads>\n";
    const QString queue = writeFile(rig.dir.filePath(QStringLiteral("Queue.xml")), xml);
    const auto dry = import(*store, queue, false, false, begun);
    ASSERT_TRUE(dry);
    EXPECT_EQ(dry->resumed, qint64(std::size(cases))); // the dry run trusts the records
    const auto applied = import(*store, queue, true, false, begun);
    ASSERT_TRUE(applied);
    // A refused temporary file does not cost the entry its place: all of the downloads are added,
    // and the refused ones start from nothing.
    EXPECT_EQ(applied->files, qint64(std::size(cases)));
    EXPECT_EQ(applied->resumed, 1);
    // 1000 bytes from the first range and 4096 - 2000 = 2096 from the cut second one, 3096
    // together.
    EXPECT_EQ(applied->resumedBytes, 1000 + (size - 2000));

    // The first callback keeps a plain pointer to the store, so the store must outlive this
    // object; being declared earlier, it is destroyed later.
    PartialShare partial({[s = store.get()] { return &s->queue(); }, store->trees(),
                          SingleDownloadDestination::downloadsRoot(),
                          [](const SingleDownloadDestination &d, const QUuid &id) { return d.legacyPartialPath(id); }},
                         *rig.defaults);
    // Switched on so that the refused offer below cannot merely come from sharing being off.
    partial.setOn(true);
    for (const auto &entry : store->queue().ordered()) {
        const QString name = entry.job.destination->fileName;
        SCOPED_TRACE(name.toStdString());
        const QString path = entry.job.destination->partialPath(entry.id());
        if (name == QLatin1String("plain.bin")) {
            EXPECT_EQ(entry.done, ByteRanges({{0, 1000}, {2000, size}}));
            EXPECT_EQ(entry.job.state, SingleDownloadState::paused(applied->resumedBytes, SingleDownloadPauseReason::restart));
            QFile copy(path);
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            // The copy equals the whole source, including bytes 1000 to 2000, which no range
            // claims as done.
            EXPECT_EQ(copy.readAll(), content);
        } else {
            // A refusal leaves no trace: no ranges, no partial file recorded in the row and
            // nothing at the path where one would be.
            EXPECT_TRUE(entry.done.isEmpty());
            EXPECT_FALSE(entry.partial);
            EXPECT_FALSE(QFileInfo::exists(path));
        }
    }
    // Carried-over bytes are not checked against the tree yet, so none of them is offered.
    EXPECT_FALSE(partial.offer(tth));
    // The other client's files are as they were.
    QFile again(plain);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), content);
    stop(*store);
}

}

// A begun download is copied only once its row is on disk: watched from another thread, the copy
// never exists while the queue database lacks the row that names it, so a process ended during
// the copy leaves a file its row takes up at the next start.
TEST(QueueImport, ABegunDownloadIsCopiedOnlyOnceItsRowIsOnDisk)
{
    Rig rig;
    auto store = rig.make();
    const QString folder = rig.dir.filePath(QStringLiteral("dest"));
    const QString other = rig.dir.filePath(QStringLiteral("other"));
    QDir().mkpath(folder);
    QDir().mkpath(other);
    const qint64 size = 8 << 20;
    QByteArray content(int(size), 'x');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    QByteArray xml = "<Downloads>\n";
    std::map<QString, LP::BegunDownload> begun;
    QStringList targets;
    for (int n = 0; n < 3; ++n) {
        const QString target = folder + QStringLiteral("/f%1.bin").arg(n);
        const QString temporary = writeFile(other + QStringLiteral("/f%1.dctmp").arg(n), content);
        xml += entryXml(target, size);
        // The one range covers the whole file, so each copy arrives with all its bytes counted as
        // done.
        begun[target] = {target, temporary, size, tth, {{0, size}}};
        targets << target;
    }
    xml += "</Downloads>\n";
    const QString queue = writeFile(rig.dir.filePath(QStringLiteral("Queue.xml")), xml);
    const QString database = DownloadQueueJournal(rig.queueFolder()).databasePath();

    // Each copy's progress is on disk once that copy has ended: while a later copy is made, every
    // earlier one has its file and bytes in its row, so a process ended then keeps them.
    std::atomic<bool> watching{true};
    std::atomic<int> seen{0};
    std::atomic<int> unnamed{0};
    std::atomic<int> unsavedProgress{0};
    // Runs beside the import and only counts what it sees; the verdict is given on the main thread
    // after the join. The counters are atomic because both threads use them.
    std::thread watcher([&] {
        while (watching) {
            // The folder must be listed before the rows are counted. Rows are only added during
            // this import, so a later count that is still lower than the number of copies proves a
            // copy without a row. Counting first would raise false alarms for rows added in
            // between.
            const QStringList copies = QDir(folder).entryList({QStringLiteral("*.dctmp*"), QStringLiteral("*.bin.*")},
                                                              QDir::Files | QDir::Hidden);
            if (copies.isEmpty())
                continue;
            seen += int(copies.size());
            if (!QFile::exists(database))
                continue;
            storefixtures::Raw raw(database);
            const qint64 rows = raw.number(QStringLiteral("SELECT COUNT(*) FROM entries"));
            // COUNT(*) cannot be negative, so a negative number is no count and is passed over.
            if (rows >= 0 && rows < copies.size())
                ++unnamed;
            // The newest copy may still be under way, hence the minus one: with 3 copies in the
            // folder, at least 2 rows must already record their partial file.
            const qint64 progress = raw.number(QStringLiteral("SELECT COUNT(*) FROM entries WHERE partial_inode != 0"));
            if (progress >= 0 && progress < copies.size() - 1)
                ++unsavedProgress;
        }
    });
    const auto applied = import(*store, queue, true, false, begun);
    watching = false;
    // The join comes before the first ASSERT, which would return from the test on failure:
    // destroying a thread that is still joinable ends the whole process.
    watcher.join();
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->resumed, 3);
    EXPECT_EQ(unnamed.load(), 0) << "a copy on disk that no row in the database names";
    EXPECT_EQ(unsavedProgress.load(), 0) << "a finished copy whose progress was not yet written while the next was made";
    // The store is stopped before its saved rows are read back.
    stop(*store);
    const auto rows = rig.saved();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto &row : rows) {
        // A default Identity means no partial file is recorded, so each saved row must differ from
        // it.
        EXPECT_NE(row.partial, SingleDownloadPartialFile::Identity{});
        EXPECT_EQ(row.done, ByteRanges({{0, size}}));
    }
}
