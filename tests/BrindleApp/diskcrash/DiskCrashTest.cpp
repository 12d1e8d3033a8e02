// Every step on disk is a crash point. For each scenario the driver runs once to list the steps
// it takes; then, for every step N, a fresh profile runs it again killed (as SIGKILL does) just
// before or just after step N, and is started again with default settings and no user action
// until its queue is empty or nothing runs. The disk alone is then checked, with SQLite and by
// listing the folders: before the start, every byte a row counts as done in its partial file;
// after it, every file whole; no queue row left; no partial, tree or temporary file
// left; each finished file in the history exactly once; a removed download and a removed history
// entry not back; and no more bytes fetched again than the killed run had not yet secured.
#include "BrindleApp/queue/QueueFileMove.h"
#include "BrindleApp/queuestore/QueueStoreFixtures.h"
#include "BrindleApp/foundation/HashTreeChecker.h"
#include "BrindleApp/foundation/TigerBase32.h"
#include "PowerLoss.h"
#include "ServedFiles.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <rhash.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>

namespace {

const QString driver = QStringLiteral(KX_BIN_DIR "/DiskCrashDriver");
const QString faultLayer = QStringLiteral(KX_BIN_DIR "/libkx_disk_fault_layer.so");

struct Source {
    QString name;
    QString path;
    qint64 size = 0;
    QString root;
    QByteArray leaves;
    QByteArray sha;
};

QByteArray sha256(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

QByteArray randomBytes(qint64 size, quint32 seed)
{
    // Sizes here are whole words.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(bytes.data()), qsizetype(size / 4));
    return bytes;
}

// The root of a file of one leaf (at most 1024 bytes): the Tiger hash of a zero byte and the data.
QString singleLeafRoot(const QByteArray &data, QByteArray &leaf)
{
    static std::once_flag once;
    std::call_once(once, [] { rhash_library_init(); });
    QByteArray input(1, '\0');
    input += data;
    leaf.resize(24);
    rhash_msg(RHASH_TIGER, input.constData(), std::size_t(input.size()), reinterpret_cast<unsigned char *>(leaf.data()));
    return TigerBase32::encode(leaf).value_or(QString());
}

qint64 sqlCount(const QString &database, const char *sql)
{
    if (!QFileInfo::exists(database))
        return 0;
    sqlite3 *db = nullptr;
    qint64 n = -1;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

QStringList historyPaths(const QString &database)
{
    QStringList out;
    if (!QFileInfo::exists(database))
        return out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT json_extract(CAST(payload AS TEXT), '$.path') FROM history", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Every file below `folder`, hidden ones too, relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(folder).relativeFilePath(it.next()));
    out.sort();
    return out;
}

// `movedOnRestart`: a queue-folder move ended after its rows named the new folder and before its
// partial files moved; the next start moves them there itself.
// `moveFinished`: a queue-folder move of two partial files and a finished one. `moveAcross`: the
// same folder moved from the downloads' disk to the profile's (two disks only), by copies.
// `checkpoint`: a download's checkpoint written by the queue's timer alone, the transfer held on.
// `vanished`: another program deletes a running download's partial file; it starts again by itself.
enum class Scenario { finish, resume, remove, taken, many, small, held, import, importRestoring, move, movedOnRestart, moveFinished,
                      moveAcross, states, failed, checkpoint, vanished };

// Where the profile and the downloads are: on one disk, or on two (the downloads' folder a disk of
// its own: a rename between them fails with EXDEV). On two disks a failing disk is one of them.
enum class Disks { one, two };
enum class FailingDisk { both, profile, downloads };
const char *nameOf(FailingDisk d)
{
    switch (d) {
    case FailingDisk::both: return "";
    case FailingDisk::profile: return "Profile";
    case FailingDisk::downloads: return "Downloads";
    }
    return "";
}

// What strikes at a step: a kill (the kernel keeps every write), a power cut (only what was
// flushed stays), or a disk that fails from there on, full, broken or read-only, or whose folder
// flushes alone fail (then, once the run has ended, the power goes).
enum class Fault { kill, power, enospc, eio, erofs, dirflush };

const char *nameOf(Fault f)
{
    switch (f) {
    case Fault::kill: return "kill";
    case Fault::power: return "power";
    case Fault::enospc: return "enospc";
    case Fault::eio: return "eio";
    case Fault::erofs: return "erofs";
    case Fault::dirflush: return "dirflush";
    }
    return "";
}
bool failingDisk(Fault f)
{
    return f != Fault::kill && f != Fault::power;
}
// After a failed folder flush only a power cut shows what the program made of it: the disk then
// holds what the flushes that worked made durable.
bool losesPower(Fault f)
{
    return f == Fault::power || f == Fault::dirflush;
}
// The steps a folder flush follows whose failure the queue must not take for done: the file's
// rename to its destination or to another folder, a removal's deletion, and a folder move's
// rename, its copy's flush and placing, and the removal of the original.
bool flushedAfter(const QString &step)
{
    const QString name = step.section(u'#', 0, 0);
    return name == QLatin1String("partial.finalize") || name == QLatin1String("partial.relocate") ||
           name == QLatin1String("removal.delete") || name == QLatin1String("move.item") ||
           name == QLatin1String("move.copyFlush") || name == QLatin1String("move.copyPlace") ||
           name == QLatin1String("move.unlink");
}

// The small files most downloads are now: five of 64 KiB or less.
const qint64 smallSizes[] = {1000, 4096, 20000, 40960, 65536};

// The states a download can be removed in, one file each: a queued one never started, one
// running with bytes, one paused with bytes, one held with a problem (its name taken), one failed
// with its partial file kept, and one whose file passed its check but found its name taken.
const QStringList removalStates = {QStringLiteral("queued"), QStringLiteral("running"), QStringLiteral("paused"),
                                   QStringLiteral("held"),   QStringLiteral("failed"),  QStringLiteral("collided")};
constexpr qint64 stagedSize = 4 << 20;
constexpr qint64 stagedBytes = 1 << 20; // what a begun one holds

const char *nameOf(Scenario s)
{
    switch (s) {
    case Scenario::finish: return "finish";
    case Scenario::resume: return "resume";
    case Scenario::remove: return "remove";
    case Scenario::taken: return "taken";
    case Scenario::many: return "many";
    case Scenario::small: return "small";
    case Scenario::held: return "held";
    case Scenario::import: return "import";
    case Scenario::importRestoring: return "importRestoring";
    case Scenario::move: return "move";
    case Scenario::movedOnRestart: return "movedOnRestart";
    case Scenario::moveFinished: return "moveFinished";
    case Scenario::moveAcross: return "moveAcross";
    case Scenario::states: return "states";
    case Scenario::failed: return "failed";
    case Scenario::checkpoint: return "checkpoint";
    case Scenario::vanished: return "vanished";
    }
    return "";
}
// Scenarios of few steps struck with every fault at every point in the test command.
bool everyPoint(Scenario s)
{
    return s == Scenario::checkpoint || s == Scenario::vanished;
}
// How far the uploader serves the timer's checkpoint scenario: its first segment (a megabyte)
// until that segment's checkpoint is flushed, then five more until the timer's write is over,
// most of them checked, none flushed.
constexpr qint64 firstSegment = 1 << 20;
constexpr qint64 checkpointHold = 6 << 20;

struct Outcome {
    int exitCode = -1;
    bool killed = false;
    QByteArray out;
};

// The sources of one scenario served by one local uploader on its own thread.
class Stage {
public:
    explicit Stage(Scenario scenario, Disks disks = Disks::one, FailingDisk failing = FailingDisk::both)
        : m_scenario(scenario), m_disks(disks), m_failing(failing)
    {
        if (qEnvironmentVariableIntValue("KX_DISK_FAULT_KEEP") == 1)
            m_dir.setAutoRemove(false);
        if (scenario == Scenario::many) {
            for (int i = 0; i < 200; ++i) {
                Source s;
                s.name = QStringLiteral("small-%1.bin").arg(i, 3, 10, QLatin1Char('0'));
                s.size = 1000;
                const QByteArray bytes = randomBytes(s.size, 5000 + quint32(i));
                s.root = singleLeafRoot(bytes, s.leaves);
                write(s, bytes);
            }
        } else {
            // Three begun downloads another client hands over (beside one of our own, begun, when
            // they come while it is read back); two in a queue folder, each from its own uploader so
            // both are begun at once; else one file.
            QStringList names{scenario == Scenario::taken ? QStringLiteral("taken.bin") : QStringLiteral("file.bin")};
            if (scenario == Scenario::import || scenario == Scenario::importRestoring)
                names = {QStringLiteral("imp-0.bin"), QStringLiteral("imp-1.bin"), QStringLiteral("imp-2.bin")};
            if (scenario == Scenario::importRestoring)
                names.append(QStringLiteral("own.bin"));
            else if (movesFolder())
                names = {QStringLiteral("Album/a.bin"), QStringLiteral("Album/b.bin")};
            // A file finished before, in the folder that moves.
            if (scenario == Scenario::moveFinished || scenario == Scenario::moveAcross)
                m_finished.insert(QStringLiteral("Album/cover.bin"), randomBytes(300 << 10, 20261230));
            else if (scenario == Scenario::states || scenario == Scenario::failed || scenario == Scenario::small)
                names.clear();
            if (scenario == Scenario::small)
                for (qsizetype i = 0; i < qsizetype(std::size(smallSizes)); ++i)
                    names.append(QStringLiteral("small-%1.bin").arg(i + 1));
            if (scenario == Scenario::states || scenario == Scenario::failed)
                for (const QString &state : scenario == Scenario::failed ? QStringList{QStringLiteral("failed")} : removalStates)
                    names.append(state + QStringLiteral(".bin"));
            std::vector<Source> made;
            for (const QString &name : names) {
                Source s;
                s.name = name;
                s.size = imported(s) ? 4 << 20 : staged() ? stagedSize : 10 << 20;
                if (scenario == Scenario::small)
                    s.size = smallSizes[made.size()];
                write(s, randomBytes(s.size, 20261218 + quint32(made.size())));
                HashTreeChecker checker(kxtest::binDir() + QStringLiteral("/Treewarden"));
                const qint64 block = HashTreeChecker::derivedBlockSize(512, s.size);
                auto leaves = syncwait::wait(checker.leaves(s.path, s.size, block));
                ok = ok && leaves.ok();
                if (ok) {
                    s.root = leaves->root.base32();
                    s.leaves = HashTree{leaves->root, s.size, block, leaves->leaves}.data();
                    made.push_back(s);
                }
            }
            m_sources = made;
        }
        QHash<QString, diskcrash::ServedFiles::File> served;
        for (const Source &s : m_sources)
            served.insert(s.root, {s.path, s.leaves});
        m_thread.start();
        for (const QString &nick : {QStringLiteral("up1"), QStringLiteral("up2")}) {
            auto *uploader = new diskcrash::ServedFiles(nick, served);
            uploader->moveToThread(&m_thread);
            QMetaObject::invokeMethod(uploader, [&] { m_ports.push_back(uploader->listen()); }, Qt::BlockingQueuedConnection);
            ok = ok && m_ports.back() != 0;
            m_uploaders.push_back(uploader);
        }
        m_port = m_ports.front();
        // The staged downloads never get a byte more: each stays in the state it was staged in.
        if (staged())
            for (diskcrash::ServedFiles *u : m_uploaders)
                u->holdAt(0);
    }
    ~Stage()
    {
        for (diskcrash::ServedFiles *u : m_uploaders)
            QMetaObject::invokeMethod(u, [u] { delete u; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    bool ok = true;

    // A fresh profile with the scenario's starting point; the driver's plan file in it.
    QString freshProfile(const QString &label)
    {
        const QString work = m_dir.filePath(label);
        QDir(work).removeRecursively();
        QDir().mkpath(work + QStringLiteral("/home/Downloads/DC++"));
        QFile plan(work + QStringLiteral("/plan.txt"));
        if (plan.open(QIODevice::WriteOnly))
            for (const Source &s : m_sources) {
                if (imported(s))
                    continue;
                // The second file of a queue folder comes from the second uploader.
                const bool second = movesFolder() && &s != &m_sources.front();
                plan.write(QStringLiteral("%1\t%2\t%3").arg(s.name).arg(s.size).arg(s.root).toUtf8() +
                           (second ? QStringLiteral("\tup2\t%1").arg(m_ports.back()).toUtf8() : QByteArray()) + '\n');
            }
        plan.close();
        if (m_scenario == Scenario::resume || m_scenario == Scenario::remove || m_scenario == Scenario::held ||
            movesFolder() || m_scenario == Scenario::importRestoring) {
            // A download begun and paused by quitting: 4 MiB secured of 10, the uploader held at 6.
            for (diskcrash::ServedFiles *u : m_uploaders)
                u->holdAt(u->served() + (6 << 20));
            const Outcome setUp = run(work, QStringLiteral("pause-at"), {}, 4 << 20);
            for (diskcrash::ServedFiles *u : m_uploaders)
                u->holdAt(-1);
            EXPECT_EQ(setUp.exitCode, 3) << "the begun download did not stay queued: " << setUp.out.toStdString();
        }
        if (m_scenario == Scenario::movedOnRestart) {
            // The move is killed just before its first file moves: its note and the rows that
            // name the new folder are on disk, both partial files still in the old one.
            const Outcome cut = run(work, QStringLiteral("move"), QStringLiteral("move.item#1:before"));
            EXPECT_TRUE(cut.killed) << "the move was not ended before its files moved: " << cut.out.toStdString();
        }
        if (m_scenario == Scenario::held) {
            // Another program takes the name while the application is closed: the next start
            // holds the entry with its problem shown.
            QFile other(downloads(work) + u'/' + m_sources.front().name);
            EXPECT_TRUE(other.open(QIODevice::NewOnly) && other.write("another program's file") > 0);
            other.close();
            const Outcome held = run(work, QStringLiteral("quit"));
            // Held with its problem shown (the driver prints it after the state).
            EXPECT_TRUE(held.exitCode == 3 && held.out.contains("left file.bin authorized ") &&
                        !held.out.trimmed().endsWith("authorized"))
                << held.out.toStdString();
        }
        if (m_scenario == Scenario::import || m_scenario == Scenario::importRestoring)
            writeOtherClient(work);
        if (staged())
            stageRows(work);
        for (auto it = m_finished.constBegin(); it != m_finished.constEnd(); ++it) {
            QFile finished(downloads(work) + u'/' + it.key());
            QDir().mkpath(QFileInfo(finished).path());
            EXPECT_TRUE(finished.open(QIODevice::NewOnly) && finished.write(it.value()) == it.value().size());
        }
        // What the set-up runs did is on disk before the struck run begins.
        QDir(journal(work)).removeRecursively();
        return work;
    }

    // The rows and files of downloads in each state, as the queue left them on disk: a begun one
    // holds the first bytes of its file; a name taken holds another program's file.
    void stageRows(const QString &work)
    {
        const QString folder = downloads(work);
        QDir().mkpath(folder + QStringLiteral("/Incomplete"));
        std::vector<DownloadQueueJournal::Entry> rows;
        for (const Source &s : m_sources) {
            const QString state = s.name.chopped(4);
            DownloadQueueJournal::Entry r;
            r.jobID = QUuid::createUuid();
            r.remotePath = u'/' + s.name;
            r.remoteName = s.name;
            // The hub the driver knows the uploader on; the queued one's only source is a person
            // the driver never reaches, so it is never started.
            r.sources = {DownloadSource{QStringLiteral("dchub://127.0.0.1:411"),
                                        state == QLatin1String("queued") ? QStringLiteral("away") : QStringLiteral("up1"),
                                        r.remotePath}};
            r.size = s.size;
            r.tth = s.root;
            r.directory = folder;
            r.fileName = s.name;
            r.layout = PartialLayout::ranges;
            r.order = qint64(rows.size());
            r.updatedAt = QDateTime::currentDateTimeUtc();
            if (state != QLatin1String("queued")) {
                const bool whole = state == QLatin1String("collided");
                const qint64 bytes = whole ? s.size : stagedBytes;
                const QString partial = SingleDownloadDestination{folder, s.name}.partialPath(r.jobID, {}, folder);
                QFile source(s.path), made(partial);
                ok = ok && source.open(QIODevice::ReadOnly) && made.open(QIODevice::NewOnly) &&
                     made.write(source.read(bytes)) == bytes;
                made.close();
                struct stat st {};
                ok = ok && ::lstat(QFile::encodeName(partial).constData(), &st) == 0;
                r.partial = {qint64(st.st_dev), quint64(st.st_ino)};
                r.done = ByteRanges({{0, bytes}});
                r.state = DownloadQueueJournal::StateKind::paused;
            }
            r.held = state == QLatin1String("paused");
            if (state == QLatin1String("failed") || state == QLatin1String("collided")) {
                r.state = DownloadQueueJournal::StateKind::failed;
                r.failure = state == QLatin1String("failed") ? QStringLiteral("connectionFailed")
                                                             : QStringLiteral("destinationCollision");
            }
            if (state == QLatin1String("held") || state == QLatin1String("collided")) {
                QFile other(folder + u'/' + s.name);
                ok = ok && other.open(QIODevice::NewOnly) && other.write("another program's file") > 0;
            }
            rows.push_back(r);
        }
        ok = ok && DownloadQueueJournal(data(work)).write(rows, {}, qint64(rows.size()));
        DownloadQueueDatabase::forget(queueDatabase(work));
        m_staged[work] = rows;
    }
    std::vector<DownloadQueueJournal::Entry> staged(const QString &work) const { return m_staged.value(work); }

    // Another client's settings folder: its queue with three begun downloads into our download
    // folder, each with its first 2 MiB in the other client's temporary file.
    void writeOtherClient(const QString &work) const
    {
        const QString other = work + QStringLiteral("/other");
        QDir().mkpath(other + QStringLiteral("/temp"));
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<Downloads Version=\"2.4.2\">\n";
        for (const Source &s : m_sources) {
            if (!imported(s))
                continue;
            const QString temporary = other + QStringLiteral("/temp/") + s.name + QStringLiteral(".dctmp");
            QFile from(s.path);
            QFile to(temporary);
            if (from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly))
                to.write(from.read(2 << 20));
            xml += QStringLiteral("\t<Download Target=\"%1\" Size=\"%2\" Priority=\"3\" TTH=\"%3\" TempTarget=\"%4\">\n"
                                  "\t\t<Segment Start=\"0\" Size=\"%5\"/>\n"
                                  "\t\t<Source CID=\"UP1CIDUP1CIDUP1CIDUP1CIDUP1CIDUP1CIDUP1\" Nick=\"up1\" "
                                  "Hub=\"dchub://127.0.0.1:411\"/>\n\t</Download>\n")
                       .arg(downloads(work) + u'/' + s.name)
                       .arg(s.size)
                       .arg(s.root, temporary)
                       .arg(2 << 20)
                       .toUtf8();
        }
        xml += "</Downloads>\n";
        QFile queue(other + QStringLiteral("/Queue.xml"));
        if (queue.open(QIODevice::WriteOnly))
            queue.write(xml);
    }

    // The scenario's own action, as the crash run performs it.
    QString action() const
    {
        switch (m_scenario) {
        case Scenario::resume: return QStringLiteral("resume");
        case Scenario::remove: return QStringLiteral("remove");
        case Scenario::taken: return QStringLiteral("take");
        case Scenario::held: return QStringLiteral("free-resume");
        case Scenario::import: return QStringLiteral("import");
        case Scenario::importRestoring: return QStringLiteral("import-restoring");
        case Scenario::move:
        case Scenario::moveFinished:
        case Scenario::moveAcross: return QStringLiteral("move");
        case Scenario::movedOnRestart: return QStringLiteral("resume-in-turn");
        case Scenario::states: return QStringLiteral("remove-running");
        case Scenario::failed: return QStringLiteral("resume");
        case Scenario::checkpoint: return QStringLiteral("checkpoint");
        case Scenario::vanished: return QStringLiteral("vanish");
        default: return QStringLiteral("add");
        }
    }

    Outcome run(const QString &work, const QString &what, const QString &crashAt = {}, qint64 bytes = 0,
                const QString &log = {}, Fault fault = Fault::kill) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = work + QStringLiteral("/home");
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.remove(QStringLiteral("KX_DISK_STEP_LOG"));
        env.remove(QStringLiteral("KX_DISK_CRASH_AT"));
        if (!log.isEmpty())
            env.insert(QStringLiteral("KX_DISK_STEP_LOG"), log);
        if (!crashAt.isEmpty())
            env.insert(QStringLiteral("KX_DISK_CRASH_AT"), crashAt);
        env.remove(QStringLiteral("KX_DISK_FAULT"));
        env.remove(QStringLiteral("LD_PRELOAD"));
        if (fault != Fault::kill || m_disks == Disks::two) {
            // The file-call layer keeps the journal a power cut is played back from, and makes
            // the disk fail when asked; on two disks it keeps them apart.
            env.insert(QStringLiteral("LD_PRELOAD"), faultLayer);
            env.insert(QStringLiteral("KX_FAULT_ROOT"), home);
            env.insert(QStringLiteral("KX_FAULT_JOURNAL"), journal(work));
            env.insert(QStringLiteral("KX_DISK_FAULT"), QString::fromLatin1(nameOf(fault)));
        }
        if (m_disks == Disks::two) {
            env.insert(QStringLiteral("KX_FAULT_SECOND_DISK"), downloadsDisk(work));
            if (m_failing != FailingDisk::both)
                env.insert(QStringLiteral("KX_FAULT_FAILING"), m_failing == FailingDisk::profile ? QStringLiteral("first")
                                                                                              : QStringLiteral("second"));
        }
        env.insert(QStringLiteral("KX_MOVE_INTO"), movedFolder(work));
        // Across the disks the partial files cannot move (only finished files are copied): they
        // stay, said, and go on where they are.
        if (m_scenario == Scenario::moveAcross)
            env.insert(QStringLiteral("KX_MOVE_MAY_LEAVE"), QStringLiteral("1"));

        // The timer's checkpoint comes while the uploader holds the transfer: at the first
        // segment's end until its checkpoint is in the queue (its flush over), then some
        // megabytes on until the timer's write is over.
        bool holding = what == QLatin1String("checkpoint") || what == QLatin1String("vanish");
        bool segmentHeld = holding;
        const qint64 servedFirst = served();
        if (holding)
            for (diskcrash::ServedFiles *u : m_uploaders)
                u->holdAt(u->served() + firstSegment);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(driver, {work, QString::number(m_port), what, QString::number(bytes)});
        Outcome o;
        // A failing disk is given a minute to show its problem and quit. The held transfer goes
        // on once the driver says the timer's write is over.
        QDeadlineTimer deadline(failingDisk(fault) ? 60'000 : 280'000);
        bool finished = false;
        while (!(finished = p.waitForFinished(holding ? 20 : int(deadline.remainingTime()))) && !deadline.hasExpired()) {
            if (segmentHeld && QFileInfo::exists(work + QStringLiteral("/flushed"))) {
                segmentHeld = false;
                for (diskcrash::ServedFiles *u : m_uploaders)
                    u->letGo(servedFirst + checkpointHold);
            }
            if (holding && QFileInfo::exists(work + QStringLiteral("/checkpointed"))) {
                holding = false;
                for (diskcrash::ServedFiles *u : m_uploaders)
                    u->letGo();
            }
        }
        if (!finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        for (diskcrash::ServedFiles *u : m_uploaders)
            if (what == QLatin1String("checkpoint") || what == QLatin1String("vanish"))
                u->holdAt(-1);
        o.out = p.readAll();
        o.killed = p.exitStatus() == QProcess::CrashExit;
        o.exitCode = o.killed ? -1 : p.exitCode();
        return o;
    }

    // Waits until no downloader is connected any more: a request a killed run sent just before
    // its end is answered meanwhile, and those bytes are the killed run's, never the restart's.
    // False when a connection outlived its process by far.
    bool uploadersIdle() const
    {
        QDeadlineTimer deadline(120'000);
        for (;;) {
            int open = 0;
            for (const diskcrash::ServedFiles *u : m_uploaders)
                open += u->open();
            if (open == 0)
                return true;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(5);
        }
    }

    qint64 served() const
    {
        qint64 total = 0;
        for (const diskcrash::ServedFiles *u : m_uploaders)
            total += u->served();
        return total;
    }
    const std::vector<Source> &sources() const { return m_sources; }
    static QString downloads(const QString &work) { return work + QStringLiteral("/home/Downloads/DC++"); }
    // The downloads' disk when there are two: the folder that holds the download root.
    static QString downloadsDisk(const QString &work) { return work + QStringLiteral("/home/Downloads"); }
    // Where a queue folder below the download root is moved to: $HOME/Moved, on the profile's disk
    // (across the two disks when there are two), or, for the moves within the downloads' disk,
    // $HOME/Downloads/Moved there.
    QString movedFolder(const QString &work) const
    {
        return m_disks == Disks::two && m_scenario != Scenario::moveAcross ? downloadsDisk(work) + QStringLiteral("/Moved")
                                                                           : work + QStringLiteral("/home/Moved");
    }
    static QString journal(const QString &work) { return work + QStringLiteral("/journal"); }
    static QString data(const QString &work) { return work + QStringLiteral("/home/data/SingleDownload"); }
    static QString queueDatabase(const QString &work) { return data(work) + QStringLiteral("/download-queue.v3.sqlite"); }
    static QString historyDatabase(const QString &work) { return data(work) + QStringLiteral("/transfer-history.v2.sqlite"); }
    static QString indexDatabase(const QString &work) { return data(work) + QStringLiteral("/completed-downloads.sqlite"); }

    // Bytes the profile holds secured now: a whole file at its destination counts in full, a
    // row its done ranges.
    qint64 securedOnDisk(const QString &work, QSet<QString> &begun, QString database = {}) const
    {
        if (database.isEmpty())
            database = queueDatabase(work);
        qint64 secured = 0;
        QSet<QString> whole;
        for (const Source &s : m_sources)
            for (const QString &name : {s.name, besideName(s.name), movedName(work, s.name)})
                if (sha256(downloads(work) + u'/' + name) == s.sha) {
                    secured += s.size;
                    whole.insert(s.name);
                    begun.insert(s.name);
                }
        if (QFileInfo::exists(database)) {
            for (const DownloadQueueJournal::Entry &e : storefixtures::rows(database)) {
                // By its place below the download root, wherever its queue folder was moved.
                QString name = QDir(downloads(work)).relativeFilePath(e.directory + u'/' + e.fileName);
                if (name.startsWith(movedName(work, QString())))
                    name.remove(0, movedName(work, QString()).size());
                begun.insert(name);
                if (whole.contains(name))
                    continue;
                // A partial file another program deleted holds nothing the row counts.
                if (m_scenario == Scenario::vanished &&
                    !QFileInfo::exists(SingleDownloadDestination{e.directory, e.fileName}.partialPath(e.jobID, {}, downloads(work))))
                    continue;
                for (const auto &r : e.done.ranges())
                    secured += r.upper - r.lower;
            }
            DownloadQueueDatabase::forget(database);
        }
        return secured;
    }

    // A name below the place a folder moves to, relative to the download root.
    QString movedName(const QString &work, const QString &name) const
    {
        return QDir(downloads(work)).relativeFilePath(movedFolder(work)) + u'/' + name;
    }
    // The files the download root and the place a folder moves to hold, relative to the root.
    QStringList present(const QString &work) const
    {
        QStringList out = filesBelow(downloads(work));
        for (const QString &file : filesBelow(movedFolder(work)))
            out.append(movedName(work, file));
        return out;
    }
    // The files finished before that a folder move takes along: where each is now, and what it holds.
    const QHash<QString, QByteArray> &finished() const { return m_finished; }
    static QString besideName(const QString &name)
    {
        const qsizetype dot = name.lastIndexOf(u'.');
        return name.left(dot) + QStringLiteral(" (1)") + name.mid(dot);
    }

    // The files the downloads folder must hold at the end, by name, with their digests.
    // Whether another program's file holds the name (it took it before the killed run ended).
    static bool nameTaken(const QString &work)
    {
        return sha256(downloads(work) + QStringLiteral("/taken.bin")) == otherFile();
    }
    static QByteArray otherFile() { return QCryptographicHash::hash("another program's file", QCryptographicHash::Sha256); }
    QString finalName(const QString &work, const Source &s) const
    {
        if (movesFolder() && QFileInfo::exists(downloads(work) + u'/' + movedName(work, s.name)))
            return movedName(work, s.name);
        return m_scenario == Scenario::taken && nameTaken(work) ? besideName(s.name) : s.name;
    }
    // A download whose row the killed run never wrote (and whose file it never placed) was
    // never queued as far as the disk knows: nothing of it may appear.
    QHash<QString, QByteArray> expectedFiles(const QString &work, const QSet<QString> &begun, bool gone) const
    {
        QHash<QString, QByteArray> out;
        for (const Source &s : m_sources)
            if (!gone && begun.contains(s.name))
                out.insert(finalName(work, s), s.sha);
        if (m_scenario == Scenario::taken && nameTaken(work))
            out.insert(QStringLiteral("taken.bin"), otherFile());
        // A file finished before stays whole where the move left it, once.
        for (auto it = m_finished.constBegin(); it != m_finished.constEnd(); ++it)
            out.insert(QFileInfo::exists(downloads(work) + u'/' + movedName(work, it.key())) ? movedName(work, it.key()) : it.key(),
                       QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256));
        // Removed, the names taken keep the other program's files, and the file that passed its
        // check stands beside its taken name.
        if (m_scenario == Scenario::states)
            for (const Source &s : m_sources)
                if (s.name == QLatin1String("held.bin") || s.name == QLatin1String("collided.bin")) {
                    out.insert(s.name, otherFile());
                    if (s.name == QLatin1String("collided.bin"))
                        out.insert(besideName(s.name), s.sha);
                }
        return out;
    }
    // The files the history must name once each.
    QStringList expectedHistory(const QString &work, const QSet<QString> &begun, bool gone) const
    {
        QStringList out;
        for (const Source &s : m_sources)
            if (!gone && begun.contains(s.name))
                out.append(QDir::cleanPath(downloads(work) + u'/' + finalName(work, s)));
        out.sort();
        return out;
    }

private:
    static bool imported(const Source &s) { return s.name.startsWith(QLatin1String("imp-")); }
    bool movesFolder() const
    {
        return m_scenario == Scenario::move || m_scenario == Scenario::movedOnRestart || m_scenario == Scenario::moveFinished ||
               m_scenario == Scenario::moveAcross;
    }
    // Downloads staged in their states, never fed a byte.
    bool staged() const { return m_scenario == Scenario::states || m_scenario == Scenario::failed; }
    void write(Source &s, const QByteArray &bytes)
    {
        s.path = m_dir.filePath(QStringLiteral("source-") + QString(s.name).replace(u'/', u'-'));
        QFile f(s.path);
        ok = ok && f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        s.sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        m_sources.push_back(s);
    }

    Scenario m_scenario;
    Disks m_disks;
    FailingDisk m_failing;
    QHash<QString, QByteArray> m_finished;
    QHash<QString, std::vector<DownloadQueueJournal::Entry>> m_staged;
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/kxdiskcrash-XXXXXX")};
    std::vector<Source> m_sources;
    QThread m_thread;
    std::vector<diskcrash::ServedFiles *> m_uploaders;
    std::vector<quint16> m_ports;
    quint16 m_port = 0;
};

// The steps a log lists, each "<name>#<occurrence>".
QStringList stepsIn(const QString &log)
{
    QFile f(log);
    QStringList out;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n'))
            if (const qsizetype space = line.indexOf(' '); space > 0)
                out.append(QString::fromLatin1(line.mid(space + 1)));
    return out;
}

// What broke at one crash point, empty when everything held.
QStringList checkDisk(const Stage &stage, const QString &work, const QSet<QString> &begun, bool gone, qint64 securedBefore, qint64 fetchedAgain, const Outcome &restart)
{
    QStringList broken;
    if (restart.exitCode != 0)
        broken << QStringLiteral("the restart left entries: ") + QString::fromUtf8(restart.out).trimmed().replace(u'\n', QStringLiteral("; "));
    if (const qint64 rows = sqlCount(Stage::queueDatabase(work), "SELECT count(*) FROM entries"); rows != 0)
        broken << QStringLiteral("%1 queue row(s) left").arg(rows);
    const QHash<QString, QByteArray> expected = stage.expectedFiles(work, begun, gone);
    const QStringList present = stage.present(work);
    for (const QString &file : present) {
        if (!expected.contains(file))
            broken << QStringLiteral("a file no one asked for: ") + file;
        else if (sha256(Stage::downloads(work) + u'/' + file) != expected.value(file))
            broken << QStringLiteral("not whole: ") + file;
    }
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        if (!present.contains(it.key()))
            broken << QStringLiteral("missing: ") + it.key();
    // A folder move that moved its downloads took its finished files along: none stays behind.
    bool movedAny = false;
    for (const Source &s : stage.sources())
        movedAny = movedAny || stage.finalName(work, s) != s.name;
    for (auto it = stage.finished().constBegin(); it != stage.finished().constEnd() && movedAny; ++it)
        if (present.contains(it.key()))
            broken << QStringLiteral("a finished file left in the old folder: ") + it.key();
    for (const QString &file : filesBelow(Stage::data(work) + QStringLiteral("/trees")))
        broken << QStringLiteral("a tree file left: ") + file;
    QStringList history = historyPaths(Stage::historyDatabase(work));
    history.sort();
    if (history != stage.expectedHistory(work, begun, gone))
        broken << QStringLiteral("history holds %1 row(s), %2 expected; %3 distinct")
                      .arg(history.size())
                      .arg(stage.expectedHistory(work, begun, gone).size())
                      .arg(QSet<QString>(history.begin(), history.end()).size());
    qint64 total = 0;
    for (const Source &s : stage.sources())
        total += s.size;
    if (!stage.expectedFiles(work, begun, gone).isEmpty() && fetchedAgain > total - securedBefore)
        broken << QStringLiteral("fetched %1 bytes again with %2 of %3 secured").arg(fetchedAgain).arg(securedBefore).arg(total);
    if (const qint64 rows = sqlCount(Stage::queueDatabase(work), "SELECT count(*) FROM removals"); rows != 0)
        broken << QStringLiteral("%1 removal mark(s) left").arg(rows);
    // Each finished file once in the index of files downloaded before.
    for (const Source &s : stage.sources()) {
        if (gone || !begun.contains(s.name))
            continue;
        const QByteArray sql = QStringLiteral("SELECT count(*) FROM completed WHERE tth = '%1' AND size = %2")
                                   .arg(s.root)
                                   .arg(s.size)
                                   .toLatin1();
        if (const qint64 rows = sqlCount(Stage::indexDatabase(work), sql.constData()); rows != 1)
            broken << QStringLiteral("the index of files downloaded before holds %1 finished as %2 time(s)").arg(s.name).arg(rows);
    }
    return broken;
}

// A failed download started again keeps its row as it was (its identity and done ranges) and
// its partial file with every byte it held.
QStringList keptFailed(const Stage &stage, const QString &work, const Outcome &restart)
{
    QStringList broken;
    if (restart.exitCode != 3)
        broken << QStringLiteral("the start did not leave the failed entry: ") + QString::fromUtf8(restart.out).trimmed();
    const auto rows = storefixtures::rows(Stage::queueDatabase(work));
    DownloadQueueDatabase::forget(Stage::queueDatabase(work));
    const auto staged = stage.staged(work);
    if (rows.size() != 1 || staged.size() != 1)
        return broken << QStringLiteral("%1 queue row(s), 1 expected").arg(rows.size());
    const DownloadQueueJournal::Entry &row = rows.front();
    const DownloadQueueJournal::Entry &was = staged.front();
    if (row.jobID != was.jobID || row.state != was.state || row.failure != was.failure)
        broken << QStringLiteral("the row is no longer the failed entry it was");
    if (!(row.partial == was.partial) || row.done != was.done)
        broken << QStringLiteral("the row lost its partial file's identity or done ranges");
    QFile partial(SingleDownloadDestination{was.directory, was.fileName}.partialPath(was.jobID, {}, was.directory));
    QFile source(stage.sources().front().path);
    if (!partial.open(QIODevice::ReadOnly) || !source.open(QIODevice::ReadOnly) ||
        partial.readAll() != source.read(stagedBytes))
        broken << QStringLiteral("the partial file does not hold its bytes");
    return broken;
}

// The queue's rows as a run whose downloads' folder flushes failed left them once the power went,
// before any start: each row whose file is still on the disk names it where it is (its own
// partial place or its destination). A rename taken as done that the disk did not keep leaves a
// row naming the new place and its file at the old one: a later start might put that right from
// a note, but until then the queue said a file was where no power cut would leave it.
QStringList rowsAwayFromTheirFiles(const Stage &stage, const QString &work)
{
    QStringList broken;
    QHash<QPair<qint64, quint64>, QString> where;
    for (const QString &file : stage.present(work)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(Stage::downloads(work) + u'/' + file).constData(), &st) == 0)
            where.insert({qint64(st.st_dev), quint64(st.st_ino)}, file);
    }
    const auto rows = storefixtures::rows(Stage::queueDatabase(work));
    DownloadQueueDatabase::forget(Stage::queueDatabase(work));
    for (const DownloadQueueJournal::Entry &r : rows) {
        const auto at = where.constFind({r.partial.device, r.partial.inode});
        if (r.partial == SingleDownloadPartialFile::Identity{} || at == where.constEnd())
            continue;
        const SingleDownloadDestination named{r.directory, r.fileName};
        const QString root = QDir::cleanPath(Stage::downloads(work));
        const QString own = QDir(root).relativeFilePath(named.partialPath(r.jobID, {}, root));
        const QString placed = QDir(root).relativeFilePath(named.path());
        if (*at != own && *at != placed)
            broken << QStringLiteral("the row of %1 names %2 while its file is at %3 after the power cut").arg(r.fileName, own, *at);
    }
    return broken;
}

// The queue and the disk agree: every byte a row counts as done is in its partial file as the
// source has it (after a power cut only what was flushed is, so a row that counted bytes before
// their flush names bytes the disk lost). A partial not at its row's place (a folder move ended
// midway, a finished file's rename) is not looked at here: what it cost shows as bytes fetched
// again.
QStringList disagreeing(const Stage &stage, const QString &work)
{
    QStringList broken;
    const auto rows = storefixtures::rows(Stage::queueDatabase(work));
    DownloadQueueDatabase::forget(Stage::queueDatabase(work));
    for (const DownloadQueueJournal::Entry &row : rows) {
        const auto source = std::find_if(stage.sources().begin(), stage.sources().end(),
                                         [&](const Source &s) { return s.root == row.tth; });
        QFile partial(SingleDownloadDestination{row.directory, row.fileName}.partialPath(row.jobID, {}, Stage::downloads(work)));
        if (row.done.isEmpty() || source == stage.sources().end() || !partial.open(QIODevice::ReadOnly))
            continue;
        QFile from(source->path);
        if (!from.open(QIODevice::ReadOnly))
            continue;
        for (const auto &range : row.done.ranges()) {
            const qint64 length = range.upper - range.lower;
            if (!partial.seek(range.lower) || !from.seek(range.lower) || partial.read(length) != from.read(length))
                broken << QStringLiteral("the queue counts bytes %1-%2 of %3 its partial file does not hold (%4 bytes on disk)")
                              .arg(range.lower)
                              .arg(range.upper)
                              .arg(row.fileName)
                              .arg(partial.size());
        }
    }
    return broken;
}

struct Case {
    Scenario scenario;
    bool after;
    Fault fault;
    int part;  // this case takes the points whose place n has n % parts == part
    int parts; // so a scenario's points run in several processes at once
    Disks disks = Disks::one;
    FailingDisk failing = FailingDisk::both;
};

// What the layer's journal says of the calls the failing disk refused: each as "<call> <path>",
// the path below the profile.
QStringList refusedCalls(const QString &work)
{
    QFile log(Stage::journal(work) + QStringLiteral("/log"));
    QStringList refused;
    const QString home = work + QStringLiteral("/home/");
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray &line : log.readAll().split('\n'))
            if (line.startsWith("F "))
                refused << QString::fromUtf8(line.mid(line.indexOf(' ', 2) + 1)).replace(home, QString());
    return refused;
}

// The reasons a file a folder move left behind may be given, each as the text after the file's
// name. A disk that fails with one error must be named by that error's reason alone: a move told
// as blocked by a taken name or another disk, or by another fault, says what did not happen. A
// move across disks leaves its partial files where they are, rightly said to be another disk.
QStringList wrongMoveReasons(const QString &shown, Fault fault, bool acrossDisks)
{
    const auto reason = [](int error) {
        const QString text = queuefilemove::failureText(QStringLiteral("\x01"), error);
        return text.mid(text.indexOf(u'\x01') + 1);
    };
    const int real = fault == Fault::enospc ? ENOSPC : fault == Fault::erofs ? EROFS : EIO;
    QStringList wrong;
    for (const int error : {EEXIST, EXDEV, ENOSPC, EROFS, EIO})
        if (reason(error) != reason(real) && !(acrossDisks && error == EXDEV) && shown.contains(reason(error)))
            wrong << reason(error).trimmed();
    return wrong;
}

class DiskCrash : public ::testing::TestWithParam<Case> {};

TEST_P(DiskCrash, EveryStepStruckLeavesADiskTheNextStartSettles)
{
    const Case c = GetParam();
    const QString when = c.after ? QStringLiteral("after") : QStringLiteral("before");
    const QString scenario = QString::fromLatin1(nameOf(c.scenario));
    const QString label = (c.disks == Disks::two ? QStringLiteral("twoDisks-") : QString()) + scenario + u'-' +
                          QLatin1String(nameOf(c.fault)) + QLatin1String(nameOf(c.failing)) + u'-' + when;
    // Two hundred files take a minute or more a run: only the long form runs them.
    const bool longForm = qEnvironmentVariableIntValue("KX_DISK_CRASH_LONG") == 1;
    if (c.scenario == Scenario::many && !longForm)
        GTEST_SKIP() << "the long form only (KX_DISK_CRASH_LONG=1)";
    if (failingDisk(c.fault) && c.fault != Fault::dirflush && c.part > 0 && !everyPoint(c.scenario) &&
        qEnvironmentVariableIntValue("KX_DISK_FAULT_ALL") != 1)
        GTEST_SKIP() << "a failing disk strikes at every third point in the test command; at every point with KX_DISK_FAULT_ALL=1";
    ASSERT_TRUE(QFile::exists(driver)) << "DiskCrashDriver is not built";
    ASSERT_TRUE(c.fault == Fault::kill || QFile::exists(faultLayer)) << "the file-call layer is not built";
    Stage stage(c.scenario, c.disks, c.failing);
    ASSERT_TRUE(stage.ok) << "the sources could not be made (is Treewarden built?)";

    // One run to list the steps the scenario takes, each by its name and occurrence.
    const QString listed = stage.freshProfile(QStringLiteral("listing"));
    const QString listLog = listed + QStringLiteral("/steps.log");
    // Listed as the struck runs go, with the file-call layer when they have it; that run's
    // journal is not played back.
    const Outcome whole = stage.run(listed, stage.action(), {}, 0, listLog, c.fault == Fault::kill ? Fault::kill : Fault::power);
    // A failed download is left in the queue, as it should be.
    ASSERT_EQ(whole.exitCode, c.scenario == Scenario::failed ? 3 : 0) << whole.out.toStdString();
    const QStringList steps = stepsIn(listLog);
    ASSERT_FALSE(steps.isEmpty()) << "no disk step was named";
    // The start after the ended move moves both partial files itself.
    if (c.scenario == Scenario::movedOnRestart) {
        EXPECT_TRUE(steps.contains(QStringLiteral("partial.relocate#2"))) << steps.join(u' ').toStdString();
    }
    // The download whose partial file was deleted made a new one by itself and ran to its end.
    if (c.scenario == Scenario::vanished) {
        EXPECT_TRUE(steps.contains(QStringLiteral("partial.create#2"))) << steps.join(u' ').toStdString();
    }
    // The checkpoint is written by the queue's timer, in a commit of its own.
    if (c.scenario == Scenario::checkpoint) {
        const qsizetype timer = steps.indexOf(QStringLiteral("queue.checkpoint#1"));
        EXPECT_TRUE(timer >= 0 && steps.value(timer + 1).startsWith(QLatin1String("queue.commit#"))) << steps.join(u' ').toStdString();
    }
    // Many small files: every step of the first and the last file, and an even spread between
    // (every step of two hundred files would take days): every KX_DISK_CRASH_SPREAD-th step, a
    // fortieth of the steps unless set.
    std::vector<int> points;
    const int count = int(steps.size());
    // Odd, so both halves get points, and no multiple of the steps one file takes (counted from
    // the listing, as they change with the code), so the points walk through every kind of step
    // instead of meeting the same one in each file.
    const int asked = qEnvironmentVariableIntValue("KX_DISK_CRASH_SPREAD");
    int spread = (asked > 0 ? asked : std::max(1, count / 40)) | 1;
    const int perFile = std::max(1, count / std::max(1, int(stage.sources().size())));
    if (perFile > 1 && spread % perFile == 0)
        spread += 2;
    // A failed folder flush strikes in the test command at each step a folder flush follows, on
    // both sides (every point with KX_DISK_FAULT_ALL=1).
    const bool atFlushes =
        c.fault == Fault::dirflush && !everyPoint(c.scenario) && qEnvironmentVariableIntValue("KX_DISK_FAULT_ALL") != 1;
    for (int n = 1; n <= count; ++n)
        if (c.scenario != Scenario::many || n <= 14 || n > count - 14 || n % spread == 0)
            if (n % c.parts == c.part && (!atFlushes || flushedAfter(steps[n - 1])))
                points.push_back(n);

    QStringList table;
    int failed = 0;
    for (const int n : points) {
        const QString point = steps[n - 1] + u':' + when;
        QElapsedTimer timer;
        timer.start();
        // How often a step runs can change from run to run (a partial file is flushed by time
        // and by bytes): a point a run did not reach is tried again, twice at most.
        QString work;
        Outcome crashed;
        QStringList took;
        qsizetype reached = -1;
        int runs = 0;
        for (int attempt = 0; attempt < 3 && reached < 0; ++attempt, ++runs) {
            if (attempt > 0)
                (void)stage.uploadersIdle();
            work = stage.freshProfile(QStringLiteral("n%1").arg(n));
            const QString log = work + QStringLiteral("/steps.log");
            crashed = stage.run(work, stage.action(), point, 0, log, c.fault);
            took = stepsIn(log);
            reached = took.indexOf(steps[n - 1]);
        }
        QStringList broken;
        // The step asked for must come, and a kill or a power cut must end the run there.
        if (reached < 0)
            broken << QStringLiteral("the point was not reached");
        else if (!failingDisk(c.fault) && !crashed.killed)
            broken << QStringLiteral("the run was not ended at the point");
        // The downloads the application had begun as far as the kernel knew at the strike: a
        // power cut may cost their bytes not yet flushed, never the downloads themselves. Read
        // from a copy of the queue's files, since opening them in place would write to them.
        // The rollback journal comes too: a commit the strike cut short left it hot, and the copy
        // must read as the queue stood before that commit, which had not been answered yet.
        QSet<QString> begunBeforeLoss;
        if (losesPower(c.fault)) {
            const QString seen = work + QStringLiteral("/seen");
            QDir().mkpath(seen);
            // A commit whose flush the strike cut short (on the writer's thread, while another
            // thread's step was struck) was never answered: the rows it wrote may rightly be
            // lost with the power, so then only the files whole in place count.
            const std::set<ino_t> flushing = powerloss::flushingAtKill(QFile::encodeName(Stage::journal(work)).toStdString());
            bool committing = false;
            for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
                const QString file = Stage::queueDatabase(work) + QLatin1String(suffix);
                struct stat st {};
                committing = committing || (::stat(QFile::encodeName(file).constData(), &st) == 0 && flushing.count(st.st_ino));
                QFile::copy(file, seen + QStringLiteral("/queue.sqlite") + QLatin1String(suffix));
            }
            (void)stage.securedOnDisk(work, begunBeforeLoss,
                                      seen + (committing ? QStringLiteral("/none") : QStringLiteral("/queue.sqlite")));
        }
        if (failingDisk(c.fault)) {
            // The user must have been told while the disk failed (the driver wrote down what it
            // showed); the fault ends with that run.
            QFile shown(work + QStringLiteral("/problems.txt"));
            QStringList refused = refusedCalls(work);
            refused.removeDuplicates();
            if (!refused.isEmpty() && !(shown.open(QIODevice::ReadOnly) && shown.size() > 0))
                broken << QStringLiteral("no problem shown while the disk failed (refused: %1)").arg(refused.join(QStringLiteral(", ")));
            const bool moving = c.scenario == Scenario::move || c.scenario == Scenario::movedOnRestart ||
                                c.scenario == Scenario::moveFinished || c.scenario == Scenario::moveAcross;
            if (moving && c.fault != Fault::dirflush && (shown.isOpen() || shown.open(QIODevice::ReadOnly)))
                for (const QString &wrong : wrongMoveReasons(QString::fromUtf8(shown.readAll()), c.fault, c.scenario == Scenario::moveAcross))
                    broken << QStringLiteral("a move told a reason that did not happen: ") + wrong;
        }
        if (losesPower(c.fault)) {
            // KX_DISK_FAULT_KEEP=1 keeps the journal's log and the profile of every point, to look at.
            if (qEnvironmentVariableIntValue("KX_DISK_FAULT_KEEP") == 1)
                QFile::copy(Stage::journal(work) + QStringLiteral("/log"), work + QStringLiteral("/journal.log"));
            // What the kernel held but no flush had made durable is lost.
            const auto problems =
                powerloss::replay(QFile::encodeName(work + QStringLiteral("/home")).toStdString(),
                                  QFile::encodeName(Stage::journal(work)).toStdString());
            for (const std::string &problem : problems)
                broken << QStringLiteral("the power cut could not be played back: ") + QString::fromStdString(problem);
        } else if (failingDisk(c.fault)) {
            QDir(Stage::journal(work)).removeRecursively();
        }
        // The two-disk desktop whose downloads' disk failed its folder flushes: the rows already
        // name where the files are. (After a move cut short before its files moved, the start
        // that finishes it may rightly leave rows naming the new place while the disk refuses it;
        // the note keeps that move.)
        if (c.fault == Fault::dirflush && c.disks == Disks::two && c.failing == FailingDisk::downloads &&
            c.scenario != Scenario::movedOnRestart)
            broken += rowsAwayFromTheirFiles(stage, work);
        broken += disagreeing(stage, work);
        // The entries whose rows the killed run left: the only ones a start may bring back.
        QSet<QString> left;
        for (const DownloadQueueJournal::Entry &e : storefixtures::rows(Stage::queueDatabase(work)))
            left.insert(e.fileName);
        DownloadQueueDatabase::forget(Stage::queueDatabase(work));
        QSet<QString> begun;
        const qint64 secured = stage.securedOnDisk(work, begun);
        begun += begunBeforeLoss;
        const bool idle = stage.uploadersIdle();
        const qint64 servedBefore = stage.served();
        // Whether the removal had been asked for in full (the run was not killed) or had begun
        // to change the disk when the fault struck. A failing disk may refuse the removal's own
        // write (it failed from before it, or while its commit ran on the writer's thread): the
        // rows it kept are the queue as the disk holds it, with their files, and the next start
        // rightly brings those back (the queue's problem was shown, checked above); an entry
        // whose deletion did reach the disk must stay gone.
        // A kill or a power cut just after the removal's first step was named, on another
        // thread (a paused run's flush), can land before that step's commit is on disk: the
        // user's removal is one commit, so it had changed the disk only when some of its rows
        // are gone; then all of it must stay gone.
        bool removing = failingDisk(c.fault) ? left.isEmpty() : !crashed.killed;
        const bool someRowGone = left.size() < qsizetype(stage.sources().size());
        for (qsizetype i = 0; i < took.size() && i <= reached && !failingDisk(c.fault); ++i)
            if (took[i].startsWith(QLatin1String("removal.")) && (i < reached || c.after) &&
                (took[i] != QLatin1String("removal.mark#1") || someRowGone))
                removing = true;
        // A kill before the user resumed the held entry leaves that to do after the start; when
        // removing in every state, whatever the start brings back is removed again.
        const bool userActed = c.scenario != Scenario::held || QFileInfo::exists(work + QStringLiteral("/resumed"));
        const Outcome restart =
            stage.run(work, userActed && c.scenario != Scenario::states ? QStringLiteral("resume") : stage.action());
        const qint64 fetched = stage.served() - servedBefore;
        if (c.scenario == Scenario::states) {
            broken += checkDisk(stage, work, begun, true, secured, fetched, restart);
            // What the user removed stays removed once its removal changed the disk: its row's
            // deletion (written in one commit with its mark) is on disk. A removal step logged
            // on the writer's thread before the strike may still have been running, and a running
            // download's removal is written only once its run has ended: an entry whose row the
            // struck run left is one whose removal never reached the disk.
            for (const QByteArray &line : restart.out.split('\n'))
                if (line.startsWith("restored ") && !left.contains(QString::fromUtf8(line.mid(9))))
                    broken << QStringLiteral("a removed entry came back: ") + QString::fromUtf8(line.mid(9));
        } else if (c.scenario == Scenario::failed) {
            broken += keptFailed(stage, work, restart);
            // Its removal then deletes its file and leaves nothing.
            const Outcome removal = stage.run(work, QStringLiteral("remove"));
            broken += checkDisk(stage, work, begun, true, secured, 0, removal);
        } else if (c.scenario != Scenario::remove) {
            broken += checkDisk(stage, work, begun, false, secured, fetched, restart);
        } else {
            // Once the removal has changed anything on disk the download must stay gone; a fault
            // before that may leave it either gone or finished, but nothing between.
            QStringList removed = checkDisk(stage, work, begun, true, secured, fetched, restart);
            if (!removing && !removed.isEmpty() && checkDisk(stage, work, begun, false, secured, fetched, restart).isEmpty())
                removed.clear();
            broken += removed;
        }
        if (!idle)
            broken << QStringLiteral("the killed run's connections to the uploader stayed open");
        if (c.scenario == Scenario::finish && broken.isEmpty()) {
            // The user removes the finished download from the history; it must stay removed.
            const Outcome forgot = stage.run(work, QStringLiteral("forget"));
            const Outcome again = stage.run(work, QStringLiteral("resume"));
            if (const qint64 rows = sqlCount(Stage::historyDatabase(work), "SELECT count(*) FROM history"); rows != 0)
                broken << QStringLiteral("a removed history entry came back (%1 row(s))").arg(rows);
            if (const qint64 rows = sqlCount(Stage::queueDatabase(work), "SELECT count(*) FROM entries"); rows != 0)
                broken << QStringLiteral("%1 queue row(s) after the next start").arg(rows);
            if (forgot.exitCode != 0 || again.exitCode != 0)
                broken << QStringLiteral("a later start left entries: ") + QString::fromUtf8(forgot.out + again.out).trimmed();
        }
        const QString line = scenario + u' ' + QLatin1String(nameOf(c.fault)) + u' ' + point + QStringLiteral(" (N=") +
                             QString::number(n) + QStringLiteral(", %1 s").arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1) +
                             (runs > 1 ? QStringLiteral(", %1 runs to reach it)").arg(runs) : QStringLiteral(")")) +
                             QStringLiteral(": ") + (broken.isEmpty() ? QStringLiteral("held") : broken.join(QStringLiteral("; ")));
        table << line;
        if (!broken.isEmpty()) {
            ++failed;
            ADD_FAILURE() << line.toStdString();
        } else if (qEnvironmentVariableIntValue("KX_DISK_FAULT_KEEP") != 1) {
            QDir(work).removeRecursively();
        }
    }
    QStringList numbered;
    for (qsizetype i = 0; i < steps.size() && i < 60; ++i)
        numbered << QString::number(i + 1) + u' ' + steps[i];
    std::printf("%s: %d steps listed (%s%s), %d points tried, %d failed\n%s\n", qPrintable(label), int(steps.size()),
                qPrintable(numbered.join(QStringLiteral(", "))), steps.size() > 60 ? ", ..." : "", int(points.size()), failed,
                qPrintable(table.join(u'\n')));
}

