/*
 * Hashes the files of one folder named on the input and writes their answers in the order they
 * were asked for. runHashTree reads all requests before FolderHasher starts its threads; each
 * worker claims a file, cuts it into pieces and hashes them, and the worker that completes the
 * last piece joins their roots. Meanwhile the calling thread waits for each file in turn and
 * prints its answer. One mutex guards the work queue and the completion state, and is released
 * while files are opened and read.
 */
#include "Treewarden/FolderHashing.h"

#include "Base32Codec/HexDigit.h"

#include "Treewarden/FileSource.h"
#include "Treewarden/TigerTree.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace treewarden {
namespace {

// One read asks for at most 1 MiB, which is also how often a worker looks for cancellation.
constexpr std::size_t kReadChunk = std::size_t(1) << 20;
constexpr std::size_t kMaximumRequestLine = 16384; // a 4,096-byte path is 8,192 hex digits
// Files larger than this many bytes get a "leaves" line before their "hashed" line.
constexpr std::uint64_t kLeavesAbove = 65536;
// How far hashing may run ahead of the answers written; bounds the memory of finished files.
constexpr std::size_t kLookahead = 4096;

// What tells one state of a file from another: a rewrite normally shows in size or modification
// time, a replacement in device or inode. It is compared before and after each piece is read.
struct Identity {
    std::uint64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity &) const = default;
};

Identity identityOf(const struct stat &st)
{
    return {std::uint64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec),
            std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

// Written without the lock by the one worker hashing it, and read by others only after that worker
// has passed through pieceDone.
struct Piece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    Digest root{};
    std::vector<Digest> leaves;
    const char *failure = nullptr;
};

struct FileTask {
    // The request as it was sent, repeated in the answer so that the reader can match them; "-"
    // stands for an empty or overlong line.
    std::string hexPath;
    std::string path; // decoded; empty when the request line was not a usable path
    const char *failure = nullptr;
    Identity identity;
    std::vector<Piece> pieces;
    // Set by start() before any piece is queued, then counted down under the lock.
    std::size_t piecesLeft = 0;
    // Atomic because workers add to it and the answer writer reads it without the lock.
    std::atomic<std::uint64_t> bytesDone{0};
    int openFd = -1; // the descriptor start() examined, handed to the first piece
    // Set under the lock as the last change to the task. Once the answer writer has seen it, it
    // reads the other fields without locking.
    bool done = false;
    Digest root{};
};

int hexValue(char c) { return kestrix::hexDigitValue(c); }

// A relative path: components joined by "/", none empty, "." or "..", no NUL.
bool decodeRequest(const std::string &hex, std::string &path)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    path.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        const char c = char(hi * 16 + lo);
        if (c == '\0')
            return false;
        path.push_back(c);
    }
    // "612f62" decodes to "a/b" and passes. A leading, trailing or doubled slash leaves an empty
    // component, so absolute paths are refused as well.
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part(path.data() + start, (slash == std::string::npos ? path.size() : slash) - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// Opens `path` below the folder one component at a time, never through a link.
int openRelative(int rootFd, const std::string &path, const char *&failure)
{
    // For "a/b/c" this opens a below the folder, b below a and c below b, closing a and b on the
    // way. rootFd stays the caller's and is never closed here; the descriptor returned belongs to
    // the caller.
    int fd = rootFd;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string part = path.substr(start, last ? std::string::npos : slash - start);
        // O_NONBLOCK keeps a FIFO at the last component from hanging the open; start() rejects it
        // afterwards by its type.
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                               : O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
        const int next = ::openat(fd, part.c_str(), flags);
        // Saved at once, because the close below may overwrite errno.
        const int error = errno;
        if (fd != rootFd)
            ::close(fd);
        if (next < 0) {
            failure = error == ELOOP ? "symlink" : error == ENOENT ? "missing" : "open-failed";
            return -1;
        }
        if (last)
            return next;
        fd = next;
        start = slash + 1;
    }
}

