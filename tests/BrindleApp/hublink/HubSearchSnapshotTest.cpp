/*
 * Checks HubSearchSnapshot in the three steps a search goes through: decoding from JSON,
 * validating limits and the match between results and request, and merging a page into the list
 * kept so far. The helpers encode a fixture object, parse it again and decode it, so the cases
 * pass through the real JSON parser. Decoding can fail with a HubError, which names a bad request,
 * or with Malformed, for a wrong shape; the helpers keep these apart where a test needs it.
 * Merging returns nothing when a page does not fit, and otherwise a new snapshot for the next
 * merge. The last test covers how a result derives its name from its path.
 */
#include "HubReplyFixture.h"

#include <gtest/gtest.h>

using namespace hubfixture;

namespace {

using Kind = HubError::Kind;

// Decoding outcome: the snapshot, or the HubError it threw (Malformed shows as nothing).
struct Decoded {
    std::optional<HubSearchSnapshot> snapshot;
    std::optional<HubError> error;
    bool malformed = false;
};

// At most one of the three fields is set, depending on how decoding ended. Parsing is taken to
// succeed, as the text comes straight from a QJsonObject; an exception of another type would leave
// the function and fail the test.
Decoded decode(const QJsonObject &o)
{
    const auto json = HubJson::parse(line(o));
    Decoded d;
    try {
        d.snapshot = HubSearchSnapshot::decode(*json);
    } catch (const HubError &e) {
        d.error = e;
    } catch (const HubJson::Malformed &) {
        d.malformed = true;
    }
    return d;
}

// The object is taken by value, so the caller's copy stays as it was and calls can be nested to
// change several keys.
QJsonObject with(QJsonObject o, const char *key, const QJsonValue &v)
{
    o.insert(QString::fromLatin1(key), v);
    return o;
}

// The upper end is left out: results(3, 5) holds the results 3 and 4.
QJsonArray results(int from, int to)
{
    QJsonArray a;
    for (int i = from; i < to; ++i)
        a.append(result(i));
    return a;
}

// It has 39 characters. The tests cut it to 38 to make it too short, or add another last letter to
// get a near miss.
const QString kRoot = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");

// A refusal while decoding and a failed validation both give false, so a row that expects false
// does not say which of them it was.
bool valid(const QJsonObject &o)
{
    const auto d = decode(o);
    return d.snapshot && d.snapshot->validate();
}

// Takes the snapshot without validating it and relies on the object being decodable, as the
// dereference has no check.
HubSearchSnapshot snap(const QJsonObject &o) { return *decode(o).snapshot; }

} // namespace

TEST(HubSearchSnapshot, RequestIsRebuiltWhileDecoding)
{
    struct Case {
        const char *what;
        QJsonObject json;
        std::optional<Kind> error;
    };
    const auto q = [](const QString &query) { return with(search(), "query", query); };
    // The kind tells two cases apart. Superfluous blanks mean the text is not in the form that
    // rebuilding the request gives, which is invalidReply; a query or size that no request may
    // have gives its own kind. 8796093022209 is 8 times 2^40 plus 1, the first size over the
    // limit.
    const Case cases[] = {
        {"single blanks", q("ab cd"), std::nullopt},
        {"two blanks", q("ab  cd"), Kind::invalidReply},
        {"leading blank", q(" ab"), Kind::invalidReply},
        {"64 bytes", q(QString(64, u'q')), std::nullopt},
        {"65 bytes", q(QString(65, u'q')), Kind::invalidQuery},
        {"question mark", q("a?b"), Kind::invalidQuery},
        {"backslash", q("a\\b"), Kind::invalidQuery},
        {"control", q("a\x01"), Kind::invalidQuery},
        {"empty", q(""), Kind::invalidQuery},
        {"tth query", with(q(kRoot), "type", "tth"), std::nullopt},
        {"tth lower case", with(q(kRoot.toLower()), "type", "tth"), Kind::invalidQuery},
        {"tth 38", with(q(kRoot.left(38)), "type", "tth"), Kind::invalidQuery},
        {"size with any", with(search(), "sizeBytes", 1), Kind::invalidSize},
        {"size over 8 TiB", with(with(search(), "sizeMode", "atMost"), "sizeBytes", 8796093022209.0), Kind::invalidSize},
    };
    for (const Case &c : cases) {
        const auto d = decode(c.json);
        // Without this check a malformed object would pass as a success, because its error is
        // empty too.
        EXPECT_FALSE(d.malformed) << c.what;
        EXPECT_EQ(d.error, c.error ? std::optional<HubError>(HubError(*c.error)) : std::nullopt) << c.what;
    }
    // The words for phase, pass, type and size mode must be known ones, and case counts. An
    // unknown word or a missing key is a matter of shape and gives Malformed, not a HubError.
    EXPECT_TRUE(decode(with(search(), "phase", "Complete")).malformed);
    EXPECT_TRUE(decode(with(search(), "legacyPass", "later")).malformed);
    EXPECT_TRUE(decode(with(search(), "type", "music")).malformed);
    EXPECT_TRUE(decode(with(search(), "sizeMode", "exactly")).malformed);
    QJsonObject missing = search();
    missing.remove("truncated");
    EXPECT_TRUE(decode(missing).malformed);
    // The helper's extra key is ignored.
    EXPECT_TRUE(decode(with(search(), "strays", 3)).snapshot);
}

