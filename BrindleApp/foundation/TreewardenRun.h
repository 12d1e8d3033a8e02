#pragma once
// One run of the tree-hash helper inside its sandbox: its input (if any) fed on standard input
// by a separate thread while its output is read line by line, then its exit awaited. Shared by
// the tree checks, the whole-file verification and share indexing.
#include "BrindleApp/platform/HelperRunError.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/ThreadStart.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

struct TreewardenRunRequest {
    QString launcherPath;
    QString helperPath;
    QStringList arguments;           // the job's
    QString file;                    // the one file it may read; empty for none
    QString folder;                  // the one folder whose files it may read; empty for none
    std::optional<QByteArray> input; // standard input; none means the null device
    // Share indexing runs under its own profile, with the shared folder as "SHARE_ROOT".
    SandboxProfile profile = SandboxProfile::tigerTree;
    QString shareRoot;
    qsizetype maximumLineBytes = 1024;
    // How the thread that feeds `input` starts; unset: `detachedThread`. When none can be had,
    // the run ends as a launch that failed, its helper ended.
    StartThread startThread;
};

struct TreewardenRunOutcome {
    std::optional<int> status;         // none when a signal ended the helper
    std::optional<QByteArray> result;  // the rest of the first "result " line
    bool cancelled = false;            // the caller's stop was requested
};

class HelperProcessHandle;

// A started helper whose standard input stays open: the caller writes to `input`, reads
// `output`, and closes both.
struct TreewardenProcess {
    std::shared_ptr<HelperProcessHandle> handle;
    int input = -1;
    int output = -1;
};

class TreewardenRun {
public:
    // Output lines longer than the request's maximum are not kept (they read as empty lines,
    // which every job ignores).
    // Sees every output line before it is taken as a result; returning false stops reading
    // and ends the helper (a line beyond the caller's limit).
    using LineHandler = std::function<bool(const QByteArray &line)>;

    static QCoro::Task<Result<TreewardenRunOutcome, HelperRunError>> run(TreewardenRunRequest request,
                                                                          LineHandler onLine, std::stop_token stop);
    // Starts the helper in its sandbox with pipes on its standard input and output; the
    // request's `input` is not used.
    static Result<TreewardenProcess, HelperRunError> launch(const TreewardenRunRequest &request);
    // The launcher and the helper are there to be run (whether the sandbox works is the launch's
    // to find out).
    static bool isAvailable(const QString &launcherPath, const QString &helperPath);
    // A decimal integer as the helper writes its numbers: digits only, after an optional sign
    // where `allowSign`; none when empty, malformed or out of range.
    static std::optional<qint64> decimal(const QByteArray &text, bool allowSign = true);
};
