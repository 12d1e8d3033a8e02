// Byte ranges: insertion and merging, gaps, clamping, and the strict JSON form.
#include "BrindleApp/queue/ByteRanges.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using R = ByteRanges::Range;
using List = std::vector<R>;

// Each row starts from a sorted list, inserts one range and compares the whole result. Ranges are
// half-open: the lower bound belongs to the range, the upper does not. So {0,10} and {10,20} share
// no byte but leave no gap either, and become {0,20}.
TEST(ByteRanges, Insert)
{
    struct Case {
        const char *label;
        List start;
        R added;
        List result;
    };
    // In "spanning three", {5,35} overlaps {0,10}, swallows {12,20} and reaches into {30,40}. The
    // merged range takes the lowest start, 0, and the highest end, 40. The empty, negative and
    // inverted rows expect the value to stay as it was.
    const std::vector<Case> cases{
        {"touching at the end merges", {{0, 10}}, {10, 20}, {{0, 20}}},
        {"touching at the start merges", {{10, 20}}, {0, 10}, {{0, 20}}},
        {"apart stays apart", {{0, 10}}, {20, 30}, {{0, 10}, {20, 30}}},
        {"empty range changes nothing", {{0, 10}}, {5, 5}, {{0, 10}}},
        {"negative lower changes nothing", {{0, 10}}, {-1, 5}, {{0, 10}}},
        {"inverted changes nothing", {{0, 10}}, {7, 3}, {{0, 10}}},
        {"spanning three", {{0, 10}, {12, 20}, {30, 40}}, {5, 35}, {{0, 40}}},
        {"inside one", {{0, 10}}, {2, 3}, {{0, 10}}},
        {"in a gap", {{0, 10}, {30, 40}}, {15, 20}, {{0, 10}, {15, 20}, {30, 40}}},
        {"before all", {{10, 20}}, {0, 5}, {{0, 5}, {10, 20}}},
    };
    for (const auto &c : cases) {
        ByteRanges r(c.start);
        r.insert(c.added);
        EXPECT_EQ(r.ranges(), c.result) << c.label;
    }
    // The constructor accepts unsorted, overlapping input and normalises it: {5,12} joins {0,10}
    // into {0,12}, and {30,40} moves behind it.
    EXPECT_EQ(ByteRanges(List{{30, 40}, {0, 10}, {5, 12}}).ranges(), (List{{0, 12}, {30, 40}}));
}

TEST(ByteRanges, GapsAndClamp)
{
    const ByteRanges two(List{{10, 20}, {30, 40}});
    // Gaps are what the ranges leave uncovered between 0 and the given length, including the
    // stretch after the last range.
    EXPECT_EQ(two.gaps(100), (List{{0, 10}, {20, 30}, {40, 100}}));
    EXPECT_EQ(ByteRanges().gaps(100), (List{{0, 100}}));
    // With length 0 there is nothing to cover, even though both ranges lie beyond it.
    EXPECT_EQ(two.gaps(0), List{});
    EXPECT_EQ(ByteRanges(List{{0, 150}}).gaps(100), List{});
    // Length 15 falls inside {10,20}, so only the gap before that range remains.
    EXPECT_EQ(two.gaps(15), (List{{0, 10}}));
    EXPECT_EQ(ByteRanges(List{{0, 10}, {12, 20}}).clamped(15).ranges(), (List{{0, 10}, {12, 15}}));
    EXPECT_TRUE(ByteRanges(List{{0, 10}, {12, 20}}).clamped(0).isEmpty());
    // Clamping at 12 would leave {12,12}; an empty range is dropped, not kept.
    EXPECT_EQ(ByteRanges(List{{0, 10}, {12, 20}}).clamped(12).ranges(), (List{{0, 10}}));
}

Result<ByteRanges, QString> decode(const char *json)
{
    // Text that does not parse gives an empty array here, which is judged like "[]" and accepted.
    // Rows must therefore be well-formed JSON to test what they claim.
    return ByteRanges::fromJson(QJsonDocument::fromJson(json).array());
}

TEST(ByteRanges, DecodeAcceptsOnlyWhatTheEncoderWrites)
{
    struct Case {
        const char *json;
        const char *error; // nullptr: accepted
    };
    // Decoding refuses where insertion would repair: touching or unsorted pairs never come from a
    // normalised value. The last row ends at the largest signed 64-bit number, which a double
    // cannot hold exactly.
    const std::vector<Case> cases{
        {"[]", nullptr},
        {"[[0,10],[20,30]]", nullptr},
        {"[[0,10],[10,20]]", "Invalid range"},
        {"[[5,3]]", "Invalid range"},
        {"[[-1,3]]", "Invalid range"},
        {"[[0,1,2]]", "Invalid range"},
        {"[[0]]", "Invalid range"},
        {"[[5,5]]", "Invalid range"},
        {"[[20,30],[0,10]]", "Invalid range"},
        {"[[0,9223372036854775807]]", nullptr},
    };
    for (const auto &c : cases) {
        const auto r = decode(c.json);
        EXPECT_EQ(r.ok(), c.error == nullptr) << c.json;
        // The line above already reports a wrong outcome; the text is compared only when an error
        // exists on both sides.
        if (!r.ok() && c.error) {
            EXPECT_EQ(r.error(), QString::fromLatin1(c.error)) << c.json;
        }
    }
    // Fractions, numbers in quotes and a string that merely contains JSON are not converted.
    EXPECT_FALSE(ByteRanges::fromJson(QJsonDocument::fromJson("[[0.5,2]]").array()).ok());
    EXPECT_FALSE(ByteRanges::fromJson(QJsonDocument::fromJson("[[\"0\",2]]").array()).ok());
    EXPECT_FALSE(ByteRanges::fromJson(QJsonValue(QStringLiteral("[]"))).ok());
}

QJsonArray pairs(int n)
{
    QJsonArray a;
    // Gives {0,1}, {2,3}, {4,5} and so on. The one-byte gaps stop neighbours from merging, so n
    // pairs stay n ranges.
    for (int i = 0; i < n; ++i)
        a.append(QJsonArray{qint64(i) * 2, qint64(i) * 2 + 1});
    return a;
}

TEST(ByteRanges, DecodeLimit)
{
    // 4096 is the last accepted count; one more is refused with its own message.
    const auto ok = ByteRanges::fromJson(pairs(4096));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->ranges().size(), 4096u);
    const auto tooMany = ByteRanges::fromJson(pairs(4097));
    ASSERT_FALSE(tooMany.ok());
    EXPECT_EQ(tooMany.error(), QStringLiteral("Too many ranges"));

    // Memory has no limit: such a value encodes, but its JSON does not decode again.
    ByteRanges big;
    for (int i = 0; i < 4097; ++i)
        big.insert({qint64(i) * 2, qint64(i) * 2 + 1});
    EXPECT_EQ(big.toJson().size(), 4097);
    EXPECT_FALSE(ByteRanges::fromJson(big.toJson()).ok());
    // What fits round-trips.
    ByteRanges small(List{{0, 10}, {20, 30}});
    EXPECT_EQ(*ByteRanges::fromJson(small.toJson()), small);
}

} // namespace
