// Bookkeeping around secured bytes and failing sources: checkpoints, adopting a tree that
// arrives late, starting over after a wrong whole-file root, dropping a source, and how the
// errors that end a source's work or a run are classified.
#include "BrindleApp/downloads/runner/SingleDownloadRunnerParts.h"
#include "BrindleApp/peers/PeerSessionPool.h"

using namespace runnerdetail;
using PeerKind = PeerFileListError::Kind;
using HubKind = HubFileListError::Kind;
using Verdict = HashTreeChecker::BlockCheck::Kind;

// Picks the ranges worth recording and leaves them as the one waiting request; recordCheckpoints
// does the writing. `force` skips only the size threshold, not the flush or the tree's save.
void SingleDownloadRunner::checkpoint(bool force)
{
    if (!m_partial)
        return;
    ByteRanges ranges = m_done;
    // Without a tree nothing can be checked block by block, so bytes delivered by running segments
    // count too: a segment at 1000 to 5000 with 1500 delivered adds 1000 to 2500. With a tree,
    // bytes still unchecked stay out.
    if (!m_tree)
        for (const auto &segment : m_segments)
            if (segment->delivered > 0)
                ranges.insert({segment->range.lower, segment->range.lower + segment->delivered});
    const qint64 secured = total(ranges);
    // Measured in secured bytes since the last request, not the last write: with checkpointEvery
    // at 8 and the last request at 20, a total of 27 returns here and 28 goes on.
    if (!force && secured - m_lastCheckpoint < m_dependencies.checkpointEvery)
        return;
    m_lastCheckpoint = secured;
    // Replaces any request still waiting. Nothing is lost by that, as each request carries the
    // whole of m_done, not a difference.
    m_checkpointWanted = WantedCheckpoint{std::move(ranges), m_checkpointEra};
    if (!m_checkpointing)
        recordCheckpoints();
}

// Call this whenever m_done stops being a continuation of what was requested before. The new
// number voids a request already inside its flush, the reset one that still waits.
void SingleDownloadRunner::endCheckpointEra()
{
    ++m_checkpointEra;
    m_checkpointWanted.reset();
}

QCoro::Task<> SingleDownloadRunner::recordCheckpoints()
{
    auto running = std::make_shared<Completion>();
    m_checkpointing = running;
    while (m_checkpointWanted) {
        // The slot is emptied before the first wait, so a request made during the flush fills it
        // again and gets a round of its own.
        const WantedCheckpoint wanted = *std::exchange(m_checkpointWanted, std::nullopt);
        // Every byte these ranges name was written before the flush begins.
        auto syncing = synchronizeAside();
        // Bytes that could not be flushed are not recorded. The loop turns to a newer request if
        // one came meanwhile, and otherwise ends.
        if (auto unsynced = co_await std::move(syncing))
            continue;
        // Ranges checked against a tree name it: the tree is on disk before they are recorded.
        auto treeSaved = treeWritten();
        co_await std::move(treeSaved);
        // A tree adopted or a start-over during the flush makes these ranges stale.
        if (wanted.era != m_checkpointEra)
            continue;
        if (m_partial && m_dependencies.checkpoint)
            m_dependencies.checkpoint(m_job, m_partial->identity(), wanted.ranges);
    }
    // No wait lies between the loop's last test and this reset, so no request can slip in unseen.
    // The reset comes before finish() so that a woken waiter does not find this finished round
    // again.
    m_checkpointing.reset();
    running->finish();
}

QCoro::Task<> SingleDownloadRunner::checkpointsWritten()
{
    // Tested again after each wait, because another recording may have begun before this coroutine
    // resumes.
    while (const auto running = m_checkpointing) {
        auto written = running->wait();
        co_await written;
    }
}

