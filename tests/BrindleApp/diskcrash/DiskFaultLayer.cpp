// A file-call layer the fault test preloads (LD_PRELOAD) into the program it strikes. It wraps
// the calls that change files and names below one folder (KX_FAULT_ROOT) and does two things:
//
// Power loss. It keeps an undo journal in KX_FAULT_JOURNAL (on the same file system): when a file
// is first changed since its last fsync/fdatasync, a copy of its content as it was (or a mark
// that it is new, so empty); when a folder's names first change since that folder was last
// flushed, the list of its names as they were; and a hard link of every file an unlink or a
// rename over would destroy. After the process is killed, PowerLoss.h plays the journal back, so
// the disk holds only what was made durable: a flush makes durable what the file (or folder) held
// as it began, also when another thread changes it meanwhile (then a copy of the file's content
// as the flush began is noted, "G"). sync_file_range and msync make nothing durable; syncfs and
// sync make everything durable. A -shm file (SQLite's shared memory) is volatile: after a power
// loss it is gone. Every flush of a file below the folder is noted as it begins
// ("B") and as it returns ("R"), so the test can tell which flush a kill cut short.
//
// A failing disk. KX_DISK_FAULT=enospc|eio|erofs names how; the disk steps call
// kx_disk_fault_arm() at the step the test names (a test running under the layer may call it, and
// kx_disk_fault_disarm() to make the disk work again), and from then on the calls below the folder
// fail as that disk would: full (new files and folders, and writes beyond a file's end, fail with
// ENOSPC; overwrites, renames, links, removals and flushes go on), broken (every write, cut,
// create, rename, link, removal and flush fails with EIO) or read-only (every change fails with
// EROFS, and so does opening for writing). Reads always work. KX_DISK_FAULT=dirflush fails only
// the flush of a folder (fsync/fdatasync of a folder's descriptor answers EIO, so no name made or
// removed in it since its last flush is durable) and lets every other call go on: the disk a
// later power cut shows the program whether it took a failed folder flush for done.
//
// Two disks. KX_FAULT_SECOND_DISK names a folder below the root that stands for a disk of its own
// (the downloads on one disk, the profile on another): a rename or a hard link between it and the
// rest of the root fails with EXDEV, as the kernel answers across file systems, so the program
// takes its copy path. KX_FAULT_FAILING=first|second then makes only that disk fail (the root
// outside the second disk, or the second disk); the power goes on both.
//
// Calls glibc makes inside itself (fopen, posix_fallocate) pass unseen: the programs under test
// write through Qt and SQLite, which call the wrapped functions.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

enum class Failing { none, full, broken, readOnly, folderFlush };

// A flush of a file under way: once the file changes while it runs, a copy of the content the
// flush began with (what it makes durable when it returns).
struct FileFlush {
    bool changed = false;
    std::string began; // empty when that copy could not be made
};

struct Layer {
    std::string root;      // with a trailing '/'
    std::string journal;   // with a trailing '/'
    int log = -1;
    Failing kind = Failing::none;
    std::string second; // the second disk's folder, with a trailing '/'; empty: one disk
    int failingDisk = 0; // 1 or 2: only that disk fails; 0: the whole root
    std::atomic<bool> armed{false};
    bool cut = false; // the process killed itself (the power went): no flush counts from then on
    std::recursive_mutex lock;
    std::unordered_set<ino_t> dirtyFiles;
    std::unordered_set<ino_t> dirtyFolders;
    std::unordered_map<ino_t, std::uint64_t> generation; // changes begun, per file or folder
    std::unordered_multimap<ino_t, FileFlush *> fileFlushes;
    std::uint64_t sequence = 0;
};

Layer *layer = nullptr;

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Raw system calls for the layer's own work, so it never sees itself.
int rawOpen(const char *path, int flags, mode_t mode = 0)
{
    return int(::syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, mode));
}
ssize_t rawWrite(int fd, const void *data, size_t size)
{
    return ::syscall(SYS_write, fd, data, size);
}
void rawClose(int fd)
{
    ::syscall(SYS_close, fd);
}

