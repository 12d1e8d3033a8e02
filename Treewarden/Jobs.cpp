#include "Treewarden/Jobs.h"

#include "Treewarden/FileSource.h"
#include "Treewarden/FolderHashing.h"
#include "Treewarden/TigerTree.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace treewarden {
namespace {

constexpr std::size_t kReadChunk = std::size_t(1) << 20;
constexpr std::uint64_t kProgressStep = std::uint64_t(16) << 20;
constexpr std::uint64_t kMaximumProgressLines = 4096;

void result(std::FILE *out, const std::string &words)
{
    std::fputs("result ", out);
    std::fputs(words.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

bool isCancelled(const JobContext &c) { return c.cancelled && *c.cancelled; }

// A cancel must interrupt the main thread's wait or read, so worker threads never take the signal.
template <typename Work>
void startWorker(std::vector<std::thread> &threads, Work &work)
{
    sigset_t terminate, previous;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, &previous);
    threads.emplace_back(work);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

const char *openFailureWord(OpenStatus status)
{
    switch (status) {
    case OpenStatus::symlink:
        return "symlink";
    case OpenStatus::notRegularFile:
        return "not-regular-file";
    case OpenStatus::opened:
    case OpenStatus::openFailed:
        break;
    }
    return "open-failed";
}

enum class LeavesInput { ok, malformed, invalid };

// Exactly `expected` lines of one canonical Base32 leaf each, the whole of `input`.
LeavesInput parseLeaves(std::string_view rest, std::uint64_t expected, std::vector<Digest> &leaves)
{
    std::vector<std::string_view> lines;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        if (nl == std::string_view::npos)
            return LeavesInput::malformed;
        lines.push_back(rest.substr(0, nl));
        rest.remove_prefix(nl + 1);
    }
    if (lines.size() != expected)
        return LeavesInput::malformed;
    leaves.clear();
    leaves.reserve(lines.size());
    for (auto line : lines) {
        const auto leaf = decodeBase32(line);
        if (!leaf)
            return LeavesInput::invalid;
        leaves.push_back(*leaf);
    }
    return LeavesInput::ok;
}

// The bytes `expected` leaves take on the input, one line each.
std::size_t leavesBytes(std::uint64_t expected) { return std::size_t(expected) * (kBase32DigestLength + 1); }

// Exactly `expected` lines of one canonical Base32 leaf each, then end of input. At most one
// byte more than that is ever read, so a flood on standard input costs nothing. When `more`
// follows (a serving run's requests), exactly the leaves' bytes are read and no end is asked.
LeavesInput readLeaves(int fd, std::uint64_t expected, std::vector<Digest> &leaves, bool more = false)
{
    const std::size_t wanted = leavesBytes(expected);
    std::string input(wanted + (more ? 0 : 1), '\0');
    std::size_t got = 0;
    while (got < input.size()) {
        const ssize_t n = ::read(fd, input.data() + got, input.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return LeavesInput::malformed;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    input.resize(got);
    if (got > wanted)
        return LeavesInput::malformed;
    return parseLeaves(input, expected, leaves);
}

std::uint64_t blocksFor(std::uint64_t size, std::uint64_t blockSize)
{
    return size == 0 ? 1 : size / blockSize + (size % blockSize != 0);
}

// The outcome of checking some blocks of a file, or of proving a tree: the words of its
// result line and the exit status a one-shot run ends with.
struct BlockVerdict {
    int status;
    std::string words;
};

// Proves leaves read as `input` against the job's size and root. None when the tree holds.
std::optional<BlockVerdict> proveTree(const Job &job, LeavesInput input, TigerHasher &hasher,
                                      const std::vector<Digest> &leaves, std::uint64_t &blockSize)
{
    if (job.size < 1)
        return BlockVerdict{kExitFailure, "malformed"};
    switch (input) {
    case LeavesInput::ok:
        break;
    case LeavesInput::malformed:
        return BlockVerdict{kExitFailure, "malformed"};
    case LeavesInput::invalid:
        return BlockVerdict{kExitFailure, "invalid-leaves"};
    }
    blockSize = blockSizeFor(job.treeLeaves, job.size);
    // Leaves must be exactly one level of the tree: as many as the blocks of the size.
    if (blocksFor(job.size, blockSize) != job.treeLeaves)
        return BlockVerdict{kExitFailure, "malformed"};
    if (rootOfLevel(hasher, leaves.data(), leaves.size()) != job.root)
        return BlockVerdict{kExitMismatch, "mismatch"};
    return std::nullopt;
}

// Reads the tree's leaves and checks them against the job's size and root. Returns -1 when
// the tree holds, else the exit status after writing the result.
int validateTree(const Job &job, const JobContext &context, TigerHasher &hasher, std::vector<Digest> &leaves,
                 std::uint64_t &blockSize)
{
    if (job.size < 1) {
        result(context.out, "malformed");
        return kExitFailure;
    }
    const LeavesInput input = readLeaves(context.inputFd, job.treeLeaves, leaves, job.kind == JobKind::serve);
    if (const auto refused = proveTree(job, input, hasher, leaves, blockSize)) {
        result(context.out, refused->words);
        return refused->status;
    }
    return -1;
}

int runTree(const Job &job, const JobContext &context)
{
    TigerHasher hasher;
    std::vector<Digest> leaves;
    std::uint64_t blockSize = 0;
    if (const int status = validateTree(job, context, hasher, leaves, blockSize); status >= 0)
        return status;
    result(context.out, "tree " + std::to_string(blockSize));
    return kExitSuccess;
}

// Hashes blocks [first, first + count) of the job's file and compares them with their leaves.
BlockVerdict checkBlocks(const Job &job, const JobContext &context, TigerHasher &hasher,
                         const std::vector<Digest> &leaves, std::uint64_t blockSize, std::uint64_t first,
                         std::uint64_t count, ReadBuffer &buffer)
{
    FileSource file;
    if (const OpenStatus status = file.open(job.file); status != OpenStatus::opened)
        return {kExitFailure, openFailureWord(status)};
    const std::uint64_t start = first * blockSize;
    const std::uint64_t end = std::min((first + count) * blockSize, job.size);
    if (file.openedSize() < end)
        return {kExitFailure, "truncated"};
    if (!file.seek(start))
        return {kExitFailure, "read-failed"};
    for (std::uint64_t block = first; block < first + count; ++block) {
        const std::uint64_t blockStart = block * blockSize;
        std::uint64_t remaining = std::min(blockSize, job.size - blockStart);
        TigerTreeBuilder builder(hasher);
        while (remaining > 0) {
            if (isCancelled(context))
                return {kExitFailure, "cancelled"};
            const std::size_t want = std::size_t(std::min<std::uint64_t>(remaining, buffer.size()));
            const long long n = file.read(buffer.data(), want);
            if (n < 0)
                return {kExitFailure, "read-failed"};
            if (std::size_t(n) < want)
                return {kExitFailure, "truncated"};
            builder.update(buffer.data(), want);
            remaining -= want;
        }
        if (builder.finish() != leaves[block])
            return {kExitMismatch, "bad " + std::to_string(block)};
    }
    return {kExitSuccess, "ok"};
}

int runCheck(const Job &job, const JobContext &context)
{
    TigerHasher hasher;
    std::vector<Digest> leaves;
    std::uint64_t blockSize = 0;
    if (const int status = validateTree(job, context, hasher, leaves, blockSize); status >= 0)
        return status;
    ReadBuffer buffer(std::size_t(std::min<std::uint64_t>(kReadChunk, blockSize)));
    const BlockVerdict verdict =
        checkBlocks(job, context, hasher, leaves, blockSize, job.firstBlock, job.blockCount, buffer);
    result(context.out, verdict.words);
    return verdict.status;
}

BlockVerdict verifyWholeFile(const Job &job, const JobContext &context, bool reportProgress);

// Lines of standard input, read in chunks; a line longer than `maximum` ends the reading.
class RequestLines {
public:
    enum class Next { line, end, malformed, cancelled };

    RequestLines(int fd, std::size_t maximum) : m_fd(fd), m_maximum(maximum) {}

    Next next(std::string &line, const JobContext &context)
    {
        for (;;) {
            const auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                if (nl > m_maximum)
                    return Next::malformed;
                line.assign(m_buffer, 0, nl);
                m_buffer.erase(0, nl + 1);
                return Next::line;
            }
            if (m_buffer.size() > m_maximum)
                return Next::malformed;
            char chunk[512];
            Next stop = Next::malformed;
            const ssize_t n = readSome(chunk, sizeof chunk, context, stop);
            if (n < 0)
                return stop;
            if (n == 0)
                return m_buffer.empty() ? Next::end : Next::malformed;
            m_buffer.append(chunk, std::size_t(n));
        }
    }

    // Exactly `length` bytes more, whatever they hold (the leaves after a tree request).
    Next take(std::string &bytes, std::size_t length, const JobContext &context)
    {
        bytes.assign(m_buffer, 0, std::min(length, m_buffer.size()));
        m_buffer.erase(0, bytes.size());
        std::size_t got = bytes.size();
        bytes.resize(length);
        while (got < length) {
            Next stop = Next::malformed;
            const ssize_t n = readSome(bytes.data() + got, length - got, context, stop);
            if (n < 0)
                return stop;
            if (n == 0)
                return Next::malformed;
            got += std::size_t(n);
        }
        return Next::line;
    }

private:
    // One read, tried again when a signal cut it short unless the job was cancelled meanwhile:
    // the bytes read (0 at the input's end), or -1 with `stop` saying why.
    ssize_t readSome(char *into, std::size_t size, const JobContext &context, Next &stop)
    {
        for (;;) {
            const ssize_t n = ::read(m_fd, into, size);
            if (n >= 0)
                return n;
            if (errno != EINTR) {
                stop = Next::malformed;
                return -1;
            }
            if (isCancelled(context)) {
                stop = Next::cancelled;
                return -1;
            }
        }
    }

    int m_fd;
    std::size_t m_maximum;
    std::string m_buffer;
};

// Checks waiting for a thread of a serving run, and the end of the run.
struct ServeQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<CheckRequest> waiting;
    std::size_t idle = 0;  // threads waiting for a check
    bool closing = false; // no more requests: the threads end once `waiting` is empty
};

constexpr std::size_t kServeThreads = 4;
constexpr std::size_t kMaximumWaitingChecks = 64;

// A run that checks blocks of one partial file for as long as its caller keeps standard input
// open: the leaves are read and proven against the root once, then each request line is
// answered by "result <id> <words>" as soon as its blocks are hashed, up to four at a time
// (a download asks for checks of several segments at once). A verify request hashes the whole
// file again, as it is on disk now, on every core, before the next request is read, and answers
// as the verify job does (so the download's last check needs no helper start of its own). End
// of input ends the run once every request read is answered; a cancel (SIGTERM) drops those
// still waiting. A malformed request ends it with "result malformed" after the others.
int runServe(const Job &job, const JobContext &context)
{
    std::vector<Digest> leaves;
    std::uint64_t blockSize = 0;
    {
        TigerHasher hasher;
        if (const int status = validateTree(job, context, hasher, leaves, blockSize); status >= 0)
            return status;
    }
    ServeQueue queue;
    std::mutex output;
    const auto answer = [&](std::uint64_t id, const std::string &words) {
        std::lock_guard guard(output);
        result(context.out, std::to_string(id) + " " + words);
    };
    const auto work = [&] {
        TigerHasher hasher;
        ReadBuffer buffer(std::size_t(std::min<std::uint64_t>(kReadChunk, blockSize)));
        for (;;) {
            CheckRequest request;
            {
                std::unique_lock guard(queue.lock);
                ++queue.idle;
                queue.wake.wait(guard, [&] { return queue.closing || !queue.waiting.empty(); });
                --queue.idle;
                if (queue.waiting.empty())
                    return;
                request = queue.waiting.front();
                queue.waiting.pop_front();
            }
            const BlockVerdict verdict = checkBlocks(job, context, hasher, leaves, blockSize, request.firstBlock,
                                                     request.blockCount, buffer);
            answer(request.id, verdict.words);
        }
    };
    std::vector<std::thread> threads;
    RequestLines lines(context.inputFd, kMaximumRequestLine);
    std::string line;
    int status = kExitSuccess;
    for (;;) {
        const RequestLines::Next next = lines.next(line, context);
        if (next == RequestLines::Next::end)
            break;
        if (next == RequestLines::Next::cancelled) {
            status = kExitFailure;
            break;
        }
        if (const auto verify = next == RequestLines::Next::line ? parseVerifyRequest(line) : std::nullopt) {
            const BlockVerdict verdict = verifyWholeFile(job, context, false);
            answer(*verify, verdict.words);
            if (isCancelled(context)) {
                status = kExitFailure;
                break;
            }
            continue;
        }
        const auto request = next == RequestLines::Next::line ? parseCheckRequest(line, job.treeLeaves) : std::nullopt;
        bool accepted = false;
        bool another = false; // a thread more, while every one is busy, up to the cap
        if (request) {
            std::lock_guard guard(queue.lock);
            if (queue.waiting.size() < kMaximumWaitingChecks) {
                queue.waiting.push_back(*request);
                accepted = true;
                another = queue.waiting.size() > queue.idle && threads.size() < kServeThreads;
            }
        }
        if (!accepted) {
            {
                std::lock_guard guard(output);
                result(context.out, "malformed");
            }
            status = kExitFailure;
            break;
        }
        if (another)
            startWorker(threads, work);
        queue.wake.notify_one();
    }
    {
        std::lock_guard guard(queue.lock);
        queue.closing = true;
        if (isCancelled(context))
            queue.waiting.clear();
    }
    queue.wake.notify_all();
    for (auto &t : threads)
        t.join();
    return status;
}

enum class WholeFile { done, truncated, extraData, readFailed, sizeMismatch, cancelled };

// After `size` bytes were read: the file holds no more and its length is still the one it had
// when opened.
WholeFile nothingBeyond(const FileSource &file, std::uint64_t size)
{
    std::uint8_t probe;
    const long long extra = file.readAt(size, &probe, 1);
    if (extra < 0)
        return WholeFile::readFailed;
    if (extra > 0)
        return WholeFile::extraData;
    std::uint64_t now = 0;
    if (!file.currentSize(now) || now != file.openedSize())
        return WholeFile::sizeMismatch;
    return WholeFile::done;
}

// Hashes exactly `size` bytes from the start of the file, checking that the file holds no
// more and did not change length meanwhile.
WholeFile hashWholeFile(FileSource &file, std::uint64_t size, TigerTreeBuilder &builder, const JobContext &context,
                        bool reportProgress)
{
    if (file.openedSize() < size)
        return WholeFile::truncated;
    if (file.openedSize() > size)
        return WholeFile::extraData;
    const std::uint64_t step = std::max(kProgressStep, size / kMaximumProgressLines + 1);
    std::uint64_t nextProgress = step;
    ReadBuffer buffer(kReadChunk);
    std::uint64_t done = 0;
    while (done < size) {
        if (isCancelled(context))
            return WholeFile::cancelled;
        const std::size_t want = std::size_t(std::min<std::uint64_t>(size - done, buffer.size()));
        const long long n = file.read(buffer.data(), want);
        if (n < 0)
            return WholeFile::readFailed;
        if (n == 0)
            return WholeFile::truncated;
        builder.update(buffer.data(), std::size_t(n));
        done += std::uint64_t(n);
        if (reportProgress && done >= nextProgress && done < size) {
            std::fprintf(context.out, "progress %llu\n", static_cast<unsigned long long>(done));
            std::fflush(context.out);
            nextProgress = done + step;
        }
    }
    if (const WholeFile end = nothingBeyond(file, size); end != WholeFile::done)
        return end;
    if (reportProgress) {
        std::fprintf(context.out, "progress %llu\n", static_cast<unsigned long long>(size));
        std::fflush(context.out);
    }
    return WholeFile::done;
}

// Files from this size on are checked on every usable core at once.
constexpr std::uint64_t kPiecewiseFrom = std::uint64_t(8) << 20;

// What hashWholeFile finds, from every usable core: the file is cut into pieces of a power
// of two bytes (at least 1 MiB), whose subtree roots are the nodes of one level of the tree;
// each thread hashes whole pieces read at their own offsets, and the root is made from the
// pieces' roots in order. Progress, when reported, counts the bytes hashed by all threads together.
WholeFile hashWholeFileInPieces(FileSource &file, std::uint64_t size, Digest &root, const JobContext &context,
                                bool reportProgress)
{
    if (file.openedSize() < size)
        return WholeFile::truncated;
    if (file.openedSize() > size)
        return WholeFile::extraData;
    const auto cores = std::uint64_t(usableCores());
    std::uint64_t pieceBytes = kReadChunk;
    while (pieceBytes < size / (cores * 16))
        pieceBytes *= 2;
    const std::uint64_t pieces = size / pieceBytes + (size % pieceBytes != 0);
    std::vector<Digest> roots(std::size_t(pieces), Digest{});

    std::atomic<std::uint64_t> nextPiece{0};
    std::atomic<int> failure{int(WholeFile::done)};
    const auto fail = [&](WholeFile why) {
        int expected = int(WholeFile::done);
        failure.compare_exchange_strong(expected, int(why));
    };
    std::mutex progressLock;
    const std::uint64_t step = std::max(kProgressStep, size / kMaximumProgressLines + 1);
    std::uint64_t hashed = 0;
    std::uint64_t nextProgress = step;
    const auto work = [&] {
        TigerHasher hasher;
        ReadBuffer buffer(kReadChunk);
        for (;;) {
            const std::uint64_t piece = nextPiece.fetch_add(1);
            if (piece >= pieces || failure.load() != int(WholeFile::done))
                return;
            const std::uint64_t start = piece * pieceBytes;
            const std::uint64_t length = std::min(pieceBytes, size - start);
            TigerTreeBuilder builder(hasher);
            for (std::uint64_t done = 0; done < length;) {
                if (isCancelled(context))
                    return fail(WholeFile::cancelled);
                const std::size_t want = std::size_t(std::min<std::uint64_t>(length - done, buffer.size()));
                const long long n = file.readAt(start + done, buffer.data(), want);
                if (n < 0)
                    return fail(WholeFile::readFailed);
                if (std::size_t(n) < want)
                    return fail(WholeFile::truncated);
                builder.update(buffer.data(), want);
                done += want;
                if (!reportProgress)
                    continue;
                const std::lock_guard guard(progressLock);
                hashed += want;
                if (hashed >= nextProgress && hashed < size) {
                    std::fprintf(context.out, "progress %llu\n", static_cast<unsigned long long>(hashed));
                    std::fflush(context.out);
                    nextProgress = hashed + step;
                }
            }
            roots[std::size_t(piece)] = builder.finish();
        }
    };
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < std::min(cores, pieces); ++t)
        startWorker(threads, work);
    for (auto &t : threads)
        t.join();
    if (failure.load() != int(WholeFile::done))
        return WholeFile(failure.load());
    if (isCancelled(context))
        return WholeFile::cancelled;

    if (const WholeFile end = nothingBeyond(file, size); end != WholeFile::done)
        return end;
    if (reportProgress) {
        std::fprintf(context.out, "progress %llu\n", static_cast<unsigned long long>(size));
        std::fflush(context.out);
    }
    TigerHasher hasher;
    root = rootOfLevel(hasher, roots.data(), roots.size());
    return WholeFile::done;
}

const char *wholeFileWord(WholeFile outcome)
{
    switch (outcome) {
    case WholeFile::truncated:
        return "truncated";
    case WholeFile::extraData:
        return "extra-data";
    case WholeFile::readFailed:
        return "read-failed";
    case WholeFile::sizeMismatch:
        return "size-mismatch";
    case WholeFile::cancelled:
        return "cancelled";
    case WholeFile::done:
        break;
    }
    return "done";
}

int runLeaves(const Job &job, const JobContext &context)
{
    FileSource file;
    if (const OpenStatus status = file.open(job.file); status != OpenStatus::opened) {
        result(context.out, openFailureWord(status));
        return kExitFailure;
    }
    TigerHasher hasher;
    std::uint64_t count = 0;
    TigerTreeBuilder builder(hasher, job.leafBlockSize, [&](const Digest &leaf) {
        std::fputs("leaf ", context.out);
        std::fputs(encodeBase32(leaf).c_str(), context.out);
        std::fputc('\n', context.out);
        ++count;
    });
    const WholeFile outcome = hashWholeFile(file, job.size, builder, context, false);
    if (outcome != WholeFile::done) {
        result(context.out, wholeFileWord(outcome));
        return kExitFailure;
    }
    const Digest root = builder.finish();
    result(context.out, "leaves " + std::to_string(count) + " " + encodeBase32(root));
    return kExitSuccess;
}

// The whole file hashed as it is now, on every usable core once it is large, against the job's
// size and root: the words of the verify job's result line and its exit status.
BlockVerdict verifyWholeFile(const Job &job, const JobContext &context, bool reportProgress)
{
    FileSource file;
    if (const OpenStatus status = file.open(job.file); status != OpenStatus::opened)
        return {kExitFailure, openFailureWord(status)};
    Digest root{};
    WholeFile outcome = WholeFile::done;
    if (job.size >= kPiecewiseFrom && usableCores() > 1) {
        outcome = hashWholeFileInPieces(file, job.size, root, context, reportProgress);
    } else {
        TigerHasher hasher;
        TigerTreeBuilder builder(hasher);
        outcome = hashWholeFile(file, job.size, builder, context, reportProgress);
        if (outcome == WholeFile::done)
            root = builder.finish();
    }
    if (outcome != WholeFile::done)
        return {kExitFailure, wholeFileWord(outcome)};
    const bool match = root == job.root;
    return {match ? kExitSuccess : kExitMismatch,
            std::string(match ? "match " : "mismatch ") + encodeBase32(root) + " " + std::to_string(job.size)};
}

int runVerify(const Job &job, const JobContext &context)
{
    const BlockVerdict verdict = verifyWholeFile(job, context, true);
    result(context.out, verdict.words);
    return verdict.status;
}

// A tree request of a folder's run: its leaves read and proven, then for a check the blocks of
// the named file hashed, with the words a one-shot tree or check run would end with.
BlockVerdict answerTreeRequest(const Job &folder, const TreeRequest &request, const std::string &input,
                               const JobContext &context)
{
    Job job;
    job.kind = request.check ? JobKind::check : JobKind::tree;
    job.file = folder.file + "/" + request.name;
    job.size = request.size;
    job.root = request.root;
    job.treeLeaves = request.treeLeaves;
    TigerHasher hasher;
    std::vector<Digest> leaves;
    std::uint64_t blockSize = 0;
    if (const auto refused = proveTree(job, parseLeaves(input, job.treeLeaves, leaves), hasher, leaves, blockSize))
        return *refused;
    if (!request.check)
        return {kExitSuccess, "tree " + std::to_string(blockSize)};
    ReadBuffer buffer(std::size_t(std::min<std::uint64_t>(kReadChunk, blockSize)));
    return checkBlocks(job, context, hasher, leaves, blockSize, request.firstBlock, request.blockCount, buffer);
}

// A run that checks files of one folder for as long as its caller keeps standard input open, so
// that a folder of many files needs one helper start rather than one or two per file. A "file"
// request checks a whole file (the verify job's words); "tree" and "check" requests, each
// followed by its leaves, prove a tree and check blocks of a file (the tree and check jobs'
// words). Requests are taken one at a time, in order: each is announced by "hashing <id>" and
// answered by "result <id> <words>" before the next is read. End of input ends the run; a cancel
// (SIGTERM) ends it after answering the request in hand "cancelled"; a malformed request line
// ends it with "result malformed".
int runFolderServe(const Job &job, const JobContext &context)
{
    RequestLines lines(context.inputFd, kMaximumFileRequestLine);
    std::string line;
    std::string leaves;
    const auto announce = [&](std::uint64_t id) {
        // Said before the work begins: a run that dies now is known to have died on this request,
        // and one that dies between requests on none.
        std::fprintf(context.out, "hashing %llu\n", static_cast<unsigned long long>(id));
        std::fflush(context.out);
    };
    for (;;) {
        const RequestLines::Next next = lines.next(line, context);
        if (next == RequestLines::Next::end)
            return kExitSuccess;
        if (next == RequestLines::Next::cancelled)
            return kExitFailure;
        if (const auto tree = next == RequestLines::Next::line ? parseTreeRequest(line) : std::nullopt) {
            announce(tree->id);
            // The leaves are taken whole, whatever they hold, so the next request starts after them.
            const RequestLines::Next taken = lines.take(leaves, leavesBytes(tree->treeLeaves), context);
            if (taken == RequestLines::Next::cancelled) {
                result(context.out, std::to_string(tree->id) + " cancelled");
                return kExitFailure;
            }
            if (taken != RequestLines::Next::line) {
                result(context.out, std::to_string(tree->id) + " malformed");
                return kExitFailure;
            }
            const BlockVerdict verdict = answerTreeRequest(job, *tree, leaves, context);
            result(context.out, std::to_string(tree->id) + " " + verdict.words);
            if (isCancelled(context))
                return kExitFailure;
            continue;
        }
        const auto request = next == RequestLines::Next::line ? parseFileRequest(line) : std::nullopt;
        if (!request) {
            result(context.out, "malformed");
            return kExitFailure;
        }
        announce(request->id);
        Job file;
        file.kind = JobKind::verify;
        file.file = job.file + "/" + request->name;
        file.size = request->size;
        file.root = request->root;
        const BlockVerdict verdict = verifyWholeFile(file, context, false);
        result(context.out, std::to_string(request->id) + " " + verdict.words);
        if (isCancelled(context))
            return kExitFailure;
    }
}

}

unsigned usableCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::uint64_t blockSizeFor(std::uint64_t leaves, std::uint64_t size)
{
    std::uint64_t blockSize = 1024;
    // leaves × blockSize < size, without forming the product.
    const std::uint64_t needed = leaves == 0 ? size : size / leaves + (size % leaves != 0);
    while (blockSize < needed && blockSize < kMaximumBlockSize)
        blockSize *= 2;
    return blockSize;
}

int runJob(const Job &job, const JobContext &context)
{
    switch (job.kind) {
    case JobKind::tree:
        return runTree(job, context);
    case JobKind::check:
        return runCheck(job, context);
    case JobKind::serve:
        return runServe(job, context);
    case JobKind::leaves:
        return runLeaves(job, context);
    case JobKind::verify:
        return runVerify(job, context);
    case JobKind::hashTree:
        return runHashTree(job, context);
    case JobKind::folderServe:
        return runFolderServe(job, context);
    }
    return reportUnusableCommandLine(context.out);
}

int reportUnusableCommandLine(std::FILE *out)
{
    result(out, "malformed");
    return kExitFailure;
}

}
