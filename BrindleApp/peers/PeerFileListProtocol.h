#pragma once
// The downloading side of the NMDC client-to-client protocol as a value without input or output
// of its own: it takes the bytes a peer sent and returns the bytes to send, payload and signals.
// Handshake (nicknames, lock and key, features, direction), "$ADCGET" requests, "$ADCSND"
// answers and the refusals "$MaxedOut" and "$Error". One value serves one connection; any
// error is final for it.
#include "BrindleApp/hublink/HubTextEncoding.h"
#include "BrindleApp/peers/PeerFileListError.h"
#include "BrindleApp/peers/PeerTransferRequest.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

struct PeerConsumed {
    QByteArray outgoing;               // to write now, possibly empty
    std::optional<QByteArray> payload; // the whole payload of a request without expectedLength, when it just finished
    std::optional<QByteArray> chunk;   // payload bytes found in this input
    bool finished = false;
    bool refused = false;
};

class PeerFileListProtocol {
public:
    static constexpr qsizetype frameLimit = 16384;
    static constexpr int framesPerRequest = 128;
    static const QByteArray lock;
    static const QSet<QString> &sessionRequires();

    // From nicknames already encoded by `nickname` for this connection. The bytes are checked
    // again (length, no control byte, blank, "|", "$", "<" or ">"): our own goes out in
    // "$MyNick", and a value from a hub must never add a command there.
    static Result<PeerFileListProtocol, PeerFileListError> make(QByteArray ownNickname, QByteArray expectedNickname,
                                                                bool dialledByUs);
    // The same from texts: our nickname in `encoding` (at most 64 bytes), the peer's in
    // `peerEncoding` (at most 128 bytes).
    static Result<PeerFileListProtocol, PeerFileListError> make(const QString &ownNickname, HubTextEncoding encoding,
                                                                const QString &expectedNickname,
                                                                HubTextEncoding peerEncoding, bool dialledByUs);

    // This side's greeting: "$MyNick <own>|$Lock <lock> Pk=Brindle|".
    QByteArray identity() const;

    Result<QByteArray, PeerFileListError> begin(const PeerTransferRequest &request);
    Result<PeerConsumed, PeerFileListError> consume(const QByteArray &data);

    // The NMDC key of a lock, with the bytes 0, 5, 36, 96, 124 and 126 written as "/%DCNnnn%/".
    static QByteArray key(const QByteArray &lock);
    // The one check and encoding of a nickname for a client-to-client line: 1 to `maximum`
    // UTF-8 bytes, no control, blank, line break, "|", "$", "<" or ">", and exactly
    // representable in `encoding`. `maximum` must be at least 1.
    static Result<QByteArray, PeerFileListError> nickname(const QString &name, HubTextEncoding encoding, int maximum);

    bool handshakeComplete() const
    {
        return m_receivedNick && m_receivedLock && m_receivedSupports && m_receivedDirection && m_receivedKey;
    }
    const std::optional<PeerTransferRequest> &request() const { return m_request; }
    const PeerFileListError &refusalError() const { return m_refusalError; }
    const QSet<QString> &features() const { return m_features; }
    std::optional<qint64> payloadLength() const { return m_payloadLength; }
    bool dialledByUs() const { return m_dialledByUs; }

private:
    PeerFileListProtocol(QByteArray ownNickname, QByteArray expectedNickname, bool dialledByUs);
    Result<QByteArray, PeerFileListError> command(const QByteArray &frame);
    Result<QByteArray, PeerFileListError> answer(const QByteArray &parameter);
    Result<QByteArray, PeerFileListError> maxedOut(const std::optional<QByteArray> &parameter);
    Result<QByteArray, PeerFileListError> error(const std::optional<QByteArray> &parameter);
    QByteArray replyIfReady();
    PeerFileListError invalidHandshake(const char *reason) const;
    PeerFileListError invalidResponse(const char *reason) const;
    void resetTransfer();

    QByteArray m_ownNickname;
    QByteArray m_expectedNickname;
    std::optional<PeerTransferRequest> m_request;
    bool m_dialledByUs;
    QByteArray m_frame;
    QByteArray m_payload;
    std::optional<qint64> m_payloadLength;
    qint64 m_delivered = 0;
    int m_frames = 0;
    bool m_receivedNick = false;
    bool m_receivedLock = false;
    bool m_receivedSupports = false;
    bool m_receivedDirection = false;
    bool m_receivedKey = false;
    bool m_requested = false;
    bool m_refused = false;
    PeerFileListError m_refusalError = PeerFileListError::Kind::remoteError;
    QSet<QString> m_features;
};
