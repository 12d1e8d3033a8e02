// Starting downloads, settling their ends, and remembering what each source did.
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/runner/SingleDownloadWiring.h"
#include "BrindleApp/foundation/FolderTreeVerifier.h"
#include "BrindleApp/foundation/NextTurnYield.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QCoro/QCoroTimer>

#include <algorithm>

using namespace std::chrono_literals;

// The store's view of a started download: a pause goes to it.
class DownloadQueueScheduler::Handle : public QueueStoreRunner {
public:
    explicit Handle(std::shared_ptr<ScheduledDownload> download) : m_download(std::move(download)) {}
    void requestPause() override { m_download->pause(); }
    std::optional<SingleDownloadJob> job() const override { return m_download->job(); }
    std::vector<SingleDownloadRunner::Connection> connections() const override { return m_download->connections(); }
    bool movesData() const override { return m_download->movesData(); }
    std::optional<ByteRanges> done() const override { return m_download->done(); }
    void wake() override { m_download->wake(); }
    bool startedAfresh() const override { return m_download->startedAfresh(); }

private:
    std::shared_ptr<ScheduledDownload> m_download;
};

namespace {

// The runner itself, with its record of dependencies completed for one job.
class RunnerDownload : public ScheduledDownload {
public:
    RunnerDownload(SingleDownloadJob job, const DownloadQueueEntry &entry, SingleDownloadRunner::Dependencies deps,
                   std::function<void(const SingleDownloadJob &)> changed)
        : m_runner(std::move(job), entry.doneRanges(), entry.layout, entry.partial, std::move(deps), std::move(changed))
    {
    }
    QCoro::Task<SingleDownloadJob> run() override { return m_runner.run(); }
    void pause() override { m_runner.pause(); }
    ByteRanges done() const override { return m_runner.done(); }
    std::optional<SingleDownloadRunner::Error> refusal() const override { return m_runner.refusal(); }
    std::optional<SingleDownloadPartialFile::Identity> partialIdentity() const override
    {
        return m_runner.partialIdentity();
    }
    PartialLayout layout() const override { return m_runner.layout(); }
    double elapsed() const override { return m_runner.elapsed(); }
    std::optional<SingleDownloadJob> job() const override { return m_runner.job(); }
    std::vector<SingleDownloadRunner::Connection> connections() const override { return m_runner.connections(); }
    bool movesData() const override { return m_runner.movesData(); }
    void drop(const DownloadSource &source) override { m_runner.drop(source); }
    void wake() override { m_runner.lookAgain(); }
    bool startedOver() const override { return m_runner.startedOver(); }
    bool startedAfresh() const override { return m_runner.startedAfresh(); }
    std::optional<QString> pausedProblem() const override { return m_runner.pausedProblem(); }
    std::vector<DownloadSource> servedBy() const override { return m_runner.servedBy(); }

private:
    SingleDownloadRunner m_runner;
};

} // namespace

DownloadQueueScheduler::MakeDownload
DownloadQueueScheduler::runnerDownloads(std::function<SingleDownloadRunner::Dependencies()> dependencies)
{
    return [dependencies](SingleDownloadJob job, const DownloadQueueEntry &entry, Hooks hooks) {
        SingleDownloadRunner::Dependencies deps = dependencies();
        deps.failover = true;
        deps.sources = std::move(hooks.sources);
        deps.checkpoint = std::move(hooks.checkpoint);
        deps.reservedSpace = hooks.reservedSpace;
        deps.note = std::move(hooks.note);
        deps.saveRow = std::move(hooks.saveRow);
        return std::make_shared<RunnerDownload>(std::move(job), entry, std::move(deps), std::move(hooks.changed));
    };
}

std::function<SingleDownloadRunner::Dependencies()> DownloadQueueScheduler::productionDependencies(
    PeerSessionPool &pool, std::function<HubBrowserStore *(const RemoteFileListSource &)> resolve, HashTreeStore trees)
{
    // The record is made once and copied for every download.
    auto record = std::make_shared<SingleDownloadRunner::Dependencies>(
        SingleDownloadWiring::productionDependencies(pool, std::move(resolve)));
    // The tree helpers' feeding threads last as long as their input: never on the record's
    // shared disk thread, whose steps would wait behind them.
    // One warm tree helper per folder for every check of its files, with a tree or without.
    auto folders = std::make_shared<FolderTreeVerifier>();
    record->verify = SingleDownloadWiring::folderVerify(folders);
    record->trees = SingleDownloadWiring::productionTrees(std::move(trees), HashTreeChecker(),
                                                          SingleDownloadWiring::productionStall, std::move(folders));
    return [record] { return *record; };
}

