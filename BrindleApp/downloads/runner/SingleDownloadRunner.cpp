// The run from the first check of the destination to the file in place: start or resume, the
// supervision loop, progress, settling the outcome and the views of a running download.
#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"
#include "BrindleApp/downloads/runner/SingleDownloadRunnerParts.h"
#include "BrindleApp/platform/LogCategories.h"

#include "AppLocalization/L10n.h"

#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

using namespace runnerdetail;
using StateKind = SingleDownloadState::Kind;
using Transition = SingleDownloadTransition::Kind;
using DownloadKind = SingleDownloadError::Kind;

KX_LOGGING_CATEGORY(lcDownloadCheck, "DownloadCheck")
Q_LOGGING_CATEGORY(lcDownloadSteps, KX_LOG_SUBSYSTEM ".DownloadSteps", QtInfoMsg)

namespace {
// Why the tree helper could not make a check, as the download's log says it.
QString faultText(const SingleDownloadRunner::Error &error)
{
    if (const auto *verification = std::get_if<TigerTreeVerificationError>(&error))
        return L10n::tr(verification->userText());
    if (const auto *tree = std::get_if<HashTreeError>(&error))
        return L10n::tr(userText(*tree));
    if (const auto *run = std::get_if<HelperRunError>(&error))
        return L10n::tr(run->userText());
    return {};
}

bool running(const SingleDownloadJob &job)
{
    const auto k = job.state.kind();
    return k == StateKind::connecting || k == StateKind::transferring || k == StateKind::verifying;
}
} // namespace

SingleDownloadRunner::SingleDownloadRunner(SingleDownloadJob job, ByteRanges done, PartialLayout layout,
                                           std::optional<SingleDownloadPartialFile::Identity> expectedIdentity,
                                           Dependencies dependencies,
                                           std::function<void(const SingleDownloadJob &)> onChange)
    : m_job(std::move(job)), m_done(std::move(done)), m_layout(layout), m_dependencies(std::move(dependencies)),
      m_onChange(std::move(onChange)), m_expectedIdentity(expectedIdentity), m_context(std::make_unique<QObject>())
{
}

SingleDownloadRunner::~SingleDownloadRunner() = default;

QString SingleDownloadRunner::partialPath() const
{
    return m_job.destination->partialPath(m_job.id, m_dependencies.policy);
}

SingleDownloadRunner::Failure SingleDownloadRunner::apply(const SingleDownloadTransition &transition)
{
    auto changed = m_job.applying(transition);
    if (!changed)
        return Error(changed.error());
    m_job = std::move(changed).value();
    if (m_onChange)
        m_onChange(m_job);
    return std::nullopt;
}

QCoro::Task<SingleDownloadJob> SingleDownloadRunner::run()
{
    const StateKind kind = m_job.state.kind();
    if (!m_job.destination || (kind != StateKind::authorized && kind != StateKind::paused))
        co_return m_job;
    step("run");
    Failure failure;
    if (kind == StateKind::authorized) {
        auto starting = start();
        failure = co_await std::move(starting);
    } else {
        auto resuming = resume();
        failure = co_await std::move(resuming);
        if (partialGone(failure)) {
            // The file that held its bytes is gone for good, though the folders it goes to are
            // there: nothing of it can be resumed, so it starts again from nothing, and says so.
            note(L10n::tr(ru("Частичный файл загрузки не найден; загрузка начата заново.")));
            m_job.state = SingleDownloadState::authorized();
            m_done = ByteRanges();
            m_layout = PartialLayout::prefix;
            m_expectedIdentity.reset();
            m_knownIdentity.reset();
            m_startedAfresh = true;
            if (m_onChange)
                m_onChange(m_job);
            auto starting = start();
            failure = co_await std::move(starting);
        }
    }
    if (!failure) {
        auto finished = co_await finish();
        failure = std::move(finished);
    }
    auto written = checkpointsWritten();
    co_await std::move(written);
    // Nothing the run leaves behind (its settled row, its tree's removal) may come before the save.
    auto treeSaved = treeWritten();
    co_await std::move(treeSaved);
    if (failure && m_partial && running(m_job)) {
        // No transfer writes any more: one flush aside covers what a last checkpoint records.
        auto syncing = synchronizeAside();
        m_flushedForSettle = !co_await std::move(syncing);
    }
    if (failure)
        settle(*failure);
    endChecks();
    cleanUp();
    step("ended");
    co_return m_job;
}

SingleDownloadRunner::StartThread SingleDownloadRunner::startStepsThread() const
{
    return m_dependencies.startSteps ? m_dependencies.startSteps : m_dependencies.startThread;
}

