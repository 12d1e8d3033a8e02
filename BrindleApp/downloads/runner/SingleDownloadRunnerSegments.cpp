// One segment from the moment a worker hands it over until it is retired: the transfer, its
// progress, block checks batched against the tree, and the counting of good bytes.
#include "BrindleApp/downloads/runner/SingleDownloadRunnerParts.h"
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/platform/ThreadSanitizer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QCoro/QCoroSignal>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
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
// How long one event may spend resuming coroutines whose disk steps have answered.
constexpr auto kHandBackSlice = std::chrono::microseconds(500);

// One step's answer, from the thread that ran it to the coroutine that waits for it.
struct StepAnswer {
    int answer = 0;
    // Both touched on the awaiting thread only.
    bool arrived = false;
    std::coroutine_handle<> waiter;
};

class StepAnswers;

// The call that hands a thread's answers back. Qt orders its post before its delivery inside its
// own library, which the thread sanitizer cannot see: the event tells it.
class HandBackEvent : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }
    explicit HandBackEvent(std::shared_ptr<StepAnswers> answers) : QEvent(kind()), answers(std::move(answers))
    {
        threadsanitizer::release(this);
    }
    const std::shared_ptr<StepAnswers> answers;
};

// The answers' own receiver, so that their events are told from the loop's other posted calls.
class StepAnswersHome : public QObject {
public:
    using QObject::QObject;

protected:
    bool event(QEvent *e) override;
};

// Where the steps' threads hand their answers back to one awaiting thread: a list, and one call
// posted to the thread's event loop when the list stops being empty, which resumes every
// coroutine whose answer is in it. A step thus costs no descriptors and no notifier of its own,
// and answers that arrive together are handed back together (a slice of time at most in one
// event, the rest in the next turn, in the order they came). The list lives as long as a
// thread still holds an answer for it; once the loop is gone, answers are dropped (nothing can
// resume then).
class StepAnswers : public std::enable_shared_from_this<StepAnswers> {
public:
    // This thread's list; none on a thread without an event loop.
    static std::shared_ptr<StepAnswers> here()
    {
        thread_local std::shared_ptr<StepAnswers> mine;
        QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance(QThread::currentThread());
        if (!loop)
            return nullptr;
        if (!mine || !mine->servedBy(loop)) {
            // It goes with the loop.
            auto *home = new StepAnswersHome(loop);
            home->setObjectName(QStringLiteral("diskStepAnswers"));
            auto made = std::make_shared<StepAnswers>(home, loop);
            // Runs on the loop's thread as the loop goes: no answer is posted to it afterwards.
            QObject::connect(home, &QObject::destroyed, [weak = std::weak_ptr<StepAnswers>(made)] {
                if (auto gone = weak.lock()) {
                    std::lock_guard lock(gone->m_lock);
                    gone->m_home = nullptr;
                }
            });
            mine = std::move(made);
        }
        return mine;
    }

    StepAnswers(QObject *home, QObject *loop) : m_home(home), m_loop(loop) {}

    // Any thread.
    void deliver(std::shared_ptr<StepAnswer> answer)
    {
        std::lock_guard lock(m_lock);
        if (!m_home)
            return;
        m_ready.push_back(std::move(answer));
        if (std::exchange(m_wakeQueued, true))
            return;
        post();
    }

    bool servedBy(QObject *loop)
    {
        std::lock_guard lock(m_lock);
        return m_home && m_loop == loop;
    }

    // On the awaiting thread, from its event.
    void handBack()
    {
        std::deque<std::shared_ptr<StepAnswer>> ready;
        {
            // Taken at once: a resumed coroutine that runs a loop of its own (a dialog) still
            // gets the answers that come meanwhile.
            std::lock_guard lock(m_lock);
            ready.swap(m_ready);
            m_wakeQueued = false;
        }
        // What a resumed coroutine does next (a file's end, the next file's start) can take a
        // while: once one event has run this long, the rest waits for the loop's next turn, so
        // that answers arriving together never make one long turn.
        const auto since = std::chrono::steady_clock::now();
        while (!ready.empty()) {
            const std::shared_ptr<StepAnswer> answer = std::move(ready.front());
            ready.pop_front();
            answer->arrived = true;
            if (const auto waiter = std::exchange(answer->waiter, {}))
                waiter.resume();
            if (!ready.empty() && std::chrono::steady_clock::now() - since >= kHandBackSlice)
                break;
        }
        if (ready.empty())
            return;
        std::lock_guard lock(m_lock);
        // The ones left keep their place before those that came meanwhile.
        ready.insert(ready.end(), std::make_move_iterator(m_ready.begin()), std::make_move_iterator(m_ready.end()));
        m_ready = std::move(ready);
        if (m_home && !std::exchange(m_wakeQueued, true))
            post();
    }

private:
    // Under m_lock, with a home.
    void post()
    {
        // Other threads post to the same queue: under the sanitizer they take its lock.
        threadsanitizer::PostingLock posting(m_home->thread());
        QCoreApplication::postEvent(m_home, new HandBackEvent(shared_from_this()));
    }

    std::mutex m_lock;
    QObject *m_home; // null once gone
    QObject *m_loop; // only compared
    std::deque<std::shared_ptr<StepAnswer>> m_ready;
    bool m_wakeQueued = false; // a hand-back is posted and has not taken the list yet
};

bool StepAnswersHome::event(QEvent *e)
{
    threadsanitizer::acquire(e); // before anything of the event is read here
    if (e->type() != HandBackEvent::kind())
        return QObject::event(e);
    static_cast<HandBackEvent *>(e)->answers->handBack();
    return true;
}

// Awaits one answer; a coroutine dropped while it waits is forgotten by it.
struct AnswerArrival {
    std::shared_ptr<StepAnswer> answer;
    bool await_ready() const noexcept { return answer->arrived; }
    void await_suspend(std::coroutine_handle<> awaiting) const noexcept { answer->waiter = awaiting; }
    int await_resume() const noexcept { return answer->answer; }
    ~AnswerArrival()
    {
        if (answer)
            answer->waiter = {};
    }
};

} // namespace

// The thread hands its answer to this thread's list of answers; taking it from there under the
// list's lock also orders it after the thread's work.
QCoro::Task<int> SingleDownloadRunner::aside(StartThread start, std::function<int()> work,
                                             std::function<void(int)> notRun)
{
    const std::shared_ptr<StepAnswers> answers = StepAnswers::here();
    // Without an event loop nothing could resume this coroutine: the work runs here.
    if (!answers)
        co_return work();
    auto answer = std::make_shared<StepAnswer>();
    // Out of threads or memory, the work is dropped unrun and its caller told at once, so that
    // nobody waits for a thread that never came.
    const int notStarted = tryStartThread(start, [work = std::move(work), answers, answer] {
        answer->answer = work();
        answers->deliver(answer);
    });
    if (notStarted != 0) {
        if (notRun)
            notRun(notStarted);
        co_return -notStarted;
    }
    // Named, not a temporary of the co_await: the compiler keeps a named awaiter's lifetime plain.
    AnswerArrival arrival{std::move(answer)};
    const int got = co_await arrival;
    co_return got;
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
