/*
 * Runs the fetching side of one ADC connection over bytes the caller feeds in, and hands back what
 * the caller must write. consume() has two modes: it cuts input into lines for command() until
 * sending() accepts a CSND, then takes the bytes as payload until the announced length is reached.
 * begin() works only once the peer's CSUP and CINF have both passed, and for one request at a
 * time. A request ends with its last payload byte or with a refusing CSTA, and begin() may then be
 * called again on the same connection.
 */
#include "BrindleApp/peers/AdcDownloadProtocol.h"

#include "BrindleApp/peers/AdcText.h"

namespace {
using Fail = PeerFileListError::Kind;
constexpr qint64 kReserveLimit = 1 << 20; // see the NMDC dialect: announced is not received
}

const QSet<QString> &AdcDownloadProtocol::features()
{
    static const QSet<QString> set{QStringLiteral("BASE"), QStringLiteral("TIGR")};
    return set;
}

Result<AdcDownloadProtocol, PeerFileListError> AdcDownloadProtocol::make(QString ownCID, QString expectedCID,
                                                                         std::optional<QString> token, bool dialledByUs,
                                                                         bool greeted)
{
    using R = Result<AdcDownloadProtocol, PeerFileListError>;
    if (!AdcText::isCID(ownCID) || (token && !AdcText::isToken(*token)))
        return R::failure(Fail::invalidHandshake);
    if (!AdcText::isCID(expectedCID))
        return R::failure(Fail::unexpectedNickname);
    AdcDownloadProtocol p;
    p.m_ownCID = std::move(ownCID);
    p.m_expectedCID = std::move(expectedCID);
    p.m_token = std::move(token);
    p.m_dialledByUs = dialledByUs;
    // A greeted connection starts with both lines marked as sent, so command() writes neither
    // again; the peer's own CSUP and CINF are still awaited.
    p.m_sentSupport = greeted;
    p.m_sentInfo = greeted;
    return p;
}

QByteArray AdcDownloadProtocol::support()
{
    // QSet iterates in no fixed order, so sorting keeps the line the same from run to run.
    QStringList sorted(features().cbegin(), features().cend());
    sorted.sort();
    QByteArray line = "CSUP";
    for (const QString &f : sorted)
        line += " AD" + f.toLatin1();
    return line + '\n';
}

QByteArray AdcDownloadProtocol::info() const
{
    QByteArray line = "CINF ID" + m_ownCID.toLatin1();
    if (m_token)
        line += " TO" + AdcText::escape(*m_token).toUtf8();
    return line + '\n';
}

Result<QByteArray, PeerFileListError> AdcDownloadProtocol::begin(const PeerTransferRequest &request)
{
    using R = Result<QByteArray, PeerFileListError>;
    // sending() checks the answer against m_request, so a second request must not replace one
    // still running.
    if (!handshakeComplete() || m_request)
        return R::failure(Fail::invalidResponse);
    if (!m_peerFeatures.contains(request.requiredFeatures))
        return R::failure(Fail::unsupportedPeer);
    m_request = request;
    // An earlier refusal must not be read as this request's. The line count restarts too, so
    // handshake lines do not use up the allowance.
    m_refusalError = Fail::remoteError;
    m_frames = 0;
    return request.command;
}

void AdcDownloadProtocol::clearTransfer()
{
    // m_refusalError is left alone, so refusalError() still gives the reason once the request is
    // gone.
    m_request.reset();
    m_payloadLength.reset();
    m_delivered = 0;
    m_payload.clear();
}

