// The rule value, its words and its JSON form, and the walk that finds a list's matches.
#include "BrindleApp/autosource/ADLRule.h"
#include "BrindleApp/autosource/AutoSourceSettings.h"
#include "BrindleApp/downloadfrontend/FrontEndFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using frontend::file;
using frontend::folder;
using Scope = ADLRule::Scope;
using Bound = ADLRule::SizeBound;

// Checks rules as plain values, without a store or settings: how a pattern becomes words, when a
// rule takes part, and how it is written and read back. The walk is then run over small generated
// lists, and its matches are compared by name, by rule id or in full. It takes the list, the rules
// in order of preference and a limit on matches, and the tests probe that limit together with its
// bounds on folder depth and on nodes visited. The tests share no state; each builds its own list
// and rules.
ADLRule rule(const QString &pattern, Scope scope = Scope::fileName, Bound bound = Bound::any, qint64 bytes = 0)
{
    ADLRule r;
    r.pattern = pattern;
    r.scope = scope;
    r.sizeBound = bound;
    r.sizeBytes = bytes;
    return r;
}

// Keeps the order of the matches, so comparing names also checks the order of the walk.
QStringList names(const std::vector<ADLMatch> &matches)
{
    QStringList out;
    for (const auto &m : matches)
        out << m.name;
    return out;
}

} // namespace

TEST(ADLRules, WordsAreSplitAtEveryUnicodeSpaceAndPreparedAsNFCLowerCase)
{
    // The expected words are already lower case and composed: "e" plus a combining accent comes
    // out as one letter. Repeated words stay, so "*.MKV *.mkv" gives the same term twice, and
    // blanks alone give none.
    const struct {
        const char *pattern;
        QStringList terms;
    } cases[] = {
        {"   ", {}},
        {"  Foo   BAR ", {"foo", "bar"}},
        {"a\u00A0b\u3000c\td\u2028e\u0085f", {"a", "b", "c", "d", "e", "f"}},
        {"Cafe\u0301", {QString::fromUtf8("caf\u00E9")}},
        {"\u0130x", {QString::fromUtf8("i\u0307x")}}, // one capital letter becomes two small ones
        {"*.MKV *.mkv", {"*.mkv", "*.mkv"}},
    };
    for (const auto &c : cases) {
        const auto r = rule(QString::fromUtf8(c.pattern));
        EXPECT_EQ(r.terms(), c.terms) << c.pattern;
        // The rules pane shows the same words the walk looks for.
        EXPECT_EQ(ADLRulesSettings::shown(r).terms(), c.terms) << c.pattern;
    }
}

TEST(ADLRules, OnlyRulesThatAreOnWithWordsAndASensibleBoundTakePart)
{
    auto off = rule(QStringLiteral("x"));
    off.isOn = false;
    EXPECT_FALSE(off.isUsable());
    // Blanks alone leave no words, so there is nothing to look for.
    EXPECT_FALSE(rule(QStringLiteral(" \t ")).isUsable());
    EXPECT_FALSE(rule(QStringLiteral("x"), Scope::fileName, Bound::atLeast, -1).isUsable());
    EXPECT_FALSE(rule(QStringLiteral("x"), Scope::fileName, Bound::atMost, -1).isUsable());
    // With no bound chosen the size is ignored, so even -1 does no harm. The next line shows that
    // zero is a valid bound.
    EXPECT_TRUE(rule(QStringLiteral("x"), Scope::fileName, Bound::any, -1).isUsable());
    EXPECT_TRUE(rule(QStringLiteral("x"), Scope::fileName, Bound::atMost, 0).isUsable());
}

