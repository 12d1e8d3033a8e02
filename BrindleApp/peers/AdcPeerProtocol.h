#pragma once
// The uploading side of the ADC client-to-client protocol as a parser: the bytes a downloading
// peer sends become actions (bytes to send, the peer's identity, a request to serve, a refusal).
// It also builds the two header lines the upload side writes itself ("CSND" and "CSTA").
// No socket, no file, no timer; one value per upload connection, any failure is final.
#include "BrindleApp/peers/PeerUploadProtocol.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class AdcPeerProtocol {
public:
    static constexpr qsizetype lineLimit = 16384;
    static constexpr int handshakeLines = 32;
    static const QStringList &features(); // "ADBASE", "ADTIGR"

    enum class Failure { handshake, tooLarge, unsupportedPeer };
    // Kinds of refusal, each with its two-digit ADC status code.
    enum class Trouble { fileUnavailable = 51, slotsFull = 53, notServed = 41 };

    struct Action {
        enum class Kind { send, peer, serve, refuse };
        Kind kind = Kind::send;
        QByteArray bytes;                   // send, refuse
        QString cid;                        // peer
        std::optional<QString> token;       // peer; never empty when present
        PeerUploadProtocol::Request request; // serve

        static Action send(QByteArray b) { return {Kind::send, std::move(b), {}, {}, {}}; }
        static Action refuse(QByteArray b) { return {Kind::refuse, std::move(b), {}, {}, {}}; }
        static Action peer(QString cid, std::optional<QString> token) { return {Kind::peer, {}, std::move(cid), std::move(token), {}}; }
        static Action serve(PeerUploadProtocol::Request r) { return {Kind::serve, {}, {}, {}, std::move(r)}; }
        friend bool operator==(const Action &, const Action &) = default;
    };

    // `greeted`: the inbox already sent our "CSUP" and "CINF". Nothing when the own CID or the
    // token could not be written safely into our "CINF".
    static std::optional<AdcPeerProtocol> make(QString ownCID, bool dialledByUs, std::optional<QString> token,
                                               bool greeted);

    // "CSUP ADBASE ADTIGR\n".
    static QByteArray support();
    Result<QList<Action>, Failure> consume(const QByteArray &data);

    // "CSTA 1<code> <escaped text>\n".
    static QByteArray status(Trouble trouble, const QString &text);
    // "CSND <type> <identifier> <start> <length>\n" before a served body.
    static QByteArray sending(const PeerUploadProtocol::Request &request, qint64 length);

    bool handshakeComplete() const { return m_gotSupport && m_gotInfo; }
    bool peerSpeaksTiger() const { return m_peerSpeaksTiger; }
    const std::optional<QString> &peerCID() const { return m_peerCID; }
    const std::optional<QString> &peerToken() const { return m_peerToken; }

private:
    AdcPeerProtocol() = default;
    Result<QList<Action>, Failure> command(const QByteArray &line);
    Result<QList<Action>, Failure> supportLine(const QList<QByteArrayView> &words);
    Result<QList<Action>, Failure> infoLine(const QList<QByteArrayView> &words);
    Action get(const QList<QByteArrayView> &words) const;
    QByteArray infoBytes() const;

    QString m_ownCID;
    bool m_dialledByUs = false;
    std::optional<QString> m_token;
    QByteArray m_frame;
    int m_handshakeFrames = 0;
    bool m_gotSupport = false;
    bool m_gotInfo = false;
    bool m_sentSupport = false;
    bool m_sentInfo = false;
    std::optional<QString> m_peerCID;
    std::optional<QString> m_peerToken;
    bool m_peerSpeaksTiger = false;
};