QCoro::Task<SingleDownloadRunner::Failure> SingleDownloadRunner::start()
{
    const qint64 size = m_job.selection.size;
    // The destination's folders are looked at (and made) away from the main thread: on a busy
    // disk a folder's lookup or a new name waits for the file system's journal.
    using Authorized = SingleDownloadPartialFile::Outcome<Unit>;
    auto authorizing = offMainThread<Authorized>(
        startStepsThread(),
        [destination = *m_job.destination, size, id = m_job.id, policy = m_dependencies.policy,
         reserved = m_dependencies.reservedSpace] {
            return SingleDownloadDestinationCheck::authorize(destination, size, id, policy, reserved);
        });
    const Authorized authorized = co_await std::move(authorizing);
    step("authorized");
    const auto *refusal = authorized ? nullptr : std::get_if<SingleDownloadError>(&authorized.error());
    const bool ownFile = refusal && refusal->kind() == DownloadKind::partialCollision && m_expectedIdentity;
    if (!authorized && !ownFile)
        co_return fromPartial(authorized.error());
    if (ownFile) {
        // The entry kept the file it made although its row failed its checks (its name was taken,
        // say): it goes on in that very file with what the file holds, as a resume does; the
        // checks of the blocks and of the whole file judge those bytes as any others.
        m_job.state = SingleDownloadState::paused(0, SingleDownloadPauseReason::restart);
        auto resuming = resume();
        co_return co_await std::move(resuming);
    } else {
        if (m_dependencies.saveRow) {
            SingleDownloadJob started = m_job;
            started.state = SingleDownloadState::connecting(0);
            auto saving = m_dependencies.saveRow(std::move(started), std::nullopt);
            if (!co_await std::move(saving))
                co_return Error(SingleDownloadFailureError::writeFailed);
        }
        using Created = SingleDownloadPartialFile::Outcome<SingleDownloadPartialFile::Handle>;
        auto creating = offMainThread<Created>(startStepsThread(),
                                               [path = partialPath()] { return SingleDownloadPartialFile::create(path); });
        const Created created = co_await std::move(creating);
        step("created");
        if (!created)
            co_return fromPartial(created.error());
        m_partial = created.value();
    }
    m_knownIdentity = m_partial->identity();
    m_done = ByteRanges();
    m_layout = PartialLayout::prefix;
    if (auto refused = apply(Transition::start))
        co_return refused;
    if (m_dependencies.saveRow) {
        auto saving = m_dependencies.saveRow(m_job, m_partial->identity());
        if (!co_await std::move(saving))
            co_return Error(SingleDownloadFailureError::writeFailed);
    }
    co_return std::nullopt;
}

namespace {
// What a resume needs to know of the disk, looked at on a thread of its own.
struct Reopening {
    bool nameTaken = false;
    std::optional<SingleDownloadPartialFile::Outcome<SingleDownloadPartialFile::Handle>> reopened;
    SingleDownloadPartialFile::Outcome<qint64> length = qint64(0);
    std::optional<qint64> free;
};
} // namespace

QCoro::Task<SingleDownloadRunner::Failure> SingleDownloadRunner::resume()
{
    const qint64 size = m_job.selection.size;
    if (!m_expectedIdentity)
        co_return Error(SingleDownloadError(DownloadKind::partialCollision));
    // The destination, the partial file and the free space are looked at away from the main
    // thread: on a busy disk each lookup waits for the file system's journal.
    auto looking = offMainThread<Reopening>(
        startStepsThread(),
        [destination = m_job.destination->path(), partial = partialPath(), identity = *m_expectedIdentity,
         folder = m_job.destination->directory, size, whole = covers(m_done, size)] {
            Reopening found;
            struct stat st {};
            found.nameTaken = ::lstat(destination.toUtf8().constData(), &st) == 0;
            // Nothing more is looked at for a name another file holds (see resumeWith).
            if (found.nameTaken && !whole) {
                found.reopened = SingleDownloadPartialFile::Outcome<SingleDownloadPartialFile::Handle>::failure(
                    SingleDownloadError(DownloadKind::destinationCollision));
                return found;
            }
            found.reopened = SingleDownloadPartialFile::reopen(partial, identity);
            if (*found.reopened) {
                found.length = found.reopened->value()->length();
                // Bytes past the file's end were never the download's (another program added
                // them): the file is cut back to its size, and what it holds is checked as ever.
                if (found.length && found.length.value() > size && found.reopened->value()->cutTo(size))
                    found.length = size;
            }
            found.free = SingleDownloadDestinationCheck::freeSpace(folder);
            return found;
        });
    Reopening found = co_await std::move(looking);
    co_return resumeWith(std::move(found.reopened).value(), found.nameTaken, found.length, found.free);
}

