// Stored table layouts without widgets: what a stored column list puts where, what is refused,
// and how remembered widths merge.
#include "BrindleApp/app/TableColumnLayout.h"
#include "BrindleApp/app/TableColumnWidths.h"

#include <gtest/gtest.h>

#include <limits>

using TableColumnLayout::Bounds;
using TableColumnLayout::Column;
using TableColumnLayout::Step;

namespace {
// Each entry is a column id with its smallest and largest width. The restore test depends on these
// limits: a stored 1000 for "tth" becomes 400 and a stored 10 for "size" becomes 50.
const QList<Bounds> kColumns{{QStringLiteral("name"), 40, 1000}, {QStringLiteral("size"), 50, 120}, {QStringLiteral("tth"), 60, 400}};

QString s(const char *text) { return QString::fromUtf8(text); }
}

TEST(TableColumnLayout, DecodesOnlyArraysOfCompleteColumns)
{
    // Decoding is all or nothing: one entry with a missing member or a wrong type refuses the
    // list. An empty array is a valid list of no columns, while empty text is not JSON and is
    // refused.
    const struct {
        const char *json;
        bool decodes;
    } cases[] = {
        {R"([{"id":"name","width":280,"hidden":false}])", true},
        {R"([{"hidden":true,"width":90.5,"id":"size"}])", true}, // members in any order
        {R"([])", true},
        {R"([{"id":"name","width":280}])", false},                  // a member missing
        {R"([{"id":"name","width":"280","hidden":false}])", false}, // a width written as text
        {R"([{"id":7,"width":280,"hidden":false}])", false},
        {R"([{"id":"name","width":280,"hidden":0}])", false},
        {R"({"id":"name","width":280,"hidden":false})", false}, // not an array
        {R"(["name"])", false},
        {R"("[]")", false},
        {"not json at all", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TableColumnLayout::decode(QByteArray(c.json)).has_value(), c.decodes) << c.json;
}

TEST(TableColumnLayout, EncodesWhatItDecodesAndRefusesWidthsThatAreNoNumber)
{
    // The width 90.5 checks that fractions survive. The expected bytes list the members
    // alphabetically (hidden, id, width), not in the order of the struct, so a change in key order
    // would fail here.
    const QList<Column> columns{{s("name"), 280, false}, {s("size"), 90.5, true}};
    const std::optional<QByteArray> json = TableColumnLayout::encode(columns);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, QByteArray(R"([{"hidden":false,"id":"name","width":280},{"hidden":true,"id":"size","width":90.5}])"));
    EXPECT_EQ(TableColumnLayout::decode(*json), columns);
    // JSON has no notation for infinity or NaN, so encoding yields nothing instead of text that
    // could not be read back.
    EXPECT_FALSE(TableColumnLayout::encode({{s("name"), std::numeric_limits<double>::infinity(), false}}));
    EXPECT_FALSE(TableColumnLayout::encode({{s("name"), std::numeric_limits<double>::quiet_NaN(), false}}));
}

TEST(TableColumnLayout, RestorePlanSkipsUnknownAndRepeatedEntriesAndClampsWidths)
{
    const QList<Column> stored{
        {s("gone"), 100, false},   // no longer a column: takes no position
        {s("tth"), 1000, true},    // wider than its maximum
        {s("size"), 10, false},    // narrower than its minimum
        {s("tth"), 70, false},     // a repeat: the first entry wins
        {s("name"), 200, true},    // the primary column is never hidden
    };
    const TableColumnLayout::Plan plan = TableColumnLayout::restorePlan(stored, kColumns, s("name"));
    // A step holds the id, the target position, the clamped width and the hidden flag. Positions
    // count only accepted entries: "gone" is skipped, so "tth" gets 0, and its repeat is skipped
    // as well, so "name" gets 2. The stored hidden flag of "name" is dropped because it is passed
    // in as the primary column.
    const QList<Step> expected{{s("tth"), 0, 400.0, true}, {s("size"), 1, 50.0, false}, {s("name"), 2, 200.0, false}};
    EXPECT_EQ(plan.steps, expected);
    // The ids cover the columns that were restored, so "gone" is not among them.
    EXPECT_EQ(plan.savedIDs, (QSet<QString>{s("tth"), s("size"), s("name")}));
}

