/*
 * Checks a file on disk against an expected tree root by running a helper program through a
 * launcher and reading its answer. verify first turns away what can be judged without the helper:
 * a check already running, a bad path or size, a missing helper, a wrong file type, an early stop.
 * It then runs the helper on the resolved path, relays progress lines, and hands the exit status
 * and answer to interpret, which decides the result. m_active is the one member that changes after
 * construction.
 */
#include "BrindleApp/foundation/TigerTreeVerifier.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TreewardenRun.h"
#include "BrindleApp/platform/HelperLocation.h"
#include "BrindleApp/platform/LogCategories.h"
#include "BrindleApp/platform/SandboxLauncher.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

// Whole-file checks: every answer at debug level, a root that differs as a warning. The debug
// lines, one for every file checked, are quiet unless asked for
// (QT_LOGGING_RULES="local.orrery.KestrixDC.TreeCheck.debug=true").
Q_LOGGING_CATEGORY(lcTreeCheck, KX_LOG_SUBSYSTEM ".TreeCheck", QtInfoMsg)

namespace {
using K = TigerTreeVerificationError::Kind;

Result<TigerTreeVerification, TigerTreeVerifier::Error> fail(TigerTreeVerifier::Error e)
{
    return Result<TigerTreeVerification, TigerTreeVerifier::Error>::failure(std::move(e));
}

Result<TigerTreeVerification, TigerTreeVerifier::Error> fail(K kind)
{
    return fail(TigerTreeVerificationError::of(kind));
}

void logAnswer(const QString &file, qint64 size, const TigerTreeRoot &expected, std::optional<int> status,
               const std::optional<QByteArray> &answer)
{
    // Tests the raw prefix before interpret has checked the answer, so a malformed mismatch is
    // logged as a warning too.
    const bool differs = answer && answer->startsWith("mismatch ");
    if (!differs && !lcTreeCheck().isDebugEnabled())
        return;
    const QString exit = status ? QString::number(*status) : QStringLiteral("(by a signal)");
    const QString said = answer ? QString::fromUtf8(*answer) : QStringLiteral("(nothing)");
    if (differs)
        qCWarning(lcTreeCheck).noquote() << "whole-file check of" << file << "(" << size << "bytes): Treewarden exit"
                                         << exit << "answered" << said << "; expected" << expected.base32();
    else
        qCDebug(lcTreeCheck).noquote() << "whole-file check of" << file << "(" << size << "bytes): Treewarden exit"
                                       << exit << "answered" << said << "; expected" << expected.base32();
}

// Clears the busy flag on every way out of a verification.
struct ActiveGuard {
    // Refers to the verifier's own flag from inside the coroutine frame, so the verifier must
    // outlive a running verification.
    bool &flag;
    explicit ActiveGuard(bool &f) : flag(f) { flag = true; }
    ~ActiveGuard() { flag = false; }
};
}

TigerTreeVerifier::TigerTreeVerifier(QString helperPath, QString launcherPath)
    : m_helperPath(helperPath.isEmpty() ? HelperLocation::helperPath(QStringLiteral("Treewarden")) : helperPath)
    , m_launcherPath(launcherPath.isEmpty() ? SandboxLauncher::launcherPath() : launcherPath)
{
}