// The steps are named and the kill lands where asked, by name and occurrence or by number,
// whatever the scenarios above find.
TEST(DiskSteps, ADownloadNamesEachKindOfStepAndIsKilledJustBeforeOrAfterTheOneAsked)
{
    ASSERT_TRUE(QFile::exists(driver)) << "DiskCrashDriver is not built";
    Stage stage(Scenario::finish);
    ASSERT_TRUE(stage.ok) << "the sources could not be made (is Treewarden built?)";
    const QString listed = stage.freshProfile(QStringLiteral("listing"));
    const Outcome whole = stage.run(listed, QStringLiteral("add"), {}, 0, listed + QStringLiteral("/steps.log"));
    ASSERT_EQ(whole.exitCode, 0) << whole.out.toStdString();
    const QStringList steps = stepsIn(listed + QStringLiteral("/steps.log"));
    for (const char *kind : {"queue.commit", "partial.create", "tree.write", "tree.save", "partial.sync", "partial.finalize",
                             "tree.remove", "history.commit"})
        EXPECT_TRUE(steps.contains(QLatin1String(kind) + QStringLiteral("#1"))) << kind << " missing from " << steps.join(u' ').toStdString();
    // Each name's occurrences are counted from one.
    QHash<QString, int> seen;
    for (const QString &step : steps)
        EXPECT_EQ(step.section(u'#', 1).toInt(), ++seen[step.section(u'#', 0, 0)]) << step.toStdString();
    const qsizetype create = steps.indexOf(QStringLiteral("partial.create#1"));
    ASSERT_GE(create, 0);
    const int n = int(create) + 1;
    struct Way {
        QString at;
        bool after;
    };
    for (const Way &way : {Way{QStringLiteral("partial.create#1:before"), false}, Way{QStringLiteral("partial.create#1:after"), true},
                           Way{QString::number(n) + QStringLiteral(":before"), false}}) {
        SCOPED_TRACE(way.at.toStdString());
        const QString work = stage.freshProfile(way.at.section(u':', 0, 0).replace(u'#', u'-') + u'-' + way.at.section(u':', 1));
        const Outcome killed = stage.run(work, QStringLiteral("add"), way.at, 0, work + QStringLiteral("/steps.log"));
        EXPECT_TRUE(killed.killed);
        const QStringList took = stepsIn(work + QStringLiteral("/steps.log"));
        ASSERT_FALSE(took.isEmpty());
        EXPECT_EQ(took.last(), QStringLiteral("partial.create#1")) << "the log ends at the step of the kill";
        // Killed just before the file is made there is none; just after, it is there, empty.
        EXPECT_EQ(filesBelow(Stage::downloads(work) + QStringLiteral("/Incomplete")).size(), way.after ? 1 : 0);
    }
}