Result<PeerConsumed, PeerFileListError> AdcDownloadProtocol::consume(const QByteArray &data)
{
    using R = Result<PeerConsumed, PeerFileListError>;
    // Replies from all lines of this call gather here and leave with the result; a failure returns
    // only the error.
    QByteArray outgoing;
    qsizetype pos = 0;
    const qsizetype size = data.size();
    for (;;) {
        if (pos == size) {
            PeerConsumed out;
            out.outgoing = outgoing;
            return out;
        }
        if (m_payloadLength && m_request) {
            // Takes no more than the payload still lacks: with a length of 10, 6 delivered and 9
            // bytes left in the input, n is 4 and the payload is complete.
            const qint64 n = std::min<qint64>(*m_payloadLength - m_delivered, size - pos);
            PeerConsumed out;
            out.outgoing = outgoing;
            // A read that is all payload is handed on as it is, without a copy.
            out.chunk = pos == 0 && n == size ? data : data.sliced(pos, qsizetype(n));
            m_delivered += n;
            // Without an expected length the payload is also collected, to be handed over whole at
            // the end; otherwise it leaves only as chunks.
            if (!m_request->expectedLength) {
                m_payload += *out.chunk;
                if (m_payload.size() > PeerTransferRequest::listMaximum)
                    return R::failure(Fail::protocolLimitExceeded);
            }
            if (m_delivered < *m_payloadLength)
                return out;
            out.finished = true;
            // Must come before clearTransfer(), which empties m_payload and drops the request this
            // test reads.
            if (!m_request->expectedLength)
                out.payload = std::exchange(m_payload, QByteArray());
            clearTransfer();
            // Whatever follows the payload's last byte in this input is dropped.
            return out;
        }
        const qsizetype lf = data.indexOf('\n', pos);
        if (lf < 0) {
            if (m_frame.size() + (size - pos) > lineLimit)
                return R::failure(Fail::protocolLimitExceeded);
            // The start of an unfinished line waits in m_frame for a later call to bring the rest.
            m_frame.append(data.constData() + pos, size - pos);
            PeerConsumed out;
            out.outgoing = outgoing;
            return out;
        }
        m_frame.append(data.constData() + pos, lf - pos);
        const QByteArray line = std::exchange(m_frame, QByteArray());
        pos = lf + 1;
        // Empty lines count as well: the 256th line since begin() passes, the 257th fails.
        if (++m_frames > linesPerRequest)
            return R::failure(Fail::protocolLimitExceeded);
        auto step = command(line, outgoing);
        if (!step)
            return R::failure(step.error());
        if (step->result) {
            step->result->outgoing = outgoing;
            return *step->result;
        }
    }
}