SingleDownloadRunner::Failure
SingleDownloadRunner::resumeWith(SingleDownloadPartialFile::Outcome<SingleDownloadPartialFile::Handle> reopened,
                                 bool nameTaken, SingleDownloadPartialFile::Outcome<qint64> length,
                                 std::optional<qint64> free)
{
    const qint64 size = m_job.selection.size;
    // No byte is fetched for a name another file holds; a file that already holds every byte
    // only has its whole-file check left, and a free name beside the taken one ends it.
    if (nameTaken && !covers(m_done, size))
        return Error(SingleDownloadError(DownloadKind::destinationCollision));
    if (!reopened)
        return fromPartial(reopened.error());
    if (!length || length.value() > size)
        return Error(SingleDownloadError(DownloadKind::lengthMismatch));
    if (m_layout == PartialLayout::ranges) {
        m_done = m_done.clamped(*length);
    } else {
        const auto &ranges = m_done.ranges();
        // A file cut shorter since (by another program) keeps what it still holds.
        const bool prefix = ranges.empty() || (ranges.size() == 1 && ranges.front().lower == 0);
        if (!prefix)
            return Error(SingleDownloadError(DownloadKind::lengthMismatch));
        m_done = *length > 0 ? ByteRanges({{0, *length}}) : ByteRanges();
    }
    if (nameTaken && !covers(m_done, size))
        return Error(SingleDownloadError(DownloadKind::destinationCollision));
    qint64 needed = 0;
    if (!free
        || __builtin_add_overflow(m_dependencies.policy.freeSpaceMargin, std::max<qint64>(size - total(m_done), 0),
                                  &needed)
        || __builtin_add_overflow(needed, std::max<qint64>(m_dependencies.reservedSpace, 0), &needed) || *free < needed)
        return Error(SingleDownloadError(DownloadKind::insufficientSpace));
    m_partial = reopened.value();
    m_knownIdentity = m_partial->identity();
    const qint64 have = total(m_done);
    if (have != m_job.state.received()) {
        if (have > size)
            return Error(SingleDownloadError(DownloadKind::lengthMismatch));
        m_job.state = SingleDownloadState::paused(have, SingleDownloadPauseReason::restart);
    }
    return apply(Transition::resume);
}

QCoro::Task<SingleDownloadRunner::Failure> SingleDownloadRunner::finish()
{
    const qint64 size = m_job.selection.size;
    m_lastCheckpoint = total(m_done);
    auto downloaded = co_await download();
    step("downloaded");
    // The last checkpoints are written while the partial file is still open and ours.
    auto written = checkpointsWritten();
    co_await std::move(written);
    if (downloaded)
        co_return downloaded;
    if (m_job.state.kind() != StateKind::transferring || m_job.state.received() != size || !covers(m_done, size))
        co_return Error(PeerFileListError(PeerFileListError::Kind::truncated));
    // Another program may have cut or lengthened the file since its bytes were written: that
    // says nothing of the bytes still in it.
    auto length = m_partial->length();
    if (!length)
        co_return Error(PeerFileListError(PeerFileListError::Kind::truncated));
    if (*length != size)
        co_return Error(TigerTreeVerificationError::of(*length < size ? TigerTreeVerificationError::Kind::truncated
                                                                      : TigerTreeVerificationError::Kind::extraData));
    step("written");
    // The row saved as the check begins names every byte as secured by the tree.
    auto treeSaved = treeWritten();
    co_await std::move(treeSaved);
    auto syncing = synchronizeAside();
    if (auto unsynced = co_await std::move(syncing))
        co_return unsynced;
    step("flushed");
    if (auto refused = apply(Transition::verify))
        co_return refused;
    auto verifying = wholeFileCheck();
    auto computed = co_await std::move(verifying);
    step("checked");
    if (!computed)
        co_return computed.error();
    if (computed.value() == m_job.selection.tth) {
        // The file passed its check: a file that took its name meanwhile leaves it a free name
        // beside, never costing the download.
        const QString wanted = m_job.destination->path();
        auto placing = placeAside(wanted);
        auto placed = co_await std::move(placing);
        step("placed");
        if (!placed)
            co_return fromPartial(placed.error());
        if (placed.value() != wanted) {
            m_job.destination->fileName = placed.value().mid(placed.value().lastIndexOf(QLatin1Char('/')) + 1);
            note(L10n::tr(ru("Файл с таким именем уже был; загруженный файл сохранён как «{0}».",
                             m_job.destination->fileName)));
        }
        co_return apply(SingleDownloadTransition::verified(computed.value().base32()));
    }
    // What the bytes on disk hashed to, beside what was wanted: without a tree the whole file is
    // fetched again, so this line is all that is left to tell a bad source from a bad disk.
    qCWarning(lcDownloadCheck).noquote() << "whole-file check of" << m_partial->path() << "(" << size
                                         << "bytes) gave root" << computed.value().base32() << "instead of"
                                         << m_job.selection.tth.base32() << (m_tree ? "with a tree" : "without a tree");
    if (!m_dependencies.failover || m_tree)
        co_return apply(SingleDownloadTransition::verified(computed.value().base32()));
    co_return Error(TigerTreeVerificationError::mismatch(computed.value().base32()));
}