TEST(HubSearchSnapshot, ValidationBounds)
{
    // An undefined offset or count leaves its key out. This is how a row chooses between a plain
    // list, a page with both keys and a merged list that has a count alone.
    const auto page = [](QJsonArray r, QJsonValue offset, QJsonValue count) {
        QJsonObject s = search(1, std::move(r));
        if (!offset.isUndefined())
            s.insert("resultOffset", offset);
        if (!count.isUndefined())
            s.insert("resultCount", count);
        return s;
    };
    const QJsonValue none(QJsonValue::Undefined);
    // Puts a single result in place of the list, with one field changed. The others keep the
    // fixture's values, among them size 100, 1 free slot and 2 in total, so a free count of 3 is
    // above the total.
    const auto withResult = [](QJsonObject s, const char *k, const QJsonValue &v) {
        QJsonObject r = result(1);
        r.insert(QString::fromLatin1(k), v);
        s.insert("results", QJsonArray{r});
        return s;
    };
    struct Case {
        const char *what;
        QJsonObject json;
        bool ok;
    };
    // Some limits depend on other fields. The cooldown may reach 600000, but 1200000 when the
    // legacy pass is planned. A plain list or a page holds up to 100 results, a merged list up to
    // 20000. Offset plus results must not exceed the count: 5 and 10 fit into 15 but not into 14.
    const Case cases[] = {
        {"generation 0", with(search(), "generation", 0), false},
        {"generation 2^53-1", with(search(), "generation", 9007199254740991.0), true},
        {"generation 2^53", with(search(), "generation", 9007199254740992.0), false},
        {"cooldown 600000", with(search(), "remainingCooldownMs", 600000), true},
        {"cooldown 600001", with(search(), "remainingCooldownMs", 600001), false},
        {"cooldown 600001 planned", with(with(search(), "remainingCooldownMs", 600001), "legacyPass", "planned"), true},
        {"cooldown 1200001 planned", with(with(search(), "remainingCooldownMs", 1200001), "legacyPass", "planned"), false},
        {"cooldown -1", with(search(), "remainingCooldownMs", -1), false},
        {"legacy sent complete", with(with(search(), "legacyPass", "sent"), "phase", "complete"), false},
        {"legacy on tth", with(with(with(search(), "type", "tth"), "query", kRoot), "legacyPass", "sent"), false},
        {"plain 100", page(results(0, 100), none, none), true},
        {"plain 101", page(results(0, 101), none, none), false},
        {"page 100", page(results(0, 100), 0, 100), true},
        {"page 101", page(results(0, 101), 0, 101), false},
        {"merged 20000", page(results(0, 20000), none, 20000), true},
        {"merged 20001", page(results(0, 20001), none, 20001), false},
        {"duplicate id", page(QJsonArray{result(1), result(1)}, none, none), false},
        {"offset without count", page(results(0, 1), 0, none), false},
        {"offset 5, 10 results, count 14", page(results(0, 10), 5, 14), false},
        {"offset 5, 10 results, count 15", page(results(0, 10), 5, 15), true},
        {"count 20001", page(QJsonArray{}, 0, 20001), false},
        {"count -1", page(QJsonArray{}, 0, -1), false},
        {"offset above count", page(QJsonArray{}, 3, 2), false},
        {"folder size 0", search(1, QJsonArray{[] { QJsonObject r = result(1, 0); r.insert("isDirectory", true); return r; }()}), true},
        {"folder size 1", withResult(search(), "isDirectory", true), false},
        {"free above total", withResult(search(), "freeSlots", 3), false},
        {"total 1000001", withResult(search(), "totalSlots", 1000001), false},
        {"total 1000000", withResult(search(), "totalSlots", 1000000), true},
        {"nickLegacy without reading", withResult(search(), "nickLegacy", true), false},
        {"reading windows1252", withResult(search(), "reading", "windows1252"), false},
        {"reading windows1251", withResult(search(), "reading", "windows1251"), true},
        {"id upper case", withResult(search(), "id", QString(64, u'A')), false},
        {"id 63", withResult(search(), "id", QString(63, u'a')), false},
        {"nick 129", withResult(search(), "nick", QString(129, u'n')), false},
        {"nick with tab", withResult(search(), "nick", "a\tb"), false},
        {"path 1024", withResult(search(), "path", QString(1024, u'p')), true},
        {"path 1025", withResult(search(), "path", QString(1025, u'p')), false},
        {"path empty", withResult(search(), "path", ""), false},
        {"tth loose form", withResult(search(), "tth", kRoot.left(38) + "B"), true},
        {"tth bad", withResult(search(), "tth", "abc"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid(c.json), c.ok) << c.what;
}

TEST(HubSearchSnapshot, ResultsMustMatchTheRequest)
{
    // Builds a search with one result around the given request, so false means that this result
    // does not belong to it. The query is a parameter because a tth search needs a root there.
    const auto run = [](const char *type, const char *mode, qint64 bytes, bool onlyFree, QJsonObject r,
                        const QString &query = QStringLiteral("ab")) {
        QJsonObject s = search(1, QJsonArray{r});
        s.insert("type", type);
        s.insert("sizeMode", mode);
        s.insert("sizeBytes", bytes);
        s.insert("onlyFree", onlyFree);
        s.insert("query", query);
        return valid(s);
    };
    // A folder must have size 0, hence the second argument.
    QJsonObject folder = result(1, 0);
    folder.insert("isDirectory", true);
    QJsonObject noFree = result(1);
    noFree.insert("freeSlots", 0);
    QJsonObject withRoot = result(1);
    withRoot.insert("tth", kRoot);
    EXPECT_FALSE(run("any", "any", 0, true, noFree));
    EXPECT_TRUE(run("any", "any", 0, false, noFree));
    EXPECT_FALSE(run("video", "any", 0, false, folder));
    EXPECT_TRUE(run("any", "any", 0, false, folder));
    EXPECT_TRUE(run("any", "any", 0, false, result(1)));
    EXPECT_TRUE(run("directory", "any", 0, false, folder));
    EXPECT_FALSE(run("directory", "any", 0, false, result(1)));
    // A tth search needs a result that carries the same root. A result without one fails, and so
    // does a query whose last letter alone is different.
    EXPECT_TRUE(run("tth", "any", 0, false, withRoot, kRoot));
    EXPECT_FALSE(run("tth", "any", 0, false, result(1), kRoot));
    EXPECT_FALSE(run("tth", "any", 0, false, withRoot, kRoot.left(38) + "A"));
    // Both size limits include their own value: a file of 100 bytes passes atLeast 100 and atMost
    // 100, but fails at 101 and 99.
    EXPECT_TRUE(run("any", "atLeast", 100, false, result(1, 100)));
    EXPECT_FALSE(run("any", "atLeast", 101, false, result(1, 100)));
    EXPECT_TRUE(run("any", "atMost", 100, false, result(1, 100)));
    EXPECT_FALSE(run("any", "atMost", 99, false, result(1, 100)));
    EXPECT_FALSE(run("any", "atLeast", 1, false, folder)); // a folder's size 0 counts too
}

TEST(HubSearchSnapshot, MergingPages)
{
    // The result numbers and the offset are set independently, so a page can claim a position that
    // does not suit its ids. snap() does not validate and lets such pages through to the merge.
    const auto page = [](qint64 generation, int from, int to, qint64 offset, qint64 count) {
        QJsonObject s = search(generation, results(from, to));
        s.insert("resultOffset", offset);
        s.insert("resultCount", count);
        return snap(s);
    };
    // With nothing kept, a page has to start at offset 0; the same three results at offset 3 are
    // refused below.
    const auto first = page(1, 0, 3, 0, 5).mergingPage(std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->resultOffset);
    EXPECT_EQ(first->resultCount, 5);
    EXPECT_EQ(first->results.size(), 3u);
    EXPECT_FALSE(page(1, 0, 3, 3, 6).mergingPage(std::nullopt));

    const auto second = page(1, 3, 5, 3, 5).mergingPage(*first);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->results.size(), 5u);
    // New results go behind the kept ones, so index 3 is the first of the second page.
    EXPECT_EQ(second->results.at(3).id, result(3).value("id").toString());
    EXPECT_FALSE(page(1, 3, 5, 2, 5).mergingPage(*first));       // not where the kept list ends
    EXPECT_FALSE(page(1, 3, 5, 3, 4).mergingPage(*first));       // count went down
    EXPECT_FALSE(page(1, 2, 4, 3, 6).mergingPage(*first));       // repeats a kept id
    EXPECT_TRUE(page(2, 10, 12, 0, 2).mergingPage(*second));     // a new generation restarts at 0
    // Offset 5 is where the kept list ends, but that list belongs to generation 1, so it does not
    // count for generation 2.
    EXPECT_FALSE(page(2, 10, 12, 5, 7).mergingPage(*second));
    // Merging twice from the same kept list gives the same answers: the shared id index of a
    // list that was already extended is not trusted for it.
    const auto third = page(1, 5, 7, 5, 9).mergingPage(*second);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->results.size(), 7u);
    // The first merge must have left second unchanged: the same page gives an equal list again and
    // is not refused for repeated ids.
    const auto thirdAgain = page(1, 5, 7, 5, 9).mergingPage(*second);
    ASSERT_TRUE(thirdAgain);
    EXPECT_EQ(*thirdAgain, *third);
    EXPECT_FALSE(page(1, 4, 6, 5, 9).mergingPage(*second)); // id 4 is kept already
    EXPECT_FALSE(page(1, 6, 8, 7, 9).mergingPage(*third));  // id 6 is kept already
    // The list grows from 7 to 9. The count had risen from 5 to 9 with the third page, which is
    // allowed, while a falling count is not.
    const auto fourth = page(1, 7, 9, 7, 9).mergingPage(*third);
    ASSERT_TRUE(fourth);
    // Comparing the ids in order shows that no result was lost, repeated or moved over the merges.
    for (qsizetype i = 0; i < fourth->results.size(); ++i)
        EXPECT_EQ(fourth->results[i].id, result(int(i)).value("id").toString());
    // A search without an offset is a whole list and not a page. It comes back as it is, and the
    // five kept results of the same generation are not added.
    const auto plain = snap(search(1, results(0, 2)));
    EXPECT_EQ(*plain.mergingPage(*second), plain);
}

TEST(HubSearchResult, NameIsTheLastComponent)
{
    HubSearchResult r;
    r.path = QStringLiteral("a\\b\\c.txt");
    EXPECT_EQ(r.name(), QStringLiteral("c.txt"));
    // A separator at the end does not make the name empty; the component before it is used.
    r.path = QStringLiteral("music\\album\\");
    EXPECT_EQ(r.name(), QStringLiteral("album"));
    // There is no component to take here, so the path itself serves as the name.
    r.path = QStringLiteral("\\");
    EXPECT_EQ(r.name(), QStringLiteral("\\"));
}
