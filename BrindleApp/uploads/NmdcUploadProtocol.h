#pragma once
// The uploading side of the NMDC client-to-client protocol as a state machine: "$MyNick",
// "$Lock", "$Supports", "$Direction" and "$Key" in the handshake, then "$ADCGET" requests.
// No socket, no file; one value per connection, any failure is final.
#include "BrindleApp/peers/PeerUploadProtocol.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QList>

class NmdcUploadProtocol {
public:
    static constexpr qsizetype frameLimit = 16384;
    static constexpr int handshakeLimit = 32;
    static const QByteArray &lock(); // "EXTENDEDPROTOCOLKestrixDCPPUploadV1ABCDEFGHIJKL"

    enum class Failure { handshake, wrongDirection, tooLarge, unsupportedPeer };

    struct Action {
        enum class Kind { send, peer, serve, refuse };
        Kind kind = Kind::send;
        QByteArray bytes; // send, refuse; the nickname for peer
        PeerUploadProtocol::Request request; // serve
        friend bool operator==(const Action &, const Action &) = default;
    };

    // `directionNumber` 0 draws one at random (1...32767).
    NmdcUploadProtocol(QByteArray ownNickname, bool dialledByUs, quint16 directionNumber = 0);

    // "$MyNick <own>|$Lock <lock> Pk=KestrixDCPP|": what we say first on a connection we dialled.
    QByteArray identity() const;
    Result<QList<Action>, Failure> consume(QByteArrayView data);

    bool handshakeComplete() const { return m_gotNick && m_gotLock && m_gotDirection && m_gotKey; }
    bool peerSupportsMiniSlots() const { return m_peerSupportsMiniSlots; }
    quint16 directionNumber() const { return m_directionNumber; }

private:
    Result<std::optional<Action>, Failure> command(const QByteArray &frame);
    Result<std::optional<Action>, Failure> lockFrame(QByteArrayView payload);
    Result<std::optional<Action>, Failure> directionFrame(QByteArrayView payload);

    QByteArray m_ownNickname;
    bool m_dialledByUs = false;
    quint16 m_directionNumber = 1;
    QByteArray m_frame;
    qint64 m_handshakeFrames = 0;
    bool m_gotNick = false;
    bool m_gotLock = false;
    bool m_gotDirection = false;
    bool m_gotKey = false;
    bool m_sentIdentity = false;
    bool m_peerSupportsMiniSlots = false;
};
