// One segment from the moment a worker hands it over until it is retired: the transfer, its
// progress, block checks batched against the tree, and the counting of good bytes.
#include "BrindleApp/downloads/runner/SingleDownloadRunnerParts.h"
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/platform/HandBack.h"
#include "BrindleApp/platform/ThreadSanitizer.h"

#include <QCoro/QCoroSignal>
#include <QMetaObject>
#include <QPointer>

#include <cerrno>
#include <chrono>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace runnerdetail;
using Verdict = HashTreeChecker::BlockCheck::Kind;

namespace {
// Blocks are checked in batches of at least this many bytes: each check is a round trip to the
// file's sandboxed helper run and a wake-up here. A wrong block is still found while its segment
// runs, with at most this much more to fetch again.
constexpr qint64 kCheckBatch = 4 * 1'048'576;
// Checks of one segment that may run at once, on disjoint blocks: one helper hashes more slowly
// than a fast source delivers.
constexpr int kParallelChecks = 3;
} // namespace

// The thread hands its answer back to this thread's loop; taking it there also orders it after
// the thread's work.
QCoro::Task<int> SingleDownloadRunner::aside(StartThread start, std::function<int()> work,
                                             std::function<void(int)> notRun)
{
    HandBack<int> answer;
    // Without an event loop nothing could resume this coroutine: the work runs here.
    if (!answer.awaitable())
        co_return work();
    // Out of threads or memory, the work is dropped unrun and its caller told at once, so that
    // nobody waits for a thread that never came.
    const int notStarted = tryStartThread(start, [work = std::move(work), giver = answer.giver()] { giver.give(work()); });
    if (notStarted != 0) {
        if (notRun)
            notRun(notStarted);
        co_return -notStarted;
    }
    const std::optional<int> got = co_await answer;
    // A thread that ended without answering did not do the step.
    co_return got.value_or(-ECANCELED);
}

// Answers the flush's errno, 0 when it worked.
QCoro::Task<int> SingleDownloadRunner::flushAside(int descriptor, StartThread start)
{
    auto flushing = aside(
        std::move(start),
        [descriptor] {
            DiskStep step("partial.sync");
            const int error = ::fsync(descriptor) == 0 ? 0 : errno;
            ::close(descriptor);
            return error;
        },
        [descriptor](int) { ::close(descriptor); });
    const int answer = co_await std::move(flushing);
    co_return answer < 0 ? -answer : answer;
}

QCoro::Task<SingleDownloadRunner::Failure> SingleDownloadRunner::synchronizeAside()
{
    if (!m_partial)
        co_return Error(SingleDownloadError(SingleDownloadError::Kind::partialCollision));
    // The identity is checked and the descriptor copied under the file's lock; the flush of the
    // copy covers every byte written before it began, which is all a check or a count relies on.
    auto copied = m_partial->duplicateDescriptor();
    if (!copied)
        co_return fromPartial(copied.error());
    auto flushing = m_dependencies.flush ? m_dependencies.flush(copied.value())
                                         : flushAside(copied.value(), m_dependencies.startThread);
    const int error = co_await std::move(flushing);
    if (error != 0)
        co_return fromPartial(SingleDownloadPartialFile::mapped(error));
    co_return std::nullopt;
}

QCoro::Task<SingleDownloadPartialFile::Outcome<QString>> SingleDownloadRunner::placeAside(QString wanted)
{
    using Placed = SingleDownloadPartialFile::Outcome<QString>;
    const qint64 size = m_job.selection.size;
    // Shared with the thread, which may outlive this run: the file's handle keeps its own lock.
    auto placed = std::make_shared<std::optional<Placed>>();
    auto placing = aside(m_dependencies.startThread, [placed, partial = m_partial, wanted, size] {
        *placed = partial->finalizeBeside(wanted, size);
        return 0;
    });
    const int answer = co_await std::move(placing);
    // Without a thread, or without its answer, the file is not known to be in place: the run
    // pauses with the file kept (a write that failed), and the next start checks and places it.
    if (answer < 0 || !*placed)
        co_return Placed::failure(SingleDownloadFailureError::writeFailed);
    co_return std::move(**placed);
}