// --- launching

void DownloadQueueScheduler::launchFailed(const QUuid &id, const QString &text)
{
    m_store->m_queue->setProblem(text, id);
    m_store->changed();
    m_store->persist();
    m_store->project(false);
}

void DownloadQueueScheduler::launch(const QUuid &id)
{
    if (!m_store || isRunning(id) || !m_options.makeDownload)
        return;
    auto entry = m_store->queue().entry(id);
    if (!entry)
        return;
    const Instant at = now();
    const auto chosen = candidate(*entry, {}, at, nullptr, m_following.contains(id));
    if (!chosen)
        return;
    if (!(chosen->source == selectionSource(entry->job))) {
        const auto switched = m_store->m_queue->switchSource(id, chosen->source,
                                                             uncachedHubConnection(chosen->source.hubAddress));
        if (!switched) {
            launchFailed(id, L10n::tr(switched.error().message()));
            return;
        }
        m_store->changed();
        entry = m_store->queue().entry(id);
        if (!entry)
            return;
    }
    const DownloadSource selected = selectionSource(entry->job);
    const auto live = selected.live(uncachedHubConnection(selected.hubAddress));
    if (!live) {
        launchFailed(id, live.error().errorDescription());
        return;
    }
    SingleDownloadJob toRun = entry->job;
    if (toRun.state.kind() == SingleDownloadState::Kind::paused) {
        const auto rebound = entry->job.rebound(live.value());
        if (!rebound) {
            launchFailed(id, rebound.error().errorDescription());
            return;
        }
        toRun = rebound.value();
    } else if (!toRun.destination) {
        launchFailed(id, SingleDownloadError(SingleDownloadError::Kind::sourceSessionMismatch).errorDescription());
        return;
    } else {
        toRun.selection.source = live.value();
        toRun.state = SingleDownloadState::authorized();
    }

    QPointer<DownloadQueueScheduler> weak(this);
    const double elapsedAtLaunch = entry->elapsed;
    Hooks hooks;
    hooks.sources = SingleDownloadRunner::Sources{
        [weak, id](const QSet<DownloadSource> &avoid) -> std::optional<SingleDownloadRunner::Candidate> {
            if (!weak || !weak->m_store)
                return std::nullopt;
            const auto current = weak->m_store->queue().entry(id);
            if (!current)
                return std::nullopt;
            // Only a run's first source may wait behind other downloads; more sources for a
            // running file are those free now, as are those of a file whose wait was given back.
            const bool mayWait = avoid.isEmpty() && !weak->m_released.contains(id);
            auto next = weak->candidate(*current, avoid, weak->now(), nullptr, mayWait);
            if (next)
                weak->m_active[id].insert(next->source, SourceActivity{SourceActivity::Phase::connecting, {}, weak->now()});
            return next;
        },
        [weak, id](const DownloadSource &source, const SingleDownloadRunner::SourceReport &report) {
            if (weak)
                weak->note(report, source, id);
        }};
    hooks.changed = [weak, id](const SingleDownloadJob &job) {
        if (weak)
            weak->jobChanged(id, job);
    };
    hooks.checkpoint = [weak, id, elapsedAtLaunch](const SingleDownloadJob &job,
                                                   const SingleDownloadPartialFile::Identity &identity,
                                                   const ByteRanges &done) {
        if (!weak || !weak->m_store || !weak->m_runs.contains(id))
            return;
        const auto &run = weak->m_runs.value(id);
        weak->m_store->m_queue->update(job, identity, run.download->layout(), done,
                                       elapsedAtLaunch + run.download->elapsed());
        weak->m_store->changed();
        weak->m_store->persistSoon();
    };
    hooks.saveRow = [weak, id](SingleDownloadJob job,
                               std::optional<SingleDownloadPartialFile::Identity> identity) -> QCoro::Task<bool> {
        if (!weak || !weak->m_store || !weak->m_runs.contains(id) || !weak->m_store->queue().contains(id))
            co_return false;
        QPointer<DownloadQueueStore> store = weak->m_store;
        if (identity)
            store->m_queue->update(job, identity);
        else // a new partial file is about to be made: nothing an earlier one held counts
            store->m_queue->update(job, std::nullopt, PartialLayout::prefix, ByteRanges());
        store->changed();
        auto saving = store->rowSaved(id);
        co_return co_await std::move(saving);
    };
    hooks.reservedSpace = reservedSpace(entry->target);
    hooks.note = [weak, name = entry->job.selection.remoteName](const QString &line) {
        if (weak)
            emit weak->downloadNote(name, line);
    };
    auto download = m_options.makeDownload(toRun, *entry, std::move(hooks));
    if (!download)
        return;
    m_runs.insert(id, Run{download, elapsedAtLaunch, {}, {}});
    m_active[id].insert(chosen->source, SourceActivity{SourceActivity::Phase::connecting, {}, at});
    if (chosen->behind)
        m_waiting.insert(id, DownloadPerson{chosen->source.hubAddress, chosen->source.nickname});
    m_store->attachRunner(id, std::make_shared<Handle>(download));
    runTask(this, id, download);
    watchForSlowSources();
    m_store->project(false);
}

