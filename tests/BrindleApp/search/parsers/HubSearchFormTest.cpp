// The search form's readers of typed text: the size amount with its unit, the query rules and
// the draft's choice between a text search and a search by root.
#include "BrindleApp/search/HubSearchDraft.h"

#include <gtest/gtest.h>

namespace {
using Kind = HubError::Kind;
// 39 upper-case Base32 digits, the only form `HubSearchRequest::make` accepts as a root. The
// lower-case and shortened variants below are derived from it.
const QString root = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");

// `error` matters only when `bytes` is empty. It defaults to `invalidSize`, so just the
// fractional-byte cases name another kind.
struct SizeCase {
    const char *amount;
    HubSearchSizeUnit unit;
    std::optional<qint64> bytes; // none: refused with `error`
    Kind error = Kind::invalidSize;
};

TEST(HubSearchSizeParser, ReadsPlainDecimalAmountsExactly)
{
    const auto MB = HubSearchSizeUnit::megabytes;
    const auto B = HubSearchSizeUnit::bytes;
    const auto KB = HubSearchSizeUnit::kilobytes;
    const auto GB = HubSearchSizeUnit::gigabytes;
    // Units are powers of ten, and comma and dot both work as the decimal mark: "1,5" megabytes is
    // 1,500,000 bytes. The largest size accepted is 8,796,093,022,208 bytes, and one more is
    // refused. The bound is judged before the fraction, so half a byte above it is `invalidSize`,
    // not `fractionalByte`. Zeros at the end of a fraction do no harm: 9.2222222020 gigabytes is a
    // whole 9,222,222,202 bytes. Outer spaces are trimmed, but a tab or a space between digits is
    // refused.
    const std::vector<SizeCase> cases{
        {"1,5", MB, 1500000},
        {"1.5", MB, 1500000},
        {" 12 ", MB, 12000000},
        {"0", B, 0},
        {"0.001", KB, 1},
        {"8796.093022208", GB, 8796093022208},
        {"8796093022208", B, 8796093022208},
        {"1.00000000000000000000000000000", B, 1}, // 30 digits
        {"000000000000000000000000000001", B, 1},  // 30 digits
        {"0.5", B, std::nullopt, Kind::fractionalByte},
        {"0.0001", KB, std::nullopt, Kind::fractionalByte},
        {"8796.093022209", GB, std::nullopt},
        {"8796093022209", B, std::nullopt},
        {"8796.0930222085", GB, std::nullopt}, // above the bound by half a byte
        {"99999999999999999999999999", GB, std::nullopt},
        {"9999999999999", GB, std::nullopt}, // thirteen digits times a billion would overflow
        {"9.2222222020", GB, 9222222202},
        {"8797", GB, std::nullopt},
        {"0000000000000000000000000000001", B, std::nullopt}, // 31 digits
        {"1 000", MB, std::nullopt},
        {"+1", MB, std::nullopt},
        {"-1", MB, std::nullopt},
        {"1e3", MB, std::nullopt},
        {",5", MB, std::nullopt},
        {"5,", MB, std::nullopt},
        {"1.2.3", MB, std::nullopt},
        {"1,2.3", MB, std::nullopt},
        {"", MB, std::nullopt},
        {"   ", MB, std::nullopt},
        {"\t1", MB, std::nullopt},
        {"\xd9\xa1", MB, std::nullopt}, // Arabic-Indic one
        {"1111111111111111111111111111111111", B, std::nullopt}, // over 32 bytes
    };
    for (const SizeCase &c : cases) {
        const auto filter = HubSearchFilter::parse(HubSearchFileType::any, HubSearchSizeMode::atLeast,
                                                   QString::fromUtf8(c.amount), c.unit);
        if (c.bytes) {
            // Must be an assertion that stops the test, because the next lines read the value,
            // which a refused amount does not have.
            ASSERT_TRUE(filter.ok()) << c.amount;
            EXPECT_EQ(filter->sizeBytes, *c.bytes) << c.amount;
            EXPECT_EQ(filter->sizeMode, HubSearchSizeMode::atLeast);
        } else {
            ASSERT_FALSE(filter.ok()) << c.amount;
            EXPECT_EQ(filter.error().kind(), c.error) << c.amount;
        }
    }
}

TEST(HubSearchSizeParser, ModeAnyIgnoresTheAmountAndMakeChecksTheBound)
{
    // With mode any, even letters pass as an amount, and the size is stored as 0.
    const auto any = HubSearchFilter::parse(HubSearchFileType::video, HubSearchSizeMode::any, u"letters",
                                            HubSearchSizeUnit::gigabytes);
    ASSERT_TRUE(any.ok());
    EXPECT_EQ(any->sizeBytes, 0);
    // `make` takes bytes directly and checks them itself: mode any must come with 0, a lower bound
    // of 0 is allowed, and a negative size is refused.
    EXPECT_FALSE(HubSearchFilter::make(HubSearchFileType::any, HubSearchSizeMode::any, 5).ok());
    EXPECT_TRUE(HubSearchFilter::make(HubSearchFileType::any, HubSearchSizeMode::atLeast, 0).ok());
    EXPECT_FALSE(HubSearchFilter::make(HubSearchFileType::any, HubSearchSizeMode::atMost, -1).ok());
}

TEST(HubSearchQuery, NormalizesBlanksAndRefusesWhatAHubCannotCarry)
{
    struct Case {
        QString query;
        HubSearchFileType type;
        std::optional<QString> normalized; // none: invalidQuery
    };
    // The length limit is 64 bytes of UTF-8, not 64 characters. U+0436 takes two bytes, so 32 of
    // them just fit and 33 make 66 and fail. Only ordinary spaces are trimmed and merged; the
    // no-break and ideographic spaces stay as typed, while tabs, control characters and line
    // separators are refused. A root must already be upper case here, since it is the draft that
    // converts it.
    const std::vector<Case> cases{
        {QStringLiteral("  one   two  "), HubSearchFileType::any, QStringLiteral("one two")},
        {QStringLiteral("a\u00A0b\u3000c"), HubSearchFileType::any, QStringLiteral("a\u00A0b\u3000c")},
        {QStringLiteral("one\ttwo"), HubSearchFileType::any, std::nullopt},
        {QStringLiteral("a/b"), HubSearchFileType::any, std::nullopt},
        {QStringLiteral("a$b"), HubSearchFileType::any, std::nullopt},
        {QStringLiteral("a|b"), HubSearchFileType::any, std::nullopt},
        {QStringLiteral("a?b"), HubSearchFileType::any, std::nullopt},
        {QStringLiteral("a\\b"), HubSearchFileType::any, std::nullopt},
        {QStringLiteral("a\u0085b"), HubSearchFileType::any, std::nullopt},
        {QStringLiteral("a\u2028b"), HubSearchFileType::any, std::nullopt},
        {QStringLiteral("    "), HubSearchFileType::any, std::nullopt},
        {QString(64, QLatin1Char('x')), HubSearchFileType::any, QString(64, QLatin1Char('x'))},
        {QString(65, QLatin1Char('x')), HubSearchFileType::any, std::nullopt},
        {QString(32, QChar(0x0436)), HubSearchFileType::any, QString(32, QChar(0x0436))},
        {QString(33, QChar(0x0436)), HubSearchFileType::any, std::nullopt},
        {root, HubSearchFileType::tth, root},
        {root.toLower(), HubSearchFileType::tth, std::nullopt},
        {root.left(38), HubSearchFileType::tth, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto request = HubSearchRequest::make(c.query, c.type, HubSearchSizeMode::any, 0, false);
        if (c.normalized) {
            ASSERT_TRUE(request.ok()) << c.query.toStdString();
            EXPECT_EQ(request->query, *c.normalized);
        } else {
            ASSERT_FALSE(request.ok()) << c.query.toStdString();
            EXPECT_EQ(request.error().kind(), Kind::invalidQuery) << c.query.toStdString();
        }
    }
}

TEST(HubSearchQuery, TheBytesOfTheQueryBindTheSearch)
{
    // Both spellings show the same word, but one uses a single code point and the other a letter
    // plus a combining accent. Requests do not normalise them, unlike the result filter, so they
    // remain two different searches.
    const auto composed = HubSearchRequest::make(QStringLiteral("caf\u00E9"), HubSearchFileType::any,
                                                 HubSearchSizeMode::any, 0, false);
    const auto decomposed = HubSearchRequest::make(QStringLiteral("cafe\u0301"), HubSearchFileType::any,
                                                   HubSearchSizeMode::any, 0, false);
    EXPECT_FALSE(*composed == *decomposed);
    // The free-slots flag is part of a request's identity as well, even with the same query.
    auto onlyFree = *composed;
    onlyFree.onlyFree = true;
    EXPECT_FALSE(*composed == onlyFree);
}

TEST(HubSearchDraftRequest, ChoosesBetweenARootAndATextSearch)
{
    HubSearchDraft draft;
    // With the type left at its default, text that reads as a root becomes a root search. Blanks
    // and the line break are trimmed, the prefix is removed in either case, and the digits are
    // turned to upper case.
    draft.query = QStringLiteral("  tth:") + root.toLower() + QStringLiteral("\n");
    auto request = draft.request();
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request->filter.type, HubSearchFileType::tth);
    EXPECT_EQ(request->query, root);

    // An explicitly chosen file type wins over the look of the text: the same words stay a text
    // search, with prefix and lower case untouched.
    draft.type = HubSearchFileType::audio;
    draft.query = QStringLiteral("tth:") + root.toLower();
    request = draft.request();
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request->filter.type, HubSearchFileType::audio);
    EXPECT_EQ(request->query, draft.query);

    // With the root type chosen there is no falling back to a text search; anything but a root is
    // an error.
    draft.type = HubSearchFileType::tth;
    draft.query = QStringLiteral("not a root");
    EXPECT_EQ(draft.request().error().kind(), Kind::invalidQuery);

    // The text branch does not trim line breaks; the root branch does.
    draft.type = HubSearchFileType::any;
    draft.query = QStringLiteral("words\n");
    EXPECT_EQ(draft.request().error().kind(), Kind::invalidQuery);
    // A bare root is recognised without the prefix, which is why its line break does no harm here.
    draft.query = root + QStringLiteral("\n");
    EXPECT_TRUE(draft.request().ok());

    // The size is read before the query, so both wrong reports the size.
    draft.query = QStringLiteral("a/b");
    // Either mistake alone has its own error: "a/b" gives `invalidQuery`, half a byte gives
    // `fractionalByte`. The kind returned thus shows which check ran first.
    draft.sizeMode = HubSearchSizeMode::atMost;
    draft.amount = QStringLiteral("0.5");
    draft.unit = HubSearchSizeUnit::bytes;
    EXPECT_EQ(draft.request().error().kind(), Kind::fractionalByte);
}
} // namespace
