#pragma once
// Client of the tree-hash helper for four jobs: validating a source's leaves against the
// expected root (tree), checking blocks of a partial file (check), verifying the whole of it
// at the end (verify), and computing a local file's leaves and root (leaves). A tree or
// leaves call runs one sandboxed helper process; the block checks and the whole-file check of
// one partial file all go to one long-lived helper run of that file, started at its first
// check (and again if it dies) and ended by endChecks(). Calls may overlap; copies share their
// check runs. The application never hashes file contents itself.
#include "BrindleApp/foundation/FolderTreeVerifier.h"
#include "BrindleApp/foundation/HashTree.h"
#include "BrindleApp/foundation/HashTreeError.h"
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/foundation/TigerTreeVerification.h"
#include "BrindleApp/foundation/TigerTreeVerificationError.h"
#include "BrindleApp/platform/HelperRunError.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/platform/ThreadStart.h"

#include <QByteArrayList>
#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

class HashTreeChecker {
public:
    struct BlockCheck {
        enum class Kind { ok, bad, missing };
        Kind kind = Kind::ok;
        qint64 index = 0; // the bad block, for bad

        static BlockCheck ok() { return {Kind::ok, 0}; }
        static BlockCheck bad(qint64 index) { return {Kind::bad, index}; }
        static BlockCheck missing() { return {Kind::missing, 0}; }
        friend bool operator==(const BlockCheck &, const BlockCheck &) = default;
    };

    struct Leaves {
        QStringList leaves;
        TigerTreeRoot root;
        friend bool operator==(const Leaves &, const Leaves &) = default;
    };

    // The helper's answer as the jobs read it.
    struct Reply {
        std::optional<int> status;
        QByteArrayList words; // of the first "result" line, empty words dropped
        QStringList leaves;   // the "leaf" lines, at most 8,192
    };

    // HelperRunError carries launch and read failures and cancellation by the caller.
    using Error = std::variant<HashTreeError, TigerTreeVerificationError, HelperRunError>;

    // Empty paths: the helper next to the application (or installed in libexec), and bwrap.
    // `startThread` starts the threads that feed the helpers' input (unset: `detachedThread`);
    // a helper whose feeding thread cannot be had fails as a helper that could not be launched.
    explicit HashTreeChecker(QString helperPath = {}, QString launcherPath = {}, StartThread startThread = {});

    // With `beside`, a partial file whose folder run is used (see `useFolderRuns`), the tree is
    // proven by that run.
    QCoro::Task<Result<HashTree, Error>> tree(QStringList leaves, qint64 size, TigerTreeRoot root,
                                              std::stop_token stop = {}, QString beside = {});
    // On the thread of the first check of `file`, which runs its helper. A stop ends the file's
    // run: checks of it still waiting are asked again of a new one.
    QCoro::Task<Result<BlockCheck, Error>> check(QString file, HashTree tree, HashTree::Range blocks,
                                                 std::stop_token stop = {});
    // The whole of `file` hashed again as it is on disk now, on every core, by the file's check
    // run, against the tree's root and size. A different root is a mismatch error carrying it,
    // as the verifier answers. A stop ends the run, as for a check.
    QCoro::Task<Result<TigerTreeVerification, Error>> verify(QString file, HashTree tree, std::stop_token stop = {});
    // The checks of `file` are over (its download ended): its helper run goes, and so does every
    // run whose folder was removed or made again since it started. A check asked of a file whose
    // folder is no longer the one its run started in gets a new run.
    void endChecks(const QString &file);
    // The files `folders` serves (FolderTreeVerifier::servesFolderOf) are checked by their
    // folder's run from now on, in every copy of this checker.
    void useFolderRuns(std::shared_ptr<FolderTreeVerifier> folders);
    QCoro::Task<Result<Leaves, Error>> leaves(QString file, qint64 size, qint64 blockSize,
                                              std::stop_token stop = {});

    static LocalizedMessage userText(const Error &error);

    // How each job reads the helper's answer; pure, so the tables can be tested directly.
    static qint64 derivedBlockSize(qint64 leafCount, qint64 size);
    static Result<HashTree, Error> interpretTree(const Reply &reply, const QStringList &leaves, qint64 size,
                                                 const TigerTreeRoot &root);
    // The words of one answer of a check run, after "result" and the request's number.
    static Result<BlockCheck, Error> interpretCheck(const QByteArrayList &words, HashTree::Range blocks);
    // The words of the answer to a whole-file check of `tree`'s file.
    static Result<TigerTreeVerification, Error> interpretVerify(const QByteArrayList &words, const HashTree &tree);
    static Result<Leaves, Error> interpretLeaves(const Reply &reply);

private:
    QCoro::Task<Result<Reply, Error>> run(QStringList arguments, QString file, std::optional<QStringList> leaves,
                                          std::stop_token stop);
    // Asks `file`'s check run (started if needed) `verb` with the request's number and then
    // `arguments`; the words of its answer after that number.
    QCoro::Task<Result<QByteArrayList, Error>> ask(QString file, HashTree tree, QByteArray verb, QByteArray arguments,
                                                   std::stop_token stop);
    // The path handed to the helper: the folder's real path, "/" and the file name.
    static std::optional<QString> helperFilePath(const QString &file);

    class CheckRun;
    struct CheckRuns;

    // The folder runs, when they serve `file` of `size` bytes.
    std::shared_ptr<FolderTreeVerifier> folderRunsFor(const QString &file, qint64 size) const;

    QString m_helperPath;
    QString m_launcherPath;
    StartThread m_startThread;
    std::shared_ptr<CheckRuns> m_checkRuns;
};
