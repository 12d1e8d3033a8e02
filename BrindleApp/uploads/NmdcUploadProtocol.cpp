/*
 * Cuts the incoming bytes into frames at each '|' and turns a frame into at most one action for
 * the caller to carry out. An unfinished frame waits in m_frame for the next consume(). The m_got
 * flags enforce the handshake order: nickname, lock, direction, key. Until all four are set, an
 * unexpected frame is a failure; afterwards an unknown one is merely refused.
 */
#include "BrindleApp/uploads/NmdcUploadProtocol.h"

#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/uploads/UploadRequests.h"

#include <QRandomGenerator>

namespace {

using Step = Result<std::optional<NmdcUploadProtocol::Action>, NmdcUploadProtocol::Failure>;
using Failure = NmdcUploadProtocol::Failure;

Step nothing() { return std::optional<NmdcUploadProtocol::Action>(); }
Step fail(Failure f) { return Step::failure(f); }
Step act(NmdcUploadProtocol::Action a) { return std::optional<NmdcUploadProtocol::Action>(std::move(a)); }

// Accepts 1 to 128 bytes without controls, blanks, '$' or '|'. The unsigned cast lets bytes from
// 0x80 up pass; as negative chars they would fail the first comparison.
bool validNickname(QByteArrayView name)
{
    if (name.isEmpty() || name.size() > 128)
        return false;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x24 || b == 0x7c)
            return false;
    }
    return true;
}

}

const QByteArray &NmdcUploadProtocol::lock()
{
    static const QByteArray text("EXTENDEDPROTOCOLKestrixDCPPUploadV1ABCDEFGHIJKL");
    return text;
}

// On a dialled connection m_sentIdentity starts true, because the caller sends identity() itself
// and the reply to the peer's lock must not repeat it.
NmdcUploadProtocol::NmdcUploadProtocol(QByteArray ownNickname, bool dialledByUs, quint16 directionNumber)
    : m_ownNickname(std::move(ownNickname))
    , m_dialledByUs(dialledByUs)
    , m_directionNumber(directionNumber ? directionNumber : quint16(QRandomGenerator::system()->bounded(32767) + 1))
    , m_sentIdentity(dialledByUs)
{
}

QByteArray NmdcUploadProtocol::identity() const
{
    return "$MyNick " + m_ownNickname + "|$Lock " + lock() + " Pk=KestrixDCPP|";
}

Result<QList<NmdcUploadProtocol::Action>, NmdcUploadProtocol::Failure> NmdcUploadProtocol::consume(QByteArrayView data)
{
    using Out = Result<QList<Action>, Failure>;
    QList<Action> actions;
    for (const char c : data) {
        if (c != '|') {
            // Checked before appending, so a frame may hold exactly 16384 bytes and the next one
            // fails.
            if (m_frame.size() >= frameLimit)
                return Out::failure(Failure::tooLarge);
            m_frame.append(c);
            continue;
        }
        const QByteArray frame = std::exchange(m_frame, {});
        auto step = command(frame);
        // A failure also discards the actions gathered from earlier frames of the same call.
        if (!step)
            return Out::failure(step.error());
        if (step.value())
            actions.append(*step.value());
    }
    return actions;
}

Step NmdcUploadProtocol::command(const QByteArray &frame)
{
    if (frame.isEmpty())
        return nothing();
    // Counts only non-empty frames before completion: the 32nd still passes, the 33rd fails.
    if (!handshakeComplete() && ++m_handshakeFrames > handshakeLimit)
        return fail(Failure::tooLarge);

    if (frame.startsWith("$MyNick ")) {
        const QByteArrayView name = QByteArrayView(frame).sliced(8);
        if (m_gotNick || !validNickname(name))
            return fail(Failure::handshake);
        m_gotNick = true;
        return act({Action::Kind::peer, name.toByteArray(), {}});
    }
    if (frame.startsWith("$Lock "))
        return lockFrame(QByteArrayView(frame).sliced(6));
    if (frame.startsWith("$Supports ")) {
        if (!m_gotLock)
            return fail(Failure::handshake);
        // A repeated list replaces the earlier one instead of adding to it.
        m_peerSupportsMiniSlots = false;
        for (const QByteArray &piece : frame.sliced(10).split(' '))
            if (piece == "MiniSlots")
                m_peerSupportsMiniSlots = true;
        return nothing();
    }
    if (frame.startsWith("$Direction ")) {
        const QByteArrayView payload = QByteArrayView(frame).sliced(11);
        const bool ascii = std::all_of(payload.begin(), payload.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // A payload with other bytes drops to the code below: a failure during the handshake, a
        // refusal after it.
        if (ascii)
            return directionFrame(payload);
    } else if (frame.startsWith("$Key ")) {
        if (!m_gotLock || !m_gotDirection || m_gotKey)
            return fail(Failure::handshake);
        m_gotKey = true;
        return nothing();
    }

    if (!handshakeComplete())
        return fail(Failure::handshake);
    // A request that does not parse is refused like an unknown command, and the connection goes
    // on.
    if (frame.startsWith("$ADCGET "))
        if (const auto request = PeerUploadProtocol::parse(QByteArrayView(frame).sliced(8)))
            return act({Action::Kind::serve, {}, *request});
    PeerUploadProtocol::logRefusal(frame);
    return act({Action::Kind::refuse, PeerUploadProtocol::notAvailable(), {}});
}

Step NmdcUploadProtocol::lockFrame(QByteArrayView payload)
{
    if (!m_gotNick || m_gotLock)
        return fail(Failure::handshake);
    // For "abc Pk=x" the blank is at 3 and the lock is "abc"; without a blank the whole payload
    // counts.
    const qsizetype blank = payload.indexOf(' ');
    const QByteArrayView peerLock = blank < 0 ? payload : payload.first(blank);
    if (peerLock.size() < 3 || peerLock.size() > 512)
        return fail(Failure::handshake);
    for (const char c : peerLock)
        if (c < 0x21 || c > 0x7e)
            return fail(Failure::handshake);
    if (!peerLock.startsWith("EXTENDEDPROTOCOL"))
        return fail(Failure::unsupportedPeer);
    m_gotLock = true;
    // On an accepted connection our nickname and lock have not gone out yet, so they lead the
    // reply.
    QByteArray reply = m_sentIdentity ? QByteArray() : identity();
    m_sentIdentity = true;
    reply += "$Supports MiniSlots XmlBZList ADCGet TTHL TTHF|$Direction Upload " + QByteArray::number(m_directionNumber)
        + "|$Key " + PeerFileListProtocol::key(peerLock.toByteArray()) + "|";
    return act({Action::Kind::send, reply, {}});
}

Step NmdcUploadProtocol::directionFrame(QByteArrayView payload)
{
    if (!m_gotLock || m_gotDirection)
        return fail(Failure::handshake);
    // "Download 123" gives two pieces; a doubled blank gives three and fails.
    const QList<QByteArray> pieces = payload.toByteArray().split(' ');
    if (pieces.size() != 2 || pieces[1].isEmpty()
        || !std::all_of(pieces[1].begin(), pieces[1].end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail(Failure::handshake);
    // Tested after the form, so "Upload 5" is a wrong direction but "Upload x" a handshake
    // failure.
    if (pieces[0] != "Download")
        return fail(Failure::wrongDirection);
    m_gotDirection = true;
    return nothing();
}