QCoro::Task<> DownloadQueueScheduler::runTask(QPointer<DownloadQueueScheduler> self, QUuid id,
                                              std::shared_ptr<ScheduledDownload> run)
{
    auto running = run->run();
    SingleDownloadJob final = co_await std::move(running);
    // The run's end (its file in place, its row saying so) and what the store makes of it (the
    // history's record, the row's removal, the next files' start) go in turns of their own: the
    // answer that ended the run may have come with others in one event. Until it is settled the
    // run still counts as running, so nothing takes its place, its file or its row meanwhile.
    // The settling itself goes in two turns: what the run's end changes in the queue's row and
    // the history's record of a finished file in one, the row's removal and the next files'
    // start in the next. Each step changes the tables by one entry, and now and then one of them
    // grows (or the heap gives back what the last grew out of) at a cost of a millisecond or
    // more: two such steps in one event would hold the main thread for several. Between the two
    // the run still counts as running and its row stays as it was saved, as after a process
    // ended there: the next start finds the row and records its file once.
    if (self)
        ++self->m_endsToSettle;
    co_await nextTurn();
    if (!self)
        co_return;
    if (!self->m_store) {
        --self->m_endsToSettle;
        co_return;
    }
    self->settle(id, final, *run);
    co_await nextTurn();
    if (!self)
        co_return;
    --self->m_endsToSettle;
    if (self->m_store)
        self->finishSettling(id, final, *run);
}

void DownloadQueueScheduler::jobChanged(const QUuid &id, const SingleDownloadJob &job)
{
    if (!m_store || !m_runs.contains(id))
        return;
    const auto entry = m_store->queue().entry(id);
    if (!entry)
        return;
    const auto identity = m_runs.value(id).download->partialIdentity();
    const auto before = entry->job.state.kind();
    const auto after = job.state.kind();
    const bool progressOnly = before == after && (after == SingleDownloadState::Kind::connecting ||
                                                  after == SingleDownloadState::Kind::transferring);
    if (after == SingleDownloadState::Kind::verifying) {
        // Every byte is on disk and flushed: the entry is saved with all of them at once, so a
        // process ended during the check (a signal's deadline) checks the file again at the next
        // start instead of fetching anything.
        const Run &run = *m_runs.constFind(id);
        m_store->m_queue->update(job, identity, run.download->layout(), run.download->done(),
                                 run.elapsedAtLaunch + run.download->elapsed());
        m_store->persist();
    } else {
        m_store->m_queue->update(job, identity);
    }
    if (progressOnly) {
        m_store->noticeProgress();
        return;
    }
    m_store->changed();
    // A download under a blocked folder that gets going, writes or lands shows the folder can be
    // written: the notice goes with it.
    if (!m_blocks.isEmpty()
        && (after == SingleDownloadState::Kind::connecting || after == SingleDownloadState::Kind::transferring
            || after == SingleDownloadState::Kind::verifying))
        liftAccessBlocks(entry->target);
    m_store->project(false);
}

