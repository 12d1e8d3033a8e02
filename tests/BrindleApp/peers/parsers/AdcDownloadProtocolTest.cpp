/*
 * Drives the downloading half of an ADC peer connection with scripted peer bytes and no socket,
 * then checks the bytes it wants sent, the payload it hands over and the kind of error it ends
 * with. The order is fixed: the peer's CSUP, its CINF, a begin() that opens one request, the CSND
 * or CSTA answer, and then the payload. The protocol keeps its state between consume() calls, so
 * the tables build a new one for each case.
 */
#include "BrindleApp/peers/AdcDownloadProtocol.h"

#include <gtest/gtest.h>

namespace {

using Kind = PeerFileListError::Kind;
// A 192-bit value takes 39 base32 letters, and 38 of them hold 190 bits. The last letter holds two
// bits followed by zero padding, so its value is a multiple of 8: A, I, Q or Y.
const QString kOwn = QString(38, QLatin1Char('A')) + QLatin1Char('Q');
const QString kPeer = QString(38, QLatin1Char('B')) + QLatin1Char('Y');
TigerTreeRoot root() { return *TigerTreeRoot::validating(QString(38, QLatin1Char('C')) + QLatin1Char('I')); }

// By default we are the side that dialled, without a token. Use it only with arguments that make()
// accepts, since the result is unwrapped unchecked.
AdcDownloadProtocol make(std::optional<QString> token = std::nullopt, bool dialled = true, bool greeted = false)
{
    return AdcDownloadProtocol::make(kOwn, kPeer, std::move(token), dialled, greeted).value();
}

// Brings a protocol past the handshake with both peer lines in one input. Pass a CSUP without
// ADTIGR to get a peer that offers no trees. The checks are EXPECT because ASSERT needs a function
// returning void.
AdcDownloadProtocol ready(const QByteArray &support = "CSUP ADBASE ADTIGR\n")
{
    auto p = make();
    EXPECT_TRUE(p.consume(support + "CINF ID" + kPeer.toLatin1() + " NIpeer\n"));
    EXPECT_TRUE(p.handshakeComplete());
    return p;
}

// On an unexpected success it returns busy, which no test here expects, so the caller's comparison
// fails too and error() is not called on a good result.
Kind failureOf(const Result<PeerConsumed, PeerFileListError> &r)
{
    EXPECT_FALSE(r);
    return r ? Kind::busy : r.error().kind();
}

}

