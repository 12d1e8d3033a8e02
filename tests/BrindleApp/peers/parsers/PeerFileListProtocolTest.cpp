/*
 * Feeds byte strings to the peer protocol state machine and checks what it sends, delivers or
 * refuses, without a socket. A value from make() must first consume the peer's nickname, lock,
 * features, direction and key; only then does begin() accept a request, whose answer arrives
 * through further consume() calls. The helpers fresh() and ready() give a value before and after
 * that handshake. Errors returned by consume() end the exchange, while a refused request is
 * reported inside a successful result and leaves the value usable.
 */
#include "BrindleApp/peers/PeerFileListProtocol.h"

#include <gtest/gtest.h>

namespace {

using Kind = PeerFileListError::Kind;
// The EXTENDEDPROTOCOL prefix is required: a lock without it is refused as unsupportedPeer.
const QByteArray kPeerLock = "EXTENDEDPROTOCOLabc";

// 39 base32 characters carry 195 bits, three more than a 192-bit Tiger root. Q is 10000 in binary,
// so those three spare bits are zero. The result is dereferenced unchecked, so the text has to
// stay valid.
TigerTreeRoot root() { return *TigerTreeRoot::validating(QString(38, QLatin1Char('B')) + QLatin1Char('Q')); }

// The second name is what the peer must announce, which is why the inputs below say "$MyNick
// peer".
PeerFileListProtocol fresh(bool dialled = true)
{
    return PeerFileListProtocol::make(QByteArray("me"), QByteArray("peer"), dialled).value();
}

// A value past the handshake, the peer having announced `supports`.
PeerFileListProtocol ready(const QByteArray &supports = "MiniSlots ADCGet XmlBZList TTHL TTHF", bool dialled = true)
{
    auto p = fresh(dialled);
    auto hello = p.consume("$MyNick peer|$Lock " + kPeerLock + " Pk=peerclient|");
    EXPECT_TRUE(hello) << (hello ? "" : qPrintable(hello.error().logName()));
    // $Key closes the handshake, so it comes last; its content is not compared with the lock sent.
    // $Supports and $Direction may come in either order.
    auto rest = p.consume("$Supports " + supports + "|$Direction Upload 17|$Key whatever|");
    EXPECT_TRUE(rest) << (rest ? "" : qPrintable(rest.error().logName()));
    EXPECT_TRUE(p.handshakeComplete());
    return p;
}

// An unexpected success records a failure and yields busy, a kind no table here expects, so
// error() is not called on a success.
Kind failureOf(const Result<PeerConsumed, PeerFileListError> &r)
{
    EXPECT_FALSE(r);
    return r ? Kind::busy : r.error().kind();
}

}

TEST(NmdcLockToKey, EscapesTheSixReservedBytes)
{
    // Locks under three bytes give an empty key. For "ABC" the first key byte mixes the first lock
    // byte, the last two and 5: 0x41 ^ 0x43 ^ 0x42 ^ 5 is 0x45, and swapping its nibbles gives
    // 0x54, "T". The later ones XOR neighbours: 0x03 becomes 0x30, "0", and 0x01 becomes 0x10.
    // Doubling the B adds a zero byte, which has to be escaped.
    EXPECT_EQ(PeerFileListProtocol::key("AB"), QByteArray());
    EXPECT_EQ(PeerFileListProtocol::key("ABC"), QByteArray("T0\x10"));
    EXPECT_EQ(PeerFileListProtocol::key("ABBC"), QByteArray("T0/%DCN000%/\x10"));
    // The second key byte is swap(L1 ^ L0); pick L1 so that it comes out as each reserved value.
    const struct {
        unsigned char l1;
        const char *escape;
    } cases[] = {{0x41 ^ 0x50, "/%DCN005%/"}, {0x41 ^ 0x42, "/%DCN036%/"}, {0x41 ^ 0x06, "/%DCN096%/"},
                 {0x41 ^ 0xC7, "/%DCN124%/"}, {0x41 ^ 0xE7, "/%DCN126%/"}, {0x41, "/%DCN000%/"}};
    for (const auto &c : cases) {
        const QByteArray lock = QByteArray("A") + char(c.l1) + "Z";
        const QByteArray key = PeerFileListProtocol::key(lock);
        // With "Z" as the last byte, the first key byte is not a reserved value in any row, so it
        // takes one byte and the ten-byte escape starts at index 1. One escape adds nine bytes to
        // the three-byte key.
        EXPECT_EQ(key.mid(1, 10), QByteArray(c.escape)) << c.escape;
        EXPECT_GE(key.size(), 3 + 9);
    }
}

