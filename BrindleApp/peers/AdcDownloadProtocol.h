#pragma once
// The downloading side of the ADC client-to-client protocol as a value without input or output
// of its own: "CSUP"/"CINF" handshake, "CGET" requests, "CSND" answers and "CSTA" refusals.
// Everything this side writes (CID, token, root, numbers) goes out as held, so the CIDs and the
// token are checked when the value is made: a hostile token from a hub cannot add words or
// lines to our "CINF".
#include "BrindleApp/peers/PeerFileListError.h"
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/peers/PeerTransferRequest.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

class AdcDownloadProtocol {
public:
    static constexpr qsizetype lineLimit = 16384;
    static constexpr int linesPerRequest = 256;
    static const QSet<QString> &features(); // {"BASE", "TIGR"}

    // `greeted`: the peer inbox already sent our "CSUP" and "CINF" on this connection.
    // Refuses (invalidHandshake) an own CID or token that could not be written safely, and
    // (unexpectedNickname) an expected CID that is not one.
    static Result<AdcDownloadProtocol, PeerFileListError> make(QString ownCID, QString expectedCID,
                                                               std::optional<QString> token, bool dialledByUs,
                                                               bool greeted);

    // "CSUP ADBASE ADTIGR\n".
    static QByteArray support();
    QByteArray info() const;

    Result<QByteArray, PeerFileListError> begin(const PeerTransferRequest &request);
    Result<PeerConsumed, PeerFileListError> consume(const QByteArray &data);

    bool dialledByUs() const { return m_dialledByUs; }
    bool gotSupport() const { return m_gotSupport; }
    bool gotInfo() const { return m_gotInfo; }
    bool handshakeComplete() const { return m_gotSupport && m_gotInfo; }
    std::optional<qint64> payloadLength() const { return m_payloadLength; }
    const PeerFileListError &refusalError() const { return m_refusalError; }
    const QSet<QString> &peerFeatures() const { return m_peerFeatures; }
    const std::optional<PeerTransferRequest> &request() const { return m_request; }

private:
    AdcDownloadProtocol() = default;
    struct Step {
        std::optional<PeerConsumed> result; // set: return it now
    };
    Result<Step, PeerFileListError> command(const QByteArray &line, QByteArray &outgoing);
    Result<Step, PeerFileListError> sending(const QList<QByteArrayView> &words);
    void clearTransfer();

    QString m_ownCID;
    QString m_expectedCID;
    bool m_dialledByUs = false;
    std::optional<QString> m_token;
    QByteArray m_frame;
    int m_frames = 0;
    bool m_gotSupport = false;
    bool m_gotInfo = false;
    bool m_sentSupport = false;
    bool m_sentInfo = false;
    QSet<QString> m_peerFeatures;
    std::optional<QString> m_peerCID;
    std::optional<PeerTransferRequest> m_request;
    std::optional<qint64> m_payloadLength;
    qint64 m_delivered = 0;
    QByteArray m_payload;
    PeerFileListError m_refusalError = PeerFileListError::Kind::remoteError;
};
