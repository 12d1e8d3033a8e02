/*
 * Answers an ADC peer that may ask us for files, turning its bytes into a list of actions for the
 * caller to carry out in order. consume() joins input into lines and command() sorts them: CSUP
 * and then CINF complete the handshake, and CGET is accepted only after both. A request that
 * cannot be served becomes a refuse action and reading goes on, while a breach of the handshake or
 * a limit fails the whole call. status() and sending() only build reply lines and touch no state.
 */
#include "BrindleApp/peers/AdcPeerProtocol.h"

#include "BrindleApp/peers/AdcText.h"

namespace {
using Actions = Result<QList<AdcPeerProtocol::Action>, AdcPeerProtocol::Failure>;
}

// The names carry their "AD" prefix here, so support() joins them as they are, in this order.
const QStringList &AdcPeerProtocol::features()
{
    static const QStringList list{QStringLiteral("ADBASE"), QStringLiteral("ADTIGR")};
    return list;
}

std::optional<AdcPeerProtocol> AdcPeerProtocol::make(QString ownCID, bool dialledByUs, std::optional<QString> token,
                                                     bool greeted)
{
    // infoBytes() writes the CID as held, so its form is settled once, before an object exists.
    if (!AdcText::isCID(ownCID) || (token && !AdcText::isToken(*token)))
        return std::nullopt;
    AdcPeerProtocol p;
    p.m_ownCID = std::move(ownCID);
    p.m_dialledByUs = dialledByUs;
    p.m_token = std::move(token);
    p.m_sentSupport = greeted;
    p.m_sentInfo = greeted;
    return p;
}

QByteArray AdcPeerProtocol::support() { return "CSUP " + features().join(QLatin1Char(' ')).toLatin1() + '\n'; }

QByteArray AdcPeerProtocol::infoBytes() const
{
    QByteArray line = "CINF ID" + m_ownCID.toLatin1();
    if (m_token)
        line += " TO" + AdcText::escape(*m_token).toUtf8();
    return line + '\n';
}

QByteArray AdcPeerProtocol::status(Trouble trouble, const QString &text)
{
    // The digits are joined, not added: severity 1 and a trouble of value 51 would read 151.
    // Escaping keeps a text with spaces one word, as in "Unknown\scommand".
    return "CSTA 1" + QByteArray::number(int(trouble)) + ' ' + AdcText::escape(text).toUtf8() + '\n';
}

// The length is a parameter because request.length is unset when the peer asked for everything up
// to the end. A list of 1200 bytes from the start gives "CSND file files.xml.bz2 0 1200".
QByteArray AdcPeerProtocol::sending(const PeerUploadProtocol::Request &request, qint64 length)
{
    using Kind = PeerUploadProtocol::Target::Kind;
    const QByteArray type = request.target.kind == Kind::tree ? "tthl" : "file";
    const QByteArray identifier =
        request.target.kind == Kind::fileList ? QByteArray("files.xml.bz2") : "TTH/" + request.target.root.toLatin1();
    return "CSND " + type + ' ' + identifier + ' ' + QByteArray::number(request.start) + ' ' + QByteArray::number(length)
        + '\n';
}

Result<QList<AdcPeerProtocol::Action>, AdcPeerProtocol::Failure> AdcPeerProtocol::consume(const QByteArray &data)
{
    QList<Action> actions;
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype lf = data.indexOf('\n', pos);
        const qsizetype end = lf < 0 ? data.size() : lf;
        // Checked before the append, for finished and unfinished lines alike, so m_frame never
        // grows past lineLimit; a line of exactly that size passes.
        if (m_frame.size() + (end - pos) > lineLimit)
            return Actions::failure(Failure::tooLarge);
        m_frame.append(data.constData() + pos, end - pos);
        // The partial line stays in m_frame: "CSUP AD" now and "BASE\n" in the next call make one
        // "CSUP ADBASE".
        if (lf < 0)
            break;
        pos = lf + 1;
        auto line = command(std::exchange(m_frame, QByteArray()));
        // A failure also discards the actions gathered from earlier lines of this call.
        if (!line)
            return line;
        actions += line.value();
    }
    return actions;
}

Result<QList<AdcPeerProtocol::Action>, AdcPeerProtocol::Failure> AdcPeerProtocol::command(const QByteArray &line)
{
    if (line.isEmpty())
        return QList<Action>();
    // Only non-empty lines count, and counting stops once the handshake is complete, so a long
    // session of requests never meets this limit.
    if (!handshakeComplete() && ++m_handshakeFrames > handshakeLines)
        return Actions::failure(Failure::tooLarge);
    // Failure::handshake is also the answer to a malformed line after the handshake.
    if (!AdcText::isUtf8(line))
        return Actions::failure(Failure::handshake);
    const QList<QByteArrayView> words = AdcText::words(line);
    const QByteArrayView name = words[0];
    if (AdcText::characters(name) != 4 || !name.startsWith('C'))
        return Actions::failure(Failure::handshake);
    if (name == "CSUP")
        return supportLine(words);
    if (name == "CINF")
        return infoLine(words);
    if (name == "CGET") {
        if (!handshakeComplete())
            return Actions::failure(Failure::handshake);
        return QList<Action>{get(words.mid(1))};
    }
    // Without this branch a peer's status after the handshake would be answered with a status of
    // our own.
    if (name == "CSTA")
        return QList<Action>();
    // Before the handshake is complete an unknown command gets no reply, but it still uses up one
    // of the handshakeLines.
    if (handshakeComplete())
        return QList<Action>{Action::refuse(status(Trouble::fileUnavailable, QStringLiteral("Unknown command")))};
    return QList<Action>();
}

