// Sources and workers: how many run, which source comes next, what one worker does from its
// peer to its last segment, how long segments are, and how a worker's end is charged.
#include "BrindleApp/downloads/runner/SingleDownloadRunnerParts.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/peers/PeerSessionPool.h"

#include <cmath>

using namespace runnerdetail;
using Phase = SingleDownloadRunner::Connection::Phase;
using ReportKind = SingleDownloadRunner::SourceReport::Kind;
using PeerKind = PeerFileListError::Kind;

namespace {
// A fetched tree is written to its file, flushed and named (its folder flushed too) away from
// the main thread: on a busy disk each flush waits for the file system's journal, for tens of
// milliseconds each. The run goes on once the file is written.
QCoro::Task<> saveTreeAside(SingleDownloadRunner::StartThread start, SingleDownloadRunner::Trees trees, QUuid job,
                            HashTree tree)
{
    auto saving = SingleDownloadRunner::offMainThread<int>(std::move(start), [save = trees.save, job, tree] {
        save(job, tree);
        return 0;
    });
    co_await std::move(saving);
}
} // namespace

void SingleDownloadRunner::saveTree(HashTree tree)
{
    auto saving = std::make_shared<Completion>();
    m_treeSaving = saving;
    [](SingleDownloadRunner *self, std::shared_ptr<Completion> saving, HashTree tree) -> QCoro::Task<> {
        auto written = saveTreeAside(self->m_dependencies.startThread, *self->m_dependencies.trees, self->m_job.id,
                                     std::move(tree));
        co_await std::move(written);
        self->step("tree saved");
        // Let go before the waiters are answered: the last of them may end the run.
        if (self->m_treeSaving == saving)
            self->m_treeSaving.reset();
        saving->finish();
    }(this, std::move(saving), std::move(tree));
}

QCoro::Task<> SingleDownloadRunner::treeWritten()
{
    while (const auto saving = m_treeSaving) {
        auto written = saving->wait();
        co_await written;
    }
}

void SingleDownloadRunner::report(const DownloadSource &source, const SourceReport &report)
{
    if (m_dependencies.sources && m_dependencies.sources->report)
        m_dependencies.sources->report(source, report);
}

DownloadSource SingleDownloadRunner::ownSource() const
{
    const auto &selection = m_job.selection;
    return DownloadSource{TextPool::hubs().shared(selection.source.address),
                          TextPool::names().shared(selection.source.nickname), selection.remotePath};
}

std::vector<SingleDownloadRunner::Range> SingleDownloadRunner::freeGaps() const
{
    ByteRanges claimed = m_done;
    for (const auto &segment : m_segments)
        if (segment->range.upper > segment->range.lower)
            claimed.insert(segment->range);
    return claimed.gaps(m_job.selection.size);
}

qint64 SingleDownloadRunner::freeBlocks() const
{
    const auto gaps = freeGaps();
    if (!hasTree())
        return gaps.empty() ? 0 : 1;
    const qint64 block = m_tree->blockSize;
    const qint64 leaves = m_tree->leaves.size();
    qint64 sum = 0;
    for (const auto &gap : gaps) {
        const qint64 first = (gap.lower + block - 1) / block;
        const qint64 end = gap.upper >= m_job.selection.size ? leaves : gap.upper / block;
        sum += std::max<qint64>(end - first, 0);
    }
    return sum;
}

void SingleDownloadRunner::fill()
{
    const int limit = hasTree() ? std::max(m_dependencies.segments.sourcesPerFile, 1) : 1;
    while (m_workers.size() < limit && !m_pauseRequested && !m_fatal && !m_stopping) {
        const qint64 idle = std::max<qint64>(qint64(m_workers.size()) - qint64(m_segments.size()), 0);
        if (freeBlocks() <= idle)
            return;
        const auto candidate = nextCandidate();
        if (!candidate)
            return;
        startWorker(*candidate);
    }
}

std::optional<SingleDownloadRunner::Candidate> SingleDownloadRunner::nextCandidate()
{
    const auto now = Clock::now();
    for (auto it = m_resting.begin(); it != m_resting.end();)
        it = it.value() <= now ? m_resting.erase(it) : std::next(it);
    QSet<DownloadSource> excluded;
    for (auto it = m_workers.cbegin(); it != m_workers.cend(); ++it)
        excluded.insert(it.key());
    for (auto it = m_resting.cbegin(); it != m_resting.cend(); ++it)
        excluded.insert(it.key());
    if (m_dependencies.sources)
        return m_dependencies.sources->next(excluded);
    const DownloadSource own = ownSource();
    if (m_tried.contains(own) || excluded.contains(own))
        return std::nullopt;
    return Candidate{own, m_job.selection.source};
}