Result<AdcDownloadProtocol::Step, PeerFileListError> AdcDownloadProtocol::command(const QByteArray &line,
                                                                                  QByteArray &outgoing)
{
    using R = Result<Step, PeerFileListError>;
    if (line.isEmpty())
        return Step{};
    if (!AdcText::isUtf8(line))
        return R::failure(Fail::invalidResponse);
    const QList<QByteArrayView> words = AdcText::words(line);
    const QByteArrayView name = words[0];
    if (name == "CSUP") {
        if (m_gotSupport)
            return R::failure(Fail::invalidResponse);
        // Only six-byte words count, "AD" and a four-byte name: "ADTIGR" adds "TIGR".
        for (qsizetype i = 1; i < words.size(); ++i)
            if (words[i].size() == 6 && words[i].startsWith("AD"))
                m_peerFeatures.insert(QString::fromUtf8(words[i].sliced(2)));
        if (!m_peerFeatures.contains(QStringLiteral("BASE")))
            return R::failure(Fail::unsupportedPeer);
        m_gotSupport = true;
        // The dialling side speaks first in ADC, so our CSUP is an answer only when the peer
        // opened the connection. An ungreeted inbound peer gets CSUP and CINF together, a dialled
        // one CINF alone.
        if (!m_sentSupport && !m_dialledByUs) {
            m_sentSupport = true;
            outgoing += support();
        }
        if (!m_sentInfo) {
            m_sentInfo = true;
            outgoing += info();
        }
        return Step{};
    }
    if (name == "CINF") {
        if (!m_gotSupport || m_gotInfo)
            return R::failure(Fail::invalidResponse);
        for (qsizetype i = 1; i < words.size(); ++i)
            if (words[i].size() > 2 && words[i].startsWith("ID"))
                m_peerCID = QString::fromUtf8(words[i].sliced(2));
        // The expected CID passed isCID() in make(), so equality also settles the form of the
        // peer's.
        if (!m_peerCID || *m_peerCID != m_expectedCID)
            return R::failure(Fail::unexpectedNickname);
        m_gotInfo = true;
        return Step{};
    }
    if (name == "CSND")
        return sending(words.mid(1));
    if (name == "CSTA") {
        // Severity 0 reports no error, and without a running request there is nothing to refuse.
        if (words.size() < 2 || words[1].startsWith("0") || !m_request)
            return Step{};
        const QByteArrayView code = words[1];
        // The first digit is the severity and the other two are the error, so 151 and 251 are
        // treated alike.
        if (code == "151" || code == "251") {
            m_refusalError = Fail::fileUnavailable;
        } else if (code == "153" || code == "253") {
            m_refusalError = Fail::noSlots;
            for (qsizetype i = 2; i < words.size(); ++i) {
                if (!words[i].startsWith("QP"))
                    continue;
                // "CSTA 153 Full QP3" gives queued(3); a place of 0 or an unreadable one leaves
                // plain noSlots.
                if (const auto n = AdcText::integer(words[i].sliced(2)); n && *n >= 1)
                    m_refusalError = PeerFileListError::queued(*n);
                break;
            }
        } else {
            m_refusalError = Fail::remoteError;
        }
        clearTransfer();
        PeerConsumed out;
        out.refused = true;
        return Step{out};
    }
    return Step{};
}

Result<AdcDownloadProtocol::Step, PeerFileListError> AdcDownloadProtocol::sending(const QList<QByteArrayView> &words)
{
    using R = Result<Step, PeerFileListError>;
    if (!m_request || words.size() < 4)
        return R::failure(Fail::invalidResponse);
    const PeerTransferRequest &r = *m_request;
    // The answer must repeat the type, identifier and start that were asked for, or its bytes
    // could be taken for other content.
    if (words[0] != r.kind.toUtf8() || words[1] != r.identifier.toUtf8())
        return R::failure(Fail::invalidResponse);
    const auto start = AdcText::integer(words[2]);
    if (!start || *start != r.start)
        return R::failure(Fail::invalidResponse);
    const auto bytes = AdcText::integer(words[3]);
    if (!bytes || *bytes < 0)
        return R::failure(Fail::invalidResponse);
    if (r.expectedLength) {
        if (*bytes != *r.expectedLength)
            return R::failure(Fail::invalidResponse);
    } else {
        if (*bytes > r.maximumLength)
            // A list too large reads the same as from an NMDC peer: the list service keys its
            // retries on it.
            return R::failure(r.isList() ? Fail::listTooLarge : Fail::protocolLimitExceeded);
        // With a unit of 24, 48 bytes pass and 50 do not. Testing the unit first also keeps a 0
        // out of the division.
        if (r.unit > 1 && *bytes % r.unit != 0)
            return R::failure(Fail::protocolLimitExceeded);
    }
    // From here on consume() reads payload instead of lines.
    m_payloadLength = *bytes;
    m_delivered = 0;
    m_payload.clear();
    // An announced 50 MB reserves only 1 MiB; the buffer grows further as bytes really arrive.
    if (!r.expectedLength)
        m_payload.reserve(qsizetype(std::min<qint64>(*bytes, kReserveLimit)));
    // An empty payload has to finish here, because consume() completes one only when more bytes
    // come in.
    if (*bytes > 0)
        return Step{};
    PeerConsumed out;
    if (!r.expectedLength)
        out.payload = QByteArray();
    out.finished = true;
    // r refers into m_request, so the request is cleared only after the last use of r.
    clearTransfer();
    return Step{out};
}