TEST(NmdcHandshake, RunsBothWaysAndAnswersTheLockInOnePiece)
{
    // The whole answer to $Lock is expected as one byte string, with the key computed from the
    // peer's lock without its Pk part.
    const QByteArray reply = "$Supports MiniSlots ADCGet XmlBZList TTHL TTHF|$Direction Download 32767|$Key "
        + PeerFileListProtocol::key(kPeerLock) + "|";
    for (const bool dialled : {true, false}) {
        auto p = fresh(dialled);
        // Split mid-command: framing has to carry the partial frame over.
        auto first = p.consume("$MyNick pe");
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->outgoing.isEmpty());
        auto second = p.consume("er|$Lock " + kPeerLock + " Pk=x|");
        ASSERT_TRUE(second);
        // The accepting side has not introduced itself yet, so its identity must precede the
        // reply. The dialling side gets only the reply, its identity being fetched separately
        // through identity().
        EXPECT_EQ(second->outgoing, dialled ? reply : p.identity() + reply);
        ASSERT_TRUE(p.consume("$Direction Upload 1|$Supports ADCGet|$Key anything|"));
        EXPECT_TRUE(p.handshakeComplete());
    }
    EXPECT_EQ(fresh().identity(),
              QByteArray("$MyNick me|$Lock EXTENDEDPROTOCOLBrindleFileList000000001 Pk=Brindle|"));
}

TEST(NmdcHandshake, RefusesBadLocksDirectionsAndOrder)
{
    // Each row breaks the sequence at one point. A peer that also wants to download must bid below
    // our 32767, so a tie is wrongDirection. 4294967296 no longer fits 32 bits and counts as a
    // malformed handshake instead. A $Key without $Supports means an unsupported peer, but a $Key
    // without a direction either is an ordering error.
    const struct {
        QByteArray input;
        Kind expected;
    } cases[] = {
        {"$MyNick other|", Kind::unexpectedNickname},
        {"$MyNick peer|$MyNick peer|", Kind::invalidHandshake},
        {"$Lock " + kPeerLock + "|", Kind::invalidHandshake},
        {"$MyNick peer|$Lock NOTEXTENDED Pk=x|", Kind::unsupportedPeer},
        {"$MyNick peer|$Lock EX|", Kind::unsupportedPeer},
        {"$MyNick peer|$Lock EXTENDEDPROTOCOL" + QByteArray(497, 'a') + "|", Kind::unsupportedPeer},
        {"$MyNick peer|$Lock EXTENDEDPROTOCOL\x01zz|", Kind::unsupportedPeer},
        {"$MyNick peer|$Lock " + kPeerLock + "|$Supports MiniSlots|", Kind::unsupportedPeer},
        {"$MyNick peer|$Lock " + kPeerLock + "|$Supports ADCGet \xC3\xA9|", Kind::invalidHandshake},
        {"$MyNick peer|$Lock " + kPeerLock + "|$Direction Download 32767|", Kind::wrongDirection},
        {"$MyNick peer|$Lock " + kPeerLock + "|$Direction Download 4294967296|", Kind::invalidHandshake},
        {"$MyNick peer|$Lock " + kPeerLock + "|$Direction Download 1 2|", Kind::wrongDirection},
        {"$MyNick peer|$Lock " + kPeerLock + "|$Direction Sideways 1|", Kind::wrongDirection},
        {"$MyNick peer|$Lock " + kPeerLock + "|$Direction Upload |", Kind::invalidHandshake},
        {"$MyNick peer|$Lock " + kPeerLock + "|$Direction Upload 1|$Key k|", Kind::unsupportedPeer},
        {"$MyNick peer|$Lock " + kPeerLock + "|$Key k|", Kind::invalidHandshake},
        {"$Hello peer|", Kind::invalidResponse},
        {"$Error late|", Kind::remoteError},
        {"$MaxedOut|", Kind::noSlots},
    };
    for (const auto &c : cases) {
        auto p = fresh();
        EXPECT_EQ(failureOf(p.consume(c.input)), c.expected) << c.input.constData();
    }
    // 32766 loses to our 32767, so the peer yields and uploads. For a peer that offers to upload,
    // the number does not matter up to the 32-bit maximum.
    for (const QByteArray direction : {"Download 32766", "Upload 99999", "Upload 4294967295"}) {
        auto p = fresh();
        EXPECT_TRUE(p.consume("$MyNick peer|$Lock " + kPeerLock + "|$Direction " + direction + "|")) << direction.constData();
    }
    // 16 prefix bytes plus 496 make a 512-byte lock, the longest accepted; the 497 in the table
    // above is one too many. Text after the space does not count.
    auto longest = fresh();
    EXPECT_TRUE(longest.consume("$MyNick peer|$Lock EXTENDEDPROTOCOL" + QByteArray(496, 'a') + " tail|"));
}