QCoro::Task<SingleDownloadRunner::Fetched> SingleDownloadRunner::fetch(Range range, PeerOffer offer,
                                                                      SingleDownloadSelection selection,
                                                                      DownloadSource source,
                                                                      const TaskCancel *workerCancel)
{
    auto segment = std::make_shared<Segment>();
    segment->range = range;
    segment->source = source;
    segment->countedEnd = range.lower;
    segment->checkedThrough = m_tree ? m_tree->blocks({range.lower, range.upper}).lower : 0;
    if (m_segments.empty())
        m_busySince = Clock::now();
    m_segments.push_back(segment);

    // Progress may come from any thread and as often as the transfer likes; the main thread
    // sees the newest value, one hand-over per segment at a time.
    std::weak_ptr<Segment> weak = segment;
    std::shared_ptr<ProgressMailbox> mailbox = segment->mailbox;
    QPointer<QObject> context = m_context.get();
    Progress progress = [this, weak, mailbox, context](qint64 value) {
        mailbox->latest.store(value, std::memory_order_relaxed);
        if (!context || mailbox->pending.exchange(true))
            return;
        // The disk steps' threads post to the same queue: under the sanitizer, take its lock.
        threadsanitizer::PostingLock posting(context->thread());
        QMetaObject::invokeMethod(
            context.data(),
            [this, weak, mailbox] {
                mailbox->pending.store(false);
                if (auto live = weak.lock())
                    progressed(live, mailbox->latest.load(std::memory_order_relaxed));
            },
            Qt::QueuedConnection);
    };

    segment->transfer.emplace();
    const TaskCancel transferCancel = *segment->transfer;
    Outcome<qint64> transferred = qint64(0);
    {
        TaskCancelScope stop(workerCancel, [transferCancel] { transferCancel.cancel(); });
        auto transferring = m_dependencies.transfer(offer, selection, range, m_partial, progress, &transferCancel);
        auto result = co_await std::move(transferring);
        transferred = std::move(result);
    }
    segment->transfer.reset();
    segment->stopped = true;
    if (m_pendingTree) {
        // The bytes came while the source's tree was proven: they are counted against it once it
        // is taken, or as a file without a tree when it was unfit.
        auto taking = pendingTreeTaken(workerCancel);
        if (auto refused = co_await std::move(taking)) {
            retire(segment);
            co_return Fetched{std::move(refused), nullptr};
        }
        if (m_tree)
            segment->checkedThrough = m_tree->blocks({range.lower, range.upper}).lower;
    }

    if (transferred && transferred.value() == range.upper - range.lower && !segment->checkError && !segment->bad) {
        // Every byte is here: the worker goes on to its next segment at once, while this one's
        // last blocks are checked and counted.
        progressed(segment, transferred.value());
        auto settling = std::make_shared<Settling>();
        secure(segment, settling);
        co_return Fetched{std::nullopt, settling};
    }

    while (segment->check) {
        auto checked = segment->check->wait();
        co_await checked;
    }
    const auto finishWith = [this, &segment](Failure failure) {
        retire(segment);
        return Fetched{std::move(failure), nullptr};
    };
    // What the checks found: an error that kept them from running, else a wrong block.
    const auto verdict = [&segment]() -> Failure {
        if (segment->checkError)
            return segment->checkError;
        if (segment->bad)
            return Error(SingleDownloadError(SingleDownloadError::Kind::badData));
        return std::nullopt;
    };
    if (auto found = verdict())
        co_return finishWith(found);
    if (transferred)
        co_return finishWith(Error(PeerFileListError(PeerFileListError::Kind::truncated)));
    if (m_tree) {
        const qint64 end = m_tree->blocks({range.lower, range.lower + segment->delivered}).upper;
        if (segment->checkedThrough < end) {
            auto checking = checkBlocks(segment->checkedThrough, end, segment);
            co_await std::move(checking);
            if (auto found = verdict())
                co_return finishWith(found);
        }
        co_return finishWith(transferred.error());
    }
    if (segment->delivered > 0) {
        auto syncing = synchronizeAside();
        if (!co_await std::move(syncing)) {
            count({range.lower, range.lower + segment->delivered}, *segment);
            checkpoint(true);
        }
    }
    co_return finishWith(transferred.error());
}

QCoro::Task<> SingleDownloadRunner::secure(std::shared_ptr<Segment> segment, std::shared_ptr<Settling> settling)
{
    while (segment->check) {
        auto checked = segment->check->wait();
        co_await checked;
    }
    if (!segment->checkError && !segment->bad) {
        if (!m_tree) {
            count(segment->range, *segment);
        } else {
            const qint64 last = m_tree->blocks({segment->range.lower, segment->range.upper}).upper;
            if (segment->checkedThrough < last) {
                auto checking = checkBlocks(segment->checkedThrough, last, segment);
                co_await std::move(checking);
            }
        }
    }
    if (segment->checkError)
        settling->failure = segment->checkError;
    else if (segment->bad)
        settling->failure = Error(SingleDownloadError(SingleDownloadError::Kind::badData));
    else
        checkpoint(true);
    step("blocks checked");
    if (settling->failure) {
        // The source's next segment is already on its way; it goes no further.
        for (const auto &other : m_segments)
            if (other != segment && other->source == segment->source && !other->stopped)
                other->cancelTransfer();
    }
    retire(segment);
    settling->done->finish();
}

