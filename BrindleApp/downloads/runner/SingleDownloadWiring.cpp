#include "BrindleApp/downloads/runner/SingleDownloadWiring.h"

#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/foundation/FolderTreeVerifier.h"
#include "BrindleApp/platform/SerialWorker.h"
#include "BrindleApp/peers/PeerFileClient.h"
#include "BrindleApp/peers/PeerSession.h"
#include "BrindleApp/peers/HubPeerTurns.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/remotelists/HubPeerRendezvous.h"

#include <QPointer>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>

// GCC 12 sees the text inside an inactive error alternative as possibly uninitialized whenever
// an error variant is moved.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

using Runner = SingleDownloadRunner;
using Error = Runner::Error;
template <typename T>
using Outcome = Runner::Outcome<T>;
using PeerKind = PeerFileListError::Kind;

template <typename T>
Outcome<T> failed(Error error)
{
    return Outcome<T>::failure(std::move(error));
}

Error fromChecker(const HashTreeChecker::Error &error)
{
    if (const auto *tree = std::get_if<HashTreeError>(&error))
        return *tree;
    if (const auto *verification = std::get_if<TigerTreeVerificationError>(&error))
        return *verification;
    const auto &run = std::get<HelperRunError>(error);
    if (run.kind == HelperRunError::Kind::cancelled)
        return Runner::Cancelled{};
    return HashTreeError::helperFailed;
}

// Cancels a stop source when the runner's token fires.
struct StopBridge {
    std::stop_source source;
    TaskCancelScope scope;
    explicit StopBridge(const TaskCancel *cancel)
        : scope(cancel, [s = source]() mutable { s.request_stop(); })
    {
    }
};

std::shared_ptr<PeerSession> sessionOf(const PeerLease &lease)
{
    return std::dynamic_pointer_cast<PeerSession>(lease.session);
}

// The opening step of a pooled lease; errors that are not the session's travel through `error`.
QCoro::Task<Result<PeerSessionPool::Lease, PeerFileListError>>
openLease(DownloadSource key, RemoteFileListSource source, QUuid intent, double stall, SingleDownloadWiring::Offer offer,
          SingleDownloadWiring::Connected connected, std::shared_ptr<std::optional<Error>> error)
{
    using R = Result<PeerSessionPool::Lease, PeerFileListError>;
    if (!connected(source)) {
        *error = HubFileListError(HubFileListError::Kind::sourceDisconnected);
        co_return R::failure(PeerKind::connectionFailed);
    }
    auto offering = offer(source, intent);
    auto offered = co_await std::move(offering);
    if (!offered) {
        *error = offered.error();
        co_return R::failure(PeerKind::connectionFailed);
    }
    const PeerOffer &made = offered.value();
    auto session = made.adc ? PeerSession::makeADC(made, made.adc->ownCID, made.adc->expectedCID, made.adc->token,
                                                   TransferThrottle::download())
                            : PeerSession::make(made, source.nickname, TransferThrottle::download());
    if (!session)
        co_return R::failure(session.error());
    std::shared_ptr<PeerSession> opened = session.value();
    auto opening = opened->open(stall);
    auto ready = co_await std::move(opening);
    if (!ready) {
        co_await opened->close();
        co_return R::failure(ready.error());
    }
    auto lease = std::make_shared<PeerLease>(key, opened, source.connectionID);
    lease->offer = std::make_shared<const PeerOffer>(made);
    co_return lease;
}

