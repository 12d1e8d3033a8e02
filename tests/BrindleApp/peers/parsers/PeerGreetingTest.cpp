/*
 * Checks how the first bytes of an incoming connection are sorted into an NMDC hello, an ADC
 * greeting or TLS, or get the connection closed. Each PeerGreeting buffers what consume() is given
 * and answers readMore until it can decide; a finished step then carries the outcome. The optional
 * AdcDoor decides whether ADC ends at its first line or goes on to send a greeting and wait for a
 * token.
 */
#include "BrindleApp/peers/PeerGreeting.h"

#include <gtest/gtest.h>

namespace {

using Kind = PeerGreeting::Step::Kind;
// 39 base32 characters; a shorter identifier gives no AdcDoor at all.
const QString cid = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFG");

PeerGreeting::Step feed(PeerGreeting &g, const QByteArray &bytes, bool ended = false)
{
    return g.consume(bytes, ended);
}

} // namespace

TEST(PeerGreeting, NmdcHelloKeepsEverythingReadAsPrefix)
{
    PeerGreeting g(true, std::nullopt);
    const QByteArray bytes("$MyNick alice|$Lock EXTENDEDPROTOCOLabc Pk=x|");
    auto s = feed(g, bytes);
    ASSERT_EQ(s.kind, Kind::finished);
    EXPECT_EQ(s.outcome->kind, PeerGreeting::Outcome::Kind::hello);
    EXPECT_EQ(s.outcome->nickname, "alice");
    // The $Lock after the deciding frame is kept too, since bytes already read cannot be read from
    // the connection again.
    EXPECT_EQ(s.outcome->prefix, bytes);
}