TEST(TableColumnLayout, EmptyStoredListChangesNothingAndLeavesNoSavedIDs)
{
    const TableColumnLayout::Plan plan = TableColumnLayout::restorePlan({}, kColumns, s("name"));
    EXPECT_TRUE(plan.steps.isEmpty());
    EXPECT_TRUE(plan.savedIDs.isEmpty()); // so the caller still fills the initial width
}

TEST(TableColumnLayout, InitialFillNeverShrinksTheNameColumn)
{
    // The arguments behave as the name width, the total width of the columns and the room
    // available. Spare room goes to the name: 800 - 500 = 300, and 200 + 300 = 500. With a total
    // of 900 the difference is -100 and the name stays at 200; with 800 there is nothing to give.
    EXPECT_EQ(TableColumnLayout::filledNameWidth(200, 500, 800), 500);
    EXPECT_EQ(TableColumnLayout::filledNameWidth(200, 900, 800), 200);
    EXPECT_EQ(TableColumnLayout::filledNameWidth(200, 800, 800), 200);
}

TEST(TableColumnWidths, StoredWidthsMustBePositiveFiniteNumbers)
{
    // An integer is as good as a double, but the text "120" is refused even though QVariant could
    // convert it.
    const QVariantMap widths{{s("nick"), 120.0},        {s("share"), qint64(90)}, {s("zero"), 0.0},
                             {s("negative"), -20.0},    {s("text"), s("120")},    {s("nan"), std::numeric_limits<double>::quiet_NaN()},
                             {s("inf"), std::numeric_limits<double>::infinity()}};
    EXPECT_EQ(TableColumnWidths::stored(widths, s("nick")), 120.0);
    EXPECT_EQ(TableColumnWidths::stored(widths, s("share")), 90.0);
    for (const char *bad : {"zero", "negative", "text", "nan", "inf", "absent"})
        EXPECT_FALSE(TableColumnWidths::stored(widths, s(bad))) << bad;
}

TEST(TableColumnWidths, MergeKeepsForeignAndHiddenEntries)
{
    const QVariantMap stored{{s("nick"), 100.0}, {s("hiddenColumn"), 77.0}, {s("otherView"), s("kept as it is")}};
    // New widths replace or add entries: "nick" goes from 100 to 150 and "share" appears. A width
    // of 0 is not stored, so "broken" is missing from the result. Entries without a new width
    // stay, even one whose value is not a number.
    const QVariantMap merged = TableColumnWidths::merged(stored, {{s("nick"), 150}, {s("share"), 80}, {s("broken"), 0}});
    EXPECT_EQ(merged, (QVariantMap{{s("nick"), 150.0}, {s("share"), 80.0}, {s("hiddenColumn"), 77.0}, {s("otherView"), s("kept as it is")}}));
}

TEST(TableColumnWidths, TitlesNameTheColumnFirstComeFirstServed)
{
    // "nick" and "alias" carry the same title, so the lookup has to settle on the earlier one.
    const QList<std::pair<QString, QString>> titles{{s("nick"), s("Ник")}, {s("share"), s("Раздача")}, {s("alias"), s("Ник")}};
    EXPECT_EQ(TableColumnWidths::idForTitle(titles, s("Ник")), s("nick"));
    EXPECT_EQ(TableColumnWidths::idForTitle(titles, s("Раздача")), s("share"));
    // Only the given titles are compared, so the Latin "Nick" finds nothing, although it resembles
    // the id "nick".
    EXPECT_FALSE(TableColumnWidths::idForTitle(titles, s("Nick")));
}