QCoro::Task<SingleDownloadRunner::Outcome<TigerTreeRoot>> SingleDownloadRunner::wholeFileCheck()
{
    const qint64 size = m_job.selection.size;
    const QString path = m_partial->path();
    for (;;) {
        // With the file's tree, the helper run that checked its blocks hashes the whole file
        // again: nothing has to start after the transfer.
        const bool inCheckRun = m_tree && m_tree->root == m_job.selection.tth && m_tree->size == size
            && m_dependencies.trees && m_dependencies.trees->verify;
        auto verifying = askHelper<TigerTreeRoot>(HelperAsk::wholeFile, [this, path, size, inCheckRun] {
            if (!inCheckRun)
                return m_dependencies.verify(path, size, m_job.selection.tth, &m_checkCancel);
            checking(path);
            return m_dependencies.trees->verify(path, *m_tree, &m_checkCancel);
        });
        auto computed = co_await std::move(verifying);
        // The run found the tree does not make the file's root: it hashed nothing. The file is
        // checked against the root alone.
        if (inCheckRun && !computed && treeUnfit(computed.error())) {
            dropTree();
            continue;
        }
        co_return computed;
    }
}

QCoro::Task<SingleDownloadRunner::Outcome<std::optional<HashTree>>> SingleDownloadRunner::storedTree()
{
    using R = Outcome<std::optional<HashTree>>;
    // Read where the run's other start steps go, away from the main thread: a busy disk never
    // holds it at a download's start. A save of this job's tree is never still queued here: a
    // run ends only once its save is written.
    auto reading = offMainThread<std::optional<QStringList>>(
        startStepsThread(), [load = m_dependencies.trees->load, job = m_job.id] { return load(job); });
    const auto leaves = co_await std::move(reading);
    // Paused or cancelled while the file was read: nothing of it is validated.
    if (m_checkCancel.isCancelled())
        co_return R::failure(Cancelled{});
    if (!leaves)
        co_return R(std::optional<HashTree>());
    const qint64 size = m_job.selection.size;
    // A pause, quit or removal ends the validation at once, its helper with it.
    auto validating = askHelper<HashTree>(HelperAsk::storedTree, [this, stored = *leaves, size] {
        if (m_dependencies.trees->validateBeside)
            return m_dependencies.trees->validateBeside(partialPath(), stored, size, m_job.selection.tth,
                                                        &m_checkCancel);
        return m_dependencies.trees->validate(stored, size, m_job.selection.tth, &m_checkCancel);
    });
    auto validated = co_await std::move(validating);
    if (validated)
        co_return R(std::optional<HashTree>(std::move(validated).value()));
    const Error &error = validated.error();
    if (std::holds_alternative<Cancelled>(error) || m_checkCancel.isCancelled())
        co_return R::failure(Cancelled{});
    // Proven not to be the file's tree: the tree is asked of the sources instead.
    if (treeUnfit(error)) {
        note(L10n::tr(ru("Сохранённое дерево TTH не подходит к файлу и не используется.")));
        co_return R(std::optional<HashTree>());
    }
    // A helper that could not validate it says nothing of the tree: without it the resumed bytes
    // would go unchecked, and a wrong whole-file root would cost the whole file. The run pauses
    // with the tree kept.
    co_return R::failure(error);
}