TEST(ADLRules, TheWalkFollowsTheListOrderAndTheFirstRuleAFileSatisfies)
{
    // In list order the files are f.bin (inside Alpha/beta), a.bin (inside Alpha), then the four
    // at the top. The `false` makes NoTree.mkv a file without a tree, which the walk passes over.
    const DCFileList list = frontend::list(
        folder(QStringLiteral("Alpha"), folder(QStringLiteral("beta"), file(QStringLiteral("f.bin"), 10, 1))
                                            + file(QStringLiteral("a.bin"), 20, 2))
        + file(QStringLiteral("Concert.LIVE.2019.mkv"), 700, 3) + file(QStringLiteral("Smart.Files"), 5, 4)
        + file(QStringLiteral("NoTree.mkv"), 5, 5, false) + file(QString::fromUtf8("Caf\u00E9.txt"), 3000, 6));
    // Given in the order alpha, beta, yet f.bin goes to beta, because the nearest folder counts
    // before the order of the rules. a.bin has only Alpha above it and goes to alpha.
    const auto alpha = rule(QStringLiteral("alpha"), Scope::folderName);
    const auto beta = rule(QStringLiteral("BETA"), Scope::folderName);
    auto silent = rule(QStringLiteral("mkv"));
    silent.isOn = false;
    // Both size bounds include their own value. At least 700 takes the 700-byte concert and the
    // 3000-byte text; at most 10 takes the 10-byte f.bin and the 5-byte Smart.Files, while
    // NoTree.mkv has 5 bytes too but no tree.
    const struct {
        const char *name;
        std::vector<ADLRule> rules;
        QStringList expected;
        // Ids of the deciding rules, in the order of `expected`; left empty where a case does not
        // check them.
        std::vector<QUuid> by;
    } cases[] = {
        {"words anywhere in the name, any order", {rule(QStringLiteral("2019 live"))}, {"Concert.LIVE.2019.mkv"}, {}},
        {"a word inside a longer one", {rule(QStringLiteral("art"))}, {"Smart.Files"}, {}},
        {"files without a tree never match", {rule(QStringLiteral("mkv"))}, {"Concert.LIVE.2019.mkv"}, {}},
        {"a combining accent equals the precomposed letter", {rule(QStringLiteral("cafe\u0301"))}, {QString::fromUtf8("Caf\u00E9.txt")}, {}},
        {"the nearest matching folder decides", {alpha, beta}, {"f.bin", "a.bin"}, {beta.id, alpha.id}},
        {"a folder is never a match itself", {rule(QStringLiteral("beta"), Scope::fileName)}, {}, {}},
        {"the whole path", {rule(QStringLiteral("alpha/beta/"), Scope::fullPath)}, {"f.bin"}, {}},
        {"at least", {rule(QStringLiteral("."), Scope::fileName, Bound::atLeast, 700)}, {"Concert.LIVE.2019.mkv", QString::fromUtf8("Caf\u00E9.txt")}, {}},
        {"at most", {rule(QStringLiteral("."), Scope::fileName, Bound::atMost, 10)}, {"f.bin", "Smart.Files"}, {}},
        {"a rule that is off lets the next one match", {silent, rule(QStringLiteral("concert"))}, {"Concert.LIVE.2019.mkv"}, {}},
    };
    for (const auto &c : cases) {
        const auto found = ADLRules::matches(list, c.rules, 2000);
        EXPECT_EQ(names(found), c.expected) << c.name;
        // The second condition matters after a failed name check: EXPECT_EQ carries on, and
        // `found` may then be shorter than `by`.
        for (size_t i = 0; i < c.by.size() && i < found.size(); ++i)
            EXPECT_EQ(found[i].ruleID, c.by[i]) << c.name;
    }
}

TEST(ADLRules, AMatchCarriesTheFirstRulesFieldsAndItsPatternAsTheLabel)
{
    const DCFileList list = frontend::list(folder(QStringLiteral("Music"), file(QStringLiteral("Song.flac"), 42, 9)));
    // The spaces are dropped for matching but kept in the label, which is the pattern as typed.
    auto first = rule(QStringLiteral("  Song "));
    first.queues = true;
    auto second = rule(QStringLiteral("flac"));
    second.collects = QStringLiteral("Lossless");
    // Both rules fit the file, and just one match comes back, with the id and the queue switch of
    // the first.
    const auto found = ADLRules::matches(list, {first, second}, 2000);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (ADLMatch{frontend::node(list, QStringLiteral("Song.flac")), first.id, QStringLiteral("Song.flac"),
                                  QStringLiteral("/Music/Song.flac"), 42, true, QStringLiteral("  Song ")}));
    // A rule with its own `collects` text gives that as the label in place of the pattern.
    EXPECT_EQ(ADLRules::matches(list, {second}, 2000).at(0).collects, QStringLiteral("Lossless"));
}

TEST(ADLRules, TheWalkStopsAtItsLimits)
{
    QByteArray body;
    for (int i = 0; i < 5; ++i)
        body += file(QStringLiteral("hit%1").arg(i), 1, quint64(i));
    const DCFileList list = frontend::list(body);
    const auto hit = rule(QStringLiteral("hit"));
    // Five files fit, so the limit alone decides here. Zero is a real limit and does not mean
    // unlimited.
    EXPECT_EQ(ADLRules::matches(list, {hit}, 1).size(), 1u);
    EXPECT_TRUE(ADLRules::matches(list, {hit}, 0).empty());
    EXPECT_TRUE(ADLRules::matches(list, {}, 10).empty());

    // Folder levels: a folder 64 levels up still decides, one 65 levels up does not.
    const auto nested = [](int levels) {
        // Wraps the file in levels - 1 folders and then in "Top", so nested(64) puts 63 folders
        // between them and Top is the 64th folder up from the file.
        QByteArray inner = file(QStringLiteral("deep.bin"), 1, 1);
        for (int i = 0; i < levels - 1; ++i)
            inner = folder(QStringLiteral("d%1").arg(i), inner);
        return frontend::list(folder(QStringLiteral("Top"), inner));
    };
    const auto top = rule(QStringLiteral("top"), Scope::folderName);
    EXPECT_EQ(ADLRules::matches(nested(64), {top}, 10).size(), 1u);
    EXPECT_TRUE(ADLRules::matches(nested(65), {top}, 10).empty());
}