void DownloadQueueScheduler::settle(const QUuid &id, const SingleDownloadJob &final, ScheduledDownload &run)
{
    DownloadQueueStore &store = *m_store;
    const double elapsedAtLaunch = m_runs.value(id).elapsedAtLaunch;
    if (store.queue().contains(id)) {
        store.m_queue->update(final, run.partialIdentity(), run.layout(), run.done(), elapsedAtLaunch + run.elapsed());
        store.changed();
        if (run.startedOver())
            startedOver(id);
    }
    qint64 have = 0;
    const ByteRanges done = run.done();
    for (const ByteRanges::Range &r : done.ranges())
        have += r.upper - r.lower;
    const qint64 needing = final.selection.size - have;
    const auto refusal = run.refusal();
    const auto *storage = refusal ? std::get_if<SingleDownloadError>(&*refusal) : nullptr;
    const bool storageRefusal = storage && final.destination &&
                                (storage->kind() == SingleDownloadError::Kind::insufficientSpace ||
                                 storage->kind() == SingleDownloadError::Kind::noPermission);
    if (storageRefusal) {
        blockStorage(*storage, final.destination->directory, needing, id);
    } else if (refusal && store.queue().contains(id)) {
        store.m_queue->setProblem(SingleDownloadRunner::describe(*refusal), id);
        store.changed();
    }
    // Kept with every byte and taken up again at the next start or the user's Resume; until then
    // the user sees why, and it is not started again in this session.
    if (const auto problem = run.pausedProblem(); problem && store.queue().contains(id)) {
        store.m_queue->setProblem(*problem, id);
        store.changed();
    }
    if (final.state.kind() == SingleDownloadState::Kind::paused && final.destination) {
        const auto reason = final.state.reason();
        if (reason == SingleDownloadPauseReason::diskFull)
            blockStorage(SingleDownloadError::Kind::insufficientSpace, final.destination->directory, needing, id);
        else if (reason == SingleDownloadPauseReason::noAccess)
            blockStorage(SingleDownloadError::Kind::noPermission, final.destination->directory, needing, id);
    }
    const auto kind = final.state.kind();
    const bool over = kind == SingleDownloadState::Kind::failed || kind == SingleDownloadState::Kind::completed ||
                      kind == SingleDownloadState::Kind::cancelled;
    if (over) {
        if (m_options.removeTree)
            m_options.removeTree(id);
        else
            store.m_trees.remove(id);
        m_health.remove(id);
        m_wholeFileMismatches.remove(id);
    }
    // The file is in place: it is recorded as finished before its row goes, so a process ended
    // in between finds the row and records it (once) at the next start.
    if (kind == SingleDownloadState::Kind::completed) {
        if (!m_blocks.isEmpty() && final.destination)
            liftAccessBlocks(final.destination->directory + u'/' + final.destination->fileName);
        const std::vector<DownloadSource> served = run.servedBy();
        store.recordFinished({final, QList<DownloadSource>(served.begin(), served.end()), elapsedAtLaunch + run.elapsed()});
    }
}

void DownloadQueueScheduler::finishSettling(const QUuid &id, const SingleDownloadJob &final, ScheduledDownload &run)
{
    DownloadQueueStore &store = *m_store;
    m_runs.remove(id);
    m_active.remove(id);
    m_waiting.remove(id);
    m_released.remove(id);
    // A removal that waited for this run is completed by the store below.
    if (final.state.kind() == SingleDownloadState::Kind::completed && !store.m_pendingRemoval.contains(id) &&
        store.m_queue->remove({id}, {}))
        store.changed();
    const std::vector<DownloadSource> served = run.servedBy();
    // The store completes a removal that waited for this run, and forgets the run.
    store.runnerEnded(id);
    store.persist();
    store.project(false);
    emit downloadEnded(id, final, QList<DownloadSource>(served.begin(), served.end()));
    scheduleSoon(true);
}

void DownloadQueueScheduler::startedOver(const QUuid &job)
{
    m_store->m_queue->forgetBytes(job);
    m_store->changed();
    if (++m_wholeFileMismatches[job] >= mismatchesBeforeNotice) {
        m_store->m_queue->setProblem(L10n::tr(ru("TTH не сошёлся три раза, нужен другой источник")), job);
        m_store->changed();
    }
}

// --- files made ready behind a session

std::optional<DownloadPerson> DownloadQueueScheduler::waitingOn(const QUuid &job) const
{
    const auto it = m_waiting.constFind(job);
    if (it == m_waiting.constEnd())
        return std::nullopt;
    return *it;
}

void DownloadQueueScheduler::release(const QUuid &job)
{
    const auto person = waitingOn(job);
    m_waiting.remove(job);
    const auto run = m_runs.constFind(job);
    if (!person || run == m_runs.constEnd())
        return;
    m_released.insert(job);
    // The worker waiting for the session is ended: its run takes a source free now or ends paused
    // with every byte, eligible again.
    const auto sources = m_active.value(job);
    for (auto it = sources.constBegin(); it != sources.constEnd(); ++it)
        if (it.key().hubAddress == person->hub && it.key().nickname == person->nickname)
            run->download->drop(it.key());
}

