/*
 * Drives the uploading half of an ADC peer connection, where consume() turns peer bytes into a
 * list of actions for the caller: lines to send, the peer's identity, a file or tree to serve, or
 * a refusal. Before the handshake is complete a bad line is a failure of the connection;
 * afterwards a bad request is an ordinary refuse action and consume() still succeeds. The last
 * test covers the text rules underneath: identities, tokens, escaping, numbers and UTF-8.
 */
#include "BrindleApp/peers/AdcPeerProtocol.h"
#include "BrindleApp/peers/AdcText.h"

#include <gtest/gtest.h>

namespace {

using Action = AdcPeerProtocol::Action;
using Failure = AdcPeerProtocol::Failure;
using Target = PeerUploadProtocol::Target;
// Three valid 39-letter words that differ in every position, so mixing up our identity, the peer's
// and the file root makes a comparison fail.
const QString kOwn = QString(38, QLatin1Char('A')) + QLatin1Char('Q');
const QString kPeer = QString(38, QLatin1Char('B')) + QLatin1Char('Y');
const QString kRoot = QString(38, QLatin1Char('C')) + QLatin1Char('I');

// Returns a protocol ready for requests. The handshake's own actions are dropped here, so a test
// sees only what its request causes.
AdcPeerProtocol served()
{
    auto p = AdcPeerProtocol::make(kOwn, false, std::nullopt, true).value();
    auto r = p.consume("CSUP ADBASE ADTIGR\nCINF ID" + kPeer.toLatin1() + "\n");
    EXPECT_TRUE(r);
    EXPECT_TRUE(p.handshakeComplete());
    return p;
}

// Builds the expected line with status() itself, so the request table checks which refusal is
// chosen. The literal bytes are checked in HeaderLinesAndEscaping.
QByteArray refusal(const char *text) { return AdcPeerProtocol::status(AdcPeerProtocol::Trouble::fileUnavailable, QString::fromLatin1(text)); }

}

TEST(AdcUploader, HandshakeActions)
{
    auto p = AdcPeerProtocol::make(kOwn, false, QStringLiteral("tok9"), false).value();
    auto first = p.consume("CSUP ADBASE ADTIGR\n");
    ASSERT_TRUE(first);
    // Greeting and identity are two separate actions, and their order matters: the peer must see
    // CSUP before CINF.
    EXPECT_EQ(first.value(), (QList<Action>{Action::send("CSUP ADBASE ADTIGR\n"),
                                            Action::send("CINF ID" + kOwn.toLatin1() + " TOtok9\n")}));
    // Known from the CSUP alone, before the peer has named itself.
    EXPECT_TRUE(p.peerSpeaksTiger());
    auto second = p.consume("CINF ID" + kPeer.toLatin1() + " TOxyz NIbob\n");
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value(), QList<Action>{Action::peer(kPeer, QStringLiteral("xyz"))});

    // The dialling side gets only its CINF from consume(), without a CSUP.
    auto dialled = AdcPeerProtocol::make(kOwn, true, std::nullopt, false).value();
    auto answer = dialled.consume("CSUP ADBASE\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.value(), QList<Action>{Action::send("CINF ID" + kOwn.toLatin1() + "\n")});
    EXPECT_FALSE(dialled.peerSpeaksTiger());

    // A token of any characters is written escaped, and a peer's escaped token is read back whole.
    auto escaped = AdcPeerProtocol::make(kOwn, false, QStringLiteral("a\nb c\\d"), false).value();
    auto greeting = escaped.consume("CSUP ADBASE ADTIGR\n");
    ASSERT_TRUE(greeting);
    // Line feed, blank and backslash become \n, \s and \\, so the token cannot split the line or
    // add a word. Reading reverses it: x\sy\\z arrives as "x y\z".
    EXPECT_EQ(greeting.value(), (QList<Action>{Action::send("CSUP ADBASE ADTIGR\n"),
                                               Action::send("CINF ID" + kOwn.toLatin1() + " TOa\\nb\\sc\\\\d\n")}));
    auto told = escaped.consume("CINF ID" + kPeer.toLatin1() + " TOx\\sy\\\\z\n");
    ASSERT_TRUE(told);
    EXPECT_EQ(told.value(), QList<Action>{Action::peer(kPeer, QStringLiteral("x y\\z"))});
    // An empty token is refused although having none is fine, and our own identity must be in
    // upper case.
    EXPECT_FALSE(AdcPeerProtocol::make(kOwn, true, QString(), false));
    EXPECT_FALSE(AdcPeerProtocol::make(kOwn.toLower(), true, std::nullopt, false));
}

