#include "BrindleApp/foundation/HashTreeChecker.h"

#include "BrindleApp/foundation/FolderIdentity.h"
#include "BrindleApp/foundation/HelperOutbox.h"
#include "BrindleApp/foundation/TigerTreeVerifier.h"
#include "BrindleApp/foundation/TreewardenRun.h"
#include "BrindleApp/platform/HelperLocation.h"
#include "BrindleApp/platform/HelperOutputLines.h"
#include "BrindleApp/platform/HelperProcessHandle.h"
#include "BrindleApp/platform/SandboxLauncher.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QHash>
#include <QPromise>

#include <QLoggingCategory>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unistd.h>

// GCC 12 with the sanitizers on sees the text inside an error alternative as possibly
// uninitialized whenever an error variant is moved, also when another alternative is active.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

Q_DECLARE_LOGGING_CATEGORY(lcTreeCheck)

namespace {
constexpr qint64 kMaximumLeaves = HashTree::kMaximumLeaves;

template <typename T>
Result<T, HashTreeChecker::Error> fail(HashTreeChecker::Error e)
{
    return Result<T, HashTreeChecker::Error>::failure(std::move(e));
}
}

// One long-lived helper run that checks blocks of one file against one tree: the leaves are
// sent and proven once, then each check is a request line answered by its number. The run
// stays until its input is closed; its reader keeps it alive until the helper has exited. Its
// sandbox sees the folder the file was in when it started: a folder removed (and made again)
// is one it cannot see, so the run is kept with that folder's identity.
class HashTreeChecker::CheckRun : public std::enable_shared_from_this<CheckRun> {
public:
    // The words of the answer; none when the run ended without one.
    using Answer = std::optional<QByteArrayList>;

    struct Key {
        QString path;
        QString root;
        qint64 size = 0;
        QStringList leaves; // shared with the caller's tree, so mostly compared by address
        friend bool operator==(const Key &, const Key &) = default;
    };

    static Result<std::shared_ptr<CheckRun>, HelperRunError> start(const QString &launcherPath,
                                                                   const QString &helperPath, const QString &path,
                                                                   FolderIdentity folder, const HashTree &tree,
                                                                   const StartThread &thread)
    {
        using R = Result<std::shared_ptr<CheckRun>, HelperRunError>;
        TreewardenRunRequest request;
        request.launcherPath = launcherPath;
        request.helperPath = helperPath;
        request.file = path;
        request.arguments = QStringList{QStringLiteral("--file"),
                                        path,
                                        QStringLiteral("--size"),
                                        QString::number(tree.size),
                                        QStringLiteral("--root"),
                                        tree.root.base32(),
                                        QStringLiteral("--tree"),
                                        QString::number(tree.leaves.size()),
                                        QStringLiteral("--serve")};
        auto launched = TreewardenRun::launch(request);
        if (!launched)
            return R::failure(launched.error());
        auto outbox = HelperOutbox::writingTo(launched->input, thread);
        if (!outbox) {
            // Nothing can reach the helper: it goes, and the run never started.
            ::close(launched->input);
            ::close(launched->output);
            launched->handle->kill();
            return R::failure(HelperRunError::launchFailed(outbox.error()));
        }
        auto run = std::shared_ptr<CheckRun>(new CheckRun(keyOf(path, tree), folder, launched->handle));
        run->m_outbox = std::move(outbox).value();
        QByteArray leaves;
        leaves.reserve(tree.leaves.size() * 40);
        for (const QString &leaf : tree.leaves)
            leaves += leaf.toLatin1() + '\n';
        run->m_outbox->send(std::move(leaves));
        readAnswers(run, launched->output);
        return R(std::move(run));
    }

    static Key keyOf(const QString &path, const HashTree &tree)
    {
        return Key{path, tree.root.base32(), tree.size, tree.leaves};
    }

    const Key &key() const { return m_key; }
    const FolderIdentity &folder() const { return m_folder; }
    bool ended() const { return m_ended; }