TEST(ADLRules, NodesAfterTheFirst400000AreNeverLookedAt)
{
    QByteArray body;
    body.reserve(500'000 * 16);
    // Starts at 1 because the root takes number 0: 499,999 files and the root make 500,000 nodes.
    for (int i = 1; i < 500'000; ++i) {
        // The root is node 0, so element i is node i.
        const bool target = i == 399'999 || i == 450'000;
        // Only the two wanted files are built in full. Node 399,999 is the last of the first
        // 400,000, and node 450,000 lies beyond them.
        body += target ? file(QStringLiteral("wanted%1").arg(i), 1, quint64(i)) : QByteArray("<File Name=\"x") + QByteArray::number(i) + "\" Size=\"1\"/>";
    }
    const DCFileList list = frontend::list(body);
    // If an element were dropped while reading, the node numbers would shift and the boundary
    // check below would prove nothing.
    ASSERT_EQ(list.nodeCount(), 500'000);
    EXPECT_EQ(names(ADLRules::matches(list, {rule(QStringLiteral("wanted"))}, 2000)), QStringList{"wanted399999"});
}

TEST(ADLRules, RulesReadBackOnlyWhenEveryMemberIsThereWithItsType)
{
    // The size is 2^53, up to which a double holds each whole number exactly, so it must come back
    // unchanged.
    auto r = rule(QStringLiteral("live"), Scope::folderName, Bound::atMost, 9'007'199'254'740'992);
    r.queues = true;
    r.collects = QStringLiteral("Concerts");
    const QByteArray data = ADLRule::encode({r, rule(QStringLiteral("x"))});
    const auto back = ADLRule::decode(data);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(back->front(), r);
    EXPECT_EQ(back->back().pattern, QStringLiteral("x"));
    // Ids are written in capitals without braces, though the table below shows that small letters
    // are read as well.
    EXPECT_EQ(r.json().value(QStringLiteral("id")).toString(), r.id.toString(QUuid::WithoutBraces).toUpper());

    // Puts a good rule ahead of the altered one, so a case that fails shows that one bad rule
    // makes the whole list unreadable instead of being skipped. An undefined value removes the
    // member.
    const auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject o = r.json();
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        return QJsonDocument(QJsonArray{rule(QStringLiteral("good")).json(), o}).toJson();
    };
    // Types are not converted: 1 is no switch and "5" is no size. 1e19 is above the largest signed
    // 64-bit value, about 9.2e18. The false id has 36 characters like a real one, so its form is
    // checked and not just its length.
    const struct {
        const char *name;
        QByteArray data;
        bool readable;
    } cases[] = {
        {"an unknown member is ignored", with(QStringLiteral("extra"), 1), true},
        {"a lower-case id", with(QStringLiteral("id"), r.id.toString(QUuid::WithoutBraces)), true},
        {"scope with another letter case", with(QStringLiteral("scope"), QStringLiteral("FileName")), false},
        {"an unknown size bound", with(QStringLiteral("sizeBound"), QStringLiteral("between")), false},
        {"no collects", with(QStringLiteral("collects"), QJsonValue::Undefined), false},
        {"a size with a fraction", with(QStringLiteral("sizeBytes"), 1.5), false},
        {"a size beyond 64 bits", with(QStringLiteral("sizeBytes"), 1e19), false},
        {"a size as text", with(QStringLiteral("sizeBytes"), QStringLiteral("5")), false},
        {"a switch as a number", with(QStringLiteral("isOn"), 1), false},
        {"an id in braces", with(QStringLiteral("id"), r.id.toString()), false},
        {"an id that is no UUID", with(QStringLiteral("id"), QStringLiteral("0123456789abcdef0123456789abcdef0123")), false},
        {"not an array", QByteArray("{}"), false},
        {"not JSON", QByteArray("[{"), false},
    };
    // Checks only whether the data can be read; the values themselves were compared above.
    for (const auto &c : cases)
        EXPECT_EQ(ADLRule::decode(c.data).has_value(), c.readable) << c.name;
}
