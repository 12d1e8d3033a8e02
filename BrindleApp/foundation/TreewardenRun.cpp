/*
 * Runs one sandboxed helper process and turns its output into an outcome. `run` calls `launch`,
 * which builds the sandbox spec, makes two pipes and starts the process; it then feeds the input
 * from another thread, reads lines until the output ends, and awaits the exit. Each pipe end has
 * one owner at a time, because a reader sees end of file only once every copy of the writing end
 * is closed. Cancelling ends the helper, and the exit is still awaited afterwards.
 */
#include "BrindleApp/foundation/TreewardenRun.h"

#include "BrindleApp/platform/HelperOutputLines.h"
#include "BrindleApp/platform/HelperProcessHandle.h"
#include "BrindleApp/platform/SandboxLauncher.h"

#include <QFile>
#include <QMap>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
void closeIfOpen(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    // Marking the descriptor as gone makes a second call do nothing, so a number the system has
    // since given to another file is not closed by mistake.
    fd = -1;
}

// Writes everything on a thread `start` starts, then closes: the helper sees end of input. A
// helper that has gone away makes the write fail with EPIPE, which ends the thread. The errno
// when no thread could be had; `fd` is then still the caller's.
int feed(const StartThread &start, int fd, QByteArray bytes)
{
    // The bytes move into the thread's own closure, so the caller's request may go away while the
    // write is still blocked on a full pipe.
    return tryStartThread(start, [fd, bytes = std::move(bytes)] {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // A pipe may take only part of the bytes: with 100,000 to write and 65,536 taken, the
            // next turn starts at offset 65,536 with 34,464 left.
            const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            done += n;
        }
        ::close(fd);
    });
}
}

bool TreewardenRun::isAvailable(const QString &launcherPath, const QString &helperPath)
{
    return ::access(QFile::encodeName(helperPath).constData(), X_OK) == 0 &&
           ::access(QFile::encodeName(launcherPath).constData(), X_OK) == 0;
}

Result<TreewardenProcess, HelperRunError> TreewardenRun::launch(const TreewardenRunRequest &request)
{
    using R = Result<TreewardenProcess, HelperRunError>;
    // A sandbox whose probe failed (a passing shortage, most often) fails this launch like any
    // other launch failure: the caller's retries ask again.
    if (request.launcherPath == SandboxLauncher::launcherPath() &&
        SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
        return R::failure(HelperRunError::launchFailed(EAGAIN));
    QMap<QString, QString> parameters;
    // FILE is set on every launch, with the null device standing for no file, while FOLDER and
    // SHARE_ROOT are passed only when the request names them.
    parameters.insert(QStringLiteral("FILE"), request.file.isEmpty() ? QStringLiteral("/dev/null") : request.file);
    if (!request.folder.isEmpty())
        parameters.insert(QStringLiteral("FOLDER"), request.folder);
    if (!request.shareRoot.isEmpty())
        parameters.insert(QStringLiteral("SHARE_ROOT"), request.shareRoot);
    auto confined = SandboxLauncher::spec(request.profile, request.launcherPath, request.helperPath,
                                          parameters, request.arguments);
    if (!confined)
        return R::failure(HelperRunError::launchFailed(EPERM));

    int output[2] = {-1, -1};
    int input[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of a
    // writing end would hold back end of file.
    if (::pipe2(output, O_CLOEXEC) != 0)
        return R::failure(HelperRunError::launchFailed(errno));
    if (::pipe2(input, O_CLOEXEC) != 0) {
        // Saved first, since the closes below may overwrite errno.
        const int error = errno;
        closeIfOpen(output[0]);
        closeIfOpen(output[1]);
        return R::failure(HelperRunError::launchFailed(error));
    }

    HelperProcessSpec spec = std::move(confined.value());
    spec.workingDirectory = QStringLiteral("/");
    spec.standardInput = input[0];
    spec.standardOutput = output[1];
    spec.standardError = -1;

    auto handle = HelperProcessHandle::create(spec);
    const auto started = handle->start();
    // Our copies of the helper's ends go at once, so end of output arrives when it ends.
    closeIfOpen(output[1]);
    closeIfOpen(input[0]);
    if (!started) {
        closeIfOpen(output[0]);
        closeIfOpen(input[1]);
        return R::failure(HelperRunError::launchFailed(started.error()));
    }
    // From here the caller owns both remaining ends: the writing end of the input and the reading
    // end of the output.
    return R(TreewardenProcess{std::move(handle), input[1], output[0]});
}

QCoro::Task<Result<TreewardenRunOutcome, HelperRunError>> TreewardenRun::run(TreewardenRunRequest request,
                                                                              LineHandler onLine, std::stop_token stop)
{
    using R = Result<TreewardenRunOutcome, HelperRunError>;
    // A stop that came before the launch starts no process, so `status` stays empty and only
    // `cancelled` is set.
    if (stop.stop_requested()) {
        TreewardenRunOutcome outcome;
        outcome.cancelled = true;
        co_return R(std::move(outcome));
    }
    auto launched = launch(request);
    if (!launched)
        co_return R::failure(launched.error());
    auto handle = launched->handle;
    int inputEnd = launched->input;
    const int outputEnd = launched->output;
    if (request.input) {
        // On success the feeding thread owns `inputEnd` and closes it; this coroutine must not
        // touch it again.
        if (const int error = feed(request.startThread, inputEnd, *request.input); error != 0) {
            // Without its input the helper cannot do its job: it goes, and the run never started.
            closeIfOpen(inputEnd);
            ::close(outputEnd);
            handle->kill();
            co_await handle->waitForExit();
            co_return R::failure(HelperRunError::launchFailed(error));
        }
    } else {
        closeIfOpen(inputEnd);
    }
    // Cancelling at any moment ends the helper.
    std::stop_callback onStop(stop, [handle] { handle->cancel(); });

    TreewardenRunOutcome outcome;
    std::optional<int> readError;
    {
        HelperOutputLines lines(outputEnd, request.maximumLineBytes);
        while (true) {
            auto next = co_await lines.next();
            if (!next) {
                readError = next.error();
                break;
            }
            if (!next->has_value())
                break;
            const QByteArray &line = **next;
            // The handler sees the line first, so a refused line is never kept as the result.
            if (!onLine(line)) {
                handle->cancel();
                break;
            }
            // Only the first such line counts: "result 42" leaves "42", and a later "result 43"
            // changes nothing.
            if (!outcome.result && line.startsWith("result "))
                outcome.result = line.mid(7);
        }
    }
    if (readError)
        handle->cancel();
    outcome.status = co_await handle->waitForExit();
    // Asked only after the exit. A run ended by the line handler is not marked cancelled, and a
    // read error during a requested stop is reported as a cancelled outcome, not a failure.
    outcome.cancelled = stop.stop_requested();
    if (readError && !outcome.cancelled)
        co_return R::failure(HelperRunError::readFailed(*readError));
    co_return R(std::move(outcome));
}

std::optional<qint64> TreewardenRun::decimal(const QByteArray &text, bool allowSign)
{
    qsizetype i = 0;
    if (allowSign && !text.isEmpty() && (text[0] == '+' || text[0] == '-'))
        i = 1;
    // Catches both the empty text and a lone sign.
    if (i == text.size())
        return std::nullopt;
    // Checked by hand because toLongLong alone would also accept surrounding blanks, and a sign
    // even where `allowSign` is false.
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return std::nullopt;
    bool ok = false;
    // Only the range can still fail here: 9223372036854775807 passes, 9223372036854775808 gives
    // none.
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}