void note(const std::string &line)
{
    const std::string text = line + '\n';
    (void)rawWrite(layer->log, text.data(), text.size());
}

std::string fdPath(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
    return n > 0 ? std::string(target, std::size_t(n)) : std::string();
}

std::string absolute(int dirfd, const char *path)
{
    if (!path)
        return {};
    if (path[0] == '/')
        return path;
    std::string base;
    if (dirfd == AT_FDCWD) {
        char cwd[4096];
        if (::syscall(SYS_getcwd, cwd, sizeof cwd) <= 0)
            return {};
        base = cwd;
    } else {
        base = fdPath(dirfd);
    }
    return base + '/' + path;
}

bool volatileName(const std::string &path)
{
    return path.size() > 4 && path.compare(path.size() - 4, 4, "-shm") == 0;
}

bool below(const std::string &path)
{
    return layer && !path.empty() && path.compare(0, layer->root.size(), layer->root) == 0 && !volatileName(path);
}
bool belowFd(int fd, std::string *path = nullptr)
{
    if (!layer)
        return false;
    std::string p = fdPath(fd);
    const bool yes = below(p);
    if (path)
        *path = std::move(p);
    return yes;
}

std::string parentOf(const std::string &path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const std::size_t slash = p.rfind('/');
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

bool statOf(const std::string &path, struct stat &st)
{
    return ::syscall(SYS_newfstatat, AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string nextName(char kind)
{
    return layer->journal + kind + std::to_string(++layer->sequence);
}

bool copyInto(int from, const std::string &to)
{
    const int out = rawOpen(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0)
        return false;
    loff_t in = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::syscall(SYS_copy_file_range, from, &in, out, nullptr, size_t(1) << 30, 0);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
    }
    rawClose(out);
    return ok;
}

// Before a file's content first changes since it was last made durable: what it held then. And
// before it first changes while a flush of it runs: what that flush began with, which is what
// the flush makes durable (a change made meanwhile may or may not be).
void fileChanging(const struct stat &st, const std::string &path)
{
    // A file no name reaches any more (a temporary file unlinked while open) is lost with the
    // power whatever it holds.
    if (!S_ISREG(st.st_mode) || st.st_nlink == 0)
        return;
    ++layer->generation[st.st_ino];
    const bool first = layer->dirtyFiles.insert(st.st_ino).second;
    std::vector<FileFlush *> flushing;
    for (auto [it, end] = layer->fileFlushes.equal_range(st.st_ino); it != end; ++it)
        if (!it->second->changed)
            flushing.push_back(it->second);
    if (!first && flushing.empty())
        return;
    const int in = rawOpen(path.c_str(), O_RDONLY);
    const std::string copy = nextName('c');
    const bool copied = in >= 0 && copyInto(in, copy);
    if (in >= 0)
        rawClose(in);
    if (!copied)
        note("X cannot copy " + path);
    else if (first)
        note("C " + std::to_string(st.st_ino) + ' ' + copy);
    for (FileFlush *f : flushing) {
        f->changed = true;
        f->began = copied ? copy : std::string();
    }
}
void fileChanging(const std::string &path)
{
    struct stat st {};
    if (statOf(path, st))
        fileChanging(st, path);
}
void fdChanging(int fd)
{
    std::string path;
    struct stat st {};
    if (belowFd(fd, &path) && ::syscall(SYS_fstat, fd, &st) == 0)
        fileChanging(st, path);
}

// The names a folder holds now, written to a new file of the journal's; returns its name.
std::string listingOf(const std::string &folder)
{
    std::string listing;
    if (DIR *d = ::opendir(folder.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            struct stat es {};
            if (!statOf(folder + '/' + e->d_name, es) || volatileName(e->d_name))
                continue;
            if (S_ISREG(es.st_mode) || S_ISDIR(es.st_mode))
                listing += std::string(S_ISDIR(es.st_mode) ? "d " : "f ") + std::to_string(es.st_ino) + ' ' + e->d_name + '\n';
        }
        ::closedir(d);
    }
    const std::string file = nextName('d');
    const int out = rawOpen(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
        (void)rawWrite(out, listing.data(), listing.size());
        rawClose(out);
    }
    return file;
}

// Before a folder's names first change since it was last flushed: the names it held then.
void folderChanging(const std::string &folder)
{
    struct stat st {};
    if (!below(folder + '/') || !statOf(folder, st) || !S_ISDIR(st.st_mode))
        return;
    ++layer->generation[st.st_ino];
    if (!layer->dirtyFolders.insert(st.st_ino).second)
        return;
    note("D " + std::to_string(st.st_ino) + ' ' + listingOf(folder) + ' ' + folder);
}

// A file a call is about to destroy (unlink, rename over) stays reachable for the replay.
void keep(const std::string &path)
{
    struct stat st {};
    if (below(path) && statOf(path, st) && S_ISREG(st.st_mode))
        (void)::syscall(SYS_linkat, AT_FDCWD, path.c_str(), AT_FDCWD, nextName('k').c_str(), 0);
}

// Which disk a path below the root is on: 2 at or below the second disk's folder, else 1.
int diskOf(const std::string &path)
{
    return !layer->second.empty() && (path + '/').compare(0, layer->second.size(), layer->second) == 0 ? 2 : 1;
}

// What the failing disk answers, or 0 when the call goes on.
int failure(bool creates, bool grows, bool changes, const char *call, const std::string &path, bool flushesFolder = false)
{
    if (!layer || !layer->armed.load(std::memory_order_acquire))
        return 0;
    if (layer->failingDisk != 0 && diskOf(path) != layer->failingDisk)
        return 0;
    int answer = 0;
    switch (layer->kind) {
    case Failing::full: answer = creates || grows ? ENOSPC : 0; break;
    case Failing::broken: answer = changes ? EIO : 0; break;
    case Failing::readOnly: answer = changes ? EROFS : 0; break;
    case Failing::folderFlush: answer = flushesFolder ? EIO : 0; break;
    case Failing::none: break;
    }
    // Each refused call is noted with what it was, so a test can tell a fault the program met
    // from one it never did, and the log says which.
    if (answer != 0)
        note("F " + std::to_string(answer) + ' ' + call + ' ' + path);
    return answer;
}

bool growsFile(int fd, off_t offset, size_t size, bool append)
{
    struct stat st {};
    if (::syscall(SYS_fstat, fd, &st) != 0)
        return false;
    if (append)
        return size > 0;
    if (offset < 0)
        offset = off_t(::syscall(SYS_lseek, fd, 0, SEEK_CUR));
    return off_t(offset + off_t(size)) > st.st_size;
}

// A file a call has just made: nothing of it is durable yet, so after a power loss it is empty.
void made(const std::string &path)
{
    struct stat st {};
    if (statOf(path, st) && S_ISREG(st.st_mode)) {
        ++layer->generation[st.st_ino];
        if (layer->dirtyFiles.insert(st.st_ino).second)
            note("N " + std::to_string(st.st_ino));
    }
}

int openCommon(int dirfd, const char *path, int flags, mode_t mode, int (*call)(int, const char *, int, ...))
{
    const std::string full = absolute(dirfd, path);
    if (!below(full))
        return call(dirfd, path, flags, mode);
    std::lock_guard guard(layer->lock);
    struct stat st {};
    const bool existed = statOf(full, st);
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    const bool creates = (flags & O_CREAT) && !existed;
    const bool truncates = (flags & O_TRUNC) && existed && writing && S_ISREG(st.st_mode) && st.st_size > 0;
    if (const int e = failure(creates, false, creates || truncates || (layer->kind == Failing::readOnly && writing), "open", full)) {
        errno = e;
        return -1;
    }
    if (creates)
        folderChanging(parentOf(full));
    if (truncates)
        fileChanging(st, full);
    const int fd = call(dirfd, path, flags, mode);
    if (fd >= 0 && creates)
        made(full);
    return fd;
}

mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

int renameCommon(int fromDir, const char *from, int toDir, const char *to, unsigned flags, const std::function<int()> &call)
{
    const std::string a = absolute(fromDir, from), b = absolute(toDir, to);
    if (!below(a) && !below(b))
        return call();
    std::lock_guard guard(layer->lock);
    // Across the two disks the kernel refuses before it looks at either of them.
    if (below(a) && below(b) && diskOf(a) != diskOf(b)) {
        errno = EXDEV;
        return -1;
    }
    if (const int e = failure(false, false, true, "rename", a)) {
        errno = e;
        return -1;
    }
    folderChanging(parentOf(a));
    folderChanging(parentOf(b));
    if (!(flags & RENAME_NOREPLACE))
        keep(b);
    return call();
}

int removeCommon(const std::string &path, const std::function<int()> &call)
{
    if (!below(path))
        return call();
    std::lock_guard guard(layer->lock);
    if (const int e = failure(false, false, true, "remove", path)) {
        errno = e;
        return -1;
    }
    folderChanging(parentOf(path));
    keep(path);
    return call();
}

// A write-like call on a descriptor: fails as the disk would, or notes the file before it changes.
// A cut (mayGrow false) takes no new space: a full disk lets it through.
template <typename Call> auto writeCommon(int fd, off_t offset, size_t size, Call call, bool mayGrow = true) -> decltype(call())
{
    std::string path;
    if (!belowFd(fd, &path))
        return call();
    std::lock_guard guard(layer->lock);
    const int flags = int(::syscall(SYS_fcntl, fd, F_GETFL));
    const bool grows = mayGrow && growsFile(fd, offset, size, flags >= 0 && (flags & O_APPEND));
    if (const int e = failure(false, grows, true, "write", path)) {
        errno = e;
        return -1;
    }
    fdChanging(fd);
    return call();
}

// A flush: what the file (or folder) held when it began is durable once it returns. When a change
// began meanwhile, a folder's names and a file's content as the flush began become durable (the
// file's copied at its first change during the flush, so a flush nothing disturbs costs no copy).
int syncCommon(int fd, int (*call)(int))
{
    std::string path;
    if (!belowFd(fd, &path) && !(layer && below(path + '/')))
        return call(fd);
    struct stat st {};
    std::uint64_t before = 0;
    std::string begun;
    FileFlush file;
    bool watched = false;
    {
        std::lock_guard guard(layer->lock);
        const bool known = ::syscall(SYS_fstat, fd, &st) == 0;
        if (const int e = failure(false, false, layer->kind == Failing::broken, "sync", path, known && S_ISDIR(st.st_mode))) {
            errno = e;
            return -1;
        }
        if (!known)
            return call(fd);
        before = layer->generation[st.st_ino];
        // The names a changed folder holds as its flush begins: those the flush makes durable
        // even when other threads change the folder while it runs.
        if (S_ISDIR(st.st_mode) && layer->dirtyFolders.count(st.st_ino))
            begun = listingOf(path);
        // A changed file: its content as the flush began is copied once a change comes meanwhile.
        watched = S_ISREG(st.st_mode) && layer->dirtyFiles.count(st.st_ino);
        if (watched)
            layer->fileFlushes.emplace(st.st_ino, &file);
        // A flush under way when the process is killed has not answered its caller: what it
        // was making durable may be lost or kept, and the test must know which files that was.
        note("B " + std::to_string(st.st_ino));
    }
    const int result = call(fd);
    {
        std::lock_guard guard(layer->lock);
        const std::string ino = std::to_string(st.st_ino);
        if (watched)
            for (auto [it, end] = layer->fileFlushes.equal_range(st.st_ino); it != end; ++it)
                if (it->second == &file) {
                    layer->fileFlushes.erase(it);
                    break;
                }
        // A flush that returns once the power has gone answered nobody and made nothing durable.
        if (layer->cut)
            return result;
        if (result == 0 && layer->generation[st.st_ino] == before) {
            if (S_ISDIR(st.st_mode) && layer->dirtyFolders.erase(st.st_ino))
                note("T " + ino);
            else if (S_ISREG(st.st_mode) && layer->dirtyFiles.erase(st.st_ino))
                note("S " + ino);
        } else if (result == 0 && !begun.empty() && layer->dirtyFolders.count(st.st_ino)) {
            // Changed while flushed: durable are the names it held as the flush began (what
            // came after may or may not be), and it stays changed.
            note("T " + ino);
            note("D " + ino + ' ' + begun + ' ' + path);
        } else if (result == 0 && watched && !file.began.empty() && layer->dirtyFiles.count(st.st_ino)) {
            // Changed while flushed: durable is the content it held as the flush began, and it
            // stays changed.
            note("G " + ino + ' ' + file.began);
        }
        note("R " + ino);
    }
    return result;
}

__attribute__((constructor)) void startLayer()
{
    const char *root = std::getenv("KX_FAULT_ROOT");
    const char *journal = std::getenv("KX_FAULT_JOURNAL");
    if (!root || !*root || !journal || !*journal)
        return;
    auto *l = new Layer;
    l->root = std::string(root) + '/';
    l->journal = std::string(journal) + '/';
    (void)::syscall(SYS_mkdirat, AT_FDCWD, journal, 0700);
    l->log = rawOpen((l->journal + "log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (const char *kind = std::getenv("KX_DISK_FAULT")) {
        if (std::strcmp(kind, "enospc") == 0)
            l->kind = Failing::full;
        else if (std::strcmp(kind, "eio") == 0)
            l->kind = Failing::broken;
        else if (std::strcmp(kind, "erofs") == 0)
            l->kind = Failing::readOnly;
        else if (std::strcmp(kind, "dirflush") == 0)
            l->kind = Failing::folderFlush;
    }
    if (const char *second = std::getenv("KX_FAULT_SECOND_DISK"); second && *second) {
        l->second = std::string(second) + '/';
        if (const char *failing = std::getenv("KX_FAULT_FAILING"))
            l->failingDisk = std::strcmp(failing, "first") == 0 ? 1 : std::strcmp(failing, "second") == 0 ? 2 : 0;
    }
    // Sequence numbers go on from an earlier program's, so a journal holds several runs.
    l->sequence = std::uint64_t(::getpid()) << 20;
    layer = l;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void kx_disk_fault_arm(void)
{
    if (layer)
        layer->armed.store(true, std::memory_order_release);
}

// The failing disk works again (a loose cable put back, space freed): calls go on from here.
__attribute__((visibility("default"))) void kx_disk_fault_disarm(void)
{
    if (layer)
        layer->armed.store(false, std::memory_order_release);
}

#define KX_OPEN_WRAPPER(name, at)                                                                                   \
    __attribute__((visibility("default"))) int name(const char *path, int flags, ...)                              \
    {                                                                                                               \
        va_list args;                                                                                               \
        va_start(args, flags);                                                                                      \
        const mode_t mode = modeOf(flags, args);                                                                    \
        va_end(args);                                                                                               \
        static auto call = real<int (*)(int, const char *, int, ...)>(at);                                          \
        return openCommon(AT_FDCWD, path, flags, mode, call);                                                       \
    }
KX_OPEN_WRAPPER(open, "openat")
KX_OPEN_WRAPPER(open64, "openat64")
#undef KX_OPEN_WRAPPER

__attribute__((visibility("default"))) int openat(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static auto call = real<int (*)(int, const char *, int, ...)>("openat");
    return openCommon(dirfd, path, flags, mode, call);
}
__attribute__((visibility("default"))) int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    static auto call = real<int (*)(int, const char *, int, ...)>("openat64");
    return openCommon(dirfd, path, flags, mode, call);
}
__attribute__((visibility("default"))) int __open_2(const char *path, int flags)
{
    return open(path, flags);
}
__attribute__((visibility("default"))) int __open64_2(const char *path, int flags)
{
    return open64(path, flags);
}
__attribute__((visibility("default"))) int __openat_2(int dirfd, const char *path, int flags)
{
    return openat(dirfd, path, flags);
}
__attribute__((visibility("default"))) int __openat64_2(int dirfd, const char *path, int flags)
{
    return openat64(dirfd, path, flags);
}
__attribute__((visibility("default"))) int creat(const char *path, mode_t mode)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}
__attribute__((visibility("default"))) int creat64(const char *path, mode_t mode)
{
    return open64(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *data, size_t size)
{
    static auto call = real<ssize_t (*)(int, const void *, size_t)>("write");
    return writeCommon(fd, -1, size, [&] { return call(fd, data, size); });
}
__attribute__((visibility("default"))) ssize_t pwrite(int fd, const void *data, size_t size, off_t offset)
{
    static auto call = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return writeCommon(fd, offset, size, [&] { return call(fd, data, size, offset); });
}
__attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void *data, size_t size, off_t offset)
{
    static auto call = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64");
    return writeCommon(fd, offset, size, [&] { return call(fd, data, size, offset); });
}
__attribute__((visibility("default"))) ssize_t writev(int fd, const struct iovec *iov, int count)
{
    static auto call = real<ssize_t (*)(int, const struct iovec *, int)>("writev");
    size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += iov[i].iov_len;
    return writeCommon(fd, -1, size, [&] { return call(fd, iov, count); });
}
__attribute__((visibility("default"))) ssize_t pwritev(int fd, const struct iovec *iov, int count, off_t offset)
{
    static auto call = real<ssize_t (*)(int, const struct iovec *, int, off_t)>("pwritev");
    size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += iov[i].iov_len;
    return writeCommon(fd, offset, size, [&] { return call(fd, iov, count, offset); });
}
__attribute__((visibility("default"))) ssize_t copy_file_range(int in, off_t *inOffset, int out, off_t *outOffset, size_t size,
                                                               unsigned flags)
{
    static auto call = real<ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned)>("copy_file_range");
    return writeCommon(out, outOffset ? *outOffset : -1, size, [&] { return call(in, inOffset, out, outOffset, size, flags); });
}
__attribute__((visibility("default"))) ssize_t sendfile(int out, int in, off_t *offset, size_t size)
{
    static auto call = real<ssize_t (*)(int, int, off_t *, size_t)>("sendfile");
    return writeCommon(out, -1, size, [&] { return call(out, in, offset, size); });
}
__attribute__((visibility("default"))) ssize_t sendfile64(int out, int in, off_t *offset, size_t size)
{
    static auto call = real<ssize_t (*)(int, int, off_t *, size_t)>("sendfile64");
    return writeCommon(out, -1, size, [&] { return call(out, in, offset, size); });
}
__attribute__((visibility("default"))) int ftruncate(int fd, off_t length)
{
    static auto call = real<int (*)(int, off_t)>("ftruncate");
    return writeCommon(fd, length, 0, [&] { return call(fd, length); }, false);
}
__attribute__((visibility("default"))) int ftruncate64(int fd, off_t length)
{
    static auto call = real<int (*)(int, off_t)>("ftruncate64");
    return writeCommon(fd, length, 0, [&] { return call(fd, length); }, false);
}
__attribute__((visibility("default"))) int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static auto call = real<int (*)(int, int, off_t, off_t)>("fallocate");
    return writeCommon(fd, offset, size_t(length), [&] { return call(fd, mode, offset, length); });
}
__attribute__((visibility("default"))) int fallocate64(int fd, int mode, off_t offset, off_t length)
{
    static auto call = real<int (*)(int, int, off_t, off_t)>("fallocate64");
    return writeCommon(fd, offset, size_t(length), [&] { return call(fd, mode, offset, length); });
}
__attribute__((visibility("default"))) int truncate(const char *path, off_t length)
{
    static auto call = real<int (*)(const char *, off_t)>("truncate");
    const std::string full = absolute(AT_FDCWD, path);
    if (!below(full))
        return call(path, length);
    std::lock_guard guard(layer->lock);
    if (const int e = failure(false, false, true, "truncate", full)) {
        errno = e;
        return -1;
    }
    fileChanging(full);
    return call(path, length);
}