std::optional<QString> TigerTreeVerifier::realDirectoryPath(const QString &folder)
{
    // With a null buffer realpath allocates the result itself, which has to be released with free
    // once it is copied. It fails for a folder that does not exist.
    char *resolved = ::realpath(QFile::encodeName(folder).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    QString path = QFile::decodeName(resolved);
    std::free(resolved);
    if (path == QLatin1String("/"))
        return QString();
    return path;
}

LocalizedMessage TigerTreeVerifier::userText(const Error &error)
{
    if (const auto *e = std::get_if<TigerTreeVerificationError>(&error))
        return e->userText();
    return std::get<HelperRunError>(error).userText();
}

Result<TigerTreeVerification, TigerTreeVerifier::Error>
TigerTreeVerifier::interpret(const HelperOutcome &outcome, const TigerTreeRoot &expectedRoot, qint64 expectedSize)
{
    // Only our own stop is a cancel, and `verify` answers that before reading the outcome: a
    // helper that ended without an answer (killed, crashed) failed, whatever ended it.
    if (!outcome.result)
        return fail(K::helperFailed);
    // Split at every single blank: two blanks in a row make an empty word, which fails below.
    const QByteArrayList words = outcome.result->split(' ');
    // split gives at least one word even for an empty answer, which then matches nothing below and
    // ends as invalidReply.
    const QByteArray &word = words.first();
    if (word == "match" || word == "mismatch") {
        if (words.size() != 3)
            return fail(K::invalidReply);
        const auto root = TigerTreeRoot::validating(QString::fromUtf8(words[1]));
        const auto size = TreewardenRun::decimal(words[2], false);
        if (!root || !size)
            return fail(K::invalidReply);
        if (word == "match") {
            // Exit status, root and size must all bear the word out; a match reported with exit 1,
            // or by a helper ended by a signal (no status), is an invalid reply.
            if (outcome.status == 0 && *root == expectedRoot && *size == expectedSize)
                return TigerTreeVerification{*root, *size};
            return fail(K::invalidReply);
        }
        // A mismatch needs exit 2 and a root other than the expected one. The size has to parse
        // but is not compared.
        if (outcome.status == 2 && *root != expectedRoot)
            return fail(TigerTreeVerificationError::mismatch(root->base32()));
        return fail(K::invalidReply);
    }
    // The helper stopped by a signal nobody here sent (we stop it only through `stop`).
    if (word == "cancelled")
        return fail(K::helperFailed);
    if (word == "truncated")
        return fail(K::truncated);
    if (word == "extra-data")
        return fail(K::extraData);
    if (word == "read-failed")
        return fail(K::readFailed);
    if (word == "size-mismatch")
        return fail(K::sizeMismatch);
    if (word == "symlink")
        return fail(K::symlink);
    if (word == "not-regular-file" || word == "open-failed")
        return fail(K::notARegularFile);
    return fail(K::invalidReply);
}

// The parameters are taken by value: the coroutine keeps them across the co_await, when a caller's
// temporaries may be gone.
QCoro::Task<Result<TigerTreeVerification, TigerTreeVerifier::Error>>
TigerTreeVerifier::verify(QString file, qint64 expectedSize, TigerTreeRoot expectedRoot, Progress progress,
                          std::stop_token stop)
{
    if (m_active)
        co_return fail(K::busy);
    const QFileInfo info(file);
    // QFileInfo gives an empty name for a path ending in a slash, such as "/data/".
    if (file.isEmpty() || !info.isAbsolute() || info.fileName().isEmpty())
        co_return fail(K::notARegularFile);
    if (expectedSize < 0)
        co_return fail(K::invalidSize);
    if (!TreewardenRun::isAvailable(m_launcherPath, m_helperPath))
        co_return fail(TigerTreeVerificationError::unavailable(L10n::tr(ru("компонент проверки не включён в сборку"))));

    const auto folder = realDirectoryPath(info.path());
    if (!folder)
        co_return fail(K::notARegularFile);
    // Only the folder was resolved; the last name is kept as given, so that lstat below can still
    // see a link there. For "/a.iso" the folder is empty and the path stays "/a.iso".
    const QString path = *folder + QLatin1Char('/') + info.fileName();
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        co_return fail(K::notARegularFile);
    if (S_ISLNK(st.st_mode))
        co_return fail(K::symlink);
    if (!S_ISREG(st.st_mode))
        co_return fail(K::notARegularFile);
    if (stop.stop_requested())
        co_return fail(HelperRunError::cancelled());

    // No co_await stands between the m_active test and this line, so two calls from one thread
    // cannot both get past it. The refusals above leave the flag untouched.
    ActiveGuard active(m_active);
    TreewardenRunRequest request;
    request.launcherPath = m_launcherPath;
    request.helperPath = m_helperPath;
    request.arguments = QStringList{QStringLiteral("--file"), path, QStringLiteral("--size"),
                                    QString::number(expectedSize), QStringLiteral("--root"), expectedRoot.base32()};
    request.file = path;

    // `lines` and `progress` live in the coroutine frame, so the callback's references stay valid
    // while the run is awaited.
    int lines = 0;
    auto outcome = co_await TreewardenRun::run(
        request,
        [&lines, &progress, expectedSize](const QByteArray &line) {
            if (++lines > kMaximumOutputLines)
                return false;
            if (progress && line.startsWith("progress ")) {
                // The prefix "progress " is 9 characters long. With an expected size of 100,
                // "progress 150" is not relayed, yet the line itself is still accepted.
                const auto n = TreewardenRun::decimal(line.mid(9));
                if (n && *n >= 0 && *n <= expectedSize)
                    progress(*n);
            }
            return true;
        },
        stop);
    if (!outcome)
        co_return fail(outcome.error());
    if (outcome->cancelled)
        co_return fail(K::cancelled);
    logAnswer(path, expectedSize, expectedRoot, outcome->status, outcome->result);
    co_return interpret(HelperOutcome{outcome->status, outcome->result}, expectedRoot, expectedSize);
}
