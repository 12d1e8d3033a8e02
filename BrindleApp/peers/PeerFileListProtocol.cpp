/*
 * Runs the downloading side of an NMDC peer session as a state machine that does no input or
 * output itself: received bytes go into consume, and the bytes to send come back from it. Until a
 * transfer is accepted, consume cuts the input at each '|' and passes the frames to command, which
 * checks their order and builds replies. Once answer has accepted a length, the bytes that follow
 * are payload. The request goes out when the handshake is complete, either from replyIfReady or
 * from begin. A finished or refused transfer clears only its own state, so begin can start another
 * on the same session.
 */
#include "BrindleApp/peers/PeerFileListProtocol.h"

#include "BrindleApp/hublink/HubText.h"
#include "BrindleApp/peers/PeerRefusalDiagnostics.h"

#include <QStringDecoder>

#include <limits>

namespace {

using Fail = Result<QByteArray, PeerFileListError>;

// Room reserved up front for a list or tree payload. A peer can announce up to 256 MiB
// without sending any of it; the buffer grows with what really arrives beyond this.
constexpr qint64 kReserveLimit = 1 << 20;

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool allDigits(const QByteArray &bytes)
{
    // Empty text is not a number, so a missing value cannot be read as zero.
    if (bytes.isEmpty())
        return false;
    for (const char c : bytes)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Digits only (checked by the caller), read as a number no larger than `limit`.
std::optional<quint64> digitsValue(const QByteArray &digits, quint64 limit)
{
    quint64 value = 0;
    for (const char c : digits) {
        const unsigned d = unsigned(c - '0');
        // Tested before the multiplication, so value never wraps. With the limit 4294967295 and
        // value 429496729, a next digit 5 is accepted and 6 is refused. The limit must be at least
        // 9, or limit - d would wrap.
        if (value > (limit - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Exactly `word`, or `word` + " " + a parameter: nothing / the parameter. Anything else: no match.
bool matchesVerb(const QByteArray &frame, const QByteArray &word, std::optional<QByteArray> &parameter)
{
    // "$Error" matches without a parameter, "$Error " with an empty one, "$Error x" with "x", and
    // "$Errorx" does not match.
    if (frame == word) {
        parameter.reset();
        return true;
    }
    if (frame.startsWith(word + ' ')) {
        parameter = frame.mid(word.size() + 1);
        return true;
    }
    return false;
}

}

// Sent in identity and used again in command to compute the key expected from the peer, so both
// must use the same bytes. The EXTENDEDPROTOCOL prefix is the NMDC sign that $Supports is
// understood.
const QByteArray PeerFileListProtocol::lock = QByteArrayLiteral("EXTENDEDPROTOCOLBrindleFileList000000001");

const QSet<QString> &PeerFileListProtocol::sessionRequires()
{
    static const QSet<QString> set{QStringLiteral("ADCGet")};
    return set;
}

PeerFileListProtocol::PeerFileListProtocol(QByteArray ownNickname, QByteArray expectedNickname, bool dialledByUs)
    : m_ownNickname(std::move(ownNickname)), m_expectedNickname(std::move(expectedNickname)), m_dialledByUs(dialledByUs)
{
}

Result<PeerFileListProtocol, PeerFileListError> PeerFileListProtocol::make(QByteArray ownNickname,
                                                                         QByteArray expectedNickname, bool dialledByUs)
{
    using R = Result<PeerFileListProtocol, PeerFileListError>;
    // Works on encoded bytes, so the limits count bytes, and bytes from 0x80 up pass as parts of a
    // non-ASCII name. A '|' in a name would end the $MyNick frame early.
    const auto safe = [](const QByteArray &name, qsizetype maximum) {
        if (name.isEmpty() || name.size() > maximum)
            return false;
        for (const char c : name) {
            const auto b = static_cast<unsigned char>(c);
            if (b <= 0x20 || b == 0x7F || c == '|' || c == '$' || c == '<' || c == '>')
                return false;
        }
        return true;
    };
    if (!safe(ownNickname, 64) || !safe(expectedNickname, 128))
        return R::failure(PeerFileListError::Kind::invalidNickname);
    return PeerFileListProtocol(std::move(ownNickname), std::move(expectedNickname), dialledByUs);
}

Result<PeerFileListProtocol, PeerFileListError> PeerFileListProtocol::make(const QString &ownNickname,
                                                                         HubTextEncoding encoding,
                                                                         const QString &expectedNickname,
                                                                         HubTextEncoding peerEncoding, bool dialledByUs)
{
    using R = Result<PeerFileListProtocol, PeerFileListError>;
    // Each name is encoded with its own encoding, because the peer's $MyNick is later compared
    // byte by byte with the expected name.
    auto own = nickname(ownNickname, encoding, 64);
    if (!own)
        return R::failure(own.error());
    auto expected = nickname(expectedNickname, peerEncoding, 128);
    if (!expected)
        return R::failure(expected.error());
    return make(std::move(own.value()), std::move(expected.value()), dialledByUs);
}

QByteArray PeerFileListProtocol::identity() const
{
    // A session that the peer dialled sends this with the reply to $Lock. When we dialled, that
    // reply leaves it out, so it has to be sent before.
    return "$MyNick " + m_ownNickname + "|$Lock " + lock + " Pk=Brindle|";
}

QByteArray PeerFileListProtocol::key(const QByteArray &lock)
{
    const qsizetype n = lock.size();
    // The first key byte needs the last two lock bytes, so a shorter lock gives an empty key.
    if (n < 3)
        return {};
    const auto L = [&lock](qsizetype i) { return static_cast<unsigned char>(lock[i]); };
    QByteArray out;
    out.reserve(n + 16);
    for (qsizetype i = 0; i < n; ++i) {
        // Each byte is XORed with the one before it; the first has none and takes the last two and
        // 5 instead. For the lock "ABC" the values are 0x45, 0x03 and 0x01, which become 0x54,
        // 0x30 and 0x10 after the swap below.
        unsigned char k = i == 0 ? static_cast<unsigned char>(L(0) ^ L(n - 1) ^ L(n - 2) ^ 5)
                                 : static_cast<unsigned char>(L(i) ^ L(i - 1));
        // Swaps the two halves of the byte; the cast drops the bits that the shift pushed above
        // the eighth.
        k = static_cast<unsigned char>((k << 4) | (k >> 4));
        switch (k) {
        // These values, among them '$' (36) and '|' (124), would disturb the framing, so they are
        // written as decimal escapes: 36 becomes "/%DCN036%/". Two equal neighbours in the lock
        // give 0 and are escaped too.
        case 0: case 5: case 36: case 96: case 124: case 126:
            out += "/%DCN" + QByteArray::number(k).rightJustified(3, '0') + "%/";
            break;
        default:
            out += char(k);
        }
    }
    return out;
}

Result<QByteArray, PeerFileListError> PeerFileListProtocol::nickname(const QString &name, HubTextEncoding encoding,
                                                                     int maximum)
{
    Q_ASSERT(maximum >= 1);
    // The hub link's peer-name rule (length, no control character, no white space) and the
    // four characters that would start or end a command.
    if (!HubText::isPeerName(name, maximum) || name.contains(QLatin1Char('|')) || name.contains(QLatin1Char('$'))
        || name.contains(QLatin1Char('<')) || name.contains(QLatin1Char('>')))
        return Fail::failure(PeerFileListError::Kind::invalidNickname);
    const QByteArray utf8 = name.toUtf8();
    if (encoding == HubTextEncoding::utf8)
        return utf8;
    const auto bytes = HubTextEncodings::encodeCodePage(encoding, name);
    if (!bytes)
        return Fail::failure(PeerFileListError::Kind::unsupportedEncoding);
    // The name must survive the way there and back unchanged. A character that the code page can
    // only replace would otherwise send a different name.
    const auto back = HubTextEncodings::decodeCodePage(encoding, *bytes);
    if (!back || back->toUtf8() != utf8)
        return Fail::failure(PeerFileListError::Kind::unsupportedEncoding);
    return *bytes;
}

PeerFileListError PeerFileListProtocol::invalidHandshake(const char *reason) const
{
    // The flags show how far the handshake had got. Nothing the peer sent is logged here.
    qCInfo(lcPeerRefusal, "invalid-handshake reason=%s nick=%d lock=%d supports=%d direction=%d key=%d", reason,
           int(m_receivedNick), int(m_receivedLock), int(m_receivedSupports), int(m_receivedDirection),
           int(m_receivedKey));
    return PeerFileListError::Kind::invalidHandshake;
}

PeerFileListError PeerFileListProtocol::invalidResponse(const char *reason) const
{
    const char *kind = "file";
    if (m_request && m_request->identifier == QLatin1String("files.xml.bz2"))
        kind = "list";
    else if (m_request && m_request->kind == QLatin1String("tthl"))
        kind = "tree";
    qCInfo(lcPeerRefusal, "invalid-response reason=%s kind=%s ready=%d requested=%d", reason, kind,
           int(handshakeComplete()), int(m_requested));
    return PeerFileListError::Kind::invalidResponse;
}

void PeerFileListProtocol::resetTransfer()
{
    // The handshake flags and the peer's features stay, which lets the next begin run without a
    // new handshake. The frame count is not touched here; begin restarts it.
    m_request.reset();
    m_requested = false;
    m_payloadLength.reset();
    m_delivered = 0;
    m_payload.clear();
}

QByteArray PeerFileListProtocol::replyIfReady()
{
    // Several handshake frames end by calling this, and only the one that completes the handshake
    // gets the command. m_requested keeps it from being sent twice.
    if (handshakeComplete() && m_request && !m_requested) {
        m_requested = true;
        return m_request->command;
    }
    return {};
}

Result<QByteArray, PeerFileListError> PeerFileListProtocol::begin(const PeerTransferRequest &request)
{
    // One transfer at a time: m_request stays set until the payload is complete or the peer has
    // refused.
    if (!handshakeComplete() || m_request || m_payloadLength)
        return Fail::failure(invalidResponse("begin-state"));
    // A peer without XmlBZList gets the plain list request instead. Other requests are never
    // exchanged and must pass the feature check below as they are.
    const PeerTransferRequest &chosen =
        request == PeerTransferRequest::fileList() && !m_features.contains(QStringLiteral("XmlBZList"))
        ? PeerTransferRequest::plainFileList()
        : request;
    if (!m_features.contains(chosen.requiredFeatures))
        return Fail::failure(PeerFileListError::Kind::unsupportedPeer);
    m_request = chosen;
    // Clears the reason left by an earlier refusal on this session.
    m_refusalError = PeerFileListError::Kind::remoteError;
    m_requested = true;
    // The frame allowance counts per request; without this a long-lived session would run into the
    // limit.
    m_frames = 0;
    return chosen.command;
}

Result<PeerConsumed, PeerFileListError> PeerFileListProtocol::consume(const QByteArray &data)
{
    using Out = Result<PeerConsumed, PeerFileListError>;
    PeerConsumed out;
    qsizetype i = 0;
    const qsizetype size = data.size();
    while (i < size) {
        if (m_payloadLength && m_request) {
            // Payload may begin in the same read as the $ADCSND frame. If the length is 100 and 40
            // bytes follow the bar, the loop comes back here, delivers 40 and leaves 60 for later
            // reads.
            const qint64 remaining = *m_payloadLength - m_delivered;
            const qsizetype left = size - i;
            // Nothing may follow a payload in the same read.
            if (left > remaining)
                return Out::failure(invalidResponse("payload-overrun"));
            // A read that is all payload is handed on as it is, without a copy.
            QByteArray chunk = i == 0 ? data : data.sliced(i);
            if (m_delivered == 0 && m_request->isList())
                PeerRefusalDiagnostics::payloadFingerprint(chunk, QStringLiteral("network-payload"));
            m_delivered += left;
            // Only a transfer whose length was not known beforehand is collected here. One with an
            // expected length passes through as chunks and is not kept, so its size costs no
            // memory in this object.
            if (!m_request->expectedLength)
                m_payload += chunk;
            out.chunk = std::move(chunk);
            if (m_delivered == *m_payloadLength) {
                out.finished = true;
                if (!m_request->expectedLength)
                    out.payload = std::move(m_payload);
                // Must follow the move and the test above, as it clears both the payload and the
                // request.
                resetTransfer();
            }
            return out;
        }
        const qsizetype bar = data.indexOf('|', i);
        const qsizetype end = bar < 0 ? size : bar;
        // Counts what earlier reads left in m_frame plus the new part, before appending, so a
        // frame that never ends cannot grow past the limit.
        if (m_frame.size() + (end - i) > frameLimit)
            return Out::failure(PeerFileListError::Kind::protocolLimitExceeded);
        m_frame.append(data.constData() + i, end - i);
        // The unfinished frame waits in m_frame for the next read.
        if (bar < 0)
            break;
        i = bar + 1;
        // Empty frames count as well, so a stream of bare '|' also reaches the limit.
        if (++m_frames > framesPerRequest)
            return Out::failure(PeerFileListError::Kind::protocolLimitExceeded);
        // Emptied before the frame is handled, so the next one starts from nothing.
        const QByteArray frame = std::exchange(m_frame, QByteArray());
        auto reply = command(frame);
        if (!reply)
            return Out::failure(reply.error());
        // One read can hold several frames; their replies are joined in the order the frames came.
        out.outgoing += reply.value();
        // error sets this flag when the peer turns down a pending request. That is a result and
        // not a failure, so the session stays usable, but only if the refusal was the last thing
        // in the read.
        if (m_refused) {
            m_refused = false;
            if (i != size)
                return Out::failure(invalidResponse("bytes-after-refusal"));
            out.refused = true;
            return out;
        }
    }
    return out;
}

Result<QByteArray, PeerFileListError> PeerFileListProtocol::command(const QByteArray &frame)
{
    // A lone '|' carries no command and needs no reply.
    if (frame.isEmpty())
        return QByteArray();
    std::optional<QByteArray> parameter;
    if (frame.startsWith("$MyNick ")) {
        // The handshake order starts here: $Lock needs the nick, and $Supports, $Direction and
        // $Key need the lock.
        if (m_receivedNick)
            return Fail::failure(invalidHandshake("duplicate-nick"));
        if (frame.mid(8) != m_expectedNickname)
            return Fail::failure(PeerFileListError::Kind::unexpectedNickname);
        m_receivedNick = true;
        return replyIfReady();
    }
    if (frame.startsWith("$Lock ")) {
        if (!m_receivedNick || m_receivedLock)
            return Fail::failure(invalidHandshake("lock-state"));
        // Only the part before the first blank is the lock: "EXTENDEDPROTOCOLabc Pk=x" gives
        // "EXTENDEDPROTOCOLabc". The key must be computed from exactly these bytes.
        QByteArray peerLock = frame.mid(6);
        if (const qsizetype blank = peerLock.indexOf(' '); blank >= 0)
            peerLock.truncate(blank);
        bool printable = true;
        for (const char c : peerLock)
            printable = printable && c >= 0x21 && c <= 0x7E;
        if (peerLock.size() < 3 || peerLock.size() > 512 || !peerLock.startsWith("EXTENDEDPROTOCOL") || !printable)
            return Fail::failure(PeerFileListError::Kind::unsupportedPeer);
        m_receivedLock = true;
        QByteArray reply = m_dialledByUs ? QByteArray() : identity();
        // The key answers the peer's lock, so this reply cannot be built any earlier. If the peer
        // dialled, our nick and lock go in front of it.
        reply += "$Supports MiniSlots ADCGet XmlBZList TTHL TTHF|$Direction Download 32767|$Key " + key(peerLock) + "|";
        return reply;
    }
    if (frame.startsWith("$Supports ")) {
        const QByteArray p = frame.mid(10);
        if (!m_receivedLock || m_receivedSupports || !isAscii(p))
            return Fail::failure(invalidHandshake("supports-state-or-encoding"));
        m_features.clear();
        for (const QByteArray &word : p.split(' '))
            if (!word.isEmpty())
                m_features.insert(QString::fromLatin1(word));
        // The exchange has to come before the feature check, which would otherwise refuse a peer
        // that can still send the plain list.
        if (m_request && *m_request == PeerTransferRequest::fileList() && !m_features.contains(QStringLiteral("XmlBZList")))
            m_request = PeerTransferRequest::plainFileList();
        // With a request waiting, its own features decide; without one, the peer must at least
        // offer ADCGet.
        const QSet<QString> &required = m_request ? m_request->requiredFeatures : sessionRequires();
        if (!m_features.contains(required))
            return Fail::failure(PeerFileListError::Kind::unsupportedPeer);
        m_receivedSupports = true;
        return replyIfReady();
    }
    if (frame.startsWith("$Direction ")) {
        const QByteArray p = frame.mid(11);
        if (!m_receivedLock || m_receivedDirection || !isAscii(p))
            return Fail::failure(invalidHandshake("direction-state-or-encoding"));
        const QList<QByteArray> pieces = p.split(' ');
        if (pieces.size() != 2 || (pieces[0] != "Upload" && pieces[0] != "Download"))
            return Fail::failure(PeerFileListError::Kind::wrongDirection);
        const auto number = allDigits(pieces[1]) ? digitsValue(pieces[1], std::numeric_limits<quint32>::max())
                                                 : std::nullopt;
        if (!number)
            return Fail::failure(invalidHandshake("direction-number"));
        // Both sides wanting to download: the higher number wins, and ours is the highest
        // a peer may lose against.
        if (pieces[0] == "Download" && *number >= 32767)
            return Fail::failure(PeerFileListError::Kind::wrongDirection);
        m_receivedDirection = true;
        return replyIfReady();
    }
    if (frame.startsWith("$Key ")) {
        if (!m_receivedLock || !m_receivedDirection || m_receivedKey)
            return Fail::failure(invalidHandshake("key-state"));
        // A peer that reaches $Key without $Supports has announced no features, so it is reported
        // as unsupported and not as a broken handshake.
        if (!m_receivedSupports)
            return Fail::failure(PeerFileListError::Kind::unsupportedPeer);
        const QByteArray received = frame.mid(5);
        // A key that differs from the computed one is only logged, by its size, and the handshake
        // goes on.
        if (received != key(lock))
            qCInfo(lcPeerRefusal, "handshake-compatible-key bytes=%ld", long(received.size()));
        m_receivedKey = true;
        return replyIfReady();
    }
    if (frame.startsWith("$ADCSND "))
        return answer(frame.mid(8));
    if (matchesVerb(frame, QByteArrayLiteral("$MaxedOut"), parameter))
        return maxedOut(parameter);
    if (matchesVerb(frame, QByteArrayLiteral("$Error"), parameter))
        return error(parameter);

    QByteArray verb = frame;
    if (const qsizetype blank = verb.indexOf(' '); blank >= 0)
        verb.truncate(blank);
    // The verb is logged only if it is '$' followed by letters and 2 to 24 bytes long. Anything
    // else appears as "non-command", which keeps arbitrary bytes out of the log.
    bool letters = verb.size() >= 2 && verb.size() <= 24 && verb.startsWith('$');
    for (qsizetype k = 1; letters && k < verb.size(); ++k)
        letters = (verb[k] >= 'A' && verb[k] <= 'Z') || (verb[k] >= 'a' && verb[k] <= 'z');
    qCInfo(lcPeerRefusal, "unexpected verb=%s bytes=%ld", letters ? verb.constData() : "non-command",
           long(frame.size()));
    return Fail::failure(invalidResponse("unexpected-command"));
}

Result<QByteArray, PeerFileListError> PeerFileListProtocol::answer(const QByteArray &parameter)
{
    // Valid only between sending the request and the first accepted answer; a second $ADCSND finds
    // m_payloadLength set.
    if (!m_requested || !m_request || m_payloadLength || !isAscii(parameter))
        return Fail::failure(invalidResponse("adcsnd-state-or-encoding"));
    const PeerTransferRequest &r = *m_request;
    const QList<QByteArray> pieces = parameter.split(' ');
    // The answer must repeat the request's kind, identifier and start before its length is
    // believed. Exactly four fields are allowed, and a length with a leading zero, such as "0" or
    // "048", is malformed.
    const bool kindMatches = !pieces.isEmpty() && pieces[0] == r.kind.toLatin1();
    const bool pathMatches = pieces.size() > 1 && pieces[1] == r.identifier.toUtf8();
    const bool offsetMatches = pieces.size() > 2 && pieces[2] == QByteArray::number(r.start);
    const bool lengthWellFormed = pieces.size() > 3 && allDigits(pieces[3]) && !pieces[3].startsWith('0');
    if (pieces.size() != 4 || !kindMatches || !pathMatches || !offsetMatches || !lengthWellFormed) {
        qCInfo(lcPeerRefusal, "adcsnd fields=%ld kindMatches=%d pathMatches=%d offsetMatches=%d", long(pieces.size()),
               int(kindMatches), int(pathMatches), int(offsetMatches));
        return Fail::failure(invalidResponse("adcsnd-fields"));
    }
    // Limited to the largest qint64, so the casts below keep the value.
    const auto length = digitsValue(pieces[3], quint64(std::numeric_limits<qint64>::max()));
    if (!r.expectedLength) {
        if (!length || qint64(*length) > r.maximumLength) {
            // Every form of file list reports its oversize the same way, so the list service
            // can tell it from a broken answer.
            if (r.isList())
                return Fail::failure(PeerFileListError::Kind::listTooLarge);
            return Fail::failure(PeerFileListError::Kind::invalidResponse);
        }
        // The payload must consist of whole units: with a unit of 24, a length of 48 passes and 50
        // is refused.
        if (qint64(*length) % r.unit != 0)
            return Fail::failure(invalidResponse("adcsnd-unit"));
        m_payload.reserve(qsizetype(std::min<qint64>(qint64(*length), kReserveLimit)));
    } else if (!length || qint64(*length) != *r.expectedLength) {
        return Fail::failure(invalidResponse("adcsnd-length-mismatch"));
    }
    // consume tests for the end only after delivering bytes, so a transfer of zero bytes would
    // never finish.
    if (qint64(*length) < 1)
        return Fail::failure(invalidResponse("adcsnd-empty"));
    // From here on consume treats the input as payload and no longer looks for frames.
    m_payloadLength = qint64(*length);
    return replyIfReady();
}

Result<QByteArray, PeerFileListError> PeerFileListProtocol::maxedOut(const std::optional<QByteArray> &parameter)
{
    // "$MaxedOut 3" becomes queued(3). No number, zero, other text or a number too large for
    // qint64 all mean noSlots.
    if (parameter && allDigits(*parameter)) {
        const auto position = digitsValue(*parameter, quint64(std::numeric_limits<qint64>::max()));
        if (position && *position >= 1)
            return Fail::failure(PeerFileListError::queued(qint64(*position)));
    }
    return Fail::failure(PeerFileListError::Kind::noSlots);
}

Result<QByteArray, PeerFileListError> PeerFileListProtocol::error(const std::optional<QByteArray> &parameter)
{
    // Without a request waiting for its answer there is nothing to refuse, so the error ends the
    // session as a failure.
    if (!m_requested || m_payloadLength || !m_request)
        return Fail::failure(PeerFileListError::Kind::remoteError);
    PeerFileListError refusal = PeerFileListError::Kind::remoteError;
    std::optional<QString> text;
    if (parameter) {
        // Only these two phrasings mean that the file is missing, in any letter case; other texts
        // stay remoteError.
        const QString lower = QString::fromUtf8(*parameter).toLower();
        if (lower.startsWith(QLatin1String("file not available")) || lower.endsWith(QLatin1String(" no more exists")))
            refusal = PeerFileListError::Kind::fileUnavailable;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString decoded = utf8.decode(*parameter);
        // Text that is not valid UTF-8 is read as windows-1251, and as Latin-1 if that fails too.
        // It is used only to find the category for the log.
        if (utf8.hasError())
            decoded = HubTextEncodings::decodeCodePage(HubTextEncoding::windows1251, *parameter)
                          .value_or(QString::fromLatin1(*parameter));
        text = decoded;
    }
    // Has to run before resetTransfer, because it reads the request.
    qCInfo(lcPeerRefusal, "kind=%s category=%s start=%lld length=%lld messageBytes=%ld",
           m_request->kind == QLatin1String("tthl") ? "tree" : "file", qPrintable(PeerRefusalDiagnostics::category(text)),
           static_cast<long long>(m_request->start), static_cast<long long>(m_request->expectedLength.value_or(-1)),
           long(parameter ? parameter->size() : 0));
    // Kept outside the transfer state, so the reason outlives the reset on the next line.
    m_refusalError = refusal;
    resetTransfer();
    m_refused = true;
    // The request is gone by now, so this returns nothing to send.
    return replyIfReady();
}
