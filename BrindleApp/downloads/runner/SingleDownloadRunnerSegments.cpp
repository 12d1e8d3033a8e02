// One segment from the moment a worker hands it over until it is retired: the transfer, its
// progress, block checks batched against the tree, and the counting of good bytes.
#include "BrindleApp/downloads/runner/SingleDownloadRunnerParts.h"

#include <QCoro/QCoroFuture>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <unistd.h>

using namespace runnerdetail;
using Verdict = HashTreeChecker::BlockCheck::Kind;

namespace {
// Blocks are checked in batches of at least this many bytes: each check runs the helper once.
constexpr qint64 kCheckBatch = 1'048'576;
}

SingleDownloadRunner::Failure SingleDownloadRunner::synchronize()
{
    if (!m_partial)
        return Error(SingleDownloadError(SingleDownloadError::Kind::partialCollision));
    auto synced = m_partial->synchronize();
    if (!synced)
        return fromPartial(synced.error());
    return std::nullopt;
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
    const int descriptor = copied.value();
    QFuture<int> flushing = QtConcurrent::run([descriptor] {
        const int error = ::fsync(descriptor) == 0 ? 0 : errno;
        ::close(descriptor);
        return error;
    });
    const int error = co_await flushing;
    if (error != 0)
        co_return fromPartial(SingleDownloadPartialFile::mapped(error));
    co_return std::nullopt;
}

QCoro::Task<SingleDownloadRunner::Failure> SingleDownloadRunner::fetch(Range range, PeerOffer offer,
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
    while (segment->check) {
        auto checked = segment->check->wait();
        co_await checked;
    }

    const auto finishWith = [this, &segment](Failure failure) {
        retire(segment);
        return failure;
    };
    // What the checks found: an error that kept them from running, else a wrong block.
    const auto verdict = [&segment]() -> Failure {
        if (segment->checkError)
            return segment->checkError;
        if (segment->bad)
            return Error(SingleDownloadError(SingleDownloadError::Kind::badData));
        return std::nullopt;
    };
    if (segment->checkError)
        co_return finishWith(segment->checkError);
    if (!transferred) {
        if (segment->bad)
            co_return finishWith(verdict());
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
        if (segment->delivered > 0 && !synchronize()) {
            count({range.lower, range.lower + segment->delivered}, *segment);
            checkpoint(true);
        }
        co_return finishWith(transferred.error());
    }
    if (transferred.value() != range.upper - range.lower)
        co_return finishWith(Error(PeerFileListError(PeerFileListError::Kind::truncated)));
    progressed(segment, transferred.value());
    auto syncing = synchronizeAside();
    if (auto unsynced = co_await std::move(syncing))
        co_return finishWith(unsynced);
    if (!m_tree) {
        count(range, *segment);
        checkpoint(true);
        co_return finishWith(std::nullopt);
    }
    const qint64 last = m_tree->blocks({range.lower, range.upper}).upper;
    if (!segment->bad && segment->checkedThrough < last) {
        auto checking = checkBlocks(segment->checkedThrough, last, segment);
        co_await std::move(checking);
    }
    if (auto found = verdict())
        co_return finishWith(found);
    checkpoint(true);
    co_return finishWith(std::nullopt);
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
    if (segment->check || segment->bad || segment->checkError || segment->stopped || !m_tree)
        return;
    const auto &range = segment->range;
    const qint64 end = m_tree->blocks({range.lower, range.lower + segment->delivered}).upper;
    if (segment->checkedThrough >= end)
        return;
    const auto bytes = m_tree->range({segment->checkedThrough, end});
    if (bytes.upper - bytes.lower < kCheckBatch)
        return;
    auto completion = std::make_shared<Completion>();
    segment->check = completion;
    runBlockCheck(segment, segment->checkedThrough, end, completion);
}

QCoro::Task<> SingleDownloadRunner::runBlockCheck(std::shared_ptr<Segment> segment, qint64 first, qint64 last,
                                                  std::shared_ptr<Completion> completion)
{
    auto checking = checkBlocks(first, last, segment);
    co_await std::move(checking);
    if (segment->check == completion)
        segment->check.reset();
    completion->finish();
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
    auto syncing = synchronizeAside();
    if (auto unsynced = co_await std::move(syncing)) {
        stop(*unsynced);
        co_return;
    }
    const HashTree tree = *m_tree;
    auto checking = m_dependencies.trees->check(m_partial->path(), tree, HashTree::Range{first, last});
    auto verdict = co_await std::move(checking);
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
    case Verdict::missing: stop(SingleDownloadFailureError::writeFailed); break;
    }
}