// This side is stricter than the downloader, which skips an HSUP line: here HSUP, a three-letter
// command or a leading blank ends the handshake. Well-formed unknown commands such as CMSG are
// skipped, but only 32 of them.
TEST(AdcUploader, HandshakeFailures)
{
    const QByteArray peerInfo = "CINF ID" + kPeer.toLatin1() + "\n";
    const struct {
        QByteArray input;
        Failure failure;
    } cases[] = {
        {"CSUP ADTIGR\n", Failure::unsupportedPeer},
        {"CSUP\n", Failure::unsupportedPeer},
        {"CSUP ADBASE\nCSUP ADBASE\n", Failure::handshake},
        {peerInfo, Failure::handshake},
        {"CSUP ADBASE\nCINF IDabc\n", Failure::handshake},
        {"CSUP ADBASE\nCINF ID" + kPeer.toLower().toLatin1() + "\n", Failure::handshake},
        {"HSUP ADBASE\n", Failure::handshake},
        {"CSU ADBASE\n", Failure::handshake},
        {" CSUP ADBASE\n", Failure::handshake},
        {"CSUP \xC0\x80\n", Failure::handshake},
        {"CGET file files.xml.bz2 0 -1\n", Failure::handshake},
        {QByteArray(16385, 'C'), Failure::tooLarge},
        {QByteArray("CMSG x\n").repeated(33), Failure::tooLarge},
    };
    for (const auto &c : cases) {
        auto p = AdcPeerProtocol::make(kOwn, false, std::nullopt, true).value();
        auto r = p.consume(c.input);
        ASSERT_FALSE(r) << c.input.left(40).constData();
        EXPECT_EQ(r.error(), c.failure) << c.input.left(40).constData();
    }
    // Both limits at their last allowed value: 32 skipped lines, then 16384 bytes without a line
    // feed. The empty lines in between do not count, or the 64 line feeds would exceed the limit.
    auto quiet = AdcPeerProtocol::make(kOwn, false, std::nullopt, true).value();
    auto nothing = quiet.consume(QByteArray("CMSG x\n\n").repeated(32) + QByteArray(16384, 'C'));
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->isEmpty());
}

// A length of -1 means up to the end and becomes nullopt, while 0 stays a real length of zero. A
// plus sign is refused here, though AdcText::integer reads +5 as 5. CMSG, skipped during the
// handshake, is refused once requests are expected.
TEST(AdcUploader, GetRequestsTable)
{
    const QByteArray tth = "TTH/" + kRoot.toLatin1();
    const struct {
        QByteArray line;
        Action expected;
    } cases[] = {
        {"CGET file " + tth + " 0 -1", Action::serve({Target::file(kRoot), 0, std::nullopt})},
        {"CGET file " + tth + " 100 0", Action::serve({Target::file(kRoot), 100, 0})},
        {"CGET tthl " + tth + " 0 -1", Action::serve({Target::tree(kRoot), 0, std::nullopt})},
        {"CGET file files.xml.bz2 0 -1", Action::serve({Target::fileList(), 0, std::nullopt})},
        {"CGET file " + tth + " -1 5", Action::refuse(refusal("Malformed range"))},
        {"CGET file " + tth + " 0 -2", Action::refuse(refusal("Malformed range"))},
        {"CGET file " + tth + " x 5", Action::refuse(refusal("Malformed range"))},
        {"CGET file " + tth + " +5 5", Action::refuse(refusal("Malformed range"))},
        {"CGET file " + tth + " 0 +5", Action::refuse(refusal("Malformed range"))},
        {"CGET file " + tth + " 0 -1 ZL1", Action::refuse(refusal("No compression"))},
        {"CGET tthl files.xml.bz2 0 -1", Action::refuse(refusal("Unknown file"))},
        {"CGET file files.xml 0 -1", Action::refuse(refusal("Unknown file"))},
        {"CGET file TTH/" + kRoot.toLower().toLatin1() + " 0 -1", Action::refuse(refusal("Unknown file"))},
        {"CGET list / 0 -1 RE1", Action::refuse(refusal("Only files and their trees are served"))},
        {"CGET file " + tth + " 0", Action::refuse(refusal("Malformed request"))},
        {"CMSG hello", Action::refuse(refusal("Unknown command"))},
    };
    for (const auto &c : cases) {
        auto p = served();
        auto r = p.consume(c.line + "\n");
        ASSERT_TRUE(r) << c.line.constData();
        // Comparing the whole list also proves that a request yields exactly one action.
        EXPECT_EQ(r.value(), QList<Action>{c.expected}) << c.line.constData();
    }
}