void DownloadQueueScheduler::releaseBatch(const DownloadPerson &person)
{
    std::vector<QUuid> jobs;
    for (auto it = m_waiting.constBegin(); it != m_waiting.constEnd(); ++it)
        if (it.value() == person)
            jobs.push_back(it.key());
    for (const QUuid &job : jobs)
        release(job);
}

void DownloadQueueScheduler::releaseToFreeSources(HubReach &reach)
{
    std::vector<QUuid> jobs;
    const Instant at = now();
    for (auto it = m_waiting.constBegin(); it != m_waiting.constEnd(); ++it) {
        const auto entry = m_store->queue().entry(it.key());
        if (!entry)
            continue;
        const DownloadSource waitedFor = pooled(it->hub, it->nickname);
        // Asked at every pass for every file waiting: one that only the person it waits for
        // serves (a folder from one person) has no other source to go to, and no candidate is
        // looked for among its routes.
        const auto other = [&](const DownloadSource &s) { return !m_store->isSamePerson(waitedFor, s); };
        const RemoteFileListSource &selected = entry->job.selection.source;
        const bool elsewhere = std::any_of(entry->sources.begin(), entry->sources.end(), other)
            || (!selected.address.isEmpty() && other(selectionSource(entry->job)));
        if (elsewhere && candidate(*entry, {waitedFor}, at, &reach, false))
            jobs.push_back(it.key());
    }
    for (const QUuid &job : jobs)
        release(job);
}

// --- failures

std::chrono::milliseconds DownloadQueueScheduler::ladder(qint64 failures) const
{
    const auto &steps = m_store->sourceRetry();
    if (steps.empty())
        return 60s;
    const qint64 step = std::clamp<qint64>(failures, 1, qint64(steps.size()));
    return steps[size_t(step - 1)];
}

void DownloadQueueScheduler::note(const SingleDownloadRunner::SourceReport &report, const DownloadSource &source,
                                  const QUuid &job)
{
    using Kind = SingleDownloadRunner::SourceReport::Kind;
    if (!m_store)
        return;
    if (!m_runs.contains(job) && report.kind != Kind::connecting)
        return;
    const Instant at = now();
    switch (report.kind) {
    case Kind::transferring: {
        auto &sources = m_active[job];
        const auto present = sources.constFind(source);
        const Instant since = present != sources.constEnd() ? present->since : at;
        const bool began = present == sources.constEnd() || present->phase != SourceActivity::Phase::transferring;
        sources.insert(source, SourceActivity{SourceActivity::Phase::transferring, report.bytesPerSecond, since});
        m_rest.remove(DownloadPerson{source.hubAddress, source.nickname});
        // Its turn came: it counts against the files-at-once limit from now on.
        m_waiting.remove(job);
        // The person's session carries this file now: the person's next file can make ready
        // to follow it.
        if (began)
            scheduleSoon(true);
        break;
    }
    case Kind::connecting:
        m_active[job].insert(source, SourceActivity{SourceActivity::Phase::connecting, {}, at});
        break;
    case Kind::finished:
        m_active[job].remove(source);
        break;
    case Kind::badData:
        m_active[job].remove(source);
        noteFailure(source, job, true, L10n::tr(ru("Прислал неверные данные")), std::nullopt, true, std::nullopt,
                    std::nullopt, std::nullopt);
        break;
    case Kind::fileUnavailable:
        m_active[job].remove(source);
        recordUnavailable(source, job);
        break;
    case Kind::failed: {
        m_active[job].remove(source);
        std::optional<PeerFileListError> slot;
        if (report.queuePosition)
            slot = PeerFileListError::queued(*report.queuePosition);
        else if (report.noSlots)
            slot = PeerFileListError(PeerFileListError::Kind::noSlots);
        QString problem = slot ? slot->errorDescription() : title(report.failure);
        if (!slot && report.detail)
            problem += QStringLiteral(" · ") + *report.detail;
        const auto rest = report.noSlots ? std::optional<std::chrono::milliseconds>(slotRest) : std::nullopt;
        if (report.noSlots || report.unreachable) {
            restPerson(source, rest, problem, report.noSlots, slot, report.failure, report.detail);
            // The files made ready behind this person are not held for the rest: each takes a free
            // source, or ends to be started again later, without a failure of its own.
            releaseBatch(DownloadPerson{source.hubAddress, source.nickname});
        }
        noteFailure(source, job, false, problem, rest, !report.routeOnly, slot, report.failure, report.detail);
        break;
    }
    }
    if (m_active.contains(job) && m_active.value(job).isEmpty())
        m_active.remove(job);
    if (report.kind != Kind::transferring && report.kind != Kind::connecting)
        scheduleSoon(true);
    m_store->project(false);
}

