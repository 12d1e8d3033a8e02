#include "BrindleApp/foundation/FolderTreeVerifier.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FolderIdentity.h"
#include "BrindleApp/foundation/HashTree.h"
#include "BrindleApp/foundation/HelperOutbox.h"
#include "BrindleApp/foundation/TreewardenRun.h"
#include "BrindleApp/platform/HandBack.h"
#include "BrindleApp/platform/HelperLocation.h"
#include "BrindleApp/platform/HelperOutputLines.h"
#include "BrindleApp/platform/HelperProcessHandle.h"
#include "BrindleApp/platform/SandboxLauncher.h"

#include <QCoro/QCoroFuture>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

// GCC 12 with the sanitizers on sees the text inside an error alternative as possibly
// uninitialized whenever an error variant is moved, also when another alternative is active.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

Q_DECLARE_LOGGING_CATEGORY(lcTreeCheck)

namespace {
using K = TigerTreeVerificationError::Kind;
using Verified = Result<TigerTreeVerification, FolderTreeVerifier::Error>;

Verified refuse(FolderTreeVerifier::Error e) { return Verified::failure(std::move(e)); }
Verified refuse(K kind) { return refuse(TigerTreeVerificationError::of(kind)); }
}

// One helper serving whole-file checks of one folder, one file at a time in the order asked; it
// names each file's check as it begins hashing it.
class FolderTreeVerifier::Run : public std::enable_shared_from_this<Run> {
public:
    struct Answer {
        enum class Kind { words, died, notStarted, cancelled };
        Kind kind = Kind::died;
        QByteArrayList words;
    };

    static Result<std::shared_ptr<Run>, HelperRunError> start(const QString &launcherPath, const QString &helperPath,
                                                              const QString &folder, FolderIdentity identity,
                                                              const StartThread &thread)
    {
        using R = Result<std::shared_ptr<Run>, HelperRunError>;
        TreewardenRunRequest request;
        request.launcherPath = launcherPath;
        request.helperPath = helperPath;
        request.folder = folder;
        request.arguments = QStringList{QStringLiteral("--folder"), folder, QStringLiteral("--serve")};
        auto launched = TreewardenRun::launch(request);
        if (!launched)
            return R::failure(launched.error());
        auto outbox = HelperOutbox::writingTo(launched->input, thread);
        if (!outbox) {
            ::close(launched->input);
            ::close(launched->output);
            launched->handle->kill();
            return R::failure(HelperRunError::launchFailed(outbox.error()));
        }
        auto run = std::shared_ptr<Run>(new Run(identity, launched->handle));
        run->m_outbox = std::move(outbox).value();
        readAnswers(run, launched->output);
        return R(std::move(run));
    }

    bool ended() const { return m_ended; }
    bool idle() const { return m_waiting.empty(); }
    const FolderIdentity &identity() const { return m_identity; }
    // Counts every request and answer, so that an idle timer can tell whether the run was used since.
    quint64 activity() const { return m_activity; }

    // Sends "<verb> <id> <rest>" and then `payload`; its answer is handed back to the asking
    // coroutine with the loop's other answers.
    std::pair<quint64, HandBack<Answer>> send(const QByteArray &verb, const QByteArray &rest, const QByteArray &payload)
    {
        const quint64 id = m_nextId++;
        ++m_activity;
        HandBack<Answer> reply;
        if (m_ended) {
            reply.giver().give(Answer{Answer::Kind::notStarted, {}});
            return {id, std::move(reply)};
        }
        m_waiting.emplace(id, reply.giver());
        m_outbox->send(verb + ' ' + QByteArray::number(id) + ' ' + rest + '\n' + payload);
        return {id, std::move(reply)};
    }

    // The check `id` is no longer wanted: answered as cancelled now, and the helper ended when
    // it is hashing that file (the others waiting are asked again of a new one).
    void stop(quint64 id)
    {
        const auto at = m_waiting.find(id);
        if (at == m_waiting.end())
            return;
        if (at == m_waiting.begin()) {
            m_ended = true;
            m_handle->cancel();
        }
        answer(at, Answer{Answer::Kind::cancelled, {}});
    }

    // No more checks: the helper answers those it has and exits.
    void end() { m_outbox->close(); }

private:
    Run(FolderIdentity identity, std::shared_ptr<HelperProcessHandle> handle)
        : m_identity(identity), m_handle(std::move(handle))
    {
    }

    void answer(std::map<quint64, HandBack<Answer>::Giver>::iterator at, Answer answer)
    {
        const HandBack<Answer>::Giver giver = at->second;
        m_waiting.erase(at);
        ++m_activity;
        giver.give(std::move(answer));
    }