QCoro::Task<Outcome<PeerOffer>> rendezvousThroughPool(QPointer<PeerSessionPool> pool, double stall,
                                                      SingleDownloadWiring::Offer offer,
                                                      SingleDownloadWiring::Connected connected,
                                                      RemoteFileListSource source, QUuid intent,
                                                      const TaskCancel *cancel)
{
    if (!pool)
        co_return failed<PeerOffer>(Runner::Cancelled{});
    const DownloadSource key{TextPool::hubs().shared(source.address), TextPool::names().shared(source.nickname), {}};
    if (!connected(source) && !pool->hasIdleLease(key))
        co_return failed<PeerOffer>(HubFileListError(HubFileListError::Kind::sourceDisconnected));
    auto error = std::make_shared<std::optional<Error>>();
    PeerSessionPool::Opener open = [key, source, intent, stall, offer, connected, error] {
        return openLease(key, source, intent, stall, offer, connected, error);
    };
    auto leasing = pool->lease(key, source.connectionID, true, std::move(open), cancel);
    auto leased = co_await std::move(leasing);
    if (!leased) {
        if (*error)
            co_return failed<PeerOffer>(**error);
        const PeerLeaseError &refused = leased.error();
        if (const auto *busy = std::get_if<PeerSessionPoolError>(&refused))
            co_return failed<PeerOffer>(*busy);
        if (std::holds_alternative<PeerPoolCancelled>(refused))
            co_return failed<PeerOffer>(Runner::Cancelled{});
        co_return failed<PeerOffer>(std::get<PeerFileListError>(refused));
    }
    const PeerSessionPool::Lease lease = leased.value();
    if (!lease->offer) {
        // Not opened for a download; its endpoint and TLS state are unknown here.
        if (pool)
            pool->giveBack(lease, true);
        co_return failed<PeerOffer>(PeerFileListError(PeerKind::connectionFailed));
    }
    PeerOffer result = *lease->offer;
    result.lease = lease;
    co_return result;
}

// One range's bytes from a source, each chunk handed to `sink` as it arrives.
QCoro::Task<Outcome<qint64>> fetchRange(double stall, PeerOffer offer, SingleDownloadSelection selection,
                                        Runner::Range range, PeerSession::Sink sink, const TaskCancel *cancel)
{
    const qint64 length = range.upper - range.lower;
    Result<qint64, PeerFileListError> fetched = qint64(0);
    if (offer.lease) {
        offer.lease->lastUsed.restart();
        if (range.lower < 0 || length <= 0)
            co_return failed<qint64>(PeerFileListError(PeerKind::invalidResponse));
        const auto session = sessionOf(*offer.lease);
        if (!session)
            co_return failed<qint64>(PeerFileListError(PeerKind::connectionFailed));
        auto request = session->isADC() ? PeerTransferRequest::adcFile(selection.tth, range.lower, length)
                                        : PeerTransferRequest::file(selection.tth, range.lower, length);
        auto fetching = session->fetch(std::move(request), PeerTransferTimeout::inactivity(stall), sink, {}, {},
                                       cancel);
        auto result = co_await std::move(fetching);
        fetched = std::move(result);
    } else {
        if (cancel && cancel->isCancelled())
            co_return failed<qint64>(PeerFileListError(PeerKind::cancelled));
        if (range.lower < 0 || length <= 0)
            co_return failed<qint64>(PeerFileListError(PeerKind::invalidResponse));
        auto made = PeerSession::make(offer, selection.source.nickname, TransferThrottle::download());
        if (!made)
            co_return failed<qint64>(made.error());
        std::shared_ptr<PeerSession> session = made.value();
        auto running = session->run(PeerTransferRequest::file(selection.tth, range.lower, length),
                                    PeerTransferTimeout::inactivity(SingleDownloadWiring::oneOffStall(stall)), sink,
                                    {}, {}, cancel);
        auto result = co_await std::move(running);
        fetched = std::move(result);
    }
    if (!fetched)
        co_return failed<qint64>(fetched.error());
    if (fetched.value() != length)
        co_return failed<qint64>(PeerFileListError(PeerKind::truncated));
    co_return fetched.value();
}

// Writes one range's chunks away from the main thread, in the order they came, so the main
// thread hands each over instead of waiting for the disk. The writes run as pieces of work that
// `start` runs (the record's one writing thread, which every range shares): a piece is queued
// when chunks arrive with none queued, and writes whatever waits. Progress counts only written
// bytes, since a block check reads them back from the file; it is told on the main thread, at
// the next hand-over and at the end. At most `kQueuedBytes` wait; a hand-over beyond that waits
// for room, as the write itself would have waited.
class QueuedRangeWriter {
public:
    static constexpr qint64 kQueuedBytes = 8 * 1'048'576;

    QueuedRangeWriter(std::shared_ptr<PartialRangeWriter> writer, Runner::Progress progress, Runner::StartThread start)
        : m_state(std::make_shared<State>()), m_progress(std::move(progress)), m_start(std::move(start))
    {
        m_state->writer = std::move(writer);
    }
    ~QueuedRangeWriter() { close(true); }
    QueuedRangeWriter(const QueuedRangeWriter &) = delete;
    QueuedRangeWriter &operator=(const QueuedRangeWriter &) = delete;