// Takes one line from `buffer`, reading more input when it holds no full line. What follows the
// line stays in `buffer`, so the caller must pass the same buffer and eof flag each time.
bool readLine(int fd, std::string &buffer, std::string &line, bool &eof, const JobContext &context)
{
    while (true) {
        const std::size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line.assign(buffer, 0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        if (eof) {
            if (buffer.empty())
                return false;
            // Input that ends without a line feed still yields its last line; the next call finds
            // the buffer empty and returns false.
            line.swap(buffer);
            buffer.clear();
            return true;
        }
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR && !(context.cancelled && *context.cancelled))
                continue;
            eof = true;
            continue;
        }
        if (n == 0)
            eof = true;
        else
            buffer.append(chunk, std::size_t(n));
        // A line longer than any real request is cut here; it fails as malformed.
        if (buffer.find('\n') == std::string::npos && buffer.size() > kMaximumRequestLine) {
            // One character is an odd number of hex digits, so decodeRequest refuses it and the
            // request is answered "failed - malformed". The loop then drops the rest of the line
            // but keeps whatever follows its line feed.
            line = "-";
            std::size_t nl2;
            while ((nl2 = buffer.find('\n')) == std::string::npos && !eof) {
                buffer.clear();
                const ssize_t m = ::read(fd, chunk, sizeof chunk);
                if (m <= 0) {
                    if (m < 0 && errno == EINTR)
                        continue;
                    eof = true;
                    break;
                }
                buffer.append(chunk, std::size_t(m));
            }
            nl2 = buffer.find('\n');
            buffer.erase(0, nl2 == std::string::npos ? buffer.size() : nl2 + 1);
            return true;
        }
    }
}

// Used in one order: add() for every request, then run() once. add() takes no lock, so it must not
// be called while the workers run. The context is held by reference and must outlive the object.
class FolderHasher {
public:
    FolderHasher(int rootFd, const JobContext &context, FolderHashingOptions options)
        : m_rootFd(rootFd), m_context(context), m_options(options)
    {
    }

    void add(std::string hex)
    {
        auto task = std::make_unique<FileTask>();
        if (decodeRequest(hex, task->path))
            task->hexPath = std::move(hex);
        else {
            // decodeRequest may have left part of a path behind. The task is kept despite the
            // failure, so that the request still gets its answer in its place.
            task->path.clear();
            task->failure = "malformed";
            task->hexPath = hex.empty() ? std::string("-") : std::move(hex);
        }
        m_tasks.push_back(std::move(task));
    }

    ~FolderHasher()
    {
        // No worker is left by now, as run() joins them, so no lock is needed. hashPiece sets
        // openFd to -1 when it takes the descriptor over, which rules out a second close.
        for (const auto &task : m_tasks)
            if (task->openFd >= 0)
                ::close(task->openFd);
    }

    // Hashes everything and writes the answers; false when cancelled.
    bool run()
    {
        // Twice the cores, so a thread waiting for the disk leaves its core to another; at most
        // 32, which keeps the open files and the address space within the sandbox's limits.
        const unsigned threads = m_options.threads ? m_options.threads : std::min(usableCores() * 2, 32u);
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < threads; ++i)
            workers.emplace_back([this] { work(); });
        // Answers are written on the calling thread, so the output stream has a single user while
        // the workers hash.
        const bool finished = answer();
        {
            // Changing the flag under the lock means a worker cannot test it, find it unset and
            // then fall asleep after the notification has passed.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (auto &w : workers)
            w.join();
        return finished;
    }

private:
    bool cancelled() const { return m_context.cancelled && *m_context.cancelled; }

    // Writes the answers in request order, with progress while the current file is hashed.
    bool answer()
    {
        std::FILE *out = m_context.out;
        for (std::size_t i = 0; i < m_tasks.size(); ++i) {
            FileTask &task = *m_tasks[i];
            // Progress starts again from zero for each file and is printed only when it has grown.
            std::uint64_t reported = 0;
            std::unique_lock lock(m_mutex);
            while (!task.done) {
                if (cancelled())
                    return false;
                // Released while writing, so a slow reader of the output does not hold up the
                // workers.
                lock.unlock();
                // Relaxed order is enough: the number is only shown, and no other data is read on
                // the strength of it.
                const std::uint64_t now = task.bytesDone.load(std::memory_order_relaxed);
                if (now > reported) {
                    std::fprintf(out, "progress %llu\n", static_cast<unsigned long long>(now));
                    reported = now;
                }
                // Also pushes out the finished answers of earlier files, which writeFinal leaves
                // in the stream's buffer.
                std::fflush(out);
                lock.lock();
                // The file may have finished while the lock was free, its notification already
                // gone, so the flag is tested again. The time limit lets the loop print progress
                // and notice cancellation.
                if (!task.done)
                    m_doneSignal.wait_for(lock, std::chrono::milliseconds(250));
            }
            lock.unlock();
            writeFinal(task);
            {
                std::lock_guard guard(m_mutex);
                m_answered = i + 1;
                // Finished files need nothing more than their answer.
                task.pieces.clear();
                // clear() destroys the leaves but keeps the array's storage; this asks for that
                // back too.
                task.pieces.shrink_to_fit();
            }
            // The window of files that may be started has moved on by one, so a worker held back
            // by kLookahead may go on.
            m_wake.notify_all();
        }
        return !cancelled();
    }

