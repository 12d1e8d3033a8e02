// The record's derived values and its JSON form, as rows and the older journal hold it.
#include "BrindleApp/history/FinishedTransferJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// `folder()` is checked over the edge cases of a path, then the two joined or divided values on
// one record that is filled in step by step.
TEST(FinishedTransfer, DerivedValues)
{
    // A trailing slash is dropped before the last component is cut, so "/a/b/" gives "/a" and not
    // "/a/b". The root is its own folder, and a bare name or an empty path has an empty one.
    const struct {
        const char *path;
        const char *folder;
    } folders[] = {{"/a/b/c.mkv", "/a/b"}, {"/a/b/", "/a"}, {"/c.mkv", "/"}, {"/", "/"}, {"c.mkv", ""}, {"", ""}};
    for (const auto &c : folders) {
        FinishedTransfer t;
        t.path = QString::fromUtf8(c.path);
        EXPECT_EQ(t.folder(), QString::fromUtf8(c.folder)) << c.path;
    }
    FinishedTransfer t;
    EXPECT_EQ(t.userNames(), QString());
    t.users = {{QStringLiteral("anna"), QStringLiteral("h1")}, {QStringLiteral("bob"), QStringLiteral("h2")}};
    EXPECT_EQ(t.userNames(), QStringLiteral("anna, bob"));
    // The speed stays 0 both before an elapsed time is set and when it is NaN, so neither case
    // reaches a division. With 2 seconds, 1'048'576 bytes give 524'288 per second.
    t.transferred = 1'048'576;
    EXPECT_EQ(t.averageSpeed(), 0);
    t.elapsed = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(t.averageSpeed(), 0);
    t.elapsed = 2;
    EXPECT_EQ(t.averageSpeed(), 524'288);
}

TEST(FinishedTransfer, JsonRoundTripKeepsEveryFieldExactly)
{
    FinishedTransfer t;
    t.id = QUuid::createUuid();
    t.direction = FinishedTransfer::Direction::upload;
    // Quotes, a newline, a tab and Cyrillic letters make the encoder escape text and keep UTF-8
    // intact.
    t.name = QStringLiteral("Фильм \"1\"\n\t.mkv");
    t.path = QStringLiteral("/srv/dl/Фильм \"1\"\n\t.mkv");
    // The largest qint64 has more digits than a double can hold, so a reader that goes through
    // floating point would return another number here. The negative count below shows that the
    // sign survives too.
    t.size = std::numeric_limits<qint64>::max();
    t.transferred = -5;
    t.users = {{QStringLiteral("anna"), QStringLiteral("adc://127.0.0.1:1511")}, {QStringLiteral("bob"), QString()}};
    t.finished = 1'742'032'800.123456;
    t.elapsed = 0.1;
    t.tth = QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN");
    // The length is passed because the first byte is NUL, where a plain C string would end. The
    // three bytes 00 01 ff are "AAH/" in Base64, which is looked for further down.
    t.bookmark = QByteArray("\x00\x01\xff", 3);
    t.device = -2;
    t.inode = 1ULL << 62;
    const auto json = finishedjson::encode(t);
    ASSERT_TRUE(json);
    EXPECT_TRUE(json->contains("\"id\":\"" + t.idText().toLatin1() + "\""));
    EXPECT_TRUE(json->contains("\"direction\":\"upload\""));
    EXPECT_TRUE(json->contains("\"bookmark\":\"AAH/\""));
    const auto back = finishedjson::decode(*json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t);

    // Optional fields are left out, never written as null.
    FinishedTransfer bare = t;
    bare.tth.reset();
    bare.bookmark.reset();
    bare.device.reset();
    bare.inode.reset();
    const QByteArray bareJson = *finishedjson::encode(bare);
    // This is a plain substring search over the whole JSON, so the record's other values must not
    // contain these words themselves.
    for (const char *key : {"tth", "bookmark", "device", "inode", "null"})
        EXPECT_FALSE(bareJson.contains(key)) << key;
    EXPECT_EQ(*finishedjson::decode(bareJson), bare);

    // An elapsed time that is not finite has no JSON form.
    bare.elapsed = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(finishedjson::encode(bare));
}

TEST(FinishedTransfer, DecodingTakesOnlyWellFormedRecords)
{
    // The closing brace is missing on purpose: each tail below either closes the object at once or
    // adds one more member first.
    const QByteArray base = R"({"id":"0A1B2C3D-0000-4000-8000-00000000000F","direction":"download","name":"a","path":"/a",)"
                            R"("size":1,"transferred":1,"users":[{"nickname":"n","hub":"h"}],"finished":1.5,"elapsed":2)";
    const struct {
        QByteArray tail;
        bool accepted;
    } cases[] = {
        {"}", true},
        {",\"tth\":null}", true},
        {",\"unknown\":[1,2]}", true},
        {",\"tth\":5}", false},
        {",\"bookmark\":\"***\"}", false},
        {",\"inode\":1.5}", false},
        {",\"inode\":-1}", false},
        {",\"inode\":18446744073709551615}", false}, // beyond what the reader keeps exactly
        {",\"device\":\"3\"}", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(finishedjson::decode(base + c.tail).has_value(), c.accepted) << c.tail.constData();
    // An explicit null is accepted on reading and gives the same empty field as a key that is
    // absent.
    EXPECT_FALSE(finishedjson::decode(base + ",\"tth\":null}")->tth);

    // Each pair spoils one thing in a record that is otherwise accepted: a missing key, a wrong
    // letter case, a bad id, a wrong type, a fraction for a whole number, a user without a hub, a
    // user that is no object.
    const struct {
        const char *from;
        const char *to;
    } broken[] = {
        {"\"elapsed\":2", "\"elapsedX\":2"},
        {"\"direction\":\"download\"", "\"direction\":\"Download\""},
        {"0A1B2C3D-0000-4000-8000-00000000000F", "not-a-uuid"},
        {"\"finished\":1.5", "\"finished\":\"1.5\""},
        {"\"size\":1,", "\"size\":1.25,"},
        {"{\"nickname\":\"n\",\"hub\":\"h\"}", "{\"nickname\":\"n\"}"},
        {"\"users\":[", "\"users\":[3,"},
    };
    for (const auto &b : broken) {
        QByteArray json = base + "}";
        // If the text to replace were no longer in `base`, the record would stay valid and the
        // expectation below would fail, so an outdated pattern is noticed.
        json.replace(b.from, b.to);
        EXPECT_FALSE(finishedjson::decode(json)) << json.constData();
    }
    EXPECT_FALSE(finishedjson::decode("[]"));
    EXPECT_FALSE(finishedjson::decode("{"));
}

} // namespace