TEST(PeerGreeting, NicknameRules)
{
    const struct {
        QByteArray bytes;
        bool accepted;
    } cases[] = {
        {"$MyNick " + QByteArray(128, 'n'), true},
        {"$MyNick " + QByteArray(129, 'n'), false},
        {"$MyNick a b", false},
        {"$MyNick a$b", false},
        {"$MyNick ", false},
        {"$Lock abc Pk=x", false},
        {QByteArray("$MyNick a\x01", 10), false},
        {"$MyNick \xc3\xa9l\xc3\xa8ve", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PeerGreeting::nickname(c.bytes).has_value(), c.accepted) << c.bytes.toStdString();
}

TEST(PeerGreeting, LockFirstIsClosed)
{
    PeerGreeting g(true, std::nullopt);
    EXPECT_EQ(feed(g, "$Lock EXTENDEDPROTOCOL Pk=x|").kind, Kind::closed);
}

TEST(PeerGreeting, TlsRecordByteWhenDetecting)
{
    PeerGreeting g(true, std::nullopt);
    // 0x16 opens a TLS handshake record. The length is given because the data ends in a zero byte,
    // which a plain C string would lose.
    auto s = feed(g, QByteArray("\x16\x03\x01\x00", 4));
    ASSERT_EQ(s.kind, Kind::finished);
    EXPECT_EQ(s.outcome->kind, PeerGreeting::Outcome::Kind::tls);
    EXPECT_EQ(s.outcome->prefix.size(), 4);
}

TEST(PeerGreeting, StrangeFirstByteClosesOnlyWhenDetectingTls)
{
    PeerGreeting detecting(true, std::nullopt);
    EXPECT_EQ(feed(detecting, "GET / HTTP/1.0\r\n").kind, Kind::closed);
    // Without TLS detection the first byte decides nothing; the text is judged once a | completes
    // the frame.
    PeerGreeting plain(false, std::nullopt);
    EXPECT_EQ(feed(plain, "GET / HTTP/1.0\r\n").kind, Kind::readMore);
    EXPECT_EQ(feed(plain, "x|").kind, Kind::closed);
}

TEST(PeerGreeting, FullBufferOrEndWithoutDecisionCloses)
{
    PeerGreeting g(false, std::nullopt);
    // The buffer holds 512 bytes, so 511 leave room for one, and filling it without a decision
    // closes.
    EXPECT_EQ(feed(g, QByteArray(511, '$')).kind, Kind::readMore);
    EXPECT_EQ(g.room(), 1);
    EXPECT_EQ(feed(g, "$").kind, Kind::closed);
    PeerGreeting ended(false, std::nullopt);
    EXPECT_EQ(feed(ended, "$MyNick half", true).kind, Kind::closed);
}

TEST(PeerGreeting, AdcWithoutOwnCidFinishesAtFirstLine)
{
    PeerGreeting g(true, std::nullopt);
    auto s = feed(g, "CSUP ADBASE ADTIGR\nCINF IDX TOabc\n");
    ASSERT_EQ(s.kind, Kind::finished);
    EXPECT_EQ(s.outcome->kind, PeerGreeting::Outcome::Kind::adc);
    // The token in the second line is ignored, as there is no door to ask for it.
    EXPECT_FALSE(s.outcome->token);
    EXPECT_FALSE(s.outcome->greeted);
    EXPECT_TRUE(s.send.isEmpty());
}

TEST(PeerGreeting, AdcGreetsOnceThenTakesToken)
{
    PeerGreeting g(true, AdcDoor::greeting(cid));
    // Feature order and extra spaces do not matter. Our greeting goes out with this step only; the
    // partial CINF below must not trigger it again.
    auto first = feed(g, "CSUP  ADTIGR   ADBASE\n");
    EXPECT_EQ(first.kind, Kind::readMore);
    EXPECT_EQ(first.send, "CSUP ADBASE ADTIGR\nCINF ID" + cid.toUtf8() + "\n");
    auto second = feed(g, "CINF IDQ");
    EXPECT_EQ(second.kind, Kind::readMore);
    EXPECT_TRUE(second.send.isEmpty());
    auto third = feed(g, " TOt0k\\sen\n");
    ASSERT_EQ(third.kind, Kind::finished);
    EXPECT_EQ(third.outcome->token, QStringLiteral("t0k en")); // as escaped on the wire
    EXPECT_TRUE(third.outcome->greeted);
}

TEST(PeerGreeting, AdcTokenMissingOrEmptyIsNoToken)
{
    // A complete CINF line ends the wait even without a token, and an empty TO counts as none.
    for (const QByteArray &info : {QByteArray("CINF IDQ\n"), QByteArray("CINF IDQ TO\n")}) {
        PeerGreeting g(false, AdcDoor::greeting(cid));
        auto s = feed(g, "CSUP ADBASE\n" + info);
        ASSERT_EQ(s.kind, Kind::finished);
        EXPECT_FALSE(s.outcome->token);
        EXPECT_TRUE(s.outcome->greeted);
    }
}

TEST(PeerGreeting, CsupWithoutAdbaseIsReadAsNmdc)
{
    PeerGreeting g(true, std::nullopt);
    // Without ADBASE the line break ends nothing, so reading goes on until |, and the frame then
    // fails as it is no $MyNick.
    EXPECT_EQ(feed(g, "CSUP ADTIGR\n").kind, Kind::readMore);
    EXPECT_EQ(feed(g, "|").kind, Kind::closed);
    EXPECT_FALSE(PeerGreeting::speaksADC("ADBASE CSUP"));
    EXPECT_FALSE(PeerGreeting::speaksADC("CSUP \xff ADBASE"));
}

TEST(PeerGreeting, OwnGreetingNeedsAValidCid)
{
    EXPECT_FALSE(AdcDoor::greeting(QStringLiteral("short")));
    EXPECT_FALSE(AdcDoor::token("CINF IDQ TOx"));                 // no complete line yet
    EXPECT_EQ(AdcDoor::token("CINF \xff TOa\nCINF TOb\n"), QStringLiteral("b")); // bad UTF-8 skipped
}