// Checks the resumed bytes against the tree and keeps only whole blocks that pass. Trees and a
// partial file must be present. An empty answer means the run may go on, whether the tree was
// adopted or found unfit.
QCoro::Task<SingleDownloadRunner::Failure> SingleDownloadRunner::adopt(HashTree tree, const TaskCancel *also)
{
    const Trees trees = *m_dependencies.trees;
    const qint64 block = tree.blockSize;
    const qint64 size = tree.size;
    const qint64 leaves = tree.leaves.size();
    const ByteRanges before = m_done;
    const QString path = m_partial->path();
    // The resumed bytes may be many gigabytes: a pause or a cancel of the run, or of `also`, ends
    // their check at once (its helper goes), and they stay as they were, to be checked again.
    const TaskCancel stop;
    const TaskCancelScope byRun(&m_checkCancel, [stop] { stop.cancel(); });
    const TaskCancelScope byCaller(also, [stop] { stop.cancel(); });
    ByteRanges kept;
    for (const auto &range : before.ranges()) {
        // Only blocks lying wholly inside the range can be checked, so the start rounds up and the
        // end down. With blocks of 100, the range 150 to 420 gives blocks 2 and 3, bytes 200 to
        // 400. A range reaching the file's end also takes the last, possibly short, block.
        const qint64 first = (range.lower + block - 1) / block;
        const qint64 end = range.upper < size ? range.upper / block : leaves;
        // No whole block fits, as in 150 to 190 where first is 2 and end is 1. Such bytes are left
        // out of `kept` and have to be fetched again.
        if (first >= end)
            continue;
        auto checking = askHelper<HashTreeChecker::BlockCheck>(HelperAsk::blocks, [this, &trees, &stop, path, tree,
                                                                                   first, end] {
            this->checking(path);
            return trees.check(path, tree, HashTree::Range{first, end}, &stop);
        });
        auto verdict = co_await std::move(checking);
        // Tested before the verdict is read, so that a check cut short by a cancel is not taken
        // for a judgement on the tree or the bytes.
        if (stop.isCancelled())
            co_return Error(Cancelled{});
        if (!verdict && treeUnfit(verdict.error())) {
            // Not the file's tree after all: the resumed bytes stay as they were, unchecked, and
            // the run goes on without it.
            dropTree();
            co_return std::nullopt;
        }
        if (!verdict)
            co_return verdict.error();
        // Stays empty when the blocks are missing or the first one is bad. If block 5 of 2 to 7 is
        // bad, blocks 2 to 4 are kept; those after it are given up too, as the verdict says
        // nothing of them.
        std::optional<HashTree::Range> good;
        if (verdict->kind == Verdict::ok)
            good = tree.range({first, end});
        else if (verdict->kind == Verdict::bad && first < verdict->index)
            good = tree.range({first, verdict->index});
        if (good && good->upper > good->lower)
            kept.insert({good->lower, std::min(good->upper, size)});
    }
    if (!kept.ranges().empty()) {
        // The kept ranges are recorded as checked against this tree: it is on disk first.
        auto treeSaved = treeWritten();
        co_await std::move(treeSaved);
        if (stop.isCancelled())
            co_return Error(Cancelled{});
    }
    // Until here m_done was untouched, so a cancel leaves it whole. From here on there is no wait,
    // so no other coroutine meets the new tree with the old ranges.
    m_tree = std::move(tree);
    m_layout = PartialLayout::ranges;
    m_done = kept;
    m_lastCheckpoint = total(m_done);
    // Voids requests built from the unchecked ranges, which would otherwise be recorded over the
    // smaller set reported below.
    endCheckpointEra();
    publishProgress();
    if (m_dependencies.checkpoint && m_partial)
        m_dependencies.checkpoint(m_job, m_partial->identity(), m_done);
    co_return std::nullopt;
}

void SingleDownloadRunner::startOver()
{
    // A wrong whole-file root does not tell whose bytes were bad, so every source with counted
    // ranges is reported, or the job's own when none was counted.
    const std::vector<DownloadSource> blamed = m_servedBy.empty() ? std::vector{ownSource()} : m_servedBy;
    for (const auto &source : blamed)
        report(source, SourceReport::of(SourceReport::Kind::badData));
    if (m_partial) {
        m_partial->removeIfOurs();
        m_partial.reset();
    }
    m_knownIdentity.reset();
    m_expectedIdentity.reset();
    m_done = ByteRanges();
    m_layout = PartialLayout::prefix;
    m_lastCheckpoint = 0;
    // A flush of the removed file may still be running; its ranges must not be recorded for the
    // new start.
    endCheckpointEra();
    auto again = m_job.startingOver();
    if (!again)
        return;
    m_job = std::move(again).value();
    m_startedOver = true;
    if (m_onChange)
        m_onChange(m_job);
}

// Only cancels. The segments leave m_segments later, when their own coroutines see the transfer
// end and retire them.
void SingleDownloadRunner::drop(const DownloadSource &source)
{
    for (const auto &segment : m_segments)
        if (segment->source == source)
            segment->cancelTransfer();
    if (const auto worker = m_workers.value(source))
        worker->cancel.cancel();
    wake();
}