Result<QList<AdcPeerProtocol::Action>, AdcPeerProtocol::Failure> AdcPeerProtocol::supportLine(
    const QList<QByteArrayView> &words)
{
    if (m_gotSupport)
        return Actions::failure(Failure::handshake);
    if (words.size() < 2)
        return Actions::failure(Failure::unsupportedPeer);
    bool base = false;
    for (qsizetype i = 1; i < words.size(); ++i) {
        if (words[i].size() != 6 || !words[i].startsWith("AD"))
            continue;
        base = base || words[i].endsWith("BASE");
        // TIGR is only noted; a peer without it still passes, whereas BASE is required below.
        m_peerSpeaksTiger = m_peerSpeaksTiger || words[i].endsWith("TIGR");
    }
    if (!base)
        return Actions::failure(Failure::unsupportedPeer);
    m_gotSupport = true;
    QList<Action> actions;
    // When we dialled, our CSUP is not written from here, so the caller sends support() first.
    // CINF goes out in answer to the peer's CSUP on either kind of connection, unless it was
    // already sent.
    if (!m_sentSupport && !m_dialledByUs) {
        m_sentSupport = true;
        actions.append(Action::send(support()));
    }
    if (!m_sentInfo) {
        m_sentInfo = true;
        actions.append(Action::send(infoBytes()));
    }
    return actions;
}

Result<QList<AdcPeerProtocol::Action>, AdcPeerProtocol::Failure> AdcPeerProtocol::infoLine(
    const QList<QByteArrayView> &words)
{
    if (!m_gotSupport || m_gotInfo)
        return Actions::failure(Failure::handshake);
    for (qsizetype i = 1; i < words.size(); ++i) {
        // Skips a bare "ID" or "TO" with no value. If a field is repeated, the last one counts.
        if (AdcText::characters(words[i]) < 3)
            continue;
        if (words[i].startsWith("ID"))
            m_peerCID = QString::fromUtf8(words[i].sliced(2));
        else if (words[i].startsWith("TO"))
            m_peerToken = AdcText::unescape(words[i].sliced(2));
    }
    // No expected CID is known here, so only the form is checked; the CID and token go out in the
    // peer action.
    if (!m_peerCID || !AdcText::isCID(*m_peerCID))
        return Actions::failure(Failure::handshake);
    // Set before the next line is read, so a CGET in the same input is accepted and its action
    // follows the peer action.
    m_gotInfo = true;
    return QList<Action>{Action::peer(*m_peerCID, m_peerToken)};
}

// Takes the words after "CGET": type, identifier, start and length, then optional flags. Each
// problem becomes a refusal the peer can read, not a failure of the connection.
AdcPeerProtocol::Action AdcPeerProtocol::get(const QList<QByteArrayView> &words) const
{
    const auto refuse = [](const char *text) {
        return Action::refuse(status(Trouble::fileUnavailable, QString::fromLatin1(text)));
    };
    if (words.size() < 4)
        return refuse("Malformed request");
    const QByteArrayView type = words[0];
    if (type != "file" && type != "tthl")
        return refuse("Only files and their trees are served");
    // Offsets and lengths are plain decimals: "+5" is no number a client writes.
    if (words[2].startsWith('+') || words[3].startsWith('+'))
        return refuse("Malformed range");
    const auto start = AdcText::integer(words[2]);
    if (!start || *start < 0)
        return refuse("Malformed range");
    const auto bytes = AdcText::integer(words[3]);
    // -1 is the one negative length allowed and asks for everything from the start offset on.
    if (!bytes || *bytes < -1)
        return refuse("Malformed range");
    // A ZL flag asks for a compressed transfer, which the line built by sending() has no way to
    // announce.
    for (qsizetype i = 4; i < words.size(); ++i)
        if (words[i].startsWith("ZL"))
            return refuse("No compression");
    PeerUploadProtocol::Request request;
    const QByteArrayView identifier = words[1];
    // The list exists only as a "file"; a "tthl" request for it falls through to "Unknown file".
    if (type == "file" && identifier == "files.xml.bz2") {
        // No size is known here, so the range is not compared with the content's length.
        request.target = PeerUploadProtocol::Target::fileList();
    } else if (identifier.startsWith("TTH/") && AdcText::isCID(identifier.sliced(4))) {
        const QString root = QString::fromLatin1(identifier.sliced(4));
        request.target = type == "tthl" ? PeerUploadProtocol::Target::tree(root) : PeerUploadProtocol::Target::file(root);
    } else {
        return refuse("Unknown file");
    }
    request.start = *start;
    // "0 -1" leaves the length unset, while "100 50" gives start 100 and length 50.
    if (*bytes != -1)
        request.length = *bytes;
    return Action::serve(request);
}