void SingleDownloadRunner::startWorker(const Candidate &candidate)
{
    m_tried.insert(candidate.source);
    m_workerPhases[candidate.source] = WorkerPhase{};
    m_meters[candidate.source] = std::make_shared<Meter>();
    auto worker = std::make_shared<Worker>();
    // Registered before the task starts: a worker that ends at once must find itself.
    m_workers[candidate.source] = worker;
    runWorker(candidate, worker);
}

QCoro::Task<> SingleDownloadRunner::runWorker(Candidate candidate, std::shared_ptr<Worker> worker)
{
    auto worked = co_await work(candidate, worker);
    if (m_pendingTree && m_pendingTree->worker == worker.get()) {
        // A worker that ended before its first segment came in (a pause, a drop) leaves its tree
        // untaken; the proof, which refers to the worker, is over before the worker goes.
        const auto pending = std::exchange(m_pendingTree, nullptr);
        worker->cancel.cancel();
        auto proven = pending->done->wait();
        co_await proven;
    }
    if (m_workers.value(candidate.source) == worker) {
        m_workers.remove(candidate.source);
        m_workerPhases.remove(candidate.source);
        m_meters.remove(candidate.source);
    }
    ended(candidate.source, worked);
    wake();
    worker->ended->finish();
}

bool SingleDownloadRunner::mayProveBeside() const
{
    return !m_tree && !m_pendingTree && m_done.ranges().empty() && m_segments.empty()
        && m_job.selection.size <= m_dependencies.segments.firstBytes;
}

QCoro::Task<> SingleDownloadRunner::proveTree(std::shared_ptr<PendingTree> pending, const TaskCancel *cancel)
{
    const Trees trees = *m_dependencies.trees;
    const qint64 size = m_job.selection.size;
    const QStringList leaves = pending->leaves;
    // Asked as every check is, and ended at once by a pause, quit or removal of the run or by the
    // source's drop.
    const TaskCancel stop;
    const TaskCancelScope byRun(&m_checkCancel, [stop] { stop.cancel(); });
    const TaskCancelScope byWorker(cancel, [stop] { stop.cancel(); });
    auto validating = askHelper<HashTree>(HelperAsk::fetchedTree, [&trees, &stop, &leaves, size, this] {
        if (trees.validateBeside)
            return trees.validateBeside(partialPath(), leaves, size, m_job.selection.tth, &stop);
        return trees.validate(leaves, size, m_job.selection.tth, &stop);
    });
    pending->proven = co_await std::move(validating);
    pending->stopped = stop.isCancelled();
    step("tree proven");
    pending->done->finish();
}

QCoro::Task<SingleDownloadRunner::Failure> SingleDownloadRunner::takeTree(std::shared_ptr<PendingTree> pending,
                                                                         const TaskCancel *cancel)
{
    const Outcome<HashTree> &validated = *pending->proven;
    const qint64 size = m_job.selection.size;
    if (!validated && !treeUnfit(validated.error())) {
        if (pending->stopped || std::holds_alternative<Cancelled>(validated.error()))
            co_return Error(Cancelled{});
        // Nothing is known of the tree: it is kept for the next start, which validates it before
        // it is used, and the run ends on why (paused, everything kept).
        auto saving = saveTreeAside(m_dependencies.startThread, *m_dependencies.trees, m_job.id,
                                    HashTree{m_job.selection.tth, size,
                                             HashTreeChecker::derivedBlockSize(pending->leaves.size(), size),
                                             pending->leaves});
        co_await std::move(saving);
        co_return validated.error();
    }
    if (!validated)
        co_return std::nullopt;
    if (cancel->isCancelled())
        co_return Error(Cancelled{});
    // Settled before the file is written: the run's other sources do not ask for it. The
    // transfer does not wait for the write (the disk-step thread may still be flushing and
    // placing the person's previous file); what the tree secures is recorded only once it is
    // written.
    m_treeSettled = true;
    saveTree(validated.value());
    if (validated->leaves.size() >= 2 && !m_tree) {
        auto adopted = co_await adopt(validated.value(), cancel);
        if (adopted)
            co_return adopted;
        wake();
    }
    co_return std::nullopt;
}

QCoro::Task<SingleDownloadRunner::Failure> SingleDownloadRunner::pendingTreeTaken(const TaskCancel *cancel)
{
    const auto pending = std::exchange(m_pendingTree, nullptr);
    if (!pending)
        co_return std::nullopt;
    auto proven = pending->done->wait();
    co_await proven;
    auto taking = takeTree(pending, cancel);
    co_return co_await std::move(taking);
}