    // Sends "<verb> <id> <arguments>" and waits for the answer to that id.
    QCoro::Task<Answer> ask(QByteArray verb, QByteArray arguments)
    {
        auto self = shared_from_this();
        if (m_ended)
            co_return m_ownAnswer;
        const quint64 id = m_nextId++;
        auto promise = std::make_shared<QPromise<Answer>>();
        promise->start();
        QFuture<Answer> future = promise->future();
        m_waiting.emplace(id, promise);
        m_outbox->send(verb + ' ' + QByteArray::number(id) + (arguments.isEmpty() ? QByteArray() : ' ' + arguments)
                       + '\n');
        co_return co_await future;
    }

    // No more checks: the helper answers those it has and exits.
    void end() { m_outbox->close(); }
    // Ends the helper now; checks still waiting end unanswered.
    void cancel() { m_handle->cancel(); }

private:
    CheckRun(Key key, FolderIdentity folder, std::shared_ptr<HelperProcessHandle> handle)
        : m_key(std::move(key)), m_folder(folder), m_handle(std::move(handle))
    {
    }

    void answer(std::map<quint64, std::shared_ptr<QPromise<Answer>>>::iterator at, const Answer &answer)
    {
        const auto promise = at->second;
        m_waiting.erase(at);
        promise->addResult(answer);
        promise->finish();
    }

    // Hands each answer to its check until the helper's output ends, then reaps the helper.
    static QCoro::Task<> readAnswers(std::shared_ptr<CheckRun> self, int output)
    {
        {
            HelperOutputLines lines(output, 1024);
            for (;;) {
                auto next = co_await lines.next();
                if (!next || !next->has_value())
                    break;
                const QByteArray &line = **next;
                if (!line.startsWith("result "))
                    continue;
                QByteArrayList words;
                for (const QByteArray &word : line.mid(7).split(' '))
                    if (!word.isEmpty())
                        words.append(word);
                if (words.isEmpty())
                    continue;
                const auto id = TreewardenRun::decimal(words.first(), false);
                if (!id) {
                    // The run's own answer (its tree did not hold, or it refused a request): it
                    // is every waiting check's and every later one's, and the run answers
                    // nothing more. It can come before the first check is asked: the helper
                    // may prove its tree wrong before this thread gets to ask.
                    self->m_ended = true;
                    self->m_ownAnswer = words;
                    while (!self->m_waiting.empty())
                        self->answer(self->m_waiting.begin(), words);
                    continue;
                }
                const auto at = self->m_waiting.find(quint64(*id));
                if (at == self->m_waiting.end())
                    continue;
                words.removeFirst();
                self->answer(at, words);
            }
        }
        self->m_ended = true;
        self->m_outbox->close();
        while (!self->m_waiting.empty())
            self->answer(self->m_waiting.begin(), std::nullopt);
        co_await self->m_handle->waitForExit();
    }

    Key m_key;
    FolderIdentity m_folder;
    std::shared_ptr<HelperProcessHandle> m_handle;
    std::shared_ptr<HelperOutbox> m_outbox;
    quint64 m_nextId = 1;
    std::map<quint64, std::shared_ptr<QPromise<Answer>>> m_waiting;
    bool m_ended = false;
    Answer m_ownAnswer; // what the run said of itself, for checks asked after it ended
};

// The check runs of every file, shared by the copies of one checker; ended with the last.
struct HashTreeChecker::CheckRuns {
    QHash<QString, std::shared_ptr<CheckRun>> byPath;
    std::shared_ptr<FolderTreeVerifier> folders;

    ~CheckRuns()
    {
        for (const auto &run : std::as_const(byPath))
            run->end();
    }

    // Ends the runs whose folder is gone or was made again: they can check nothing there, also
    // when the path they were asked by no longer leads anywhere.
    void endStale()
    {
        for (auto it = byPath.begin(); it != byPath.end();) {
            if (FolderIdentity::of(QFileInfo(it.key()).path()) == it.value()->folder()) {
                ++it;
                continue;
            }
            it.value()->end();
            it = byPath.erase(it);
        }
    }
};

HashTreeChecker::HashTreeChecker(QString helperPath, QString launcherPath, StartThread startThread)
    : m_helperPath(helperPath.isEmpty() ? HelperLocation::helperPath(QStringLiteral("Treewarden")) : helperPath)
    , m_launcherPath(launcherPath.isEmpty() ? SandboxLauncher::launcherPath() : launcherPath)
    , m_startThread(std::move(startThread))
    , m_checkRuns(std::make_shared<CheckRuns>())
{
}

