#pragma once
// Whole-file checks of finished files against their root, made by one tree-hash helper per
// folder that stays up while checks come: a folder of many small files costs one sandboxed
// helper start, not one per file. The helper sees only that folder, read-only, and is asked by
// file name alone. It is ended after `idle` without a check, when the folder it was started on
// is no longer the one at that path, and when the verifier goes. A check's stop answers it as
// cancelled at once; when the helper is hashing that very file it is ended too. A helper that
// dies is replaced: the file it was hashing is answered as a failed helper (as a one-shot
// helper's death is), the others waiting are asked again of the new one. Large files get a
// helper of their own, so they never hold up the small ones behind them. The same run also
// proves a folder's files' trees and checks their blocks (`askTree`), so a file with a tree
// costs no helper start of its own either. Main thread.
#include "BrindleApp/foundation/TigerTreeVerifier.h"
#include "BrindleApp/platform/ThreadStart.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <QByteArrayList>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>
#include <memory>
#include <stop_token>

class FolderTreeVerifier {
public:
    using Error = TigerTreeVerifier::Error;

    static constexpr std::chrono::milliseconds kIdle{10000};
    // Files of this size and more are checked by a helper run of their own.
    static constexpr qint64 kAloneFrom = qint64(64) << 20;

    // Empty paths: the helper next to the application (or installed in libexec), and bwrap.
    // `startThread` starts the threads that feed the helpers' input (unset: `detachedThread`).
    explicit FolderTreeVerifier(QString helperPath = {}, QString launcherPath = {},
                                std::chrono::milliseconds idle = kIdle, StartThread startThread = {});
    ~FolderTreeVerifier();
    FolderTreeVerifier(const FolderTreeVerifier &) = delete;
    FolderTreeVerifier &operator=(const FolderTreeVerifier &) = delete;

    // Answers as TigerTreeVerifier::verify does; checks may overlap.
    QCoro::Task<Result<TigerTreeVerification, Error>> verify(QString file, qint64 expectedSize,
                                                             TigerTreeRoot expectedRoot, std::stop_token stop = {});

    // Whether the checks of `file`, of `size` bytes, go to its folder's run rather than to a
    // helper of their own: it is smaller than `kAloneFrom` and its folder is not "/".
    static bool servesFolderOf(const QString &file, qint64 size);

    // A tree request of `file`'s folder run: with `blocks` (first, count), those blocks of the
    // file are checked against the tree of `leaves`, `size` and `root`; without, the tree alone
    // is proven (the file need not exist). The words of the answer after its number, as a
    // one-shot tree or check run ends with; none when the helper died on it again once started
    // anew. Leaves that are not one Base32 leaf each are answered "malformed" without asking.
    struct TreeAsk {
        qint64 size = 0;
        TigerTreeRoot root;
        QStringList leaves;
        std::optional<std::pair<qint64, qint64>> blocks;
    };
    QCoro::Task<Result<std::optional<QByteArrayList>, Error>> askTree(QString file, TreeAsk ask,
                                                                      std::stop_token stop = {});

private:
    class Run;
    struct Runs;
    struct RunAnswer;

    // Sends `verb` with the request's number, `rest` and `payload` to the run of `folder`
    // (started, or started again once when it ended before it began the request).
    QCoro::Task<Result<RunAnswer, Error>> askRun(QString folder, QByteArray verb, QByteArray rest, QByteArray payload,
                                                 std::stop_token stop);

    QString m_helperPath;
    QString m_launcherPath;
    std::chrono::milliseconds m_idle;
    StartThread m_startThread;
    std::shared_ptr<Runs> m_runs;
};