    // False once a write has failed or the writer was finished: nothing more is written.
    bool put(const QByteArray &chunk)
    {
        qint64 written = 0;
        bool queueWrites = false;
        {
            std::unique_lock guard(m_state->lock);
            m_state->changed.wait(guard, [this] {
                return m_state->error || m_state->closing || m_state->queued < kQueuedBytes;
            });
            if (m_state->error || m_state->closing)
                return false;
            m_state->chunks.push_back(chunk);
            m_state->queued += chunk.size();
            written = m_state->written;
            queueWrites = !std::exchange(m_state->writesQueued, true);
        }
        if (queueWrites) {
            // Out of threads or memory, nothing of the range is written: the transfer ends on it.
            if (const int error = tryStartThread(m_start, [state = m_state] { state->writeWaiting(); }); error != 0) {
                {
                    const std::lock_guard guard(m_state->lock);
                    m_state->error = SingleDownloadPartialFile::mapped(error);
                    m_state->chunks.clear();
                    m_state->queued = 0;
                    m_state->writesQueued = false;
                }
                m_state->changed.notify_all();
                return false;
            }
        }
        tell(written);
        return true;
    }

    // No more chunks: resumes once the last write is made, every chunk handed over written, or
    // with `drop` none that was still waiting. Answers a failed write.
    QCoro::Task<std::optional<SingleDownloadPartialFile::Error>> finish(bool drop)
    {
        close(drop);
        // Queued behind the writes already queued, it writes what is left and answers once
        // every write of the range has been made.
        auto writing = Runner::aside(
            m_start,
            [state = m_state] {
                state->writeWaiting();
                return 0;
            },
            {});
        const int answer = co_await std::move(writing);
        qint64 written = 0;
        std::optional<SingleDownloadPartialFile::Error> error;
        {
            const std::lock_guard guard(m_state->lock);
            written = m_state->written;
            error = m_state->error;
            // Without its answer the writes are not known to be made.
            if (!error && answer < 0)
                error = SingleDownloadPartialFile::mapped(-answer);
        }
        tell(written);
        co_return error;
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<QByteArray> chunks;
        qint64 queued = 0;
        qint64 written = 0;
        bool closing = false;
        bool writesQueued = false; // a piece that writes what waits is queued or running
        std::optional<SingleDownloadPartialFile::Error> error;
        std::shared_ptr<PartialRangeWriter> writer;
        // Held by the piece that writes: two pieces never write the range at once, so its
        // chunks land in order even when `start` runs each on a thread of its own.
        std::mutex writing;

        void writeWaiting()
        {
            const std::lock_guard order(writing);
            for (;;) {
                QByteArray chunk;
                {
                    const std::lock_guard guard(lock);
                    if (chunks.empty() || error) {
                        writesQueued = false;
                        return;
                    }
                    chunk = std::move(chunks.front());
                    chunks.pop_front();
                }
                auto done = writer->write(chunk);
                {
                    const std::lock_guard guard(lock);
                    queued -= chunk.size();
                    if (done) {
                        written += chunk.size();
                    } else {
                        error = done.error();
                        chunks.clear();
                        queued = 0;
                    }
                }
                changed.notify_all();
            }
        }
    };

    void close(bool drop)
    {
        {
            const std::lock_guard guard(m_state->lock);
            m_state->closing = true;
            if (drop) {
                m_state->chunks.clear();
                m_state->queued = 0;
            }
        }
        m_state->changed.notify_all();
    }

    void tell(qint64 written)
    {
        if (written <= m_told)
            return;
        m_told = written;
        if (m_progress)
            m_progress(written);
    }

    std::shared_ptr<State> m_state;
    Runner::Progress m_progress;
    Runner::StartThread m_start;
    qint64 m_told = 0;
};

QCoro::Task<Outcome<qint64>> transferRange(double stall, Runner::StartThread start, PeerOffer offer,
                                           SingleDownloadSelection selection, Runner::Range range,
                                           SingleDownloadPartialFile::Handle partial, Runner::Progress progress,
                                           const TaskCancel *cancel)
{
    auto writer = std::make_shared<QueuedRangeWriter>(
        std::make_shared<PartialRangeWriter>(partial, range.lower, range.upper), std::move(progress), std::move(start));
    PeerSession::Sink sink = [writer](const QByteArray &chunk) { return writer->put(chunk); };
    auto fetching = fetchRange(stall, std::move(offer), std::move(selection), range, std::move(sink), cancel);
    const auto fetched = co_await std::move(fetching);
    // Nothing of the range is written any more once its transfer has ended.
    auto finishing = writer->finish(!fetched);
    if (const auto writeError = co_await std::move(finishing))
        co_return failed<qint64>(Runner::fromPartial(*writeError));
    co_return fetched;
}