    static QCoro::Task<> readAnswers(std::shared_ptr<Run> self, int output)
    {
        {
            HelperOutputLines lines(output, 1024);
            for (;;) {
                auto next = co_await lines.next();
                if (!next || !next->has_value())
                    break;
                const QByteArray &line = **next;
                if (line.startsWith("hashing ")) {
                    if (const auto id = TreewardenRun::decimal(line.mid(8), false))
                        self->m_hashing = quint64(*id);
                    continue;
                }
                if (!line.startsWith("result "))
                    continue;
                QByteArrayList words = line.mid(7).split(' ');
                const auto id = TreewardenRun::decimal(words.first(), false);
                if (!id) {
                    // The run's own answer (it refused a request): it answers nothing more.
                    self->m_ended = true;
                    while (!self->m_waiting.empty())
                        self->answer(self->m_waiting.begin(), Answer{Answer::Kind::words, words});
                    continue;
                }
                const auto at = self->m_waiting.find(quint64(*id));
                if (at == self->m_waiting.end())
                    continue;
                words.removeFirst();
                self->answer(at, Answer{Answer::Kind::words, words});
            }
        }
        self->m_ended = true;
        self->m_outbox->close();
        // The file it said it was hashing when it ended failed with it; the others it never began.
        while (!self->m_waiting.empty()) {
            const auto oldest = self->m_waiting.begin();
            self->answer(oldest, Answer{oldest->first == self->m_hashing ? Answer::Kind::died : Answer::Kind::notStarted, {}});
        }
        co_await self->m_handle->waitForExit();
    }

    FolderIdentity m_identity;
    std::shared_ptr<HelperProcessHandle> m_handle;
    std::shared_ptr<HelperOutbox> m_outbox;
    quint64 m_nextId = 1;
    quint64 m_activity = 0;
    std::map<quint64, HandBack<Answer>::Giver> m_waiting;
    bool m_ended = false;
    quint64 m_hashing = 0; // the check it said it began last
};

// Every folder's run, shared with the checks under way; ended with the verifier.
struct FolderTreeVerifier::Runs {
    QHash<QString, std::shared_ptr<Run>> byFolder;
    // One idle timer per folder, started when its run goes idle and not already counting: a
    // folder of thousands of small files goes idle after every one, and a timer for each would
    // keep thousands registered for the whole idle time, in the thread's sorted list that every
    // other timer started is inserted into, and fire them together in bursts.
    struct IdleWatch {
        std::unique_ptr<QTimer> timer;
        std::weak_ptr<Run> run;
        quint64 seen = 0; // the run's activity when it last went idle
        QDeadlineTimer until;
    };
    std::map<QString, IdleWatch> idle;

    void drop(const QString &folder)
    {
        if (const auto at = idle.find(folder); at != idle.end())
            forget(at);
        if (const auto run = byFolder.take(folder))
            run->end();
    }

    // `run` of `folder` has just gone idle: it ends once `wait` passes with no check since.
    void idleFrom(const std::shared_ptr<Runs> &self, const QString &folder, const std::shared_ptr<Run> &run,
                  std::chrono::milliseconds wait)
    {
        IdleWatch &watch = idle[folder];
        watch.run = run;
        watch.seen = run->activity();
        watch.until = QDeadlineTimer(wait, wait >= std::chrono::seconds(2) ? Qt::CoarseTimer : Qt::PreciseTimer);
        if (!watch.timer) {
            watch.timer = std::make_unique<QTimer>();
            watch.timer->setSingleShot(true);
            watch.timer->setTimerType(watch.until.timerType());
            const std::weak_ptr<Runs> weakRuns = self;
            QObject::connect(watch.timer.get(), &QTimer::timeout, watch.timer.get(), [weakRuns, folder] {
                if (const auto still = weakRuns.lock())
                    still->idleEnded(folder);
            });
        }
        if (!watch.timer->isActive())
            watch.timer->start(wait);
    }

    void idleEnded(const QString &folder)
    {
        const auto at = idle.find(folder);
        if (at == idle.end())
            return;
        IdleWatch &watch = at->second;
        const auto run = watch.run.lock();
        if (!run || byFolder.value(folder) != run) {
            forget(at);
            return;
        }
        // Used since it last went idle: the check that used it counts again when it ends.
        if (!run->idle() || run->activity() != watch.seen)
            return;
        if (const auto left = watch.until.remainingTimeAsDuration(); left > std::chrono::nanoseconds::zero()) {
            watch.timer->start(std::chrono::ceil<std::chrono::milliseconds>(left));
            return;
        }
        drop(folder);
    }