QCoro::Task<SingleDownloadRunner::Failure> SingleDownloadRunner::work(Candidate candidate,
                                                                     std::shared_ptr<Worker> worker)
{
    const DownloadSource source = candidate.source;
    const TaskCancel *cancel = &worker->cancel;
    report(source, SourceReport::of(ReportKind::connecting));
    step(candidate.behind ? "worker behind" : "worker");
    if (m_pauseRequested)
        co_return Error(PeerFileListError(PeerKind::cancelled));
    if (candidate.behind && m_dependencies.sessionFree) {
        // Ended at once by a pause, quit or removal of the run or by the source's drop.
        const TaskCancel stop;
        const TaskCancelScope byRun(&m_checkCancel, [stop] { stop.cancel(); });
        const TaskCancelScope byWorker(cancel, [stop] { stop.cancel(); });
        auto freeing = m_dependencies.sessionFree(candidate.live, &stop);
        const bool free = co_await std::move(freeing);
        step("session free");
        if (m_pauseRequested)
            co_return Error(PeerFileListError(PeerKind::cancelled));
        if (!free || cancel->isCancelled())
            co_return Error(Cancelled{});
    }
    auto offered = co_await m_dependencies.rendezvous(candidate.live, QUuid::createUuid(), cancel);
    if (!offered)
        co_return offered.error();
    const PeerOffer offer = offered.value();
    step("leased");
    // The session goes back to the pool once, as soon as this worker needs it no more.
    bool givenBack = false;
    const auto giveBack = [&](bool reusable) {
        if (!std::exchange(givenBack, true) && m_dependencies.release)
            m_dependencies.release(offer, reusable);
    };
    const auto failed = [&](Error error) -> Failure {
        giveBack(false);
        return error;
    };
    if (m_pauseRequested)
        co_return failed(PeerFileListError(PeerKind::cancelled));
    if (cancel->isCancelled())
        co_return failed(Cancelled{});
    if (!m_connected) {
        if (auto refused = apply(SingleDownloadTransition::Kind::connected))
            co_return failed(*refused);
        m_connected = true;
    }
    const bool secure = offer.inbound ? offer.inbound->secure : offer.secure;
    const QString remotePath = candidate.source.remotePath.isEmpty() ? m_job.selection.remotePath
                                                                     : candidate.source.remotePath;
    auto switched = m_job.selection.switching(candidate.live, remotePath);
    if (!switched)
        co_return failed(Error(switched.error()));
    const SingleDownloadSelection selection = switched.value();

    if (!m_treeSettled && m_dependencies.trees && !m_askedForTree.contains(source)) {
        m_askedForTree.insert(source);
        m_workerPhases[source] = WorkerPhase{Phase::tree, false};
        const Trees trees = *m_dependencies.trees;
        auto fetched = co_await trees.fetch(offer, selection, cancel);
        step("tree fetched");
        if (!fetched) {
            const auto *peer = std::get_if<PeerFileListError>(&fetched.error());
            const bool noTree = peer
                && (peer->kind() == PeerKind::unsupportedPeer || peer->kind() == PeerKind::invalidResponse
                    || peer->kind() == PeerKind::remoteError || peer->kind() == PeerKind::fileUnavailable);
            if (!noTree)
                co_return failed(fetched.error());
        }
        if (cancel->isCancelled())
            co_return failed(Cancelled{});
        const auto leaves = fetched ? HashTree::leavesFromTTHL(fetched.value()) : std::nullopt;
        if (leaves) {
            auto pending = std::make_shared<PendingTree>();
            pending->leaves = *leaves;
            pending->worker = worker.get();
            if (mayProveBeside()) {
                // The file comes in one segment with its tree or without: its bytes come while
                // the helper proves the tree, and none of them is counted before it is taken.
                m_pendingTree = pending;
                proveTree(pending, cancel);
            } else {
                auto proving = proveTree(pending, cancel);
                co_await std::move(proving);
                auto taking = takeTree(pending, cancel);
                if (auto refused = co_await std::move(taking))
                    co_return failed(*refused);
            }
        }
    }
    m_workerPhases[source] = WorkerPhase{Phase::transferring, secure};

    // How the worker ends on an error: a missing file leaves the session fit for others.
    const auto endWith = [&](Error error) -> Failure {
        const auto *peer = std::get_if<PeerFileListError>(&error);
        if (peer && peer->kind() == PeerKind::fileUnavailable) {
            giveBack(true);
            return error;
        }
        return failed(std::move(error));
    };
    // The previous segment, still being checked while the next one transfers. The worker never
    // ends before it is settled: its verdict is the source's.
    std::shared_ptr<Settling> previous;
    for (;;) {
        const std::optional<double> speed = m_speeds.contains(source) ? std::optional(m_speeds.value(source))
                                                                      : std::nullopt;
        const auto range = nextSegment(speed);
        if (!range || givenBack) {
            if (previous) {
                // A bad block in it frees its range again; otherwise this source is done.
                auto checked = settled(std::exchange(previous, nullptr));
                if (auto failure = co_await std::move(checked))
                    co_return endWith(*failure);
                continue;
            }
            // A range freed again after the session went back is fetched by a worker the run
            // starts anew, which waits for its turn on the session.
            report(source, SourceReport::of(ReportKind::finished));
            giveBack(true);
            co_return std::nullopt;
        }
        if (m_pauseRequested || cancel->isCancelled()) {
            auto checked = settled(std::exchange(previous, nullptr));
            if (auto failure = co_await std::move(checked))
                co_return endWith(*failure);
            if (m_pauseRequested)
                co_return failed(PeerFileListError(PeerKind::cancelled));
            co_return failed(Cancelled{});
        }
        SourceReport transferring = SourceReport::of(ReportKind::transferring);
        transferring.bytesPerSecond = speed;
        report(source, transferring);
        const auto began = Clock::now();
        step("transfer");
        auto fetching = fetch(*range, offer, selection, source, cancel);
        Fetched fetched = co_await std::move(fetching);
        const auto ended = Clock::now();
        step("transferred");
        // Every byte of the file is in: the session goes back before the checks of the last
        // segments, so the person's next file sends its request (and asks its tree) at once,
        // while this one is checked.
        if (!fetched.failure && freeGaps().empty())
            giveBack(true);
        auto checked = settled(std::exchange(previous, fetched.settling));
        if (auto failure = co_await std::move(checked)) {
            auto next = settled(std::exchange(previous, nullptr));
            co_await std::move(next);
            co_return endWith(*failure);
        }
        if (fetched.failure) {
            auto next = settled(std::exchange(previous, nullptr));
            co_await std::move(next);
            co_return endWith(*fetched.failure);
        }
        // The source's speed is its transfer time's: the checks run beside the next transfer.
        const double seconds = std::max(std::chrono::duration<double>(ended - began).count(), 0.001);
        m_speeds[source] = double(range->upper - range->lower) / seconds;
    }
}

