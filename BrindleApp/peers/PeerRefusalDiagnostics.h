#pragma once
// Log lines about peers' refusals and about the first bytes of received file lists, under the
// category "PeerRefusal". They label; they never change an outcome.
#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcPeerRefusal)

class PeerRefusalDiagnostics {
public:
    // The refusal class of a peer's "$Error" message ("empty" without one).
    static QString category(const std::optional<QString> &message);
    // One line with the SHA-256 of the first 64 bytes and whether they start a bzip2 stream.
    static void payloadFingerprint(const QByteArray &data, const QString &stage);
};