// Empty means the error is not held against the source, as with a cancel or a failed write on this
// side.
std::optional<SingleDownloadFailure> SingleDownloadRunner::sourceFailure(const Error &error)
{
    using F = SingleDownloadFailure;
    if (const auto *peer = std::get_if<PeerFileListError>(&error)) {
        switch (peer->kind()) {
        case PeerKind::disallowedEndpoint:
        case PeerKind::connectionFailed: return F::connectionFailed;
        case PeerKind::truncated: return F::truncated;
        case PeerKind::timeout: return F::timeout;
        case PeerKind::cancelled:
        case PeerKind::writeFailed: return std::nullopt;
        default: return F::peerRejected;
        }
    }
    if (const auto *hub = std::get_if<HubFileListError>(&error))
        return hub->kind() == HubKind::sourceDisconnected ? F::sourceSessionMismatch : F::peerRejected;
    if (const auto *download = std::get_if<SingleDownloadError>(&error)) {
        if (download->kind() == SingleDownloadError::Kind::sourceSessionMismatch)
            return F::sourceSessionMismatch;
        if (download->kind() == SingleDownloadError::Kind::lengthMismatch)
            return F::lengthMismatch;
    }
    return std::nullopt;
}

// True for failures in reaching or agreeing with the source; a timeout or a truncated transfer
// gives false.
bool SingleDownloadRunner::routeFailure(const Error &error)
{
    if (const auto *hub = std::get_if<HubFileListError>(&error))
        return hub->kind() == HubKind::refused || hub->kind() == HubKind::sourceDisconnected
            || hub->kind() == HubKind::noOffer;
    if (const auto *download = std::get_if<SingleDownloadError>(&error))
        return download->kind() == SingleDownloadError::Kind::sourceSessionMismatch;
    if (const auto *peer = std::get_if<PeerFileListError>(&error)) {
        switch (peer->kind()) {
        case PeerKind::disallowedEndpoint:
        case PeerKind::blockedAddress:
        case PeerKind::invalidNickname:
        case PeerKind::unsupportedEncoding:
        case PeerKind::connectionFailed:
        case PeerKind::unexpectedNickname:
        case PeerKind::unsupportedPeer:
        case PeerKind::wrongDirection:
        case PeerKind::invalidHandshake: return true;
        default: return false;
        }
    }
    return false;
}

// Always gives an answer, and the order matters: specific peer and hub kinds are tested before the
// general peerRejected near the end.
SingleDownloadFailure SingleDownloadRunner::classify(const Error &error)
{
    using F = SingleDownloadFailure;
    using V = TigerTreeVerificationError::Kind;
    const auto *peer = std::get_if<PeerFileListError>(&error);
    const auto *verification = std::get_if<TigerTreeVerificationError>(&error);
    const auto *download = std::get_if<SingleDownloadError>(&error);
    const auto *hub = std::get_if<HubFileListError>(&error);
    const auto peerIs = [peer](PeerKind k) { return peer && peer->kind() == k; };
    const auto verificationIs = [verification](V k) { return verification && verification->kind == k; };
    const auto downloadIs = [download](SingleDownloadError::Kind k) { return download && download->kind() == k; };
    if (peerIs(PeerKind::truncated) || verificationIs(V::truncated))
        return F::truncated;
    if (peerIs(PeerKind::timeout))
        return F::timeout;
    if (peerIs(PeerKind::connectionFailed))
        return F::connectionFailed;
    if (peerIs(PeerKind::writeFailed) || std::holds_alternative<SingleDownloadFailureError>(error)
        || verificationIs(V::readFailed))
        return F::writeFailed;
    if (downloadIs(SingleDownloadError::Kind::lengthMismatch) || verificationIs(V::sizeMismatch)
        || verificationIs(V::extraData))
        return F::lengthMismatch;
    if (downloadIs(SingleDownloadError::Kind::destinationCollision))
        return F::destinationCollision;
    if (downloadIs(SingleDownloadError::Kind::sourceSessionMismatch)
        || (hub && hub->kind() == HubKind::sourceDisconnected))
        return F::sourceSessionMismatch;
    if (verificationIs(V::mismatch))
        return F::hashMismatch;
    if (std::holds_alternative<HashTreeError>(error) || verificationIs(V::unavailable) || verificationIs(V::busy)
        || verificationIs(V::helperFailed) || verificationIs(V::invalidReply))
        return F::checkFailed;
    if (peer || hub)
        return F::peerRejected;
    // Takes what no test above claimed, for instance a SingleDownloadError of kind
    // partialCollision.
    return F::writeFailed;
}

QString SingleDownloadRunner::describe(const Error &error)
{
    if (const auto *peer = std::get_if<PeerFileListError>(&error))
        return peer->errorDescription();
    if (const auto *hub = std::get_if<HubFileListError>(&error))
        return hub->errorDescription();
    if (const auto *download = std::get_if<SingleDownloadError>(&error))
        return download->errorDescription();
    return {};
}

// Each alternative of the partial file's error must convert to Error, or this does not compile.
SingleDownloadRunner::Error SingleDownloadRunner::fromPartial(const SingleDownloadPartialFile::Error &error)
{
    return std::visit([](const auto &e) { return Error(e); }, error);
}