    void writeFinal(FileTask &task)
    {
        std::FILE *out = m_context.out;
        if (task.failure) {
            std::fprintf(out, "failed %s %s\n", task.hexPath.c_str(), task.failure);
            return;
        }
        if (task.identity.size > kLeavesAbove) {
            std::fputs("leaves ", out);
            std::fputs(task.hexPath.c_str(), out);
            std::fputc(' ', out);
            // Pieces are in file order, so the leaves are too. They are written without
            // separators, 39 characters each.
            for (const Piece &p : task.pieces)
                for (const Digest &d : p.leaves)
                    std::fputs(encodeBase32(d).c_str(), out);
            std::fputc('\n', out);
        }
        const Identity &id = task.identity;
        std::fprintf(out, "hashed %s %lld %lld %lld %llu %llu %s\n", task.hexPath.c_str(),
                     static_cast<long long>(id.size), static_cast<long long>(id.seconds),
                     static_cast<long long>(id.nanoseconds), static_cast<unsigned long long>(id.device),
                     static_cast<unsigned long long>(id.inode), encodeBase32(task.root).c_str());
    }

    // Each worker has its own hasher and buffer, so hashing shares nothing. The lock is held at
    // the top of the loop and given up around all file work.
    void work()
    {
        TigerHasher hasher;
        ReadBuffer buffer(kReadChunk);
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] {
                return m_stop || cancelled() || !m_pieces.empty() ||
                       (m_next < m_tasks.size() && m_next < m_answered + kLookahead);
            });
            if (m_stop || cancelled())
                return;
            if (!m_pieces.empty()) {
                // Pieces of a large file first: they hold up the answer that is written next.
                const auto [taskIndex, pieceIndex] = m_pieces.front();
                m_pieces.pop_front();
                lock.unlock();
                FileTask &task = *m_tasks[taskIndex];
                hashPiece(task, task.pieces[pieceIndex], hasher, buffer);
                lock.lock();
                pieceDone(task, hasher);
                continue;
            }
            // Claimed under the lock and never handed back, so a file is started by exactly one
            // worker.
            const std::size_t index = m_next++;
            lock.unlock();
            FileTask &task = *m_tasks[index];
            const bool split = start(task);
            lock.lock();
            // A file that could not be started has no pieces, so pieceDone would never finish it;
            // it is marked done here.
            if (task.failure) {
                task.done = true;
                m_doneSignal.notify_all();
                continue;
            }
            // Piece 0 is not queued: this worker hashes it below, through the descriptor that
            // start() opened.
            for (std::size_t p = 1; p < task.pieces.size(); ++p)
                m_pieces.emplace_back(index, p);
            if (split)
                m_wake.notify_all();
            lock.unlock();
            hashPiece(task, task.pieces[0], hasher, buffer);
            lock.lock();
            pieceDone(task, hasher);
        }
    }

    // Opens and examines the file and cuts it into pieces; true when there is more than one.
    bool start(FileTask &task)
    {
        if (task.failure)
            return false;
        const int fd = openRelative(m_rootFd, task.path, task.failure);
        if (fd < 0)
            return false;
        struct stat st;
        const bool examined = ::fstat(fd, &st) == 0;
        if (!examined || !S_ISREG(st.st_mode)) {
            task.failure = examined ? "not-regular-file" : "open-failed";
            ::close(fd);
            return false;
        }
        task.openFd = fd;
        task.identity = identityOf(st);
        const std::uint64_t size = task.identity.size;
        const std::uint64_t block = reportedLeafBlock(size);
        // A piece is never smaller than a leaf block. pieceBytes must be a power of two, so that
        // each piece but the last covers a whole subtree and the piece roots can be joined into
        // the file's root.
        const std::uint64_t piece = std::max(m_options.pieceBytes, block);
        // 150 MiB in pieces of 64 MiB gives three: 64, 64 and 22. An empty file gets one piece of
        // length zero, so it still has a root.
        const std::uint64_t count = size == 0 ? 1 : (size + piece - 1) / piece;
        task.pieces.resize(std::size_t(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            task.pieces[i].offset = i * piece;
            task.pieces[i].length = std::min(piece, size - i * piece);
        }
        task.piecesLeft = std::size_t(count);
        return count > 1;
    }

    void hashPiece(FileTask &task, Piece &piece, TigerHasher &hasher, ReadBuffer &buffer)
    {
        // Every piece reads through its own descriptor, so the kernel's read-ahead follows each;
        // the first one goes on with the descriptor the file was examined through.
        int fd = -1;
        if (&piece == &task.pieces.front()) {
            fd = task.openFd;
            task.openFd = -1;
        } else {
            // The path is walked again and may now lead to another file; the identity check below
            // catches that.
            fd = openRelative(m_rootFd, task.path, piece.failure);
        }
        if (fd < 0)
            return;
        struct stat st;
        if (::fstat(fd, &st) != 0 || identityOf(st) != task.identity) {
            piece.failure = "changed";
            ::close(fd);
            return;
        }
        ::posix_fadvise(fd, off_t(piece.offset), off_t(piece.length), POSIX_FADV_SEQUENTIAL);
        const std::uint64_t block = reportedLeafBlock(task.identity.size);
        const bool wantLeaves = task.identity.size > kLeavesAbove;
        TigerTreeBuilder builder(hasher, block, [&](const Digest &leaf) {
            if (wantLeaves)
                piece.leaves.push_back(leaf);
        });
        std::uint64_t done = 0;
        while (done < piece.length) {
            if (cancelled()) {
                piece.failure = "cancelled";
                break;
            }
            const std::size_t want = std::size_t(std::min<std::uint64_t>(piece.length - done, buffer.size()));
            const ssize_t n = ::pread(fd, buffer.data(), want, off_t(piece.offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The end of the file before the piece's end means it has shrunk since it was
                // examined.
                piece.failure = n < 0 ? "read-failed" : "truncated";
                break;
            }
            builder.update(buffer.data(), std::size_t(n));
            done += std::uint64_t(n);
            task.bytesDone.fetch_add(std::uint64_t(n), std::memory_order_relaxed);
        }
        // After a failure the root stays zero; pieceDone then fails the whole file and uses none
        // of its roots.
        if (!piece.failure) {
            piece.root = builder.finish();
            // The file must not have changed while it was read.
            if (::fstat(fd, &st) != 0 || identityOf(st) != task.identity)
                piece.failure = "changed";
        }
        ::close(fd);
    }

    // Called under the lock; the last piece of a file makes its answer.
    void pieceDone(FileTask &task, TigerHasher &hasher)
    {
        if (--task.piecesLeft > 0)
            return;
        std::vector<Digest> roots;
        roots.reserve(task.pieces.size());
        for (const Piece &p : task.pieces) {
            // The first failed piece in file order gives the reason, whichever worker ran into
            // trouble first.
            if (p.failure && !task.failure)
                task.failure = p.failure;
            roots.push_back(p.root);
        }
        // A single piece's root is already the file's. Otherwise the roots form one level of its
        // tree, which rootOfLevel reduces to one.
        if (!task.failure)
            task.root = roots.size() == 1 ? roots[0] : rootOfLevel(hasher, roots.data(), roots.size());
        task.done = true;
        m_doneSignal.notify_all();
    }

    // Borrowed from runHashTree, which closes it only after run() has joined the workers.
    int m_rootFd;
    const JobContext &m_context;
    FolderHashingOptions m_options;
    std::vector<std::unique_ptr<FileTask>> m_tasks;

    std::mutex m_mutex;
    std::condition_variable m_wake;       // workers: new work or the end
    std::condition_variable m_doneSignal; // the answer writer: a file finished
    // File index and piece index of the pieces waiting for a worker.
    std::deque<std::pair<std::size_t, std::size_t>> m_pieces;
    std::size_t m_next = 0;
    // Files whose answers have been written; with kLookahead it limits how far m_next may go.
    std::size_t m_answered = 0;
    bool m_stop = false;
};

void result(std::FILE *out, const char *words)
{
    std::fprintf(out, "result %s\n", words);
    std::fflush(out);
}

}