TEST(AdcUploader, HeaderLinesAndEscaping)
{
    EXPECT_EQ(refusal("Unknown command"), QByteArray("CSTA 151 Unknown\\scommand\n"));
    EXPECT_EQ(AdcPeerProtocol::status(AdcPeerProtocol::Trouble::notServed, QStringLiteral("ADC transfers are not served here")),
              QByteArray("CSTA 141 ADC\\stransfers\\sare\\snot\\sserved\\shere\n"));
    EXPECT_TRUE(AdcPeerProtocol::status(AdcPeerProtocol::Trouble::slotsFull, QStringLiteral("No free slots")).startsWith("CSTA 153 "));
    // The request was open-ended, so the header carries the real length passed as the second
    // argument, never -1.
    EXPECT_EQ(AdcPeerProtocol::sending({Target::tree(kRoot), 0, std::nullopt}, 48),
              "CSND tthl TTH/" + kRoot.toLatin1() + " 0 48\n");
    EXPECT_EQ(AdcPeerProtocol::sending({Target::fileList(), 0, std::nullopt}, 777), QByteArray("CSND file files.xml.bz2 0 777\n"));
    EXPECT_EQ(AdcText::escape(QStringLiteral("a b\\c\nd")), QStringLiteral("a\\sb\\\\c\\nd"));
}

TEST(AdcText, ChecksAndNumbers)
{
    EXPECT_TRUE(AdcText::isCID(kPeer));
    // One letter short, one too many, then 1, 8 and a lower-case letter, none of which is in the
    // alphabet A-Z and 2-7.
    for (const QString &bad : {kPeer.left(38), kPeer + QLatin1Char('A'), QString(38, QLatin1Char('A')) + QLatin1Char('1'),
                               QString(38, QLatin1Char('A')) + QLatin1Char('8'), QString(38, QLatin1Char('A')) + QLatin1Char('a')})
        EXPECT_FALSE(AdcText::isCID(bad)) << bad.toStdString();
    for (const char *bad : {"", "\xC3", "a\xFF"})
        EXPECT_FALSE(AdcText::isToken(QByteArrayView(bad))) << bad;
    // Blanks and line feeds are valid in a token because it is escaped before it goes on the wire.
    for (const char *good : {"Az09", "a b", "a\nb", "ab-c", "\xC3\xA9"})
        EXPECT_TRUE(AdcText::isToken(QByteArrayView(good))) << good;
    // Escapes are read from left to right: in a\\sb the two backslashes form one, and the s after
    // them is a plain letter. A lone backslash at the end, an unknown escape such as \t or broken
    // UTF-8 gives nullopt, which is not the same as an empty text.
    const struct {
        const char *word;
        std::optional<QString> text;
    } words[] = {{"plain", QStringLiteral("plain")}, {"a\\sb", QStringLiteral("a b")}, {"a\\nb", QStringLiteral("a\nb")},
                 {"a\\\\sb", QStringLiteral("a\\sb")}, {"", QString()}, {"a\\", std::nullopt},
                 {"a\\tb", std::nullopt}, {"\xC3", std::nullopt}};
    for (const auto &w : words) {
        EXPECT_EQ(AdcText::unescape(QByteArrayView(w.word)), w.text) << w.word;
        if (w.text) {
            EXPECT_EQ(AdcText::unescape(AdcText::escape(*w.text).toUtf8()), w.text) << w.word;
        }
    }
    // Both ends of the 64-bit range must be readable. The smallest value has no positive
    // counterpart, so reading the digits first and negating them afterwards would overflow. 0100
    // is decimal 100, not octal.
    const struct {
        const char *text;
        std::optional<qint64> value;
    } numbers[] = {{"0", 0}, {"+5", 5}, {"-1", -1}, {"0100", 100}, {"9223372036854775807", Q_INT64_C(9223372036854775807)},
                   {"-9223372036854775808", std::numeric_limits<qint64>::min()}, {"9223372036854775808", std::nullopt},
                   {"", std::nullopt}, {"+", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt}};
    for (const auto &n : numbers)
        EXPECT_EQ(AdcText::integer(QByteArrayView(n.text)), n.value) << n.text;
    // In order: an overlong zero, a surrogate (U+D800), a value past U+10FFFF, a three-byte
    // sequence cut short, and a byte that UTF-8 never uses.
    for (const char *bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"})
        EXPECT_FALSE(AdcText::isUtf8(QByteArrayView(bad))) << bad;
    EXPECT_TRUE(AdcText::isUtf8(QByteArrayView("ok \xD0\x96 \xF0\x9F\x98\x80")));
}