TEST(NmdcRequests, FallsBackToThePlainListAndChecksFeatures)
{
    // Without XmlBZList the compressed list cannot be requested, so begin() sends a different
    // command from the one stored in the request.
    auto plain = ready("ADCGet TTHL");
    EXPECT_EQ(plain.begin(PeerTransferRequest::fileList()).value(), QByteArray("$ADCGET file files.xml 0 -1|"));
    auto noTree = ready("ADCGet XmlBZList");
    // A tree needs TTHL. The refused begin() leaves no request pending, so the list request on the
    // next line still goes out.
    EXPECT_EQ(noTree.begin(PeerTransferRequest::tree(root())).error().kind(), Kind::unsupportedPeer);
    EXPECT_EQ(noTree.begin(PeerTransferRequest::fileList()).value(), PeerTransferRequest::fileList().command);
    EXPECT_EQ(noTree.begin(PeerTransferRequest::fileList()).error().kind(), Kind::invalidResponse); // one at a time
    auto early = fresh();
    EXPECT_EQ(early.begin(PeerTransferRequest::fileList()).error().kind(), Kind::invalidResponse);
    // The arguments are offset, then length.
    EXPECT_EQ(PeerTransferRequest::file(root(), 1000, 500).command,
              "$ADCGET file TTH/" + root().base32().toLatin1() + " 1000 500|");
}

TEST(NmdcAnswers, SplitReadsDeliverTheListAndOverrunsFail)
{
    auto p = ready();
    ASSERT_TRUE(p.begin(PeerTransferRequest::fileList()));
    // The announcement and the first 400 of 1,000 bytes share one read, so the bytes after the
    // frame's | must be treated as data.
    auto first = p.consume("$ADCSND file files.xml.bz2 0 1000|" + QByteArray(400, 'x'));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunk->size(), 400);
    EXPECT_FALSE(first->finished);
    EXPECT_FALSE(first->payload);
    // The copy carries its own state, so the overrun leaves p still waiting for 600 bytes. The
    // copy gets 601, one more than announced.
    auto overrun = p;
    EXPECT_EQ(failureOf(overrun.consume(QByteArray(601, 'y'))), Kind::invalidResponse);
    auto second = p.consume(QByteArray(600, 'y'));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->finished);
    // The final payload holds the bytes of both reads, not just those of the last one.
    EXPECT_EQ(second->payload, QByteArray(400, 'x') + QByteArray(600, 'y'));
    // Ready again for the next request.
    EXPECT_TRUE(p.begin(PeerTransferRequest::tree(root())));
}

TEST(NmdcAnswers, RefusesMalformedAndOversizeAnnouncements)
{
    const QByteArray tth = "TTH/" + root().base32().toLatin1();
    // Lists stop at 268435456 bytes (256 MiB), and a size too big for 64 bits is still reported as
    // too large, not malformed. Name and range must repeat the request. Tree data comes in 24-byte
    // leaves, so 100 fails, while 196632 is 24 * 8193, a whole number of leaves but over the cap.
    const struct {
        PeerTransferRequest request;
        QByteArray answer;
        Kind expected;
    } cases[] = {
        {PeerTransferRequest::fileList(), "$ADCSND file files.xml.bz2 0 268435457|", Kind::listTooLarge},
        {PeerTransferRequest::fileList(), "$ADCSND file files.xml.bz2 0 99999999999999999999|", Kind::listTooLarge},
        {PeerTransferRequest::recursiveFileList(), "$ADCSND list / 0 268435457|", Kind::listTooLarge},
        {PeerTransferRequest::fileList(), "$ADCSND file files.xml.bz2 0 0100|", Kind::invalidResponse},
        {PeerTransferRequest::fileList(), "$ADCSND file files.xml.bz2 0 100 ZL1|", Kind::invalidResponse},
        {PeerTransferRequest::fileList(), "$ADCSND file files.xml.bz2 0 0|", Kind::invalidResponse},
        {PeerTransferRequest::fileList(), "$ADCSND file files.xml 0 100|", Kind::invalidResponse},
        {PeerTransferRequest::tree(root()), "$ADCSND tthl " + tth + " 0 100|", Kind::invalidResponse},
        {PeerTransferRequest::tree(root()), "$ADCSND tthl " + tth + " 0 196632|", Kind::invalidResponse},
        {PeerTransferRequest::file(root(), 10, 20), "$ADCSND file " + tth + " 10 21|", Kind::invalidResponse},
        {PeerTransferRequest::file(root(), 10, 20), "$ADCSND file " + tth + " 0 20|", Kind::invalidResponse},
    };
    for (const auto &c : cases) {
        auto p = ready();
        ASSERT_TRUE(p.begin(c.request));
        EXPECT_EQ(failureOf(p.consume(c.answer)), c.expected) << c.answer.constData();
    }
    auto leaves = ready();
    ASSERT_TRUE(leaves.begin(PeerTransferRequest::tree(root())));
    // 48 bytes are two leaves, a valid tree size.
    auto done = leaves.consume("$ADCSND tthl " + tth + " 0 48|" + QByteArray(48, 'L'));
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->finished);
    EXPECT_EQ(done->payload->size(), 48);
}