void DownloadQueueScheduler::noteFailure(const DownloadSource &source, const QUuid &job, bool bad,
                                         const QString &problem, std::optional<std::chrono::milliseconds> rest,
                                         bool acrossHubs, std::optional<PeerFileListError> slotProblem,
                                         std::optional<SingleDownloadFailure> failure, std::optional<QString> detail)
{
    auto &health = m_health[job];
    std::vector<DownloadSource> related;
    if (acrossHubs || bad) {
        if (const auto entry = m_store->queue().entry(job))
            for (const DownloadSource &s : entry->sources)
                if (!(s == source) && s.nickname == source.nickname && m_store->isSamePerson(s, source))
                    related.push_back(s);
    }
    qint64 count = 1 + health.value(source).failures;
    for (const DownloadSource &s : related)
        count += health.value(s).failures;
    const auto delay = rest ? *rest : ladder(count);
    const Instant retryAt = now() + delay;
    const QDateTime retryDate =
        m_options.wallClock().addSecs(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    auto stamp = [&](const DownloadSource &s, bool failing) {
        SourceHealth h = health.value(s);
        if (failing)
            h.failures += 1;
        if (failing || !h.problem) {
            h.problem = problem;
            h.slotProblem = slotProblem;
            h.failure = failure;
            h.failureDetail = detail;
        }
        h.bad = h.bad || bad;
        h.retryAt = retryAt;
        h.retryDate = retryDate;
        health.insert(s, h);
    };
    stamp(source, true);
    for (const DownloadSource &s : related)
        stamp(s, false);
    wakeForRetries();
}

void DownloadQueueScheduler::recordUnavailable(const DownloadSource &source, const QUuid &job)
{
    if (m_active.contains(job))
        m_active[job].remove(source);
    const auto entry = m_store->queue().entry(job);
    if (!entry)
        return;
    auto &health = m_health[job];
    for (const DownloadSource &s : entry->sources) {
        if (!(s == source) && !m_store->isSamePerson(s, source))
            continue;
        SourceHealth h = health.value(s);
        h.unavailable = true;
        h.retryAt.reset();
        h.retryDate.reset();
        h.problem = PeerFileListError(PeerFileListError::Kind::fileUnavailable).errorDescription();
        h.slotProblem.reset();
        h.failure.reset();
        h.failureDetail.reset();
        health.insert(s, h);
    }
}

void DownloadQueueScheduler::restPerson(const DownloadSource &source, std::optional<std::chrono::milliseconds> rest,
                                        std::optional<QString> problem, bool acrossHubs,
                                        std::optional<PeerFileListError> slotProblem,
                                        std::optional<SingleDownloadFailure> failure, std::optional<QString> detail)
{
    const DownloadPerson person{source.hubAddress, source.nickname};
    SourceHealth h = m_rest.value(person);
    h.failures += 1;
    const auto delay = rest ? *rest : ladder(h.failures);
    h.retryAt = now() + delay;
    h.retryDate = m_options.wallClock().addSecs(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    h.problem = std::move(problem);
    h.slotProblem = std::move(slotProblem);
    h.failure = failure;
    h.failureDetail = std::move(detail);
    h.acrossHubs = acrossHubs;
    m_rest.insert(person, h);
    if (!acrossHubs)
        return;
    const auto &routes = m_store->queue().routes();
    for (auto it = routes.constBegin(); it != routes.constEnd(); ++it) {
        const DownloadPerson &other = it.key();
        if (other == person || other.nickname != source.nickname)
            continue;
        if (m_store->isSamePerson(source, pooled(other.hub, other.nickname)))
            m_rest.insert(other, h);
    }
}

void DownloadQueueScheduler::wakeForRetries()
{
    m_retryTimer.stop();
    m_nextRetry.reset();
    const Instant at = now();
    auto consider = [&](const SourceHealth &h) {
        if (h.retryAt && *h.retryAt > at && (!m_nextRetry || *h.retryAt < *m_nextRetry))
            m_nextRetry = h.retryAt;
    };
    for (const auto &records : m_health)
        for (const SourceHealth &h : records)
            if (!h.bad && !h.unavailable)
                consider(h);
    for (const SourceHealth &h : m_rest)
        consider(h);
    if (!m_nextRetry)
        return;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*m_nextRetry - at) + 50ms;
    m_retryTimer.start(wait);
}