QCoro::Task<std::optional<SingleDownloadRunner::Error>> SingleDownloadRunner::afterFailedAsk(HelperAsk what, Error error,
                                                                                            int attempt)
{
    if (!helperFault(error) || m_checkCancel.isCancelled() || m_helperGaveUp)
        co_return error;
    const QString why = faultText(error);
    if (attempt >= std::max(m_dependencies.checkTries, 1)) {
        // The run ends on this error, paused with everything kept (see settle); asks still
        // resting end too.
        m_helperGaveUp = true;
        switch (what) {
        case HelperAsk::storedTree:
            note(L10n::tr(ru("Сохранённое дерево TTH не удалось проверить: {0} Загрузка приостановлена, дерево и "
                             "полученные части сохранены.",
                             why)));
            break;
        case HelperAsk::fetchedTree:
            note(L10n::tr(ru("Дерево TTH от источника не удалось проверить: {0} Загрузка приостановлена, дерево и "
                             "полученные части сохранены; проверка повторится при следующем запуске.",
                             why)));
            break;
        case HelperAsk::blocks:
            note(L10n::tr(ru("Проверка частей файла не удалась: {0} Загрузка приостановлена, файл, дерево TTH и "
                             "полученные части сохранены; проверка повторится при следующем запуске.",
                             why)));
            break;
        case HelperAsk::wholeFile:
            note(L10n::tr(ru("Проверка TTH не удалась: {0} Загрузка приостановлена, файл и полученные части сохранены; "
                             "проверка повторится при следующем запуске.",
                             why)));
            break;
        }
        if (const auto rest = std::exchange(m_helperRest, nullptr); rest && !rest->finished)
            rest->finish();
        co_return error;
    }
    // The next try gets a helper of its own; asks of the ended run still waiting are answered.
    endChecks();
    std::shared_ptr<Completion> rest = m_helperRest;
    if (!rest) {
        // One rest for every ask that fails meanwhile, and one line for it in the log.
        const qint64 seconds = qint64(std::chrono::ceil<std::chrono::seconds>(m_dependencies.checkRetryDelay).count());
        switch (what) {
        case HelperAsk::storedTree:
            note(L10n::tr(ru("Сохранённое дерево TTH не удалось проверить: {0} Повтор через {1} с.", why, seconds)));
            break;
        case HelperAsk::fetchedTree:
            note(L10n::tr(ru("Дерево TTH от источника не удалось проверить: {0} Повтор через {1} с.", why, seconds)));
            break;
        case HelperAsk::blocks:
            note(L10n::tr(ru("Проверка частей файла не удалась: {0} Повтор через {1} с.", why, seconds)));
            break;
        case HelperAsk::wholeFile:
            note(L10n::tr(ru("Проверка TTH не удалась: {0} Повтор через {1} с.", why, seconds)));
            break;
        }
        rest = std::make_shared<Completion>();
        m_helperRest = rest;
        QTimer::singleShot(std::max<qint64>(m_dependencies.checkRetryDelay.count(), 0), m_context.get(), [this, rest] {
            if (m_helperRest == rest)
                m_helperRest.reset();
            if (!rest->finished)
                rest->finish();
        });
    }
    {
        // pause() and cancel() both cancel the check token, on this thread.
        TaskCancelScope stopped(&m_checkCancel, [rest] {
            if (!rest->finished)
                rest->finish();
        });
        auto waited = rest->wait();
        co_await waited;
    }
    if (m_checkCancel.isCancelled())
        co_return Error(Cancelled{});
    if (m_helperGaveUp)
        co_return error;
    co_return std::nullopt;
}