// What a whole-file check found wrong: on a mismatch the actual root, which the runner compares
// with the expected one; anything else is why the check could not be made.
Outcome<TigerTreeRoot> foundRoot(const TigerTreeVerificationError &error)
{
    if (error.kind != TigerTreeVerificationError::Kind::mismatch)
        return failed<TigerTreeRoot>(error);
    auto actual = SingleDownloadSelection::validatedRoot(error.detail);
    if (!actual)
        return failed<TigerTreeRoot>(actual.error());
    return actual.value();
}

Outcome<TigerTreeRoot> unverified(const HelperRunError &run)
{
    if (run.kind == HelperRunError::Kind::cancelled)
        return failed<TigerTreeRoot>(Runner::Cancelled{});
    return failed<TigerTreeRoot>(TigerTreeVerificationError::of(TigerTreeVerificationError::Kind::helperFailed));
}

// Checked by the warm helper of the file's folder, which every download of the record shares.
QCoro::Task<Outcome<TigerTreeRoot>> verifyFile(std::shared_ptr<FolderTreeVerifier> verifier, QString file, qint64 size,
                                               TigerTreeRoot root, const TaskCancel *cancel)
{
    StopBridge stop(cancel);
    auto verifying = verifier->verify(file, size, root, stop.source.get_token());
    auto verified = co_await std::move(verifying);
    if (verified)
        co_return verified->root;
    if (const auto *run = std::get_if<HelperRunError>(&verified.error()))
        co_return unverified(*run);
    co_return foundRoot(std::get<TigerTreeVerificationError>(verified.error()));
}

// The same check made by the partial file's check run, which the block checks already started.
QCoro::Task<Outcome<TigerTreeRoot>> verifyInCheckRun(std::shared_ptr<HashTreeChecker> checker, QString file,
                                                     HashTree tree, const TaskCancel *cancel)
{
    StopBridge stop(cancel);
    auto verifying = checker->verify(std::move(file), std::move(tree), stop.source.get_token());
    auto verified = co_await std::move(verifying);
    if (verified)
        co_return verified->root;
    if (const auto *found = std::get_if<TigerTreeVerificationError>(&verified.error()))
        co_return foundRoot(*found);
    if (const auto *run = std::get_if<HelperRunError>(&verified.error()))
        co_return unverified(*run);
    // No helper to run: the check cannot be made at all. The run's tree does not make the file's
    // root: the tree, not the file, is wrong, and nothing was hashed.
    if (const auto *tree = std::get_if<HashTreeError>(&verified.error());
        tree && (*tree == HashTreeError::unavailable || *tree == HashTreeError::foreignTree))
        co_return failed<TigerTreeRoot>(*tree);
    // The run's tree or the helper itself failed: the check could not be made this time.
    co_return failed<TigerTreeRoot>(TigerTreeVerificationError::of(TigerTreeVerificationError::Kind::helperFailed));
}

QCoro::Task<Outcome<QByteArray>> fetchLeaves(double stall, PeerOffer offer, SingleDownloadSelection selection,
                                             const TaskCancel *cancel)
{
    Result<QByteArray, PeerFileListError> fetched = QByteArray();
    if (offer.lease) {
        offer.lease->lastUsed.restart();
        const auto session = sessionOf(*offer.lease);
        if (!session)
            co_return failed<QByteArray>(PeerFileListError(PeerKind::connectionFailed));
        auto fetching = PeerFileClient::tree(*session, selection.tth, stall, cancel);
        auto result = co_await std::move(fetching);
        fetched = std::move(result);
    } else {
        if (cancel && cancel->isCancelled())
            co_return failed<QByteArray>(PeerFileListError(PeerKind::cancelled));
        PeerFileClient client(stall);
        auto fetching = client.tree(offer, selection.source.nickname, selection.tth, cancel);
        auto result = co_await std::move(fetching);
        fetched = std::move(result);
    }
    if (!fetched)
        co_return failed<QByteArray>(fetched.error());
    co_return fetched.value();
}