// Only the peer's CSUP is fed, so the whole reply must come before its CINF. A dialler gets back
// just our CINF, an accepting side that has not greeted gets CSUP and CINF together, and one that
// has greeted gets nothing.
TEST(AdcDownloader, HandshakeRepliesDependOnWhoDialledAndWhoGreeted)
{
    const QByteArray info = "CINF ID" + kOwn.toLatin1() + "\n";
    const QByteArray infoWithToken = "CINF ID" + kOwn.toLatin1() + " TOab12\n";
    const struct {
        std::optional<QString> token;
        bool dialled;
        bool greeted;
        QByteArray outgoing;
    } cases[] = {
        {std::nullopt, true, false, info},
        {std::nullopt, false, false, "CSUP ADBASE ADTIGR\n" + info},
        {QStringLiteral("ab12"), false, false, "CSUP ADBASE ADTIGR\n" + infoWithToken},
        {std::nullopt, false, true, QByteArray()},
        // A token with blanks, line feeds or backslashes stays one word of one line.
        {QStringLiteral("a b\nCSTA 1\\x"), true, false, "CINF ID" + kOwn.toLatin1() + " TOa\\sb\\nCSTA\\s1\\\\x\n"},
        {QStringLiteral("жетон"), true, false, "CINF ID" + kOwn.toLatin1() + " TO" + QByteArray("жетон") + "\n"},
    };
    for (const auto &c : cases) {
        auto p = make(c.token, c.dialled, c.greeted);
        auto r = p.consume("CSUP ADBASE ADTIGR\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outgoing, c.outgoing);
    }
    EXPECT_EQ(AdcDownloadProtocol::support(), QByteArray("CSUP ADBASE ADTIGR\n"));
}

// An empty token is not the same as no token: QString() is present and refused, while nullopt is
// accepted. The length limit lies between 64 and 65 characters.
TEST(AdcDownloader, RefusesUnsafeIdentitiesAndTokensUpFront)
{
    EXPECT_EQ(AdcDownloadProtocol::make(kOwn, kPeer, QString(), true, false).error().kind(), Kind::invalidHandshake);
    EXPECT_EQ(AdcDownloadProtocol::make(kOwn, kPeer, QString(65, QLatin1Char('a')), true, false).error().kind(),
              Kind::invalidHandshake);
    EXPECT_TRUE(AdcDownloadProtocol::make(kOwn, kPeer, QString(64, QLatin1Char('a')), true, false));
    EXPECT_EQ(AdcDownloadProtocol::make(kOwn, kPeer.toLower(), std::nullopt, true, false).error().kind(),
              Kind::unexpectedNickname);
}

// Features match as whole words, so neither ADBAS nor ADBASEX counts as ADBASE. A missing or
// different ID is reported as unexpectedNickname. In the last case HSUP does not stand in for
// CSUP; the lines are merely skipped, and the handshake stays open.
TEST(AdcDownloader, SupportAndInfoOrdering)
{
    const QByteArray peerInfo = "CINF ID" + kPeer.toLatin1() + "\n";
    const struct {
        QByteArray input;
        std::optional<Kind> failure;
    } cases[] = {
        {peerInfo, Kind::invalidResponse},                                      // CINF before CSUP
        {"CSUP ADBASE\nCSUP ADBASE\n", Kind::invalidResponse},                  // second CSUP
        {"CSUP ADBASE\n" + peerInfo + peerInfo, Kind::invalidResponse},         // second CINF
        {"CSUP ADBAS ADBASEX\n", Kind::unsupportedPeer},
        {"CSUP ADTIGR\n", Kind::unsupportedPeer},
        {"CSUP  ADBASE\n" + peerInfo, std::nullopt},                            // empty word ignored
        {"CSUP ADBASE\nCINF ID" + kPeer.toLower().toLatin1() + "\n", Kind::unexpectedNickname},
        {"CSUP ADBASE\nCINF NIx\n", Kind::unexpectedNickname},
        {"CSUP ADBASE\nCINF \xFF\n", Kind::invalidResponse},                    // not UTF-8
        {"\nHSUP x\nCSTA 000\n", std::nullopt},                                 // ignored
    };
    for (const auto &c : cases) {
        auto p = make();
        auto r = p.consume(c.input);
        if (c.failure)
            EXPECT_EQ(failureOf(r), *c.failure) << c.input.constData();
        else
            EXPECT_TRUE(r) << c.input.constData();
    }
}

// A refused begin() must not occupy the request slot: the tree fails for lack of ADTIGR, yet the
// file list can be opened right after it.
TEST(AdcDownloader, RequestsNeedTheAnnouncedFeatures)
{
    auto noTiger = ready("CSUP ADBASE\n");
    EXPECT_EQ(noTiger.begin(PeerTransferRequest::adcTree(root())).error().kind(), Kind::unsupportedPeer);
    EXPECT_EQ(noTiger.begin(PeerTransferRequest::adcFileList()).value(), QByteArray("CGET file files.xml.bz2 0 -1\n"));
    // One request at a time: the list above is still open. The next line gets the same error
    // because its handshake has not happened.
    EXPECT_EQ(noTiger.begin(PeerTransferRequest::adcFileList()).error().kind(), Kind::invalidResponse);
    EXPECT_EQ(make().begin(PeerTransferRequest::adcFileList()).error().kind(), Kind::invalidResponse);
    // The two numbers are the start and the byte count, not the end: 1000 500 covers bytes 1000 to
    // 1499.
    EXPECT_EQ(PeerTransferRequest::adcFile(root(), 1000, 500).command,
              "CGET file TTH/" + root().base32().toLatin1() + " 1000 500\n");
}

// The answer has to repeat the type, name, start and length of the request. Numbers are compared
// by value, so 01000 and +500 still match 1000 and 500.
TEST(AdcDownloader, CsndAnswersTable)
{
    const QByteArray tth = "TTH/" + root().base32().toLatin1();
    // Tree leaves are 24 bytes: 50 is no whole number of them, and 196632 is 8193 whole leaves, so
    // it fails on size alone. 268435457 is one byte more than 256 MiB. The twenty nines do not fit
    // in 64 bits, so that line is malformed rather than too large.
    const struct {
        PeerTransferRequest request;
        QByteArray answer;
        std::optional<Kind> failure;
    } cases[] = {
        {PeerTransferRequest::adcFile(root(), 1000, 500), "CSND file " + tth + " 1000 499\n", Kind::invalidResponse},
        {PeerTransferRequest::adcFile(root(), 1000, 500), "CSND file " + tth + " 999 500\n", Kind::invalidResponse},
        {PeerTransferRequest::adcFile(root(), 1000, 500), "CSND tthl " + tth + " 1000 500\n", Kind::invalidResponse},
        {PeerTransferRequest::adcFile(root(), 1000, 500), "CSND file " + tth + " 1000\n", Kind::invalidResponse},
        {PeerTransferRequest::adcFile(root(), 1000, 500), "CSND file " + tth + " 01000 +500\n", std::nullopt},
        {PeerTransferRequest::adcTree(root()), "CSND tthl " + tth + " 0 50\n", Kind::protocolLimitExceeded},
        {PeerTransferRequest::adcTree(root()), "CSND tthl " + tth + " 0 196632\n", Kind::protocolLimitExceeded},
        {PeerTransferRequest::adcTree(root()), "CSND tthl " + tth + " 0 -24\n", Kind::invalidResponse},
        {PeerTransferRequest::adcFileList(), "CSND file files.xml.bz2 0 268435457\n", Kind::listTooLarge},
        {PeerTransferRequest::adcRecursiveFileList(), "CSND list / 0 268435457\n", Kind::listTooLarge},
        {PeerTransferRequest::adcFileList(), "CSND file files.xml.bz2 0 99999999999999999999\n", Kind::invalidResponse},
    };
    for (const auto &c : cases) {
        auto p = ready();
        ASSERT_TRUE(p.begin(c.request));
        auto r = p.consume(c.answer);
        if (c.failure)
            EXPECT_EQ(failureOf(r), *c.failure) << c.answer.constData();
        else
            EXPECT_TRUE(r) << c.answer.constData();
    }
}

TEST(AdcDownloader, PayloadArrivesWholeOrInPieces)
{
    const QByteArray tth = "TTH/" + root().base32().toLatin1();
    {
        auto p = ready();
        ASSERT_TRUE(p.begin(PeerTransferRequest::adcFile(root(), 1000, 500)));
        // Header, data and surplus share one input. The chunk must stop at the announced 500 bytes
        // and leave out the word behind them.
        auto r = p.consume("CSND file " + tth + " 1000 500\n" + QByteArray(500, 'd') + "trailing");
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->finished);
        EXPECT_EQ(r->chunk->size(), 500);
        EXPECT_FALSE(r->payload); // ranges are never collected
    }
    {
        auto p = ready();
        ASSERT_TRUE(p.begin(PeerTransferRequest::adcTree(root())));
        // Two leaves, sent byte by byte. Every call passes on its own byte, but the collected
        // payload is complete only with the last one, at i = 47.
        ASSERT_TRUE(p.consume("CSND tthl " + tth + " 0 48\n"));
        for (int i = 0; i < 48; ++i) {
            auto r = p.consume(QByteArray(1, char('a' + i % 26)));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->chunk->size(), 1);
            EXPECT_EQ(r->finished, i == 47);
            if (i == 47) {
                EXPECT_EQ(r->payload->size(), 48);
            }
        }
    }
    {
        auto p = ready();
        ASSERT_TRUE(p.begin(PeerTransferRequest::adcFileList()));
        // With a length of 0 no further input will come, so the header itself must finish the
        // request. The payload is present but empty, which differs from the absent one of a range.
        auto r = p.consume("CSND file files.xml.bz2 0 0\n");
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->finished);
        EXPECT_EQ(r->payload, QByteArray());
    }
}

