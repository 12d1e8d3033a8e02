#pragma once
// The one error of client-to-client downloading: connection set-up, handshake, transfer and the
// peer's refusals. Only `queued` carries a value, the position in the peer's upload queue.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>
#include <QtGlobal>

class PeerFileListError {
public:
    enum class Kind {
        queued,
        busy,
        disallowedEndpoint,
        blockedAddress,
        invalidNickname,
        unsupportedEncoding,
        connectionFailed,
        unexpectedNickname,
        unsupportedPeer,
        wrongDirection,
        invalidHandshake,
        invalidResponse,
        protocolLimitExceeded,
        listTooLarge,
        noSlots,
        remoteError,
        fileUnavailable,
        truncated,
        timeout,
        cancelled,
        writeFailed,
    };

    PeerFileListError(Kind kind) : m_kind(kind) {} // NOLINT: a payload-free case reads as its kind
    static PeerFileListError queued(qint64 position) { return PeerFileListError(Kind::queued, position); }

    Kind kind() const { return m_kind; }
    qint64 position() const { return m_position; }

    LocalizedMessage message() const;
    // The user text in the current language.
    QString errorDescription() const;
    // The case name for log lines; `queued` adds its position: "queued(3)".
    QString logName() const;

    friend bool operator==(const PeerFileListError &a, const PeerFileListError &b)
    {
        return a.m_kind == b.m_kind && a.m_position == b.m_position;
    }

private:
    PeerFileListError(Kind kind, qint64 position) : m_kind(kind), m_position(position) {}
    Kind m_kind;
    qint64 m_position = 0;
};