QCoro::Task<Outcome<HashTree>> validateLeaves(std::shared_ptr<HashTreeChecker> checker, QStringList leaves, qint64 size,
                                              TigerTreeRoot root, const TaskCancel *cancel, QString beside = {})
{
    StopBridge stop(cancel);
    auto validating = checker->tree(std::move(leaves), size, std::move(root), stop.source.get_token(), std::move(beside));
    auto tree = co_await std::move(validating);
    if (!tree)
        co_return failed<HashTree>(fromChecker(tree.error()));
    co_return tree.value();
}

QCoro::Task<Outcome<HashTreeChecker::BlockCheck>> checkBlocks(std::shared_ptr<HashTreeChecker> checker, QString file,
                                                              HashTree tree, HashTree::Range blocks,
                                                              const TaskCancel *cancel)
{
    StopBridge stop(cancel);
    auto checking = checker->check(std::move(file), std::move(tree), blocks, stop.source.get_token());
    auto verdict = co_await std::move(checking);
    if (!verdict)
        co_return failed<HashTreeChecker::BlockCheck>(fromChecker(verdict.error()));
    co_return verdict.value();
}

// The runner knows no hub protocol or list errors: a lost hub is a lost source, a list error
// cannot come from an offer and reads as a bad answer.
Error fromFileListFailure(const FileListFailure &failure)
{
    if (const auto *hub = failure.as<HubFileListError>())
        return *hub;
    if (const auto *peer = failure.as<PeerFileListError>())
        return *peer;
    if (failure.isCancelled())
        return Runner::Cancelled{};
    if (failure.as<HubError>())
        return HubFileListError(HubFileListError::Kind::sourceDisconnected);
    return PeerFileListError(PeerKind::invalidResponse);
}

QCoro::Task<Outcome<PeerOffer>> offerThroughHub(SingleDownloadWiring::Resolve resolve, RemoteFileListSource source,
                                                QUuid intent)
{
    HubBrowserStore *hub = resolve(source);
    if (!hub)
        co_return failed<PeerOffer>(HubFileListError(HubFileListError::Kind::sourceDisconnected));
    auto required = HubFileListService::requireConnection(source, hub);
    if (!required)
        co_return failed<PeerOffer>(required.error());
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(SingleDownloadWiring::productionOfferWait));
    auto offering = HubPeerRendezvous::offer(std::move(source), hub, intent, wait, false, HubPeerTurns::shared());
    auto offered = co_await std::move(offering);
    if (!offered)
        co_return failed<PeerOffer>(fromFileListFailure(offered.error()));
    co_return offered.value();
}

} // namespace

SingleDownloadRunner::Dependencies SingleDownloadWiring::productionDependencies(PeerSessionPool &pool, Resolve resolve)
{
    Connected connected = [resolve](const RemoteFileListSource &source) {
        HubBrowserStore *hub = resolve(source);
        return hub && HubFileListService::requireConnection(source, hub).ok();
    };
    Offer offer = [resolve](RemoteFileListSource source, QUuid intent) {
        return offerThroughHub(resolve, std::move(source), intent);
    };
    return sessionDependencies(pool, productionStall, std::move(offer), std::move(connected));
}

double SingleDownloadWiring::oneOffStall(double stall)
{
    if (!std::isfinite(stall))
        return 60;
    return std::clamp(stall, 0.05, 300.0);
}

SingleDownloadRunner::Dependencies SingleDownloadWiring::productionConstants()
{
    Dependencies d;
    d.policy = SingleDownloadPolicy{};
    d.checkpointEvery = 4'194'304;
    d.failover = false;
    d.segments = SingleDownloadRunner::SegmentPolicy{4, std::chrono::seconds(30), 67'108'864, 1'048'576,
                                                     std::chrono::seconds(2)};
    d.reservedSpace = 0;
    d.startThread = &detachedThread;
    return d;
}