bool SingleDownloadRunner::partialAway() const
{
    struct stat st {};
    return m_partial && ::lstat(partialPath().toUtf8().constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool SingleDownloadRunner::partialGone(const Failure &failure) const
{
    const auto *download = failure ? std::get_if<SingleDownloadError>(&*failure) : nullptr;
    // Its destination folder missing is a volume away or a folder moved: the entry waits, with
    // its file's identity, for it to come back.
    return download && download->kind() == DownloadKind::partialMissing && destinationThere();
}

bool SingleDownloadRunner::destinationThere() const
{
    struct stat st {};
    return m_job.destination && ::stat(m_job.destination->directory.toUtf8().constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SingleDownloadRunner::step(const char *what) const
{
    qCDebug(lcDownloadSteps).noquote() << m_job.selection.remoteName << what;
}

void SingleDownloadRunner::note(const QString &line) const
{
    if (m_dependencies.note)
        m_dependencies.note(line);
}

bool SingleDownloadRunner::treeUnfit(const Error &error)
{
    const auto *tree = std::get_if<HashTreeError>(&error);
    return tree && (*tree == HashTreeError::foreignTree || *tree == HashTreeError::malformed);
}

std::optional<QString> SingleDownloadRunner::nothingProven(const Error &error)
{
    using VK = TigerTreeVerificationError::Kind;
    if (helperFault(error))
        return title(SingleDownloadFailure::checkFailed);
    if (const auto *tree = std::get_if<HashTreeError>(&error); tree && *tree == HashTreeError::unavailable)
        return title(SingleDownloadFailure::checkFailed);
    if (const auto *verification = std::get_if<TigerTreeVerificationError>(&error)) {
        switch (verification->kind) {
        case VK::unavailable:
        case VK::busy: return title(SingleDownloadFailure::checkFailed);
        // The file could not be read or opened, or is no longer the length it was written to:
        // another program had it. What it still holds is kept and checked again at resume.
        case VK::readFailed:
        case VK::notARegularFile:
        case VK::symlink:
        case VK::truncated:
        case VK::sizeMismatch:
        case VK::extraData: return L10n::tr(verification->userText());
        default: return std::nullopt;
        }
    }
    // The partial file is no longer ours (replaced, moved or linked elsewhere): it is left alone,
    // and the job takes it up again only if it becomes ours again.
    if (const auto *download = std::get_if<SingleDownloadError>(&error);
        download && download->kind() == DownloadKind::partialCollision)
        return L10n::tr(ru("Частичный файл этой загрузки заменён или изменён другой программой; он оставлен как есть."));
    // The file, or its folder, was deleted: said as it is; a resume starts the download again.
    if (const auto *download = std::get_if<SingleDownloadError>(&error);
        download && download->kind() == DownloadKind::partialMissing)
        return download->errorDescription();
    // A link put in the destination's folders says nothing of the bytes: the file waits, whole,
    // until the folder is a folder again.
    if (const auto *download = std::get_if<SingleDownloadError>(&error);
        download && download->kind() == DownloadKind::destinationIsSymlink)
        return download->errorDescription();
    const auto *peer = std::get_if<PeerFileListError>(&error);
    if (std::holds_alternative<SingleDownloadFailureError>(error)
        || (peer && peer->kind() == PeerFileListError::Kind::writeFailed))
        return title(SingleDownloadFailure::writeFailed);
    return std::nullopt;
}

bool SingleDownloadRunner::helperFault(const Error &error)
{
    using VK = TigerTreeVerificationError::Kind;
    if (const auto *verification = std::get_if<TigerTreeVerificationError>(&error))
        return verification->kind == VK::helperFailed || verification->kind == VK::invalidReply;
    if (const auto *tree = std::get_if<HashTreeError>(&error))
        return *tree == HashTreeError::helperFailed;
    if (const auto *run = std::get_if<HelperRunError>(&error))
        return run->kind != HelperRunError::Kind::cancelled;
    return false;
}

void SingleDownloadRunner::cleanUp()
{
    if (!m_partial)
        return;
    const auto &state = m_job.state;
    const bool discard = state.kind() == StateKind::cancelled
        || (state.kind() == StateKind::failed && state.failure() == SingleDownloadFailure::hashMismatch);
    if (discard)
        m_partial->removeIfOurs();
    m_partial->close();
    m_partial.reset();
}

QCoro::Task<SingleDownloadRunner::Failure> SingleDownloadRunner::download()
{
    const qint64 size = m_job.selection.size;
    // A file that small has no tree beyond its root, which its TTH already is: none is asked of
    // the sources or loaded, and the whole-file check is its one check.
    if (!m_dependencies.trees || size <= kLargestWithoutTree) {
        m_treeSettled = true;
    } else {
        auto loading = storedTree();
        auto stored = co_await std::move(loading);
        step("stored tree looked at");
        if (!stored)
            co_return stored.error();
        if (*stored) {
            m_treeSettled = true;
            if ((*stored)->leaves.size() > 1) {
                auto adopted = co_await adopt(**stored, nullptr);
                if (adopted)
                    co_return adopted;
            }
        }
    }

    m_waking = true;
    m_wakePending = false;
    const auto closeWake = [this] {
        m_waking = false;
        m_wakePending = false;
        if (auto waiter = std::exchange(m_wakeWaiter, nullptr))
            waiter->finish();
        m_restTimer.reset();
    };
    fill();
    auto supervised = co_await supervise(size);
    for (;;) {
        if (!supervised) {
            closeWake();
            co_return supervised.error();
        }
        if (supervised.value())
            break;
        co_await nextWake();
        m_restTimer.reset();
        fill();
        auto again = co_await supervise(size);
        supervised = std::move(again);
    }
    closeWake();
    if (!m_connected) {
        if (auto refused = apply(Transition::connected))
            co_return refused;
        m_connected = true;
    }
    publishProgress();
    co_return std::nullopt;
}

void SingleDownloadRunner::wake()
{
    if (!m_waking)
        return;
    if (auto waiter = std::exchange(m_wakeWaiter, nullptr))
        waiter->finish();
    else
        m_wakePending = true;
}

QCoro::Task<> SingleDownloadRunner::nextWake()
{
    if (std::exchange(m_wakePending, false))
        co_return;
    m_wakeWaiter = std::make_shared<Completion>();
    auto woken = m_wakeWaiter->wait();
    co_await woken;
}

QCoro::Task<SingleDownloadRunner::Outcome<bool>> SingleDownloadRunner::supervise(qint64 size)
{
    if (m_fatal) {
        co_await tearDown();
        co_return Outcome<bool>::failure(*m_fatal);
    }
    if (m_pauseRequested) {
        co_await tearDown();
        co_return Outcome<bool>::failure(PeerFileListError(PeerFileListError::Kind::cancelled));
    }
    // The end of the first rest after `after`.
    const auto firstRestEnd = [this](Clock::time_point after) {
        std::optional<Clock::time_point> first;
        for (auto it = m_resting.cbegin(); it != m_resting.cend(); ++it)
            if (it.value() > after && (!first || it.value() < *first))
                first = it.value();
        return first;
    };
    if (!m_workers.isEmpty()) {
        // A source resting beside a busy one comes back when its rest ends, not only when
        // something else happens to wake the run: the busy one may claim every byte left first.
        // Rests already over are not armed again, so the run cannot spin.
        if (const auto next = firstRestEnd(Clock::now()))
            armRestTimer(*next);
        co_return false;
    }
    if (covers(m_done, size))
        co_return true;
    const std::optional<Clock::time_point> earliest = firstRestEnd(Clock::time_point::min());
    if (!earliest) {
        if (m_lastSourceError)
            co_return Outcome<bool>::failure(*m_lastSourceError);
        co_return Outcome<bool>::failure(HubFileListError(HubFileListError::Kind::noOffer));
    }
    armRestTimer(*earliest);
    co_return false;
}

void SingleDownloadRunner::armRestTimer(Clock::time_point at)
{
    auto token = std::make_shared<int>(0);
    m_restTimer = token;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now());
    std::weak_ptr<int> armed = token;
    QTimer::singleShot(std::max<qint64>(wait.count(), 0), m_context.get(), [this, armed] {
        if (armed.lock())
            wake();
    });
}

QCoro::Task<> SingleDownloadRunner::tearDown()
{
    m_stopping = true;
    for (const auto &segment : m_segments)
        segment->cancelTransfer();
    std::vector<std::shared_ptr<Completion>> ends;
    for (const auto &worker : std::as_const(m_workers)) {
        worker->cancel.cancel();
        ends.push_back(worker->ended);
    }
    for (const auto &end : ends) {
        auto ended = end->wait();
        co_await ended;
    }
}

void SingleDownloadRunner::pause()
{
    m_pauseRequested = true;
    m_checkCancel.cancel();
    for (const auto &segment : m_segments)
        segment->cancelTransfer();
    for (const auto &worker : std::as_const(m_workers))
        worker->cancel.cancel();
    wake();
}

void SingleDownloadRunner::publishProgress()
{
    const StateKind kind = m_job.state.kind();
    if (kind != StateKind::connecting && kind != StateKind::transferring)
        return;
    qint64 received = total(m_done);
    for (const auto &segment : m_segments)
        received += std::max<qint64>(segment->range.lower + segment->delivered - segment->countedEnd, 0);
    received = std::min(received, m_job.selection.size);
    if (received == m_job.state.received())
        return;
    auto changed = m_job.progressing(received);
    if (!changed)
        return;
    m_job = std::move(changed).value();
    if (m_onChange)
        m_onChange(m_job);
}

void SingleDownloadRunner::suspend(SingleDownloadPauseReason reason)
{
    auto changed = m_job.suspended(total(m_done), reason);
    if (!changed)
        return;
    m_job = std::move(changed).value();
    if (m_onChange)
        m_onChange(m_job);
}

void SingleDownloadRunner::checkpointFlushing()
{
    if (!m_partial || !m_flushedForSettle)
        return;
    if (m_dependencies.checkpoint)
        m_dependencies.checkpoint(m_job, m_partial->identity(), m_done);
}

void SingleDownloadRunner::keepWhatTheFileHolds()
{
    if (!m_partial)
        return;
    const auto length = m_partial->length();
    if (!length)
        return;
    const qint64 holds = std::min(*length, m_job.selection.size);
    if (m_done.clamped(holds) == m_done)
        return;
    m_done = m_done.clamped(holds);
    m_lastCheckpoint = total(m_done);
}

void SingleDownloadRunner::dropTree()
{
    if (m_tree)
        note(L10n::tr(ru("Дерево TTH не подходит к файлу и больше не используется; загрузка продолжается без него.")));
    m_tree.reset();
    m_treeSettled = false;
}

void SingleDownloadRunner::settle(const Error &error)
{
    const StateKind kind = m_job.state.kind();
    if (kind == StateKind::failed || kind == StateKind::completed || kind == StateKind::cancelled)
        return;
    const auto *download = std::get_if<SingleDownloadError>(&error);
    const auto *peer = std::get_if<PeerFileListError>(&error);
    const auto *verification = std::get_if<TigerTreeVerificationError>(&error);
    const bool live = running(m_job);
    // Whatever the run ends in, it keeps no more than the file can hold now.
    if (live)
        keepWhatTheFileHolds();

    if (verification && verification->kind == TigerTreeVerificationError::Kind::mismatch
        && kind == StateKind::verifying && m_dependencies.failover && !m_tree) {
        startOver();
        return;
    }
    if (download && download->kind() == DownloadKind::badData && live) {
        checkpointFlushing();
        suspend(SingleDownloadPauseReason::badSource);
        return;
    }
    if (m_pauseRequested && live) {
        checkpointFlushing();
        suspend(SingleDownloadPauseReason::user);
        return;
    }
    if (download && SingleDownloadError::isStorage(*download) && live) {
        checkpointFlushing();
        suspend(download->kind() == DownloadKind::insufficientSpace ? SingleDownloadPauseReason::diskFull
                                                                    : SingleDownloadPauseReason::noAccess);
        return;
    }
    if (std::holds_alternative<Cancelled>(error)) {
        (void)apply(Transition::cancel);
        return;
    }
    // Nothing is proven against the bytes (the helper could not check them after several tries or
    // is not installed, the disk could not be read or written): the file keeps its bytes, done
    // ranges, partial identity and tree, and is paused as at a quit with why, to go on from there
    // when it resumes.
    if (live) {
        if (auto problem = nothingProven(error)) {
            // Whatever the failing step saw of it (a read, a check), a partial file no longer at
            // its place is gone with its bytes: as a disk that filled or could not be written,
            // that waits for no one. With its folders there the next run starts it again from
            // nothing (and says so); with them away it waits for them, looked at again as a
            // folder that cannot be written is.
            if (partialAway() || (download && download->kind() == DownloadKind::partialMissing)) {
                checkpointFlushing();
                suspend(destinationThere() ? SingleDownloadPauseReason::restart : SingleDownloadPauseReason::noAccess);
                return;
            }
            m_pausedProblem = std::move(problem);
            checkpointFlushing();
            suspend(SingleDownloadPauseReason::restart);
            return;
        }
    }
    if (m_dependencies.failover && live) {
        if (const auto failure = sourceFailure(error)) {
            m_sourceFailure = failure;
            checkpointFlushing();
            suspend(SingleDownloadPauseReason::sourceLost);
            return;
        }
    }
    if ((peer && peer->kind() == PeerFileListError::Kind::cancelled)
        || (verification && verification->kind == TigerTreeVerificationError::Kind::cancelled)) {
        (void)apply(Transition::cancel);
        return;
    }
    if (kind == StateKind::paused || kind == StateKind::authorized) {
        // A partial file gone with its destination folder (deleted, or a volume away): the entry
        // waits, with its file's identity, for the folder to be there again, looked at again by
        // itself as a folder that cannot be written is; once it is, the file comes back with its
        // bytes or the download starts again from nothing.
        if (download && download->kind() == DownloadKind::partialMissing && !destinationThere()) {
            m_refusal = SingleDownloadError(DownloadKind::noPermission);
            return;
        }
        m_refusal = error;
        // A resumed job whose partial file is no longer ours stays paused and says why; the file
        // is left alone.
        if (kind == StateKind::paused)
            m_pausedProblem = nothingProven(error);
        return;
    }
    (void)apply(SingleDownloadTransition::fail(classify(error)));
}

std::optional<SingleDownloadPartialFile::Identity> SingleDownloadRunner::partialIdentity() const
{
    if (m_partial && m_partial->isOpen())
        return m_partial->identity();
    if (m_knownIdentity)
        return m_knownIdentity;
    return m_expectedIdentity;
}

double SingleDownloadRunner::elapsed() const
{
    double seconds = m_busyTime;
    if (m_busySince)
        seconds += std::chrono::duration<double>(Clock::now() - *m_busySince).count();
    return seconds;
}

SingleDownloadRunner::Connection SingleDownloadRunner::connection(const DownloadSource &source, const WorkerPhase &worker,
                                                                  Clock::time_point now) const
{
    Connection row;
    row.source = source;
    row.phase = worker.phase;
    row.secure = worker.secure;
    // A source's running transfer shows before its segment still being checked.
    const Segment *shown = nullptr;
    for (const auto &segment : m_segments)
        if (segment->source == source && (!shown || (shown->stopped && !segment->stopped)))
            shown = segment.get();
    if (shown) {
        row.segment = shown->range;
        row.delivered = shown->delivered;
        if (shown->stopped)
            row.phase = Connection::Phase::checking;
    }
    if (const auto meter = m_meters.value(source))
        row.bytesPerSecond = meter->speed(now);
    return row;
}

std::vector<SingleDownloadRunner::Connection> SingleDownloadRunner::connections() const
{
    const auto now = Clock::now();
    std::vector<Connection> rows;
    for (auto it = m_workerPhases.cbegin(); it != m_workerPhases.cend(); ++it)
        rows.push_back(connection(it.key(), *it, now));
    std::stable_sort(rows.begin(), rows.end(), [](const Connection &a, const Connection &b) {
        return QString::localeAwareCompare(a.source.nickname, b.source.nickname) < 0;
    });
    return rows;
}

bool SingleDownloadRunner::movesData() const
{
    const auto now = Clock::now();
    for (auto it = m_workerPhases.cbegin(); it != m_workerPhases.cend(); ++it)
        if (it->phase == Connection::Phase::transferring && connection(it.key(), *it, now).movesData())
            return true;
    return false;
}