// Doubles the block from 64 KiB until 512 of them cover the file: 1 GiB gives 2 MiB blocks and 512
// leaves. The product cannot overflow, as kMaximumBlockSize times 512 is 2^60.
std::uint64_t reportedLeafBlock(std::uint64_t size)
{
    std::uint64_t block = 65536;
    while (block * 512 < size && block < kMaximumBlockSize)
        block *= 2;
    return block;
}

int runHashTree(const Job &job, const JobContext &context, FolderHashingOptions options)
{
    const int rootFd = ::open(job.file.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        result(context.out, "not-a-folder");
        return kExitFailure;
    }
    // Flushed before any input is read, since a caller that waits for this word before sending
    // would otherwise wait forever.
    std::fputs("ready\n", context.out);
    std::fflush(context.out);

    FolderHasher hasher(rootFd, context, options);
    std::string buffer;
    std::string line;
    bool eof = false;
    while (readLine(context.inputFd, buffer, line, eof, context)) {
        if (context.cancelled && *context.cancelled)
            break;
        hasher.add(line);
    }
    // Hashing begins only when the input has ended. A file that fails has its own answer and does
    // not change the result; only cancellation does.
    const bool finished = !(context.cancelled && *context.cancelled) && hasher.run();
    ::close(rootFd);
    if (!finished) {
        result(context.out, "cancelled");
        return kExitFailure;
    }
    result(context.out, "done");
    return kExitSuccess;
}

}
