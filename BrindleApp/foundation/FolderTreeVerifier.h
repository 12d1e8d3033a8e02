#pragma once
// Whole-file checks of finished files against their root, made by one tree-hash helper per
// folder that stays up while checks come: a folder of many small files costs one sandboxed
// helper start, not one per file. The helper sees only that folder, read-only, and is asked by
// file name alone. It is ended after `idle` without a check, when the folder it was started on
// is no longer the one at that path, and when the verifier goes. A check's stop answers it as
// cancelled at once; when the helper is hashing that very file it is ended too. A helper that
// dies is replaced: the file it was hashing is answered as a failed helper (as a one-shot
// helper's death is), the others waiting are asked again of the new one. Large files get a
// helper of their own, so they never hold up the small ones behind them. Main thread.
#include "BrindleApp/foundation/TigerTreeVerifier.h"
#include "BrindleApp/platform/ThreadStart.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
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

private:
    class Run;
    struct Runs;

    QString m_helperPath;
    QString m_launcherPath;
    std::chrono::milliseconds m_idle;
    StartThread m_startThread;
    std::shared_ptr<Runs> m_runs;
};
