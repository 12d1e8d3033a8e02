// The fault test's own machine: the preloaded file-call layer and the replay of its journal make
// the disk a power cut leaves (only what a flush of the file, or of its folder for its name, made
// durable), and the failing disk answers each kind of call as a full, broken or read-only disk
// does, or fails only the flushes of folders, from the step asked for on.
#include "PowerLoss.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

const QString probe = QStringLiteral(KX_BIN_DIR "/DiskFaultProbe");
const QString layerLibrary = QStringLiteral(KX_BIN_DIR "/libkx_disk_fault_layer.so");

struct Probe {
    QTemporaryDir dir;
    QString root() const { return dir.filePath(QStringLiteral("root")); }
    QString journal() const { return dir.filePath(QStringLiteral("journal")); }

    Probe() { QDir().mkpath(root()); }

    void put(const char *name, const QByteArray &text) const
    {
        QFile f(root() + u'/' + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray content(const char *name) const
    {
        QFile f(root() + u'/' + QLatin1String(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    }
    QStringList names(const QString &below = {}) const
    {
        QStringList out = QDir(root() + below).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        out.sort();
        return out;
    }

    // Runs one case ("<case> [<argument>...]") with the layer preloaded; then plays the journal back.
    QByteArray run(const QString &what, const QStringList &extra = {}, bool replay = true) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), layerLibrary);
        env.insert(QStringLiteral("KX_FAULT_ROOT"), root());
        env.insert(QStringLiteral("KX_FAULT_JOURNAL"), journal());
        for (const QString &pair : extra)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(probe, QStringList{root()} + what.split(u' '));
        EXPECT_TRUE(p.waitForFinished(60000));
        const QByteArray out = p.readAll();
        if (replay) {
            const auto problems = powerloss::replay(QFile::encodeName(root()).toStdString(), QFile::encodeName(journal()).toStdString());
            for (const std::string &problem : problems)
                ADD_FAILURE() << problem;
        }
        return out;
    }
};

TEST(DiskFaultLayer, APowerCutKeepsOnlyWhatAFlushOfTheFileOrItsFolderMadeDurable)
{
    ASSERT_TRUE(QFile::exists(probe) && QFile::exists(layerLibrary)) << "the probe or the layer is not built";
    {
        SCOPED_TRACE("writes");
        Probe p;
        p.put("old", "old content");
        p.run(QStringLiteral("write"));
        EXPECT_EQ(p.content("old"), "old content") << "an overwrite never flushed is gone";
        EXPECT_EQ(p.content("named"), "") << "a name flushed with its folder stays, its content never flushed is gone";
        EXPECT_EQ(p.content("unnamed"), "content") << "a file flushed before its folder stays";
        EXPECT_EQ(p.names(), (QStringList{QStringLiteral("named"), QStringLiteral("old"), QStringLiteral("unnamed")}))
            << "a file flushed whose folder was not has no name";
    }
    {
        SCOPED_TRACE("a flushed write");
        Probe p;
        p.put("old", "old content");
        p.run(QStringLiteral("write-flushed"));
        EXPECT_EQ(p.content("old"), "NEW content");
    }
    {
        // What the file held as its flush began is durable, though another thread changed it
        // before the flush returned; that change is not. Tried until the change fell within the
        // flush (the first try, as a rule: the flush has 16 MiB to write).
        SCOPED_TRACE("a write while the file is flushed");
        const QByteArray began = "NEW content" + QByteArray(16 << 20, 'a');
        bool during = false;
        for (int attempt = 0; attempt < 5 && !during; ++attempt) {
            Probe p;
            p.put("old", "old content");
            during = p.run(QStringLiteral("write-while-flushed")).contains("during");
            EXPECT_TRUE(p.content("old") == began) << "holds " << p.content("old").left(11).toStdString() << ", "
                                                   << p.content("old").size() << " bytes";
        }
        EXPECT_TRUE(during) << "the write never fell within the flush";
    }
    for (const bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "renames, the folder flushed" : "renames, the folder not flushed");
        Probe p;
        p.put("old", "old content");
        p.put("kept", "kept content");
        p.put("gone", "gone content");
        p.run(flushed ? QStringLiteral("rename-flushed") : QStringLiteral("rename"));
        if (flushed) {
            EXPECT_EQ(p.names(), (QStringList{QStringLiteral("old"), QStringLiteral("sub")}));
            EXPECT_EQ(p.content("old"), "replaced");
            EXPECT_EQ(p.names(QStringLiteral("/sub")), QStringList{QStringLiteral("kept")});
            EXPECT_EQ(p.content("sub/kept"), "kept content");
        } else {
            // The file renamed over, the move into a new folder and the removal are all undone.
            EXPECT_EQ(p.names(), (QStringList{QStringLiteral("gone"), QStringLiteral("kept"), QStringLiteral("old")}));
            EXPECT_EQ(p.content("old"), "old content");
            EXPECT_EQ(p.content("kept"), "kept content");
            EXPECT_EQ(p.content("gone"), "gone content");
        }
    }
}