__attribute__((visibility("default"))) int rename(const char *from, const char *to)
{
    static auto call = real<int (*)(const char *, const char *)>("rename");
    return renameCommon(AT_FDCWD, from, AT_FDCWD, to, 0, [&] { return call(from, to); });
}
__attribute__((visibility("default"))) int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static auto call = real<int (*)(int, const char *, int, const char *)>("renameat");
    return renameCommon(fromDir, from, toDir, to, 0, [&] { return call(fromDir, from, toDir, to); });
}
__attribute__((visibility("default"))) int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    static auto call = real<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    return renameCommon(fromDir, from, toDir, to, flags, [&] { return call(fromDir, from, toDir, to, flags); });
}
__attribute__((visibility("default"))) int link(const char *from, const char *to)
{
    static auto call = real<int (*)(const char *, const char *)>("link");
    return renameCommon(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE, [&] { return call(from, to); });
}
__attribute__((visibility("default"))) int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    static auto call = real<int (*)(int, const char *, int, const char *, int)>("linkat");
    return renameCommon(fromDir, from, toDir, to, RENAME_NOREPLACE, [&] { return call(fromDir, from, toDir, to, flags); });
}
__attribute__((visibility("default"))) int unlink(const char *path)
{
    static auto call = real<int (*)(const char *)>("unlink");
    return removeCommon(absolute(AT_FDCWD, path), [&] { return call(path); });
}
__attribute__((visibility("default"))) int unlinkat(int dirfd, const char *path, int flags)
{
    static auto call = real<int (*)(int, const char *, int)>("unlinkat");
    return removeCommon(absolute(dirfd, path), [&] { return call(dirfd, path, flags); });
}
__attribute__((visibility("default"))) int rmdir(const char *path)
{
    static auto call = real<int (*)(const char *)>("rmdir");
    return removeCommon(absolute(AT_FDCWD, path), [&] { return call(path); });
}
__attribute__((visibility("default"))) int remove(const char *path)
{
    static auto call = real<int (*)(const char *)>("remove");
    return removeCommon(absolute(AT_FDCWD, path), [&] { return call(path); });
}

