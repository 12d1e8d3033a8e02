// Sources known only by the other client's CID: their keys, the NMDC identifier recomputed from
// a nickname and hub, and the matcher that hashes a hub's user list within a budget.
#include "BrindleApp/import/LegacySourceMatcher.h"
#include "BrindleApp/queue/LegacySource.h"

#include <gtest/gtest.h>

namespace {

// Checks three layers that build on each other: the rules for a CID and its optional hub, the key
// text that key and fromKey turn into each other, and the matcher that fills its tables with
// nmdcCID. This identifier keeps the rules, so the key test spoils it in one way at a time. The
// matcher test uses one object and one budget variable throughout, so the order of its calls
// matters.
const QString cid = QStringLiteral("WUJGV7MFH3WDNWC5HW4PMMZK5FWNPOXQHVDQE5Y");

TEST(LegacySourceKeys, IdentifierAndHubRules)
{
    EXPECT_FALSE(LegacySource::make(cid.toLower(), std::nullopt));
    EXPECT_FALSE(LegacySource::make(cid.left(38), std::nullopt));
    EXPECT_FALSE(LegacySource::make(cid + QLatin1Char('A'), std::nullopt));
    // 39 base32 characters carry 195 bits and the hash has 192, so the lowest three bits of the
    // last character must be clear. B is 1 in base32 and sets one of them.
    EXPECT_FALSE(LegacySource::make(cid.left(38) + QLatin1Char('B'), std::nullopt)); // spare bits set
    const struct {
        QString hub;
        std::optional<QString> kept;
    } hubs[] = {
        {"[first,second]", "first"}, {"[first", "first"}, {"[]", std::nullopt}, {"a b", std::nullopt},
        {"a|b", std::nullopt},       {"a<b", std::nullopt}, {QString(128 - 44, QLatin1Char('h')), QString(128 - 44, QLatin1Char('h'))},
        {QString(128 - 43, QLatin1Char('h')), std::nullopt},
    };
    // An unusable hub costs only the hub: make still succeeds. 44 is "CID:" (4), the identifier
    // (39) and "@" (1), so 84 characters of hub fill a 128-character key and 85 are dropped.
    for (const auto &h : hubs) {
        const auto s = LegacySource::make(cid, h.hub);
        ASSERT_TRUE(s) << h.hub.toStdString();
        EXPECT_EQ(s->hub, h.kept) << h.hub.toStdString();
    }
    EXPECT_EQ(LegacySource::make(cid, std::nullopt)->key(), QStringLiteral("CID:") + cid);
    EXPECT_EQ(LegacySource::fromKey(QStringLiteral("CID:") + cid)->hub, std::nullopt);
    EXPECT_EQ(LegacySource::fromKey(QStringLiteral("CID:") + cid + QLatin1Char('@'))->hub, std::nullopt);
    EXPECT_EQ(LegacySource::fromKey(QStringLiteral("CID:") + cid + QStringLiteral("@dchub://h"))->hub,
              QStringLiteral("dchub://h"));
    EXPECT_FALSE(LegacySource::fromKey(QStringLiteral("CID:") + cid + QLatin1Char('x')));
    EXPECT_FALSE(LegacySource::fromKey(QStringLiteral("cid:") + cid));
}

TEST(LegacySourceIdentifiers, NmdcIdentifierFollowsTheOtherClientsLowerCase)
{
    const QString hub = QStringLiteral("dchub://127.0.0.1:411");
    const QString id = LegacySource::nmdcCID(QStringLiteral("Peer"), hub);
    EXPECT_EQ(id.size(), 39);
    EXPECT_TRUE(LegacySource::make(id, std::nullopt));
    EXPECT_EQ(LegacySource::nmdcCID(QStringLiteral("PEER"), hub), id);
    EXPECT_NE(LegacySource::nmdcCID(QStringLiteral("Peer2"), hub), id);
    EXPECT_EQ(LegacySource::towlower(0x038E), char32_t(0x03CE));
    EXPECT_EQ(LegacySource::towlower(0x01C5), char32_t(0x01C5));
    EXPECT_EQ(LegacySource::towlower(0x10D50), char32_t(0x10D50));
    EXPECT_EQ(LegacySource::towlower(0x0130), char32_t(U'i'));
    // U+023A lowers to a longer character: only the hub's own byte count is hashed.
    const QString grows = QStringLiteral("h") + QChar(0x023A);
    EXPECT_EQ(LegacySource::lowered(grows).size(), 4);
    // The first hub has 3 bytes before lowering, so its 4 lowered bytes are cut to 3. The second
    // has 4 bytes from the start and is hashed whole, hence two identifiers.
    EXPECT_NE(LegacySource::nmdcCID(QStringLiteral("n"), grows),
              LegacySource::nmdcCID(QStringLiteral("n"), QStringLiteral("h") + QChar(0x2C65)));
}

TEST(LegacySourceMatching, BudgetRevisionAndHashedNicknames)
{
    LegacySourceMatcher m;
    const QString hub = QStringLiteral("dchub://h:411");
    qint64 budget = 1;
    EXPECT_FALSE(m.look(hub, QStringLiteral("r1"), {QStringLiteral("a"), QStringLiteral("b")}, budget));
    EXPECT_EQ(budget, 0);
    EXPECT_EQ(m.hashed[hub].size(), 1);
    EXPECT_FALSE(m.through.contains(hub));
    budget = 5;
    // a is remembered from the first call and costs nothing. Only b is hashed, which takes the
    // budget from 5 to 4.
    EXPECT_TRUE(m.look(hub, QStringLiteral("r1"), {QStringLiteral("a"), QStringLiteral("b")}, budget));
    EXPECT_EQ(budget, 4);
    EXPECT_EQ(m.found[hub].value(LegacySource::nmdcCID(QStringLiteral("b"), hub)), QStringLiteral("b"));
    budget = 0;
    EXPECT_TRUE(m.look(hub, QStringLiteral("r1"), {QStringLiteral("zzz")}, budget)); // same revision: at once
    EXPECT_TRUE(m.look(hub, QStringLiteral("r2"), {QStringLiteral("a")}, budget));  // all hashed already
    EXPECT_FALSE(m.look(hub, QStringLiteral("r3"), {QStringLiteral("new")}, budget));
}

}