void SingleDownloadRunner::ended(const DownloadSource &source, const Failure &error)
{
    if (!error || m_stopping || m_pauseRequested)
        return;
    const auto *peer = std::get_if<PeerFileListError>(&*error);
    const auto *download = std::get_if<SingleDownloadError>(&*error);
    if (peer && peer->kind() == PeerKind::fileUnavailable) {
        m_lastSourceError = error;
        report(source, SourceReport::of(ReportKind::fileUnavailable));
        return;
    }
    if (download && download->kind() == SingleDownloadError::Kind::badData) {
        m_lastSourceError = error;
        report(source, SourceReport::of(ReportKind::badData));
        return;
    }
    if (std::holds_alternative<Cancelled>(*error) || (peer && peer->kind() == PeerKind::cancelled)
        || std::holds_alternative<PeerSessionPoolError>(*error)) {
        m_resting[source] = Clock::now() + m_dependencies.segments.shortRest;
        if (!m_lastSourceError)
            m_lastSourceError = Error(HubFileListError(HubFileListError::Kind::noOffer));
        report(source, SourceReport::of(ReportKind::finished));
        return;
    }
    const auto failure = sourceFailure(*error);
    if (!failure) {
        m_fatal = error;
        return;
    }
    m_lastSourceError = error;
    m_sourceFailure = failure;
    SourceReport failed = SourceReport::of(ReportKind::failed);
    failed.failure = *failure;
    failed.noSlots = peer && (peer->kind() == PeerKind::noSlots || peer->kind() == PeerKind::queued);
    failed.routeOnly = routeFailure(*error);
    failed.unreachable = failed.routeOnly || (peer && peer->kind() == PeerKind::timeout);
    if (peer && peer->kind() == PeerKind::queued)
        failed.queuePosition = peer->position();
    const QString detail = describe(*error);
    if (!detail.isEmpty())
        failed.detail = detail;
    report(source, failed);
}

std::optional<SingleDownloadRunner::Range> SingleDownloadRunner::nextSegment(std::optional<double> speed) const
{
    const auto gaps = freeGaps();
    if (gaps.empty())
        return std::nullopt;
    const Range gap = gaps.front();
    if (!hasTree())
        return gap;
    const auto &policy = m_dependencies.segments;
    const double size = double(m_job.selection.size);
    double wanted = speed ? std::min(std::chrono::duration<double>(policy.target).count() * *speed,
                                     double(policy.maximumBytes))
                          : double(policy.firstBytes);
    const double share = size > 0 ? double(total(m_done)) / size : 0;
    wanted *= std::max(1 - share * share, 0.25);
    const qint64 bytes = std::min<qint64>(policy.maximumBytes, qint64(wanted));
    const qint64 block = m_tree->blockSize;
    const qint64 blocks = std::max<qint64>((bytes + block / 2) / block, 1);
    return Range{gap.lower, std::min(gap.lower + blocks * block, gap.upper)};
}