void HashTreeChecker::endChecks(const QString &file)
{
    if (const auto path = helperFilePath(file))
        if (const auto run = m_checkRuns->byPath.take(*path))
            run->end();
    m_checkRuns->endStale();
}

void HashTreeChecker::useFolderRuns(std::shared_ptr<FolderTreeVerifier> folders)
{
    m_checkRuns->folders = std::move(folders);
}

std::shared_ptr<FolderTreeVerifier> HashTreeChecker::folderRunsFor(const QString &file, qint64 size) const
{
    if (!m_checkRuns->folders || file.isEmpty() || !FolderTreeVerifier::servesFolderOf(file, size))
        return nullptr;
    return m_checkRuns->folders;
}

namespace {
// A folder run's failure as the one-shot runs' callers know it: a stop is a cancel, a helper
// that could not answer a failed helper.
HashTreeChecker::Error fromFolderRun(const FolderTreeVerifier::Error &error)
{
    if (const auto *run = std::get_if<HelperRunError>(&error))
        return *run;
    const auto &found = std::get<TigerTreeVerificationError>(error);
    using K = TigerTreeVerificationError::Kind;
    switch (found.kind) {
    case K::cancelled:
        return HelperRunError::cancelled();
    case K::helperFailed:
        return HashTreeError::helperFailed;
    case K::unavailable:
        return HashTreeError::unavailable;
    default:
        return found;
    }
}

// The exit status a one-shot tree run ends with for the words of its result.
int treeStatus(const QByteArrayList &words)
{
    if (words.isEmpty())
        return 1;
    return words.first() == "tree" ? 0 : words.first() == "mismatch" ? 2 : 1;
}
}

LocalizedMessage HashTreeChecker::userText(const Error &error)
{
    if (const auto *e = std::get_if<HashTreeError>(&error))
        return ::userText(*e);
    if (const auto *e = std::get_if<TigerTreeVerificationError>(&error))
        return e->userText();
    return std::get<HelperRunError>(error).userText();
}

std::optional<QString> HashTreeChecker::helperFilePath(const QString &file)
{
    const QFileInfo info(file);
    const auto folder = TigerTreeVerifier::realDirectoryPath(info.path());
    if (!folder || !info.isAbsolute() || info.fileName().isEmpty())
        return std::nullopt;
    return *folder + QLatin1Char('/') + info.fileName();
}

QCoro::Task<Result<HashTreeChecker::Reply, HashTreeChecker::Error>>
HashTreeChecker::run(QStringList arguments, QString file, std::optional<QStringList> leaves, std::stop_token stop)
{
    using R = Result<Reply, Error>;
    if (!TreewardenRun::isAvailable(m_launcherPath, m_helperPath))
        co_return R::failure(HashTreeError::unavailable);

    TreewardenRunRequest request;
    request.launcherPath = m_launcherPath;
    request.helperPath = m_helperPath;
    request.arguments = arguments;
    request.file = file;
    request.startThread = m_startThread;
    if (leaves) {
        QByteArray bytes;
        bytes.reserve(leaves->size() * 40);
        for (const QString &leaf : *leaves)
            bytes += leaf.toUtf8() + '\n';
        request.input = bytes;
    }

    Reply reply;
    auto outcome = co_await TreewardenRun::run(
        request,
        [&reply](const QByteArray &line) {
            if (line.startsWith("leaf ")) {
                if (reply.leaves.size() >= kMaximumLeaves)
                    return false;
                reply.leaves.append(QString::fromUtf8(line.mid(5)));
            }
            return true;
        },
        stop);
    if (!outcome)
        co_return R::failure(outcome.error());
    if (outcome->cancelled)
        co_return R::failure(HelperRunError::cancelled());
    if (!outcome->result)
        co_return R::failure(HashTreeError::helperFailed);
    reply.status = outcome->status;
    for (const QByteArray &word : outcome->result->split(' '))
        if (!word.isEmpty())
            reply.words.append(word);
    co_return R(std::move(reply));
}