// QP3 gives queue place 3, while QP0 and an unreadable QPx both mean noSlots, even with a valid
// QP4 behind it. Codes 151 and 251 give the same error, and the text may be missing.
TEST(AdcDownloader, StatusRefusalsEndOnlyTheRequest)
{
    const struct {
        QByteArray status;
        PeerFileListError refusal;
    } cases[] = {
        {"CSTA 253 Queued QP3\n", PeerFileListError::queued(3)},
        {"CSTA 153 Full QP0\n", Kind::noSlots},
        {"CSTA 153 Full QPx QP4\n", Kind::noSlots},
        {"CSTA 152 Other\n", Kind::remoteError},
        {"CSTA 151 File\\snot\\savailable\n", Kind::fileUnavailable},
        {"CSTA 251\n", Kind::fileUnavailable},
    };
    for (const auto &c : cases) {
        auto p = ready();
        ASSERT_TRUE(p.begin(PeerTransferRequest::adcFileList()));
        // The junk line arrives in the same input as the refusal. It must neither fail the call
        // nor stop the next begin(), which needs no new handshake.
        auto r = p.consume(c.status + "CSND junk after the refusal\n");
        ASSERT_TRUE(r) << c.status.constData();
        EXPECT_TRUE(r->refused);
        EXPECT_EQ(p.refusalError(), c.refusal) << c.status.constData();
        EXPECT_TRUE(p.begin(PeerTransferRequest::adcFileList()));
    }
    // With no request open there is nothing to refuse, so even a 151 status is passed over.
    auto idle = ready();
    auto ignored = idle.consume("CSTA 151 nothing\nCSTA 000 fine\n");
    ASSERT_TRUE(ignored);
    EXPECT_FALSE(ignored->refused);
}

// The 16384-byte limit is for a line still waiting for its line feed, added up over calls: the
// first input fills it and one more byte breaks it.
TEST(AdcDownloader, LineLimits)
{
    auto p = ready();
    ASSERT_TRUE(p.consume(QByteArray(16384, 'x')));
    EXPECT_EQ(failureOf(p.consume("x")), Kind::protocolLimitExceeded);
    auto q = ready();
    EXPECT_TRUE(q.consume("CXXX " + QByteArray(20000, 'y') + "\n")); // a whole line in one input may be longer
    auto lines = ready();
    ASSERT_TRUE(lines.begin(PeerTransferRequest::adcFileList()));
    // Empty lines count while an answer is awaited, so a peer cannot keep a request open with
    // them: 256 pass and the next one fails.
    ASSERT_TRUE(lines.consume(QByteArray(256, '\n')));
    EXPECT_EQ(failureOf(lines.consume("\n")), Kind::protocolLimitExceeded);
}
