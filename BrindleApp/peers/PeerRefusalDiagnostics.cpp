/*
 * Sorts the free text of a peer's refusal into a fixed label by substring tests, and logs a short
 * digest of a payload's beginning. The two functions share nothing but the logging category.
 */
#include "BrindleApp/peers/PeerRefusalDiagnostics.h"

#include "BrindleApp/platform/LogCategories.h"

#include <QCryptographicHash>

KX_LOGGING_CATEGORY(lcPeerRefusal, "PeerRefusal")

QString PeerRefusalDiagnostics::category(const std::optional<QString> &message)
{
    if (!message)
        return QStringLiteral("empty");
    // The needles below are in lower case because the message is lowered once here.
    const QString m = message->toLower();
    const auto any = [&m](std::initializer_list<const char *> needles) {
        for (const char *n : needles)
            if (m.contains(QString::fromUtf8(n)))
                return true;
        return false;
    };
    // The first match wins, so the order decides: "File not available: bad offset" gives
    // "missing", not "invalid-range", because this test runs before the one for "offset".
    if (m.startsWith(QLatin1String("file not available")) || m.endsWith(QLatin1String(" no more exists")))
        return QStringLiteral("missing");
    if (any({"cannot find", "not found", "does not exist", "не удается найти", "не найден"}))
        return QStringLiteral("missing-on-disk");
    if (any({"access denied", "access is denied", "permission denied", "отказано в доступе"}))
        return QStringLiteral("access-denied");
    if (any({"invalid request"}))
        return QStringLiteral("invalid-request");
    if (any({"range", "offset"}))
        return QStringLiteral("invalid-range");
    if (any({"unknown file type"}))
        return QStringLiteral("unknown-file-type");
    if (any({"secure connection", "tls required"}))
        return QStringLiteral("tls-required");
    if (any({"ip is blocked"}))
        return QStringLiteral("ip-blocked");
    if (any({"slot", "too many connections"}))
        return QStringLiteral("connection-limit");
    return QStringLiteral("unclassified");
}

void PeerRefusalDiagnostics::payloadFingerprint(const QByteArray &data, const QString &stage)
{
    // Shorter data is taken whole. The logged count is that of this prefix, so 5000 bytes of data
    // are reported as bytes=64.
    const QByteArray head = data.left(64);
    const QByteArray digest = QCryptographicHash::hash(head, QCryptographicHash::Sha256).toHex();
    const char *format = head.startsWith("BZh") ? "bzip2" : "other";
    qCInfo(lcPeerRefusal, "list-prefix stage=%s bytes=%ld format=%s sha256=%s", qPrintable(stage), long(head.size()),
           format, digest.constData());
}
