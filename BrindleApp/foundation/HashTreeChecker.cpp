#include "BrindleApp/foundation/HashTreeChecker.h"

#include "BrindleApp/foundation/TigerTreeVerifier.h"
#include "BrindleApp/foundation/TreewardenRun.h"
#include "BrindleApp/platform/HelperLocation.h"
#include "BrindleApp/platform/SandboxLauncher.h"

#include <QFileInfo>

// GCC 12 with the sanitizers on sees the text inside an error alternative as possibly
// uninitialized whenever an error variant is moved, also when another alternative is active.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {
constexpr qint64 kMaximumLeaves = HashTree::kMaximumLeaves;

template <typename T>
Result<T, HashTreeChecker::Error> fail(HashTreeChecker::Error e)
{
    return Result<T, HashTreeChecker::Error>::failure(std::move(e));
}
}

HashTreeChecker::HashTreeChecker(QString helperPath, QString launcherPath)
    : m_helperPath(helperPath.isEmpty() ? HelperLocation::helperPath(QStringLiteral("Treewarden")) : helperPath)
    , m_launcherPath(launcherPath.isEmpty() ? SandboxLauncher::launcherPath() : launcherPath)
{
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
HashTreeChecker::interpretCheck(const Reply &reply, HashTree::Range blocks)
{
    using K = TigerTreeVerificationError::Kind;
    if (reply.words.isEmpty())
        return fail<BlockCheck>(HashTreeError::helperFailed);
    const QByteArray &word = reply.words.first();
    if (word == "ok") {
        if (reply.status == 0)
            return BlockCheck::ok();
        return fail<BlockCheck>(HashTreeError::helperFailed);
    }
    if (word == "bad") {
        if (reply.status == 2 && reply.words.size() == 2) {
            const auto index = TreewardenRun::decimal(reply.words[1]);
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
                                                                           TigerTreeRoot root, std::stop_token stop)
{
    if (leaves.isEmpty() || leaves.size() > kMaximumLeaves || size < 1)
        co_return fail<HashTree>(HashTreeError::malformed);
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
    if (blocks.isEmpty() || blocks.lower < 0 || blocks.upper > tree.leaves.size())
        co_return BlockCheck::ok();
    const auto path = helperFilePath(file);
    if (!path)
        co_return fail<BlockCheck>(TigerTreeVerificationError::of(TigerTreeVerificationError::Kind::notARegularFile));
    const QStringList arguments{QStringLiteral("--file"),
                                *path,
                                QStringLiteral("--size"),
                                QString::number(tree.size),
                                QStringLiteral("--root"),
                                tree.root.base32(),
                                QStringLiteral("--tree"),
                                QString::number(tree.leaves.size()),
                                QStringLiteral("--check"),
                                QString::number(blocks.lower) + QLatin1Char(':') + QString::number(blocks.count())};
    auto reply = co_await run(arguments, *path, tree.leaves, stop);
    if (!reply)
        co_return Result<BlockCheck, Error>::failure(reply.error());
    co_return interpretCheck(*reply, blocks);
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