TEST(NmdcRefusals, MaxedOutAndErrorMapToTheirCases)
{
    // Only a positive number that fits gives a queue position; zero, text, nothing or an
    // overflowing value falls back to noSlots. Whole errors are compared, so the position 3 is
    // checked too.
    const struct {
        QByteArray frame;
        PeerFileListError expected;
    } fatal[] = {
        {"$MaxedOut 3|", PeerFileListError::queued(3)}, {"$MaxedOut 0|", Kind::noSlots},
        {"$MaxedOut x|", Kind::noSlots},                {"$MaxedOut|", Kind::noSlots},
        {"$MaxedOut |", Kind::noSlots},                 {"$MaxedOut 99999999999999999999|", Kind::noSlots},
    };
    for (const auto &c : fatal) {
        auto p = ready();
        ASSERT_TRUE(p.begin(PeerTransferRequest::fileList()));
        auto r = p.consume(c.frame);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected) << c.frame.constData();
    }
    // With a request pending, $Error is an answer, not a failure: consume() succeeds with refused
    // set, and refusalError() holds the reason, chosen from the text. During the handshake the
    // same command is fatal.
    const struct {
        QByteArray frame;
        Kind refusal;
    } refusals[] = {
        {"$Error File Not Available|", Kind::fileUnavailable},
        {"$Error /share/a.mkv no more exists|", Kind::fileUnavailable},
        {"$Error Permission denied|", Kind::remoteError},
        {"$Error|", Kind::remoteError},
    };
    for (const auto &c : refusals) {
        auto p = ready();
        ASSERT_TRUE(p.begin(PeerTransferRequest::file(root(), 0, 10)));
        auto r = p.consume(c.frame);
        ASSERT_TRUE(r) << c.frame.constData();
        EXPECT_TRUE(r->refused);
        EXPECT_EQ(p.refusalError().kind(), c.refusal) << c.frame.constData();
        // The connection stays usable.
        EXPECT_TRUE(p.begin(PeerTransferRequest::fileList()));
    }
    auto p = ready();
    ASSERT_TRUE(p.begin(PeerTransferRequest::fileList()));
    // The refusal ends the request, so another frame in the same read has nothing to answer and
    // fails.
    EXPECT_EQ(failureOf(p.consume("$Error File Not Available|$MaxedOut|")), Kind::invalidResponse);
}

TEST(NmdcLimits, FrameSizeAndFrameCountAreBounded)
{
    {
        auto p = ready();
        ASSERT_TRUE(p.begin(PeerTransferRequest::fileList()));
        // "$X" plus 16,382 bytes fills the frame limit exactly, so the failure is about the
        // unknown command, not its size.
        EXPECT_EQ(failureOf(p.consume("$X" + QByteArray(16382, 'a') + "|")), Kind::invalidResponse); // 16,384 accepted
    }
    {
        auto p = ready();
        EXPECT_EQ(failureOf(p.consume(QByteArray(16385, 'a'))), Kind::protocolLimitExceeded);
        // The unfinished frame is carried between reads, so one more byte in a later read also
        // crosses the limit.
        auto q = ready();
        ASSERT_TRUE(q.consume(QByteArray(16384, 'a')));
        EXPECT_EQ(failureOf(q.consume("a")), Kind::protocolLimitExceeded);
    }
    {
        auto p = ready();
        ASSERT_TRUE(p.begin(PeerTransferRequest::fileList()));
        // Empty frames count too, and the count lasts across reads: 128 pass and the next one
        // fails.
        ASSERT_TRUE(p.consume(QByteArray(128, '|')));
        EXPECT_EQ(failureOf(p.consume("|")), Kind::protocolLimitExceeded);
    }
}

