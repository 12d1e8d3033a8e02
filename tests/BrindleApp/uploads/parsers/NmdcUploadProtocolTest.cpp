/*
 * Feeds raw NMDC bytes to the parser for the uploading side and checks the actions it returns, or
 * the failure that ends the exchange. The parser keeps its state between consume() calls: nick,
 * lock, direction and key have to arrive before requests become serve or refuse actions. Frames
 * may share one call or be split over two.
 */
#include "BrindleApp/uploads/NmdcUploadProtocol.h"

#include "BrindleApp/peers/PeerFileListProtocol.h"

#include <gtest/gtest.h>

namespace {

using Action = NmdcUploadProtocol::Action;
using Failure = NmdcUploadProtocol::Failure;
const QByteArray peerLock = "EXTENDEDPROTOCOLabc";
const QByteArray root = QByteArray(38, 'A') + 'Q';

// Leaves out our nick and lock, because a side that dialled has sent them already. The key is
// worked out from the lock text alone, so a "Pk=" part after it makes no difference.
QByteArray reply(quint16 direction)
{
    return "$Supports MiniSlots XmlBZList ADCGet TTHL TTHF|$Direction Upload " + QByteArray::number(direction) + "|$Key "
        + PeerFileListProtocol::key(peerLock) + "|";
}

NmdcUploadProtocol shaken()
{
    NmdcUploadProtocol p("me", false, 77);
    EXPECT_TRUE(p.consume("$MyNick bob|$Lock " + peerLock + " Pk=x|$Supports MiniSlots|$Direction Download 5|$Key k|"));
    EXPECT_TRUE(p.handshakeComplete());
    return p;
}

// Takes the parser by value: a test can try several bad inputs on one parser, each from the same
// state, without changing the original.
std::optional<Failure> failureOf(NmdcUploadProtocol p, const QByteArray &input)
{
    auto r = p.consume(input);
    return r ? std::nullopt : std::optional(r.error());
}

}

TEST(NmdcUploadProtocol, HandshakeReplies)
{
    NmdcUploadProtocol inbound("me", false, 1234);
    auto r = inbound.consume("$MyNick bob|$Lock " + peerLock + " Pk=other|");
    ASSERT_TRUE(r);
    // An accepted connection has not spoken yet, so identity and reply go out as one send action,
    // after the action that names the peer.
    EXPECT_EQ(r.value(), (QList<Action>{{Action::Kind::peer, "bob", {}},
                                        {Action::Kind::send, inbound.identity() + reply(1234), {}}}));
    EXPECT_EQ(inbound.identity(), "$MyNick me|$Lock EXTENDEDPROTOCOLKestrixDCPPUploadV1ABCDEFGHIJKL Pk=KestrixDCPP|");

    NmdcUploadProtocol dialled("me", true, 9);
    r = dialled.consume("$MyNick bob|$Lock " + peerLock + "|");
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value().last().bytes, reply(9));

    // Without a given number the parser picks its own, so the range is checked over 50 instances.
    for (int i = 0; i < 50; ++i) {
        const quint16 n = NmdcUploadProtocol("me", false).directionNumber();
        EXPECT_TRUE(n >= 1 && n <= 32767);
    }
}

TEST(NmdcUploadProtocol, HandshakeFailures)
{
    const QByteArray nick = "$MyNick bob|";
    const QByteArray locked = nick + "$Lock " + peerLock + "|";
    // Each input goes to a new parser, and those starting with locked fail only at the frame after
    // the lock. The 31 repeated "$Supports" frames come to about 400 bytes with nick and lock, far
    // below the 16384 allowed for one frame, so there it is the number of frames that is refused.
    const struct {
        QByteArray input;
        Failure failure;
    } cases[] = {
        {"$Lock " + peerLock + "|", Failure::handshake},
        {nick + "$Lock NOTEXTENDED|", Failure::unsupportedPeer},
        {nick + "$Lock EX|", Failure::handshake},
        {nick + "$Lock EXTENDEDPROTOCOL\x7f|", Failure::handshake},
        {nick + "$Supports MiniSlots|", Failure::handshake},
        {locked + "$Key k|", Failure::handshake},
        {locked + "$Direction Upload 5|", Failure::wrongDirection},
        {locked + "$Direction Download |", Failure::handshake},
        {locked + "$Direction Download 5a|", Failure::handshake},
        {locked + "$Direction Download  5|", Failure::handshake},
        {locked + "$Direction Download 5 6|", Failure::handshake},
        {"$MyNick " + QByteArray(129, 'n') + "|", Failure::handshake},
        {"$MyNick a b|", Failure::handshake},
        {"$MyNick a$b|", Failure::handshake},
        {nick + nick, Failure::handshake},
        {"$Hello|", Failure::handshake},
        {locked + QByteArray("$Supports x|").repeated(31), Failure::tooLarge},
        {QByteArray(16385, 'x'), Failure::tooLarge},
    };
    for (const auto &c : cases)
        EXPECT_EQ(failureOf(NmdcUploadProtocol("me", false, 1), c.input), c.failure) << c.input.left(60).constData();

    // The accepted side of the same bounds, on one parser that carries on from call to call: a
    // nick of 128 bytes, empty frames, a direction number beyond the signed 64-bit range, and a
    // frame of exactly 16384 bytes before its "|".
    NmdcUploadProtocol ok("me", false, 1);
    EXPECT_TRUE(ok.consume("$MyNick " + QByteArray(128, '\xe9') + "||||||"));
    EXPECT_TRUE(ok.consume("$Lock " + peerLock + "|$Direction Download 12345678901234567890|"));
    EXPECT_TRUE(ok.consume(QByteArray(16384, 'x').prepend("$Supports ").left(16384) + "|"));
}

TEST(NmdcUploadProtocol, RequestsAfterTheHandshake)
{
    NmdcUploadProtocol p = shaken();
    EXPECT_TRUE(p.peerSupportsMiniSlots());
    const QByteArray get = "$ADCGET file TTH/" + root + " 0 100|";
    // The 20 bytes after the first "|" are an unfinished request: they give no action yet and are
    // kept until the next call brings the rest.
    auto r = p.consume(get + get.left(20));
    ASSERT_TRUE(r);
    ASSERT_EQ(r.value().size(), 1);
    EXPECT_EQ(r.value()[0].kind, Action::Kind::serve);
    EXPECT_EQ(r.value()[0].request.length, 100);
    r = p.consume(get.mid(20) + "$ADCGET file TTH/" + root + " 007 1|$Get x$1|$Supports XmlBZList|");
    ASSERT_TRUE(r);
    // Four frames give three actions, as "$Supports" only updates what the peer can do. A
    // malformed request is refused and the frames behind it are still read.
    ASSERT_EQ(r.value().size(), 3);
    EXPECT_EQ(r.value()[0].kind, Action::Kind::serve);
    EXPECT_EQ(r.value()[1], (Action{Action::Kind::refuse, "$Error File Not Available|", {}}));
    EXPECT_EQ(r.value()[2].kind, Action::Kind::refuse);
    // A later "$Supports" replaces the earlier list and does not add to it.
    EXPECT_FALSE(p.peerSupportsMiniSlots());
    EXPECT_EQ(failureOf(p, "$Key again|"), Failure::handshake);
    EXPECT_EQ(failureOf(p, "$MyNick bob|"), Failure::handshake);
    EXPECT_EQ(failureOf(p, "$Direction Download 1|"), Failure::handshake);
}