qint64 HashTreeChecker::derivedBlockSize(qint64 leafCount, qint64 size)
{
    qint64 blockSize = 1024;
    constexpr qint64 limit = qint64(1) << 51;
    // leafCount × blockSize < size, without letting the product overflow.
    while (blockSize < limit && blockSize < size / leafCount + (size % leafCount != 0 ? 1 : 0))
        blockSize *= 2;
    return blockSize;
}

Result<HashTree, HashTreeChecker::Error> HashTreeChecker::interpretTree(const Reply &reply, const QStringList &leaves,
                                                                        qint64 size, const TigerTreeRoot &root)
{
    if (reply.words.isEmpty())
        return fail<HashTree>(HashTreeError::helperFailed);
    const QByteArray &word = reply.words.first();
    if (word == "tree") {
        const qint64 blockSize = derivedBlockSize(leaves.size(), size);
        if (reply.status == 0 && reply.words.size() == 2 && reply.words[1] == QByteArray::number(blockSize))
            return HashTree{root, size, blockSize, leaves};
        return fail<HashTree>(HashTreeError::helperFailed);
    }
    if (word == "mismatch")
        return fail<HashTree>(HashTreeError::foreignTree);
    if (word == "malformed" || word == "invalid-leaves")
        return fail<HashTree>(HashTreeError::malformed);
    return fail<HashTree>(HashTreeError::helperFailed);
}

Result<HashTreeChecker::BlockCheck, HashTreeChecker::Error>
HashTreeChecker::interpretCheck(const QByteArrayList &words, HashTree::Range blocks)
{
    using K = TigerTreeVerificationError::Kind;
    if (words.isEmpty())
        return fail<BlockCheck>(HashTreeError::helperFailed);
    const QByteArray &word = words.first();
    if (word == "ok") {
        if (words.size() == 1)
            return BlockCheck::ok();
        return fail<BlockCheck>(HashTreeError::helperFailed);
    }
    if (word == "bad") {
        if (words.size() == 2) {
            const auto index = TreewardenRun::decimal(words[1]);
            if (index && *index >= blocks.lower && *index < blocks.upper)
                return BlockCheck::bad(*index);
        }
        return fail<BlockCheck>(HashTreeError::helperFailed);
    }
    if (word == "truncated")
        return BlockCheck::missing();
    if (word == "mismatch")
        return fail<BlockCheck>(HashTreeError::foreignTree);
    if (word == "read-failed")
        return fail<BlockCheck>(TigerTreeVerificationError::of(K::readFailed));
    if (word == "symlink")
        return fail<BlockCheck>(TigerTreeVerificationError::of(K::symlink));
    if (word == "not-regular-file" || word == "open-failed")
        return fail<BlockCheck>(TigerTreeVerificationError::of(K::notARegularFile));
    return fail<BlockCheck>(HashTreeError::helperFailed);
}

Result<TigerTreeVerification, HashTreeChecker::Error> HashTreeChecker::interpretVerify(const QByteArrayList &words,
                                                                                       const HashTree &tree)
{
    if (words.isEmpty())
        return fail<TigerTreeVerification>(HashTreeError::helperFailed);
    // The run's own answer: its leaves do not make the root, so it hashed nothing.
    if (words.size() == 1 && words.first() == "mismatch")
        return fail<TigerTreeVerification>(HashTreeError::foreignTree);
    if (words.size() == 1 && words.first() == "malformed")
        return fail<TigerTreeVerification>(HashTreeError::helperFailed);
    // The answer is the verify job's result line; its exit status is what its first word says.
    const QByteArray &word = words.first();
    const int status = word == "match" ? 0 : word == "mismatch" ? 2 : 1;
    auto verified = TigerTreeVerifier::interpret({status, words.join(' ')}, tree.root, tree.size);
    if (verified)
        return verified.value();
    if (const auto *e = std::get_if<TigerTreeVerificationError>(&verified.error()))
        return fail<TigerTreeVerification>(*e);
    return fail<TigerTreeVerification>(std::get<HelperRunError>(verified.error()));
}