QCoro::Task<SingleDownloadRunner::Failure> SingleDownloadRunner::settled(std::shared_ptr<Settling> settling)
{
    if (!settling)
        co_return std::nullopt;
    auto done = settling->done->wait();
    co_await done;
    co_return settling->failure;
}

void SingleDownloadRunner::endChecks()
{
    if (m_checkedPath && m_dependencies.trees && m_dependencies.trees->endChecks)
        m_dependencies.trees->endChecks(*m_checkedPath);
    m_checkedPath.reset();
}

void SingleDownloadRunner::checking(const QString &path)
{
    if (m_checkedPath == path)
        return;
    endChecks();
    m_checkedPath = path;
}

void SingleDownloadRunner::retire(const std::shared_ptr<Segment> &segment)
{
    std::erase(m_segments, segment);
    if (m_segments.empty() && m_busySince) {
        m_busyTime += std::chrono::duration<double>(Clock::now() - *m_busySince).count();
        m_busySince.reset();
    }
    publishProgress();
}

void SingleDownloadRunner::progressed(const std::shared_ptr<Segment> &segment, qint64 delivered)
{
    if (delivered <= segment->delivered || delivered > segment->range.upper - segment->range.lower)
        return;
    if (const auto meter = m_meters.value(segment->source))
        meter->add(delivered - segment->delivered, Clock::now());
    segment->delivered = delivered;
    publishProgress();
    if (segment->stopped)
        return;
    if (m_tree && m_partial)
        scheduleBlockCheck(segment);
    else
        checkpoint(false);
}

void SingleDownloadRunner::count(Range range, Segment &segment)
{
    if (range.upper <= range.lower)
        return;
    if (std::find(m_servedBy.begin(), m_servedBy.end(), segment.source) == m_servedBy.end())
        m_servedBy.push_back(segment.source);
    m_done.insert(range);
    segment.countedEnd = std::max(segment.countedEnd, range.upper);
    publishProgress();
}

void SingleDownloadRunner::scheduleBlockCheck(const std::shared_ptr<Segment> &segment)
{
    if (segment->checksRunning >= kParallelChecks || segment->bad || segment->checkError || segment->stopped || !m_tree)
        return;
    const auto &range = segment->range;
    const qint64 end = m_tree->blocks({range.lower, range.lower + segment->delivered}).upper;
    if (segment->checkedThrough >= end)
        return;
    const auto bytes = m_tree->range({segment->checkedThrough, end});
    if (bytes.upper - bytes.lower < kCheckBatch)
        return;
    if (!segment->check)
        segment->check = std::make_shared<Completion>();
    ++segment->checksRunning;
    runBlockCheck(segment, segment->checkedThrough, end, segment->check);
}

QCoro::Task<> SingleDownloadRunner::runBlockCheck(std::shared_ptr<Segment> segment, qint64 first, qint64 last,
                                                  std::shared_ptr<Completion> completion)
{
    auto checking = checkBlocks(first, last, segment);
    co_await std::move(checking);
    if (--segment->checksRunning == 0) {
        if (segment->check == completion)
            segment->check.reset();
        completion->finish();
    }
    if (!segment->stopped)
        scheduleBlockCheck(segment);
}

QCoro::Task<> SingleDownloadRunner::checkBlocks(qint64 first, qint64 last, std::shared_ptr<Segment> segment)
{
    segment->checkedThrough = last;
    if (!m_dependencies.trees || !m_tree)
        co_return;
    const auto stop = [&segment](Error error) {
        segment->checkError = std::move(error);
        segment->cancelTransfer();
    };
    // The helper reads the bytes through the page cache, which holds everything written so far;
    // only a checkpoint needs them on the disk.
    const HashTree tree = *m_tree;
    const QString path = m_partial->path();
    auto asking = askHelper<HashTreeChecker::BlockCheck>(HelperAsk::blocks, [this, path, tree, first, last] {
        checking(path);
        return m_dependencies.trees->check(path, tree, HashTree::Range{first, last}, nullptr);
    });
    auto verdict = co_await std::move(asking);
    if (!verdict && treeUnfit(verdict.error())) {
        // The tree, not the bytes, is wrong: the segment goes on without checks.
        if (m_tree && *m_tree == tree)
            dropTree();
        co_return;
    }
    if (!verdict) {
        stop(verdict.error());
        co_return;
    }
    switch (verdict->kind) {
    case Verdict::ok: {
        const auto bytes = tree.range({first, last});
        count({bytes.lower, bytes.upper}, *segment);
        checkpoint(false);
        break;
    }
    case Verdict::bad:
        if (first < verdict->index) {
            const auto bytes = tree.range({first, verdict->index});
            count({bytes.lower, bytes.upper}, *segment);
            checkpoint(true);
        }
        segment->bad = verdict->index;
        segment->cancelTransfer();
        break;
    case Verdict::missing: stop(TigerTreeVerificationError::of(TigerTreeVerificationError::Kind::truncated)); break;
    }
}