// An entry held at start because another file took its name keeps its own file, with what it
// holds, however often the application starts again, also after the user resumed it while the
// name was still taken; removing it deletes that file and nothing of the other program's.
TEST(DiskSteps, AHeldEntryKeepsItsFileThroughRestartsAndItsRemovalDeletesIt)
{
    ASSERT_TRUE(QFile::exists(driver)) << "DiskCrashDriver is not built";
    Stage stage(Scenario::held);
    ASSERT_TRUE(stage.ok) << "the sources could not be made (is Treewarden built?)";
    const QString work = stage.freshProfile(QStringLiteral("held"));
    const QString incomplete = Stage::downloads(work) + QStringLiteral("/Incomplete");
    const auto row = [&] {
        const auto stored = storefixtures::rows(Stage::queueDatabase(work));
        DownloadQueueDatabase::forget(Stage::queueDatabase(work));
        return stored.size() == 1 ? stored.front() : DownloadQueueJournal::Entry{};
    };
    const DownloadQueueJournal::Entry first = row();
    const QStringList partials = filesBelow(incomplete);
    ASSERT_EQ(partials.size(), 1);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(incomplete + u'/' + partials.front()).constData(), &st), 0);
    EXPECT_EQ(first.partial, (SingleDownloadPartialFile::Identity{qint64(st.st_dev), quint64(st.st_ino)}));
    EXPECT_FALSE(first.done.isEmpty());
    for (const char *action : {"quit", "press-resume", "quit"}) {
        SCOPED_TRACE(action);
        const Outcome again = stage.run(work, QString::fromLatin1(action));
        EXPECT_EQ(again.exitCode, 3) << again.out.toStdString();
        const DownloadQueueJournal::Entry now = row();
        EXPECT_EQ(now.jobID, first.jobID);
        EXPECT_EQ(now.partial, first.partial);
        EXPECT_EQ(now.done, first.done);
    }
    const Outcome removed = stage.run(work, QStringLiteral("remove"));
    EXPECT_EQ(removed.exitCode, 0) << removed.out.toStdString();
    EXPECT_EQ(sqlCount(Stage::queueDatabase(work), "SELECT count(*) FROM entries"), 0);
    EXPECT_EQ(filesBelow(incomplete), QStringList());
    EXPECT_EQ(sha256(Stage::downloads(work) + QStringLiteral("/file.bin")), Stage::otherFile());
}