qint64 rowsIn(const QString &database, QString &integrity)
{
    sqlite3 *db = nullptr;
    qint64 rows = -1;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            integrity = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

TEST(DiskFaultLayer, SQLiteInWALLosesItsLastCommitToAPowerCutUnlessEachCommitIsFlushedAndIsNeverCorrupt)
{
    ASSERT_TRUE(QFile::exists(probe) && QFile::exists(layerLibrary)) << "the probe or the layer is not built";
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "synchronous=FULL" : "synchronous=NORMAL");
        Probe p;
        const QString database = p.root() + QStringLiteral("/db");
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        ::sync();
        EXPECT_TRUE(p.run(full ? QStringLiteral("sqlite-full") : QStringLiteral("sqlite-normal")).contains("committed"));
        QString integrity;
        EXPECT_EQ(rowsIn(database, integrity), full ? 2 : 1);
        EXPECT_EQ(integrity, QStringLiteral("ok"));
    }
    // A database made under the layer: SQLite's own flushes of its files and their folder are
    // seen, so its flushed commit stays.
    Probe p;
    EXPECT_TRUE(p.run(QStringLiteral("sqlite-new")).contains("committed"));
    QString integrity;
    EXPECT_EQ(rowsIn(p.root() + QStringLiteral("/new.sqlite"), integrity), 1);
    EXPECT_EQ(integrity, QStringLiteral("ok"));
}