SingleDownloadRunner::Dependencies SingleDownloadWiring::sessionDependencies(PeerSessionPool &pool, double stall,
                                                                             Offer offer, Connected connected,
                                                                             SingleDownloadRunner::StartThread start)
{
    Dependencies d = productionConstants();
    // Without a start of their own, the record's short disk steps (flushes, placing, tree
    // writes) share one long-lived thread, a download's start steps (the destination's check,
    // the partial file's making, the stored tree's read) another, and the range writes a third,
    // so that no file starts a thread; writes never wait behind a flush, and the next file's
    // start never waits behind the previous file's flush and move into place.
    const bool given = bool(start);
    StartThread writes = start;
    if (given) {
        d.startThread = std::move(start);
    } else {
        d.startThread = SerialWorker::starter(std::make_shared<SerialWorker>("kx-disk-steps"));
        d.startSteps = SerialWorker::starter(std::make_shared<SerialWorker>("kx-start-steps"));
        writes = SerialWorker::starter(std::make_shared<SerialWorker>("kx-range-writes"));
    }
    QPointer<PeerSessionPool> guarded(&pool);
    d.rendezvous = [guarded, stall, offer, connected](RemoteFileListSource source, QUuid intent,
                                                      const TaskCancel *cancel) {
        return rendezvousThroughPool(guarded, stall, offer, connected, std::move(source), intent, cancel);
    };
    d.sessionFree = [guarded](RemoteFileListSource source, const TaskCancel *cancel) -> QCoro::Task<bool> {
        if (!guarded)
            co_return false;
        auto freeing = guarded->untilFree(
            DownloadSource{TextPool::hubs().shared(source.address), TextPool::names().shared(source.nickname), {}},
            cancel);
        co_return co_await std::move(freeing);
    };
    d.transfer = [stall, start = writes](PeerOffer o, SingleDownloadSelection selection, Runner::Range range,
                                                SingleDownloadPartialFile::Handle partial, Runner::Progress progress,
                                                const TaskCancel *cancel) {
        return transferRange(stall, start, std::move(o), std::move(selection), range, std::move(partial),
                             std::move(progress), cancel);
    };
    // The folder runs' feeding threads last as long as their runs: never on the shared threads.
    auto verifier = std::make_shared<FolderTreeVerifier>(QString(), QString(), FolderTreeVerifier::kIdle,
                                                         given ? d.startThread : StartThread());
    d.verify = folderVerify(std::move(verifier));
    d.release = [guarded](const PeerOffer &o, bool reusable) {
        if (o.lease && guarded)
            guarded->giveBack(o.lease, reusable);
    };
    return d;
}

decltype(SingleDownloadWiring::Dependencies::verify)
SingleDownloadWiring::folderVerify(std::shared_ptr<FolderTreeVerifier> folders)
{
    return [folders](QString file, qint64 size, TigerTreeRoot root, const TaskCancel *cancel) {
        return verifyFile(folders, std::move(file), size, std::move(root), cancel);
    };
}

SingleDownloadRunner::Trees SingleDownloadWiring::productionTrees(HashTreeStore store, HashTreeChecker checker,
                                                                  double stall,
                                                                  std::shared_ptr<FolderTreeVerifier> folders)
{
    auto shared = std::make_shared<HashTreeChecker>(std::move(checker));
    if (folders)
        shared->useFolderRuns(folders);
    auto leaves = std::make_shared<HashTreeStore>(std::move(store));
    SingleDownloadRunner::Trees t;
    t.load = [leaves](const QUuid &job) { return leaves->load(job); };
    t.save = [leaves](const QUuid &job, const HashTree &tree) { (void)leaves->save(tree, job); };
    t.fetch = [stall](PeerOffer o, SingleDownloadSelection selection, const TaskCancel *cancel) {
        return fetchLeaves(stall, std::move(o), std::move(selection), cancel);
    };
    t.validate = [shared](QStringList l, qint64 size, TigerTreeRoot root, const TaskCancel *cancel) {
        return validateLeaves(shared, std::move(l), size, std::move(root), cancel);
    };
    if (folders)
        t.validateBeside = [shared](QString beside, QStringList l, qint64 size, TigerTreeRoot root,
                                    const TaskCancel *cancel) {
            return validateLeaves(shared, std::move(l), size, std::move(root), cancel, std::move(beside));
        };
    t.check = [shared](QString file, HashTree tree, HashTree::Range blocks, const TaskCancel *cancel) {
        return checkBlocks(shared, std::move(file), std::move(tree), blocks, cancel);
    };
    t.endChecks = [shared](const QString &file) { shared->endChecks(file); };
    t.verify = [shared](QString file, HashTree tree, const TaskCancel *cancel) {
        return verifyInCheckRun(shared, std::move(file), std::move(tree), cancel);
    };
    return t;
}