    // Its timer may be the one whose timeout runs now: it goes once that is over.
    void forget(std::map<QString, IdleWatch>::iterator at)
    {
        if (at->second.timer) {
            at->second.timer->stop();
            at->second.timer.release()->deleteLater();
        }
        idle.erase(at);
    }

    ~Runs()
    {
        for (const auto &run : std::as_const(byFolder))
            run->end();
    }
};

// What a run answered one request: its words, or that it died on it.
struct FolderTreeVerifier::RunAnswer {
    bool died = false;
    QByteArrayList words;
};

FolderTreeVerifier::FolderTreeVerifier(QString helperPath, QString launcherPath, std::chrono::milliseconds idle,
                                       StartThread startThread)
    : m_helperPath(helperPath.isEmpty() ? HelperLocation::helperPath(QStringLiteral("Treewarden")) : helperPath)
    , m_launcherPath(launcherPath.isEmpty() ? SandboxLauncher::launcherPath() : launcherPath)
    , m_idle(idle)
    , m_startThread(std::move(startThread))
    , m_runs(std::make_shared<Runs>())
{
}

FolderTreeVerifier::~FolderTreeVerifier() = default;

QCoro::Task<Verified> FolderTreeVerifier::verify(QString file, qint64 expectedSize, TigerTreeRoot expectedRoot,
                                                 std::stop_token stop)
{
    const QFileInfo info(file);
    if (file.isEmpty() || !info.isAbsolute() || info.fileName().isEmpty())
        co_return refuse(K::notARegularFile);
    if (expectedSize < 0)
        co_return refuse(K::invalidSize);
    const auto folder = TigerTreeVerifier::realDirectoryPath(info.path());
    // A large file, or one directly in "/", which no folder run is ever bound to.
    if (expectedSize >= kAloneFrom || (folder && folder->isEmpty())) {
        TigerTreeVerifier alone(m_helperPath, m_launcherPath);
        auto verifying = alone.verify(std::move(file), expectedSize, std::move(expectedRoot), {}, stop);
        co_return co_await std::move(verifying);
    }
    if (!TreewardenRun::isAvailable(m_launcherPath, m_helperPath))
        co_return refuse(TigerTreeVerificationError::unavailable(L10n::tr(ru("компонент проверки не включён в сборку"))));
    if (!folder)
        co_return refuse(K::notARegularFile);
    const QString name = info.fileName();
    struct stat st;
    if (::lstat(QFile::encodeName(*folder + QLatin1Char('/') + name).constData(), &st) != 0)
        co_return refuse(K::notARegularFile);
    if (S_ISLNK(st.st_mode))
        co_return refuse(K::symlink);
    if (!S_ISREG(st.st_mode))
        co_return refuse(K::notARegularFile);

    auto asking = askRun(*folder, "file",
                         QByteArray::number(expectedSize) + ' ' + expectedRoot.base32().toLatin1() + ' '
                             + QFile::encodeName(name).toHex(),
                         QByteArray(), stop);
    auto asked = co_await std::move(asking);
    if (!asked)
        co_return refuse(asked.error());
    const RunAnswer &answer = asked.value();
    {
        TigerTreeVerifier::HelperOutcome outcome;
        if (!answer.died && !answer.words.isEmpty()) {
            const QByteArray &word = answer.words.first();
            outcome.status = word == "match" ? 0 : word == "mismatch" ? 2 : 1;
            outcome.result = answer.words.join(' ');
        }
        if (outcome.result && outcome.result->startsWith("mismatch "))
            qCWarning(lcTreeCheck).noquote() << "whole-file check of" << *folder + QLatin1Char('/') + name << "("
                                             << expectedSize << "bytes) in the folder's run answered"
                                             << *outcome.result << "; expected" << expectedRoot.base32();
        else
            qCDebug(lcTreeCheck).noquote() << "whole-file check of" << *folder + QLatin1Char('/') + name << "("
                                           << expectedSize << "bytes) in the folder's run answered"
                                           << outcome.result.value_or("(nothing)") << "; expected"
                                           << expectedRoot.base32();
        co_return TigerTreeVerifier::interpret(outcome, expectedRoot, expectedSize);
    }
}

