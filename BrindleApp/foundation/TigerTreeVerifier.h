#pragma once
// Verifies a finished file's whole content against the root it was downloaded for, through the
// tree-hash helper's verify job, relaying its progress. One verification at a time.
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/foundation/TigerTreeVerification.h"
#include "BrindleApp/foundation/TigerTreeVerificationError.h"
#include "BrindleApp/platform/HelperRunError.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

class TigerTreeVerifier {
public:
    // HelperRunError: the launch failed, reading the output failed, or the caller cancelled
    // before the helper started.
    using Error = std::variant<TigerTreeVerificationError, HelperRunError>;
    using Progress = std::function<void(qint64 bytesHashed)>;

    struct HelperOutcome {
        std::optional<int> status;
        std::optional<QByteArray> result;
        friend bool operator==(const HelperOutcome &, const HelperOutcome &) = default;
    };

    static constexpr int kMaximumOutputLines = 100000;

    // Empty paths: the helper next to the application (or installed in libexec), and bwrap.
    explicit TigerTreeVerifier(QString helperPath = {}, QString launcherPath = {});

    QCoro::Task<Result<TigerTreeVerification, Error>> verify(QString file, qint64 expectedSize,
                                                             TigerTreeRoot expectedRoot, Progress progress = {},
                                                             std::stop_token stop = {});
    bool isActive() const { return m_active; }

    // The folder's canonical absolute path with every link resolved; none when it cannot be
    // resolved; the empty text for "/", so that folder + "/" + name never doubles the slash.
    static std::optional<QString> realDirectoryPath(const QString &folder);

    static LocalizedMessage userText(const Error &error);
    // How the verify job's answer is read; pure, so the table can be tested directly.
    static Result<TigerTreeVerification, Error> interpret(const HelperOutcome &outcome,
                                                          const TigerTreeRoot &expectedRoot, qint64 expectedSize);

private:
    QString m_helperPath;
    QString m_launcherPath;
    bool m_active = false;
};
