// The NMDC client tag: its parts, the mode title, the client text and the summary.
#include "BrindleApp/hubs/HubUserTable.h"
#include "BrindleApp/hubs/HubUserTag.h"

#include "AppLocalization/L10n.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {
QString u(const char *utf8) { return QString::fromUtf8(utf8); }
}

TEST(HubUserTag, Parts)
{
    // Without both angle brackets nothing is read. The client name ends at the first space or
    // comma, and a field splits at its first colon, so "M:P:Q" gives "P:Q". A repeated field
    // replaces the earlier one even with a value that cannot be read: "S:3,S:x" leaves no slot
    // count. An empty M or H is present but empty, which differs from absent.
    const struct {
        const char *text;
        const char *client;
        const char *version;
        std::optional<QString> mode;
        std::optional<QString> hubs;
        // Signed values are accepted as they stand; a number too large for 64 bits counts as none.
        std::optional<qint64> slotCount;
    } cases[] = {
        {"<++ V:0.868,M:A,H:1/0/2,S:3>", "++", "0.868", u("A"), u("1/0/2"), 3},
        {"<>", "", "", std::nullopt, std::nullopt, std::nullopt},
        {"++ V:1,M:A>", "", "", std::nullopt, std::nullopt, std::nullopt},
        {"<++ V:1,M:A", "", "", std::nullopt, std::nullopt, std::nullopt},
        {"<abc>", "abc", "", std::nullopt, std::nullopt, std::nullopt},
        {"<ABC V:1.0,V:2.0>", "ABC", "2.0", std::nullopt, std::nullopt, std::nullopt},
        {"<x,M:,H:>", "x", "", u(""), u(""), std::nullopt},
        {"<x,S:3,S:x>", "x", "", std::nullopt, std::nullopt, std::nullopt},
        {"<x,S:>", "x", "", std::nullopt, std::nullopt, std::nullopt},
        {"<x,S:+5>", "x", "", std::nullopt, std::nullopt, 5},
        {"<x,S:-2>", "x", "", std::nullopt, std::nullopt, -2},
        {"<x,S:99999999999999999999>", "x", "", std::nullopt, std::nullopt, std::nullopt},
        {"<x,s:5,nocolon>", "x", "", std::nullopt, std::nullopt, std::nullopt},
        {"<x,M:P:Q>", "x", "", u("P:Q"), std::nullopt, std::nullopt},
        {"<,,>", "", "", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const HubUserTag tag(u(c.text));
        EXPECT_EQ(tag.client, u(c.client)) << c.text;
        EXPECT_EQ(tag.version, u(c.version)) << c.text;
        EXPECT_EQ(tag.mode, c.mode) << c.text;
        EXPECT_EQ(tag.hubs, c.hubs) << c.text;
        EXPECT_EQ(tag.slotCount, c.slotCount) << c.text;
    }
}

TEST(HubUserTag, TitlesClientTextAndSummary)
{
    const HubUserTag full(u("<++ V:0.868,M:A,H:1/0/2,S:3>"));
    EXPECT_EQ(full.clientText(), u("DC++ 0.868"));
    EXPECT_EQ(HubUserTable::tagClient(full), u("DC++ 0.868"));
    EXPECT_EQ(full.modeTitle(), L10n::tr(ru("активный")));
    // The hub figure is the sum of the three parts of "1/0/2", which is 3; the slot count happens
    // to be 3 as well.
    EXPECT_EQ(full.summary(), u("DC++ 0.868, ") + L10n::tr(ru("режим {0}", L10n::tr(ru("активный")))) + u(", ") +
                                  L10n::tr(ru("хабов: {0}", QString(u("3")))) + u(", ") +
                                  L10n::tr(ru("слотов: {0}", QString(u("3")))));
    EXPECT_EQ(HubUserTag(u("<++>")).clientText(), u("DC++"));
    EXPECT_EQ(HubUserTag(u("<abc>")).summary(), u("abc"));
    EXPECT_TRUE(HubUserTag(u("<>")).summary().isEmpty());
    EXPECT_EQ(HubUserTag(u("<x,M:P>")).modeTitle(), L10n::tr(ru("пассивный")));
    EXPECT_EQ(HubUserTag(u("<x,M:5>")).modeTitle(), L10n::tr(ru("через SOCKS5")));
    // Mode letters are case-sensitive, and an unknown one has no title.
    EXPECT_EQ(HubUserTag(u("<x,M:a>")).modeTitle(), std::nullopt);
    // The empty mode has no title and drops out of the summary, while the empty hub field is still
    // listed with nothing after its colon.
    EXPECT_EQ(HubUserTag(u("<x,M:,H:>")).summary(), u("x, ") + L10n::tr(ru("хабов: {0}", QString())));
    // Empty parts are skipped before adding, so "1//2/3" gives 1 + 2 + 3 = 6. With fewer than
    // three numbers, or when the sum would overflow 64 bits, the field is shown as received. Sums
    // are formatted by the locale, so the expected 3000 has to be too.
    const struct {
        const char *hubs;
        QString shown;
    } hubs[] = {{"1//2/3", u("6")},
                {"1/2", u("1/2")},
                {"1/2/3/x", u("6")},
                {"1000/1000/1000", QLocale().toString(3000)},
                {"9223372036854775807/1/0", u("9223372036854775807/1/0")}};
    for (const auto &h : hubs)
        EXPECT_EQ(HubUserTag(u("<x,H:") + u(h.hubs) + u(">")).summary(), u("x, ") + L10n::tr(ru("хабов: {0}", h.shown)))
            << h.hubs;
}