int mkdirCommon(const std::string &full, const std::function<int()> &call)
{
    if (!below(full))
        return call();
    std::lock_guard guard(layer->lock);
    if (const int e = failure(true, false, true, "mkdir", full)) {
        errno = e;
        return -1;
    }
    folderChanging(parentOf(full));
    const int result = call();
    // A new folder holds no name durably until it is flushed itself.
    if (result == 0)
        folderChanging(full);
    return result;
}
__attribute__((visibility("default"))) int mkdir(const char *path, mode_t mode)
{
    static auto call = real<int (*)(const char *, mode_t)>("mkdir");
    return mkdirCommon(absolute(AT_FDCWD, path), [&] { return call(path, mode); });
}
__attribute__((visibility("default"))) int mkdirat(int dirfd, const char *path, mode_t mode)
{
    static auto call = real<int (*)(int, const char *, mode_t)>("mkdirat");
    return mkdirCommon(absolute(dirfd, path), [&] { return call(dirfd, path, mode); });
}

__attribute__((visibility("default"))) int fsync(int fd)
{
    static auto call = real<int (*)(int)>("fsync");
    return syncCommon(fd, call);
}
__attribute__((visibility("default"))) int fdatasync(int fd)
{
    static auto call = real<int (*)(int)>("fdatasync");
    return syncCommon(fd, call);
}
__attribute__((visibility("default"))) int syncfs(int fd)
{
    static auto call = real<int (*)(int)>("syncfs");
    const int result = call(fd);
    if (result == 0 && layer) {
        std::lock_guard guard(layer->lock);
        if (layer->cut)
            return result;
        layer->dirtyFiles.clear();
        layer->dirtyFolders.clear();
        note("A");
    }
    return result;
}
__attribute__((visibility("default"))) void sync(void)
{
    static auto call = real<void (*)(void)>("sync");
    call();
    if (layer) {
        std::lock_guard guard(layer->lock);
        if (layer->cut)
            return;
        layer->dirtyFiles.clear();
        layer->dirtyFolders.clear();
        note("A");
    }
}

// The struck program ends itself with SIGKILL, but its other threads may still run a few calls
// until the signal reaches them. A power cut stops them all at once: from the kill on, nothing
// they flush is durable.
__attribute__((visibility("default"))) int kill(pid_t pid, int sig)
{
    static auto call = real<int (*)(pid_t, int)>("kill");
    if (layer && sig == SIGKILL && (pid == 0 || pid == ::getpid())) {
        std::lock_guard guard(layer->lock);
        layer->cut = true;
    }
    return call(pid, sig);
}

} // extern "C"