TEST(NmdcNicknames, UncheckedBytesNeverReachTheGreeting)
{
    // The nickname is written into $MyNick as it is, so a | inside it would end that command and
    // start another one.
    for (const QByteArray &bad : {QByteArray(), QByteArray("me|$Hello x"), QByteArray("a b"), QByteArray("a\x01"),
                                  QByteArray(65, 'a')})
        EXPECT_EQ(PeerFileListProtocol::make(bad, QByteArray("peer"), true).error().kind(), Kind::invalidNickname);
    // The peer's name has a higher limit than our own: 65 bytes are too many for ours, 129 for the
    // peer's.
    EXPECT_EQ(PeerFileListProtocol::make(QByteArray("me"), QByteArray(129, 'p'), true).error().kind(), Kind::invalidNickname);
    // Our own name is valid here, so the failure comes from the peer's name; the call below with a
    // valid peer name succeeds.
    EXPECT_EQ(PeerFileListProtocol::make(QStringLiteral("Жук"), HubTextEncoding::windows1251, QStringLiteral("a|b"),
                                         HubTextEncoding::utf8, true)
                  .error()
                  .kind(),
              Kind::invalidNickname);
    EXPECT_TRUE(PeerFileListProtocol::make(QStringLiteral("Жук"), HubTextEncoding::windows1251, QStringLiteral("peer"),
                                           HubTextEncoding::utf8, true));
}

TEST(NmdcNicknames, ChecksCharactersLengthAndEncoding)
{
    // Length is measured in UTF-8 whatever the target encoding: 33 Cyrillic letters take 33 bytes
    // in windows-1251 but 66 in UTF-8, over the limit of 64. A name the encoding cannot express
    // gives unsupportedEncoding, not invalidNickname.
    const struct {
        QString name;
        HubTextEncoding encoding;
        int maximum;
        std::optional<Kind> failure;
    } cases[] = {
        {QStringLiteral("alice"), HubTextEncoding::utf8, 64, std::nullopt},
        {QString(), HubTextEncoding::utf8, 64, Kind::invalidNickname},
        {QStringLiteral("a b"), HubTextEncoding::utf8, 64, Kind::invalidNickname},
        {QStringLiteral("a|b"), HubTextEncoding::utf8, 64, Kind::invalidNickname},
        {QStringLiteral("a$b"), HubTextEncoding::utf8, 64, Kind::invalidNickname},
        {QStringLiteral("<a>"), HubTextEncoding::utf8, 64, Kind::invalidNickname},
        {QStringLiteral("a\u00A0b"), HubTextEncoding::utf8, 64, Kind::invalidNickname},
        {QStringLiteral("a\u2028b"), HubTextEncoding::utf8, 64, Kind::invalidNickname},
        {QStringLiteral("a\u0085b"), HubTextEncoding::utf8, 64, Kind::invalidNickname},
        {QStringLiteral("a\tb"), HubTextEncoding::utf8, 64, Kind::invalidNickname},
        {QString(65, QLatin1Char('a')), HubTextEncoding::utf8, 64, Kind::invalidNickname},
        {QString(64, QLatin1Char('a')), HubTextEncoding::utf8, 64, std::nullopt},
        {QString(33, QChar(0x0436)), HubTextEncoding::windows1251, 64, Kind::invalidNickname}, // 66 UTF-8 bytes
        {QStringLiteral("Жук"), HubTextEncoding::windows1252, 64, Kind::unsupportedEncoding},
        {QStringLiteral("Жук"), HubTextEncoding::windows1251, 64, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto r = PeerFileListProtocol::nickname(c.name, c.encoding, c.maximum);
        if (c.failure)
            EXPECT_EQ(r ? Kind::busy : r.error().kind(), *c.failure) << c.name.toStdString();
        else
            EXPECT_TRUE(r) << c.name.toStdString();
    }
    // The result is in the hub's encoding, one byte per letter here.
    EXPECT_EQ(PeerFileListProtocol::nickname(QStringLiteral("Жук"), HubTextEncoding::windows1251, 64).value(),
              QByteArray("\xC6\xF3\xEA"));
}