QCoro::Task<Result<FolderTreeVerifier::RunAnswer, FolderTreeVerifier::Error>>
FolderTreeVerifier::askRun(QString folder, QByteArray verb, QByteArray rest, QByteArray payload, std::stop_token stop)
{
    using R = Result<RunAnswer, Error>;
    const std::shared_ptr<Runs> runs = m_runs;
    // A run that ended before it began this request (another check's stop ended it, or it died
    // on another request) is started again once for it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (stop.stop_requested())
            co_return R::failure(HelperRunError::cancelled());
        const auto identity = FolderIdentity::of(folder);
        if (!identity)
            co_return R::failure(TigerTreeVerificationError::of(K::notARegularFile));
        std::shared_ptr<Run> run = runs->byFolder.value(folder);
        if (run && (run->ended() || !(run->identity() == *identity))) {
            runs->drop(folder);
            run.reset();
        }
        if (!run) {
            auto started = Run::start(m_launcherPath, m_helperPath, folder, *identity, m_startThread);
            if (!started)
                co_return R::failure(started.error());
            run = started.value();
            runs->byFolder.insert(folder, run);
        }
        auto [id, reply] = run->send(verb, rest, payload);
        Run::Answer answer;
        {
            std::stop_callback onStop(stop, [run, id = id] { run->stop(id); });
            // A run gone with the request unanswered never began it.
            answer = (co_await reply).value_or(Run::Answer{Run::Answer::Kind::notStarted, {}});
        }
        // Kept while checks come; ended once none came for a while.
        if (run->idle() && !run->ended() && runs->byFolder.value(folder) == run)
            runs->idleFrom(runs, folder, run, m_idle);
        if (stop.stop_requested() || answer.kind == Run::Answer::Kind::cancelled)
            co_return R::failure(TigerTreeVerificationError::of(K::cancelled));
        if (answer.kind == Run::Answer::Kind::notStarted)
            continue;
        co_return R(RunAnswer{answer.kind != Run::Answer::Kind::words, answer.words});
    }
    co_return R::failure(TigerTreeVerificationError::of(K::helperFailed));
}

bool FolderTreeVerifier::servesFolderOf(const QString &file, qint64 size)
{
    const QFileInfo info(file);
    if (size < 0 || size >= kAloneFrom || !info.isAbsolute() || info.fileName().isEmpty())
        return false;
    const auto folder = TigerTreeVerifier::realDirectoryPath(info.path());
    return folder && !folder->isEmpty();
}

QCoro::Task<Result<std::optional<QByteArrayList>, FolderTreeVerifier::Error>>
FolderTreeVerifier::askTree(QString file, TreeAsk ask, std::stop_token stop)
{
    using R = Result<std::optional<QByteArrayList>, Error>;
    const QFileInfo info(file);
    const auto folder = TigerTreeVerifier::realDirectoryPath(info.path());
    if (!folder || folder->isEmpty() || !info.isAbsolute() || info.fileName().isEmpty())
        co_return R::failure(TigerTreeVerificationError::of(K::notARegularFile));
    if (!TreewardenRun::isAvailable(m_launcherPath, m_helperPath))
        co_return R::failure(TigerTreeVerificationError::unavailable(L10n::tr(ru("компонент проверки не включён в сборку"))));
    if (ask.leaves.isEmpty() || ask.leaves.size() > HashTree::kMaximumLeaves)
        co_return R(QByteArrayList{QByteArrayLiteral("malformed")});
    // The leaves share the run's input with other files' requests: one that is not exactly one
    // leaf would shift every request after it, so it never reaches the helper.
    QByteArray leaves;
    leaves.reserve(ask.leaves.size() * 40);
    for (const QString &leaf : std::as_const(ask.leaves)) {
        if (!TigerTreeRoot::validating(leaf))
            co_return R(QByteArrayList{QByteArrayLiteral("malformed")});
        leaves += leaf.toLatin1() + '\n';
    }
    QByteArray rest = QByteArray::number(ask.size) + ' ' + ask.root.base32().toLatin1() + ' '
        + QByteArray::number(ask.leaves.size());
    if (ask.blocks)
        rest += ' ' + QByteArray::number(ask.blocks->first) + ' ' + QByteArray::number(ask.blocks->second) + ' '
            + QFile::encodeName(info.fileName()).toHex();
    const QByteArray verb = ask.blocks ? QByteArrayLiteral("check") : QByteArrayLiteral("tree");
    // One that died on this very request is asked once more of a new run, as a one-shot run
    // that died would be started again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto asking = askRun(*folder, verb, rest, leaves, stop);
        auto asked = co_await std::move(asking);
        if (!asked)
            co_return R::failure(asked.error());
        if (!asked->died && !asked->words.isEmpty())
            co_return R(std::optional<QByteArrayList>(asked->words));
    }
    co_return R(std::optional<QByteArrayList>());
}