Result<HashTreeChecker::Leaves, HashTreeChecker::Error> HashTreeChecker::interpretLeaves(const Reply &reply)
{
    if (reply.status == 0 && reply.words.size() == 3 && reply.words[0] == "leaves") {
        const auto count = TreewardenRun::decimal(reply.words[1]);
        const auto root = TigerTreeRoot::validating(QString::fromUtf8(reply.words[2]));
        if (count && *count == reply.leaves.size() && root)
            return Leaves{reply.leaves, *root};
    }
    return fail<Leaves>(HashTreeError::helperFailed);
}

QCoro::Task<Result<HashTree, HashTreeChecker::Error>> HashTreeChecker::tree(QStringList leaves, qint64 size,
                                                                           TigerTreeRoot root, std::stop_token stop,
                                                                           QString beside)
{
    if (leaves.isEmpty() || leaves.size() > kMaximumLeaves || size < 1)
        co_return fail<HashTree>(HashTreeError::malformed);
    if (const auto folders = folderRunsFor(beside, size)) {
        auto asking = folders->askTree(beside, FolderTreeVerifier::TreeAsk{size, root, leaves, std::nullopt}, stop);
        auto asked = co_await std::move(asking);
        if (!asked)
            co_return fail<HashTree>(fromFolderRun(asked.error()));
        if (!asked.value())
            co_return fail<HashTree>(HashTreeError::helperFailed);
        Reply reply;
        reply.words = *asked.value();
        reply.status = treeStatus(reply.words);
        co_return interpretTree(reply, leaves, size, root);
    }
    const QStringList arguments{QStringLiteral("--size"), QString::number(size), QStringLiteral("--root"),
                                root.base32(), QStringLiteral("--tree"), QString::number(leaves.size())};
    auto reply = co_await run(arguments, QString(), leaves, stop);
    if (!reply)
        co_return Result<HashTree, Error>::failure(reply.error());
    co_return interpretTree(*reply, leaves, size, root);
}

QCoro::Task<Result<HashTreeChecker::BlockCheck, HashTreeChecker::Error>>
HashTreeChecker::check(QString file, HashTree tree, HashTree::Range blocks, std::stop_token stop)
{
    // A range the tree does not hold is a caller's mistake, never a pass: a verdict of ok would
    // count unchecked bytes as verified. An empty range inside the tree has nothing to check.
    if (blocks.lower < 0 || blocks.upper > tree.leaves.size() || blocks.upper < blocks.lower)
        co_return fail<BlockCheck>(HashTreeError::malformed);
    if (blocks.isEmpty())
        co_return BlockCheck::ok();
    if (const auto folders = folderRunsFor(file, tree.size)) {
        auto checking = folders->askTree(
            file, FolderTreeVerifier::TreeAsk{tree.size, tree.root, tree.leaves, std::pair{blocks.lower, blocks.count()}},
            stop);
        auto checked = co_await std::move(checking);
        if (!checked)
            co_return fail<BlockCheck>(fromFolderRun(checked.error()));
        if (!checked.value())
            co_return fail<BlockCheck>(HashTreeError::helperFailed);
        co_return interpretCheck(*checked.value(), blocks);
    }
    auto asking = ask(std::move(file), std::move(tree), "check",
                      QByteArray::number(blocks.lower) + ' ' + QByteArray::number(blocks.count()), stop);
    auto answer = co_await std::move(asking);
    if (!answer)
        co_return fail<BlockCheck>(answer.error());
    co_return interpretCheck(*answer, blocks);
}

QCoro::Task<Result<TigerTreeVerification, HashTreeChecker::Error>>
HashTreeChecker::verify(QString file, HashTree tree, std::stop_token stop)
{
    const HashTree asked = tree;
    if (const auto folders = folderRunsFor(file, tree.size)) {
        // The folder's run hashes the whole file against the root as it does for files without a tree.
        auto verifying = folders->verify(std::move(file), asked.size, asked.root, stop);
        auto verified = co_await std::move(verifying);
        if (!verified)
            co_return fail<TigerTreeVerification>(fromFolderRun(verified.error()));
        co_return verified.value();
    }
    auto asking = ask(std::move(file), std::move(tree), "verify", QByteArray(), stop);
    auto answer = co_await std::move(asking);
    if (!answer)
        co_return fail<TigerTreeVerification>(answer.error());
    if (answer->size() == 3 && answer->first() == "mismatch")
        qCWarning(lcTreeCheck).noquote() << "whole-file check of" << asked.size << "bytes in the check run answered"
                                         << answer->join(' ') << "; expected" << asked.root.base32();
    else
        qCDebug(lcTreeCheck).noquote() << "whole-file check of" << asked.size << "bytes in the check run answered"
                                       << answer->join(' ') << "; expected" << asked.root.base32();
    co_return interpretVerify(*answer, asked);
}

