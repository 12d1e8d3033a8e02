// The finished list's pages: date groups, filtering, the seven sort fields, pages of 200 and
// the groups cut across pages.
#include "BrindleApp/history/FinishedHistoryPage.h"
#include "HistoryFixtures.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

using namespace historytest;
using Field = FinishedHistorySort::Field;
using Direction = FinishedTransfer::Direction;

namespace {

// Builds pages from hand-made histories and compares them with results worked out in the tests. A
// query holds a direction, a filter text, a list of sort keys and a page number counted from 0;
// the build filters and sorts the entries, puts them in date groups and cuts out the page asked
// for. The current time and the zone are passed in and fixed here, so the groups come out the same
// on any day and machine. Most histories are listed newest first, which lets a test name an
// expected row by its position in the input.
const QTimeZone utc = QTimeZone::utc();
const QDateTime now(QDate(2025, 3, 15), QTime(10, 0), QTimeZone::utc());

// Gives seconds since the epoch in the same zone the pages are built with; another zone would
// shift the times near midnight into a neighbouring group.
double at(int year, int month, int day, int hour = 0, int minute = 0)
{
    return double(QDateTime(QDate(year, month, day), QTime(hour, minute), utc).toSecsSinceEpoch());
}

// Dereferences the result unchecked, which holds because no cancel flag is passed. The test of a
// cancelled build calls build itself.
FinishedHistoryPage page(const FinishedTransfers &entries, FinishedHistoryQuery query)
{
    return *FinishedHistoryPage::build(entries, query, now, utc);
}

TEST(FinishedGroups, DateBuckets)
{
    // The times sit on both sides of each boundary, at 23:59 and at midnight. Seen from 15 March,
    // the week reaches back 7 days to 8 March and the month 30 days to 13 February; older days
    // fall into calendar months of this year, then into whole years. Recency grows with age, and
    // for a year it is 20 plus the years back: 2024 gives 21 and 2019 gives 26.
    const struct {
        double finished;
        const char *id;
        int recency;
    } cases[] = {
        {at(2025, 3, 15), "today", 0},
        {at(2025, 3, 16, 12), "today", 0}, // the clock was changed
        {at(2025, 3, 14, 23, 59), "yesterday", 1},
        {at(2025, 3, 14), "yesterday", 1},
        {at(2025, 3, 13, 23, 59), "week", 2},
        {at(2025, 3, 8), "week", 2},
        {at(2025, 3, 7, 23, 59), "month", 3},
        {at(2025, 2, 13), "month", 3},
        {at(2025, 2, 12, 23, 59), "2025-2", 14},
        {at(2025, 1, 1), "2025-1", 15},
        {at(2024, 12, 31), "2024", 21},
        {at(2019, 6, 1), "2019", 26},
    };
    for (const auto &c : cases) {
        const FinishedGroup g = FinishedGroup::bucket(c.finished, now, utc);
        EXPECT_EQ(g.id, QString::fromUtf8(c.id)) << c.id;
        EXPECT_EQ(g.recency, c.recency) << c.id;
    }
    EXPECT_EQ(FinishedGroup::bucket(at(2024, 12, 31), now, utc).title, QStringLiteral("2024"));
    const QString february = FinishedGroup::bucket(at(2025, 2, 1), now, utc).title;
    // Must stop the test here when it fails, since the next line reads the first character.
    ASSERT_FALSE(february.isEmpty());
    EXPECT_TRUE(february[0].isUpper());

    // No month groups for earlier years, even in January.
    const QDateTime january(QDate(2025, 1, 20), QTime(9, 0), utc);
    // 10 December is 41 days before 20 January, so it is past the 30 days of the month group and
    // falls to its year.
    EXPECT_EQ(FinishedGroup::bucket(at(2024, 12, 10), january, utc).id, QStringLiteral("2024"));
}

TEST(FinishedPages, EmptyResultsAndClampedPageNumbers)
{
    // With no rows there is no page 5 to clamp to: the result equals a default page, with index 0
    // and no groups.
    EXPECT_EQ(page({}, {std::nullopt, {}, {}, 5}), FinishedHistoryPage{});
    FinishedTransfers entries;
    // Each entry is one second older than the one before, so the input already has the default
    // order and page n starts at entries[200 * n].
    for (int i = 0; i < 450; ++i)
        entries.push_back(record(QStringLiteral("f%1").arg(i), at(2025, 3, 15, 9) - i));
    EXPECT_EQ(page(entries, {std::nullopt, QStringLiteral("nothing matches"), {}, 3}), FinishedHistoryPage{});
    // 450 rows make pages of 200, 200 and 50. A number below 0 becomes 0 and one past the end
    // becomes the last page, so asking for 7 gives page 2, starting at row 400.
    const struct {
        int asked, index;
        std::size_t rows;
        int firstRow;
    } cases[] = {{-4, 0, 200, 0}, {0, 0, 200, 0}, {1, 1, 200, 200}, {2, 2, 50, 400}, {7, 2, 50, 400}};
    for (const auto &c : cases) {
        const FinishedHistoryPage p = page(entries, {std::nullopt, {}, {}, c.asked});
        EXPECT_EQ(p.total, 450);
        EXPECT_EQ(p.index, c.index);
        ASSERT_EQ(p.rows().size(), c.rows);
        EXPECT_EQ(p.rows().front(), entries[std::size_t(c.firstRow)]);
    }
    // Row 201 opens a second page with a single row, while exactly 200 rows leave no empty page
    // behind them, so asking for page 1 then gives page 0.
    entries.resize(201);
    EXPECT_EQ(page(entries, {std::nullopt, {}, {}, 1}).rows().size(), 1u);
    entries.resize(200);
    EXPECT_EQ(page(entries, {std::nullopt, {}, {}, 1}).index, 0);
}

TEST(FinishedPages, GroupsCutAcrossPagesKeepTheirWholeCounts)
{
    FinishedTransfers entries;
    qint64 yesterdayBytes = 0;
    for (int i = 0; i < 150; ++i)
        entries.push_back(record(QStringLiteral("t%1").arg(i), at(2025, 3, 15, 9) - i, 10 + i));
    // Page 0 takes the 150 rows of today and 50 of these, and page 1 takes the other 50. The sizes
    // differ from row to row, so a byte sum over only the visible part could not equal the whole
    // sum of 104950.
    for (int i = 0; i < 100; ++i) {
        entries.push_back(record(QStringLiteral("y%1").arg(i), at(2025, 3, 14, 9) - i, 1000 + i));
        yesterdayBytes += 1000 + i;
    }
    const FinishedHistoryPage first = page(entries, {});
    ASSERT_EQ(first.groups.size(), 2u);
    EXPECT_EQ(first.groups[0].id, QStringLiteral("today"));
    EXPECT_EQ(first.groups[0].entries.size(), 150u);
    EXPECT_EQ(first.groups[1].entries.size(), 50u);
    EXPECT_EQ(first.groups[1].count, 100);
    EXPECT_EQ(first.groups[1].bytes, yesterdayBytes);
    const FinishedHistoryPage second = page(entries, {std::nullopt, {}, {}, 1});
    ASSERT_EQ(second.groups.size(), 1u);
    EXPECT_EQ(second.groups[0].id, first.groups[1].id);
    EXPECT_EQ(second.groups[0].title, first.groups[1].title);
    EXPECT_EQ(second.groups[0].count, 100);
    EXPECT_EQ(second.groups[0].bytes, yesterdayBytes);
    // The second page goes on where the first stopped: row 200 is the 51st of yesterday.
    EXPECT_EQ(second.groups[0].entries.front(), entries[200]);
}

TEST(FinishedPages, FilterAndDirection)
{
    // Each record carries abc in a different place and letter case: name, path, user name, hash
    // and, for the last, only the user's address, which the filter does not search. The last one's
    // hash is cleared so that it cannot match there either.
    auto named = record(QStringLiteral("my abc.bin"), at(2025, 3, 15, 1));
    auto pathed = record(QStringLiteral("x"), at(2025, 3, 15, 2));
    pathed.path = QStringLiteral("/Abc/x");
    auto nick = record(QStringLiteral("y"), at(2025, 3, 15, 3), 100, Direction::upload);
    nick.users = {{QStringLiteral("aBc"), QStringLiteral("adc://h")}};
    auto hashed = record(QStringLiteral("z"), at(2025, 3, 15, 4));
    hashed.tth = QStringLiteral("XXABCXX");
    auto hubOnly = record(QStringLiteral("w"), at(2025, 3, 15, 5));
    hubOnly.users = {{QStringLiteral("n"), QStringLiteral("adc://abc.example")}};
    hubOnly.tth.reset();
    const FinishedTransfers all{named, pathed, nick, hashed, hubOnly};

    // White space around the filter is dropped and case is ignored, which finds all but hubOnly. A
    // filter of spaces alone filters nothing.
    EXPECT_EQ(page(all, {std::nullopt, QStringLiteral("  ABC\n"), {}, 0}).total, 4);
    EXPECT_EQ(page(all, {std::nullopt, QStringLiteral("   "), {}, 0}).total, 5);
    EXPECT_EQ(page(all, {Direction::upload, {}, {}, 0}).rows(), (FinishedTransfers{nick}));
    // Both conditions must hold: nick matches the text but is an upload, which leaves three.
    EXPECT_EQ(page(all, {Direction::download, QStringLiteral("abc"), {}, 0}).total, 3);
}

// Every sort field in both directions over one history of three days: the date grouping always
// holds, rows inside each group follow the key, and pages of 200 are slices of one sequence.
TEST(FinishedPages, SevenSortFieldsInBothDirections)
{
    FinishedTransfers entries;
    for (int i = 0; i < 450; ++i) {
        const int day = i % 3; // today, yesterday, the week before
        // The day term gives 15, 14 and 9 March for 0, 1 and 2, and adding at most 449 seconds to
        // 01:00 never leaves the day. Multiplying and taking the remainder scatters the keys so
        // that the input order is not already the answer, and makes names repeat within a group: i
        // and i + 303 share both.
        FinishedTransfer t = record(QStringLiteral("file%1").arg((i * 37) % 101), at(2025, 3, 15 - day * 3 + (day == 1 ? 2 : 0), 1) + i,
                                    (i * 7919) % 1000);
        t.path = QStringLiteral("/d%1/").arg((i * 13) % 17) + t.name;
        t.users = {{QStringLiteral("user%1").arg(i % 23), QStringLiteral("h")}};
        // Zero for i = 0, 47, 94 and so on, so the speed order also has to place rows without a
        // duration.
        t.elapsed = (i * 31) % 47;
        t.transferred = (i * 53) % 1000;
        entries.push_back(t);
    }

    // One of the two functions is set for a field; the other is empty and tests false, which is
    // how the check below picks its comparison.
    const struct {
        Field field;
        std::function<double(const FinishedTransfer &)> numeric;
        std::function<QString(const FinishedTransfer &)> text;
    } fields[] = {
        {Field::folder, nullptr, [](const FinishedTransfer &t) { return t.folder(); }},
        {Field::name, nullptr, [](const FinishedTransfer &t) { return t.name; }},
        {Field::users, nullptr, [](const FinishedTransfer &t) { return t.userNames(); }},
        {Field::size, [](const FinishedTransfer &t) { return double(t.size); }, nullptr},
        {Field::speed, [](const FinishedTransfer &t) { return t.averageSpeed(); }, nullptr},
        {Field::elapsed, [](const FinishedTransfer &t) { return t.elapsed; }, nullptr},
        {Field::finished, [](const FinishedTransfer &t) { return t.finished; }, nullptr},
    };
    // Digit runs compare by value, so "file2" < "file10": a text's number is its key here.
    const auto textKey = [](const QString &s) {
        // Splits "file10" into "file" and 10. This works only for texts whose digits stand in one
        // run at the end, because toInt gives 0 when anything else follows.
        const qsizetype digits = s.indexOf(QRegularExpression(QStringLiteral("\\d")));
        return std::make_pair(s.left(digits), s.mid(digits).toInt());
    };
    for (const auto &f : fields) {
        for (const bool ascending : {true, false}) {
            // Doubling the field leaves the lowest bit for the direction, so a failure names one
            // combination.
            SCOPED_TRACE(int(f.field) * 2 + ascending);
            const FinishedHistoryQuery query{std::nullopt, {}, {{f.field, ascending}}, 0};
            std::vector<FinishedHistoryPage::Group> joined;
            for (int p = 0; p < 3; ++p) {
                FinishedHistoryQuery q = query;
                q.page = p;
                const FinishedHistoryPage built = page(entries, q);
                EXPECT_EQ(built.total, 450);
                EXPECT_EQ(built.rows().size(), p < 2 ? 200u : 50u);
                for (const auto &g : built.groups) {
                    // A group cut by a page end appears again at the start of the next page under
                    // the same id and is put back together here. The pages hold 150 + 50, 100 +
                    // 100 and 50 rows of the three groups.
                    if (!joined.empty() && joined.back().id == g.id)
                        joined.back().entries.insert(joined.back().entries.end(), g.entries.begin(), g.entries.end());
                    else
                        joined.push_back(g);
                }
            }
            // Groups stay newest first whatever the key, except when sorting by finishing time
            // ascending, which would contradict that order.
            const bool oldestFirst = f.field == Field::finished && ascending;
            const std::vector<QString> groupOrder = oldestFirst ? std::vector<QString>{QStringLiteral("week"), QStringLiteral("yesterday"), QStringLiteral("today")}
                                                                : std::vector<QString>{QStringLiteral("today"), QStringLiteral("yesterday"), QStringLiteral("week")};
            ASSERT_EQ(joined.size(), 3u);
            for (std::size_t g = 0; g < 3; ++g) {
                EXPECT_EQ(joined[g].id, groupOrder[g]);
                EXPECT_EQ(joined[g].entries.size(), 150u);
                // The count comes from the group's first piece, so it has to cover rows on later
                // pages as well.
                EXPECT_EQ(qint64(joined[g].entries.size()), joined[g].count);
                const auto &rows = joined[g].entries;
                for (std::size_t r = 1; r < rows.size(); ++r) {
                    const auto &a = rows[r - 1], &b = rows[r];
                    bool inOrder;
                    bool tie;
                    if (f.numeric) {
                        // Equal neighbours pass in either direction; the strict comparison of ids
                        // below then settles them, and would also catch a row delivered twice.
                        inOrder = ascending ? f.numeric(a) <= f.numeric(b) : f.numeric(a) >= f.numeric(b);
                        tie = f.numeric(a) == f.numeric(b);
                    } else {
                        const auto ka = textKey(f.text(a)), kb = textKey(f.text(b));
                        inOrder = ascending ? ka <= kb : ka >= kb;
                        tie = ka == kb;
                    }
                    EXPECT_TRUE(inOrder) << r;
                    if (tie) { // equal keys fall back to the id text, always ascending
                        EXPECT_LT(a.idText(), b.idText());
                    }
                }
            }
        }
    }
}

TEST(FinishedPages, TextOrderIsTheFileBrowsersAndNeverTies)
{
    auto ten = record(QStringLiteral("file10"), at(2025, 3, 15, 1));
    auto two = record(QStringLiteral("file2"), at(2025, 3, 15, 2));
    // Were the two spellings equal, the descending size key would put file with 9 before File with
    // 5.
    auto upper = record(QStringLiteral("File"), at(2025, 3, 15, 3), 5);
    auto lower = record(QStringLiteral("file"), at(2025, 3, 15, 4), 9);
    const FinishedTransfers all{ten, two, upper, lower};
    const auto names = [&](QList<FinishedHistorySort> sort) {
        QStringList out;
        for (const FinishedTransfer &t : page(all, {std::nullopt, {}, sort, 0}).rows())
            out << t.name;
        return out;
    };
    const QStringList byName = names({{Field::name, true}});
    EXPECT_LT(byName.indexOf(QStringLiteral("file2")), byName.indexOf(QStringLiteral("file10")));
    // File and file differ, so the size key is never reached: the same order either way.
    const QStringList withSize = names({{Field::name, true}, {Field::size, false}});
    EXPECT_EQ(withSize, byName);
    EXPECT_NE(byName.indexOf(QStringLiteral("File")), -1);

    // Equal names: the next key decides; without one, the id text ascending in both directions.
    auto same1 = record(QStringLiteral("same"), at(2025, 3, 15, 5));
    auto same2 = record(QStringLiteral("same"), at(2025, 3, 15, 6));
    // Which record has the lower id text is not fixed by the test, so it is looked up.
    const auto lowId = same1.idText() < same2.idText() ? same1 : same2;
    for (const bool ascending : {true, false})
        EXPECT_EQ(page({same1, same2}, {std::nullopt, {}, {{Field::name, ascending}}, 0}).rows().front(), lowId);
    // The later finish wins through the second key, whichever id is lower.
    EXPECT_EQ(page({same1, same2}, {std::nullopt, {}, {{Field::name, true}, {Field::finished, false}}, 0}).rows().front(), same2);
}

TEST(FinishedPages, ACancelledBuildGivesNothing)
{
    // Set before the build starts, so even a single record must not produce a page.
    std::atomic<bool> cancelled{true};
    EXPECT_FALSE(FinishedHistoryPage::build({record(QStringLiteral("a"), 1)}, {}, now, utc, &cancelled));
}

TEST(FinishedSort, FromTableProperties)
{
    // The hash column has no sort field of its own and falls back to the finishing time; the
    // direction is kept as given.
    const struct {
        const char *property;
        Field field;
    } cases[] = {{"folder", Field::folder}, {"name", Field::name}, {"userNames", Field::users}, {"size", Field::size},
                 {"averageSpeed", Field::speed}, {"elapsed", Field::elapsed}, {"finished", Field::finished}, {"tth", Field::finished}};
    for (const auto &c : cases)
        EXPECT_EQ(FinishedHistorySort::fromProperty(QString::fromUtf8(c.property), false), (FinishedHistorySort{c.field, false}));
}

} // namespace