std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    const Case &c = info.param;
    return std::string(c.disks == Disks::two ? "twoDisks_" : "") + nameOf(c.scenario) + '_' + nameOf(c.fault) + nameOf(c.failing) +
           (c.after ? "_after_" : "_before_") + std::to_string(c.part + 1) + "of" + std::to_string(c.parts);
}

// Every scenario, side and kind of fault, each split so its parts run side by side. A kill and a
// power cut strike at every point in the test command; each failing disk at every third point
// there (the first part of three), a failed folder flush at the steps it follows (one part);
// each at every point with KX_DISK_FAULT_ALL=1.
std::vector<Case> allCases()
{
    std::vector<Case> out;
    for (Scenario s : {Scenario::finish, Scenario::resume, Scenario::remove, Scenario::taken, Scenario::many, Scenario::small,
                       Scenario::held, Scenario::import, Scenario::importRestoring, Scenario::move,
                       Scenario::movedOnRestart, Scenario::moveFinished, Scenario::states,
                       Scenario::failed, Scenario::checkpoint, Scenario::vanished})
        for (Fault f : {Fault::kill, Fault::power, Fault::enospc, Fault::eio, Fault::erofs, Fault::dirflush})
            for (bool after : {false, true}) {
                // An import's files run one after another, so each of its points takes longer:
                // its kills and power cuts are split in four, to stay within a test's time.
                const bool imports = s == Scenario::import || s == Scenario::importRestoring;
                const int parts = everyPoint(s) ? 2 : f == Fault::dirflush ? 1 : failingDisk(f) ? 3 : imports ? 4 : 2;
                for (int part = 0; part < parts; ++part)
                    out.push_back({s, after, f, part, parts});
            }
    // The profile on one disk and the downloads on another. Each disk fails alone in every way
    // (the folder flush too) in the scenarios whose steps touch both: a download's end, a
    // removal, the timer's checkpoint, the folder moves within the downloads' disk. The move across them is also struck
    // with a kill and a power cut (on both disks) at every point: only it takes another path
    // there (the copies). A kill or a power cut elsewhere strikes as on one disk.
    for (Scenario s : {Scenario::finish, Scenario::remove, Scenario::move, Scenario::movedOnRestart, Scenario::moveAcross,
                       Scenario::checkpoint})
        for (Fault f : {Fault::kill, Fault::power, Fault::enospc, Fault::eio, Fault::erofs, Fault::dirflush})
            for (FailingDisk d : {FailingDisk::profile, FailingDisk::downloads})
                for (bool after : {false, true}) {
                    if (!failingDisk(f) && (s != Scenario::moveAcross || d != FailingDisk::profile))
                        continue;
                    // The move across, with its copies, takes longer a point: its kills and power
                    // cuts are split in three.
                    const int parts =
                        everyPoint(s) ? 2 : f == Fault::dirflush ? 1 : failingDisk(f) || s == Scenario::moveAcross ? 3 : 2;
                    for (int part = 0; part < parts; ++part)
                        out.push_back({s, after, f, part, parts, Disks::two, failingDisk(f) ? d : FailingDisk::both});
                }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Steps, DiskCrash, ::testing::ValuesIn(allCases()), caseName);

} // namespace