QCoro::Task<Result<QByteArrayList, HashTreeChecker::Error>>
HashTreeChecker::ask(QString file, HashTree tree, QByteArray verb, QByteArray arguments, std::stop_token stop)
{
    using R = Result<QByteArrayList, Error>;
    const auto path = helperFilePath(file);
    if (!path)
        co_return R::failure(TigerTreeVerificationError::of(TigerTreeVerificationError::Kind::notARegularFile));
    if (!TreewardenRun::isAvailable(m_launcherPath, m_helperPath))
        co_return R::failure(HashTreeError::unavailable);
    // A run that ended unanswered (it died, or another request's stop ended it) is started
    // again once for this request. So is one that answered "cancelled" though this request was
    // not stopped: a signal from elsewhere ended it, which says nothing of the file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (stop.stop_requested())
            co_return R::failure(HelperRunError::cancelled());
        const auto folder = FolderIdentity::of(QFileInfo(*path).path());
        if (!folder)
            co_return R::failure(TigerTreeVerificationError::of(TigerTreeVerificationError::Kind::notARegularFile));
        std::shared_ptr<CheckRun> checkRun = m_checkRuns->byPath.value(*path);
        if (checkRun && (checkRun->ended() || !(checkRun->key() == CheckRun::keyOf(*path, tree))
                         || !(checkRun->folder() == *folder))) {
            checkRun->end();
            checkRun.reset();
        }
        const bool fresh = !checkRun;
        if (!checkRun) {
            auto started = CheckRun::start(m_launcherPath, m_helperPath, *path, *folder, tree, m_startThread);
            if (!started) {
                m_checkRuns->byPath.remove(*path);
                co_return R::failure(started.error());
            }
            checkRun = started.value();
            m_checkRuns->byPath.insert(*path, checkRun);
        }
        std::stop_callback onStop(stop, [checkRun] { checkRun->cancel(); });
        auto asking = checkRun->ask(verb, arguments);
        auto answer = co_await std::move(asking);
        if (stop.stop_requested())
            co_return R::failure(HelperRunError::cancelled());
        const bool stoppedElsewhere = answer && answer->size() == 1 && answer->first() == "cancelled";
        // A run kept from before that cannot open the file may be sandboxed onto a folder removed
        // and made again under the same identity (a file system can hand a freed inode number
        // straight back): a new run is asked once before the file counts as unreadable.
        const bool staleOpen = !fresh && answer && !answer->isEmpty() && answer->first() == "open-failed";
        if (answer && !stoppedElsewhere && !staleOpen)
            co_return R(std::move(*answer));
        if (staleOpen) {
            checkRun->end();
            if (m_checkRuns->byPath.value(*path) == checkRun)
                m_checkRuns->byPath.remove(*path);
        } else if (stoppedElsewhere) {
            // That run is ending: the next try starts a new one.
            checkRun->cancel();
            if (m_checkRuns->byPath.value(*path) == checkRun)
                m_checkRuns->byPath.remove(*path);
        }
    }
    co_return R::failure(HashTreeError::helperFailed);
}

QCoro::Task<Result<HashTreeChecker::Leaves, HashTreeChecker::Error>>
HashTreeChecker::leaves(QString file, qint64 size, qint64 blockSize, std::stop_token stop)
{
    const auto path = helperFilePath(file);
    if (!path)
        co_return fail<Leaves>(TigerTreeVerificationError::of(TigerTreeVerificationError::Kind::notARegularFile));
    const QStringList arguments{QStringLiteral("--file"), *path, QStringLiteral("--size"), QString::number(size),
                                QStringLiteral("--leaves"), QString::number(blockSize)};
    auto reply = co_await run(arguments, *path, std::nullopt, stop);
    if (!reply)
        co_return Result<Leaves, Error>::failure(reply.error());
    co_return interpretLeaves(*reply);
}