TEST(DiskFaultLayer, AFailingDiskAnswersFromTheNamedStepOnAsAFullBrokenOrReadOnlyDiskWould)
{
    ASSERT_TRUE(QFile::exists(probe) && QFile::exists(layerLibrary)) << "the probe or the layer is not built";
    struct Kind {
        const char *name;
        QByteArray answers;
    };
    const Kind kinds[] = {
        {"enospc", "overwrite ok\nappend ENOSPC\nflush ok\ncreate ENOSPC\nopen-for-writing ok\nread ok\nfolder ENOSPC\n"
                   "rename ok\nremove ok\n"},
        {"eio", "overwrite EIO\nappend EIO\nflush EIO\ncreate EIO\nopen-for-writing ok\nread ok\nfolder EIO\nrename EIO\n"
                "remove EIO\n"},
        {"erofs", "overwrite EROFS\nappend EROFS\nflush ok\ncreate EROFS\nopen-for-writing EROFS\nread ok\nfolder EROFS\n"
                  "rename EROFS\nremove EROFS\n"},
    };
    for (const Kind &kind : kinds) {
        for (const char *at : {"probe.step#2:after", "probe.step#3:before"}) {
            SCOPED_TRACE(std::string(kind.name) + " at " + at);
            Probe p;
            p.put("old", "old content");
            p.put("kept", "kept content");
            p.put("gone", "gone content");
            const QByteArray out = p.run(QStringLiteral("calls"),
                                         {QStringLiteral("KX_DISK_FAULT=") + QLatin1String(kind.name),
                                          QStringLiteral("KX_DISK_CRASH_AT=") + QLatin1String(at)},
                                         false);
            // A step that never comes arms nothing: every call goes through.
            const bool armed = QByteArray(at).startsWith("probe.step#2");
            EXPECT_EQ(out.toStdString(), (armed ? kind.answers
                                                : QByteArray("overwrite ok\nappend ok\nflush ok\ncreate ok\nopen-for-writing ok\n"
                                                             "read ok\nfolder ok\nrename ok\nremove ok\n"))
                                             .toStdString());
        }
    }
    // A folder's flush alone fails: every other call goes on, and what the refused flush would
    // have made durable (a rename, a new name, a removal) is lost with the power.
    for (const char *at : {"probe.step#2:after", "probe.step#3:before"}) {
        SCOPED_TRACE(std::string("dirflush at ") + at);
        Probe p;
        p.put("old", "old content");
        p.put("kept", "kept content");
        p.put("gone", "gone content");
        ::sync();
        const bool armed = QByteArray(at).startsWith("probe.step#2");
        const QByteArray out = p.run(QStringLiteral("flushes"),
                                     {QStringLiteral("KX_DISK_FAULT=dirflush"), QStringLiteral("KX_DISK_CRASH_AT=") + QLatin1String(at)});
        const char *folder = armed ? "EIO" : "ok";
        EXPECT_EQ(out.toStdString(), QStringLiteral("write ok\nfile-fsync ok\nfile-fdatasync ok\ncreate ok\nrename ok\n"
                                                    "folder-fsync %1\nfolder-fdatasync %1\nremove ok\n")
                                         .arg(QLatin1String(folder))
                                         .toStdString());
        if (armed)
            EXPECT_EQ(p.names(), (QStringList{QStringLiteral("gone"), QStringLiteral("kept"), QStringLiteral("old")}))
                << "a rename and a new name whose folder flush failed are undone, and so is a later removal";
        else
            EXPECT_EQ(p.names(), (QStringList{QStringLiteral("gone"), QStringLiteral("kept2"), QStringLiteral("new"), QStringLiteral("old")}))
                << "a folder flushed keeps its new names; only the removal after it is undone";
        EXPECT_EQ(p.content("old").size(), (1 << 20) + 3) << "the file's own flush still works";
    }
    // Without the layer, a failing disk cannot be made: the process ends at the step, saying so.
    Probe p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KX_DISK_FAULT"), QStringLiteral("eio"));
    env.insert(QStringLiteral("KX_DISK_CRASH_AT"), QStringLiteral("probe.step#1:before"));
    QProcess alone;
    alone.setProcessEnvironment(env);
    alone.setProcessChannelMode(QProcess::MergedChannels);
    alone.start(probe, {p.root(), QStringLiteral("calls")});
    ASSERT_TRUE(alone.waitForFinished(60000));
    EXPECT_EQ(alone.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(alone.readAll().contains("no file-call layer")) << "the refusal is said";
}

// Two disks below the root: a rename or a link between them fails with EXDEV whatever fails (as
// the kernel answers across file systems), a rename within one goes on, and a failing disk fails
// only that disk's calls, its folder flush among them, while the other disk works.
TEST(DiskFaultLayer, TwoDisksRefuseARenameBetweenThemAndFailOneAtATime)
{
    ASSERT_TRUE(QFile::exists(probe) && QFile::exists(layerLibrary)) << "the probe or the layer is not built";
    const QByteArray across = "rename-across EXDEV\nlink-across EXDEV\nrename-back-across EXDEV\n";
    struct Case {
        const char *fault;
        const char *failing;
        QByteArray answers;
    } cases[] = {
        {"", "", across + "rename-within-second ok\nfirst-write ok\nsecond-write ok\nfirst-folder-flush ok\nsecond-folder-flush ok\n"},
        {"eio", "second", across + "rename-within-second EIO\nfirst-write ok\nsecond-write EIO\nfirst-folder-flush ok\n"
                                   "second-folder-flush EIO\n"},
        {"eio", "first", across + "rename-within-second ok\nfirst-write EIO\nsecond-write ok\nfirst-folder-flush EIO\n"
                                  "second-folder-flush ok\n"},
        {"dirflush", "second", across + "rename-within-second ok\nfirst-write ok\nsecond-write ok\nfirst-folder-flush ok\n"
                                        "second-folder-flush EIO\n"},
        {"dirflush", "first", across + "rename-within-second ok\nfirst-write ok\nsecond-write ok\nfirst-folder-flush EIO\n"
                                       "second-folder-flush ok\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " on the " + c.failing + " disk");
        Probe p;
        QDir().mkpath(p.root() + QStringLiteral("/disk2"));
        p.put("old", "old content");
        p.put("kept", "kept content");
        p.put("disk2/old", "old content");
        p.put("disk2/gone", "gone content");
        QStringList env{QStringLiteral("KX_FAULT_SECOND_DISK=") + p.root() + QStringLiteral("/disk2")};
        if (*c.fault)
            env << QStringLiteral("KX_FAULT_FAILING=") + QLatin1String(c.failing) << QStringLiteral("KX_DISK_FAULT=") + QLatin1String(c.fault)
                << QStringLiteral("KX_DISK_CRASH_AT=probe.step#2:after");
        const QByteArray out = p.run(QStringLiteral("two-disks"), env, false);
        EXPECT_EQ(out.toStdString(), c.answers.toStdString());
        EXPECT_EQ(p.content("kept"), "kept content") << "a rename across the disks left the file where it was";
    }
}

// Our databases' files under a disk whose folder flushes fail: a commit resting on one (a fresh
// database's first, with its new journal and names; in journal mode DELETE, one whose journal's
// removal is its commit point) fails with SQLITE_IOERR_DIR_FSYNC. SQLite on its own answers the
// same commit as done, and the power cut then takes it.
TEST(DiskFaultLayer, ACommitWhoseFolderFlushFailsIsNotAnsweredAsDoneOnOurDatabaseFiles)
{
    ASSERT_TRUE(QFile::exists(probe) && QFile::exists(layerLibrary)) << "the probe or the layer is not built";
    const QString refused = QStringLiteral("commit %1 %2\n").arg(SQLITE_IOERR).arg(SQLITE_IOERR_DIR_FSYNC);
    const QString done = QStringLiteral("commit 0 0\n");
    struct Case {
        QStringList args;
        const char *at;
        QString answer;
        qint64 rowsAfterPowerCut; // -1: the database's name is gone
    };
    const Case cases[] = {
        // The first commit: the rows are not there, and nothing of the database outlives the cut.
        {{QStringLiteral("sqlite-first-commit"), QStringLiteral("checked"), QStringLiteral("TRUNCATE")}, "probe.step#2:after",
         refused + QStringLiteral("rows -1\n"), -1},
        {{QStringLiteral("sqlite-first-commit"), QStringLiteral("checked"), QStringLiteral("DELETE")}, "probe.step#2:after",
         refused + QStringLiteral("rows -1\n"), -1},
        {{QStringLiteral("sqlite-first-commit"), QStringLiteral("plain"), QStringLiteral("TRUNCATE")}, "probe.step#2:after",
         done + QStringLiteral("rows 1\n"), -1},
        {{QStringLiteral("sqlite-first-commit"), QStringLiteral("plain"), QStringLiteral("DELETE")}, "probe.step#2:after",
         done + QStringLiteral("rows 1\n"), -1},
        // The journal removed but its folder not flushed: it comes back hot and rolls the commit back.
        {{QStringLiteral("sqlite-journal-deleted"), QStringLiteral("checked")}, "probe.unlink#1:before", refused, 1},
        {{QStringLiteral("sqlite-journal-deleted"), QStringLiteral("plain")}, "probe.unlink#1:before", done, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        Probe p;
        ::sync();
        const QByteArray out =
            p.run(c.args.join(u' '), {QStringLiteral("KX_DISK_FAULT=dirflush"), QStringLiteral("KX_DISK_CRASH_AT=") + QLatin1String(c.at)});
        EXPECT_EQ(out.toStdString(), c.answer.toStdString());
        QString integrity;
        EXPECT_EQ(rowsIn(p.root() + QStringLiteral("/store.sqlite"), integrity), c.rowsAfterPowerCut);
        if (c.rowsAfterPowerCut >= 0) {
            EXPECT_EQ(integrity, QStringLiteral("ok"));
        }
    }
}

} // namespace
