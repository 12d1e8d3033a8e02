// The child of the fault layer's own test: one small sequence of file calls below <folder>, run
// with the layer preloaded, ended by SIGKILL as a power cut would end it.
//   DiskFaultProbe <folder> <case>
// Cases that change files end killed; "write-while-flushed" overwrites a file from a second thread
// while its flush runs and prints "during" when that write returned before the flush did; "calls" names two disk steps ("probe.step") and after the
// one KX_DISK_CRASH_AT names tries each kind of call, printing "<call> <errno name>" a line;
// "flushes" does the same with the flushes of a file and of its folder, and ends killed.
// "sqlite-first-commit <checked|plain> <journal mode>" makes a database, names "probe.step"
// twice and prints what its first commit answers ("commit <code> <extended code>") and the rows
// the program then sees ("rows <n>", -1 for no table); "sqlite-journal-deleted <checked|plain>"
// commits twice in journal mode DELETE and prints what the second commit answers, the removal of
// its journal named "probe.unlink". "checked" uses our database files' layer, "plain" SQLite's
// own. Both end killed.
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/platform/SQLiteFolderFlush.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string folder;

std::string at(const char *name)
{
    return folder + '/' + name;
}

int make(const char *name, const char *text, bool flush)
{
    const int fd = ::open(at(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    (void)!::write(fd, text, std::strlen(text));
    if (flush)
        ::fsync(fd);
    return fd;
}

void flushFolder(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
}

bool sql(sqlite3 *db, const char *text)
{
    return sqlite3_exec(db, text, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A fresh database as our openers set one up, on our database files' layer or on SQLite's own.
sqlite3 *freshDatabase(const std::string &checked, const std::string &journalMode)
{
    if (checked == "checked")
        sqlitefiles::useCheckedFolderFlushes();
    else if (checked != "plain")
        return nullptr;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(at("store.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        !sql(db, ("PRAGMA journal_mode=" + journalMode).c_str()) || !sql(db, "PRAGMA synchronous=FULL"))
        return nullptr;
    return db;
}

void reportCommit(sqlite3 *db, const char *text)
{
    const int rc = sqlite3_exec(db, text, nullptr, nullptr, nullptr);
    std::printf("commit %d %d\n", rc, rc == SQLITE_OK ? SQLITE_OK : sqlite3_extended_errcode(db));
}

// SQLite's unix layer removes a journal through this: the step comes just before the removal.
int unlinkAtStep(const char *path)
{
    DiskStep::mark("probe.unlink");
    return ::unlink(path);
}

void report(const char *call, int result)
{
    std::printf("%s %s\n", call, result < 0 ? strerrorname_np(errno) : "ok");
}

[[noreturn]] void powerCut()
{
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    folder = argv[1];
    const std::string what = argv[2];
    if (what == "write") {
        // "old" was made durable before: one overwrite left unflushed, one new name flushed
        // with its folder but with content never flushed, one flushed but its folder not.
        const int fd = ::open(at("old").c_str(), O_WRONLY | O_CLOEXEC);
        (void)!::pwrite(fd, "NEW", 3, 0);
        ::close(make("named", "content", false));
        ::close(make("unnamed", "content", true));
        flushFolder(folder);
        ::close(make("late", "content", true));
    } else if (what == "write-while-flushed") {
        // "old" was made durable before. It changes and grows by 16 MiB, so its flush takes a
        // while; as soon as the layer notes that flush begun, another thread overwrites its start.
        const int fd = ::open(at("old").c_str(), O_WRONLY | O_CLOEXEC);
        (void)!::pwrite(fd, "NEW", 3, 0);
        const std::string block(16 << 20, 'a');
        (void)!::pwrite(fd, block.data(), block.size(), 11);
        struct stat st {};
        ::fstat(fd, &st);
        const std::string begun = "B " + std::to_string(st.st_ino) + '\n';
        const char *journal = std::getenv("KX_FAULT_JOURNAL");
        std::atomic<bool> flushed{false};
        std::thread other([&] {
            for (;;) {
                std::ifstream log(std::string(journal ? journal : "") + "/log");
                std::stringstream text;
                text << log.rdbuf();
                if (text.str().find(begun) != std::string::npos)
                    break;
            }
            (void)!::pwrite(fd, "XYZ", 3, 0);
            if (!flushed.load())
                std::printf("during\n");
        });
        ::fsync(fd);
        flushed = true;
        other.join();
    } else if (what == "write-flushed") {
        const int fd = ::open(at("old").c_str(), O_WRONLY | O_CLOEXEC);
        (void)!::pwrite(fd, "NEW", 3, 0);
        ::fsync(fd);
    } else if (what == "rename" || what == "rename-flushed") {
        // A file put in place of "old" (flushed itself) and "kept" moved into a new folder
        // (flushed); the folder above them flushed only in the second form.
        ::close(make("old.new", "replaced", true));
        (void)!::rename(at("old.new").c_str(), at("old").c_str());
        ::mkdir(at("sub").c_str(), 0700);
        (void)!::rename(at("kept").c_str(), at("sub/kept").c_str());
        flushFolder(at("sub"));
        (void)!::unlink(at("gone").c_str());
        if (what == "rename-flushed")
            flushFolder(folder);
    } else if (what == "sqlite-normal" || what == "sqlite-full") {
        // "db" holds one row, written and closed before; a second is committed in WAL mode.
        sqlite3 *db = nullptr;
        if (sqlite3_open(at("db").c_str(), &db) != SQLITE_OK || !sql(db, "PRAGMA journal_mode=WAL") ||
            !sql(db, what == "sqlite-full" ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL") ||
            !sql(db, "INSERT INTO t VALUES (2)"))
            return 4;
        std::printf("committed\n");
    } else if (what == "sqlite-new") {
        // A database made here, as a program makes its own at its first start.
        sqlite3 *db = nullptr;
        if (sqlite3_open(at("new.sqlite").c_str(), &db) != SQLITE_OK || !sql(db, "PRAGMA journal_mode=WAL") ||
            !sql(db, "PRAGMA synchronous=FULL") || !sql(db, "CREATE TABLE t(x)") || !sql(db, "INSERT INTO t VALUES (1)"))
            return 4;
        std::printf("committed\n");
    } else if (what == "sqlite-first-commit" && argc == 5) {
        sqlite3 *db = freshDatabase(argv[3], argv[4]);
        if (!db)
            return 4;
        DiskStep::mark("probe.step");
        DiskStep::mark("probe.step");
        reportCommit(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)");
        sqlite3_stmt *st = nullptr;
        long long rows = -1;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        std::printf("rows %lld\n", rows);
    } else if (what == "sqlite-journal-deleted" && argc == 4) {
        sqlite3 *db = freshDatabase(argv[3], "DELETE");
        if (!db || !sql(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)"))
            return 4;
        sqlite3_vfs *unixLayer = sqlite3_vfs_find("unix");
        if (!unixLayer || unixLayer->iVersion < 3 ||
            unixLayer->xSetSystemCall(unixLayer, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(&unlinkAtStep)) != SQLITE_OK)
            return 4;
        reportCommit(db, "INSERT INTO t VALUES (2)");
    } else if (what == "calls") {
        // Opened before the disk fails, as a file being written is.
        const int old = ::open(at("old").c_str(), O_WRONLY | O_CLOEXEC);
        DiskStep::mark("probe.step");
        DiskStep::mark("probe.step");
        report("overwrite", int(::pwrite(old, "x", 1, 0)));
        report("append", int(::pwrite(old, "xyz", 3, 1 << 20)));
        report("flush", ::fsync(old));
        report("create", ::open(at("new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        report("open-for-writing", ::open(at("kept").c_str(), O_WRONLY | O_CLOEXEC));
        report("read", ::open(at("kept").c_str(), O_RDONLY | O_CLOEXEC));
        report("folder", ::mkdir(at("sub").c_str(), 0700));
        report("rename", ::rename(at("kept").c_str(), at("kept2").c_str()));
        report("remove", ::unlink(at("gone").c_str()));
        std::fflush(stdout);
        return 0;
    } else if (what == "two-disks") {
        // The root and its folder "disk2" as two disks: a rename or a link between them, a rename
        // within one, and each disk's writes and folder flushes after the step asked for.
        const int first = ::open(at("old").c_str(), O_WRONLY | O_CLOEXEC);
        const int second = ::open(at("disk2/old").c_str(), O_WRONLY | O_CLOEXEC);
        DiskStep::mark("probe.step");
        DiskStep::mark("probe.step");
        const int firstFolder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int secondFolder = ::open(at("disk2").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        report("rename-across", ::rename(at("kept").c_str(), at("disk2/kept").c_str()));
        report("link-across", ::link(at("kept").c_str(), at("disk2/linked").c_str()));
        report("rename-back-across", ::rename(at("disk2/old").c_str(), at("old2").c_str()));
        report("rename-within-second", ::rename(at("disk2/gone").c_str(), at("disk2/moved").c_str()));
        report("first-write", int(::pwrite(first, "x", 1, 0)));
        report("second-write", int(::pwrite(second, "x", 1, 0)));
        report("first-folder-flush", ::fsync(firstFolder));
        report("second-folder-flush", ::fsync(secondFolder));
        std::fflush(stdout);
        return 0;
    } else if (what == "flushes") {
        // The flushes of a file and of a folder after the step asked for, each kind of change
        // beside them, and a rename whose folder flush is refused before the power goes.
        const int old = ::open(at("old").c_str(), O_WRONLY | O_CLOEXEC);
        DiskStep::mark("probe.step");
        DiskStep::mark("probe.step");
        const int here = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        report("write", int(::pwrite(old, "xyz", 3, 1 << 20)));
        report("file-fsync", ::fsync(old));
        report("file-fdatasync", ::fdatasync(old));
        report("create", ::open(at("new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        report("rename", ::rename(at("kept").c_str(), at("kept2").c_str()));
        report("folder-fsync", ::fsync(here));
        report("folder-fdatasync", ::fdatasync(here));
        report("remove", ::unlink(at("gone").c_str()));
    } else {
        return 3;
    }
    powerCut();
}
