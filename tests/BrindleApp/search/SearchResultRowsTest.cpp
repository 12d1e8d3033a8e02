// Answers of two hubs grouped into rows, and the client-side filter over those rows.
#include "AppLocalization/L10n.h"
#include "BrindleApp/search/SearchTestSupport.h"
#include "BrindleApp/search/center/SearchResultFilter.h"
#include "BrindleApp/search/center/SearchRow.h"

#include <gtest/gtest.h>

namespace {
// Both roots are 39 Base32 letters, the length and alphabet `magnet()` takes for a valid root.
// Shorter placeholders such as "nope" would leave the link empty and break the link check further
// down.
const QString tthA = QString(39, u'A');
const QString tthB = QString(39, u'B');
// The ids are random on each run, so expectations name hubs by name or count and never by id.
const SearchHub hub1{QStringLiteral("nmdc://127.0.0.1:4111"), QStringLiteral("One"), QUuid::createUuid()};
const SearchHub hub2{QStringLiteral("adc://127.0.0.1:4222"), QStringLiteral("Two"), QUuid::createUuid()};

// The counter gives each answer a fresh id even when nick, path and root repeat. An answer refused
// as a duplicate below is therefore recognised by its content, hub and user, not by its id.
HubSearchResult answer(const QString &nick, const QString &path, std::optional<QString> tth, qint64 size = 100,
                       qint64 freeSlots = 1, bool isDirectory = false)
{
    static int next = 0;
    HubSearchResult r = searchtest::answer(QString::number(++next), nick, path, size, std::move(tth), freeSlots);
    r.isDirectory = isDirectory;
    return r;
}

TEST(SearchResultGroups, GroupsAnswersOfTwoHubsByRootAndSizeOrByUserAndPath)
{
    // `kept` is what `add` must return for this step, `groups` the number of groups after it.
    struct Step {
        HubSearchResult result;
        SearchHub hub;
        bool kept;
        qsizetype groups;
    };
    // The steps share one `SearchResultGroups`, so each expectation depends on the steps before it
    // and their order matters. A new step in the middle shifts the group counts below it and the
    // indexes used after the loop.
    const Step steps[] = {
        {answer("ann", "Share\\a.mp3", tthA), hub1, true, 1},
        {answer("bob", "Other\\a.mp3", tthA), hub2, true, 1},         // same root and size, other user and hub
        {answer("ann", "Share\\a.mp3", tthA), hub2, true, 1},         // same user on another hub
        {answer("ann", "Copy\\a.mp3", tthA), hub1, false, 1},         // same user, hub and content twice
        {answer("ann", "Share\\a.mp3", tthA, 101), hub1, true, 2},    // same root, other size
        {answer("ann", "Share\\b.txt", {}), hub1, true, 3},           // no root: by user and path
        {answer("bob", "Share\\b.txt", {}), hub1, true, 4},           // the same path from another user
        {answer("ann", "Share\\\\Dir\\", {}, 0, 1, true), hub1, true, 5},
        {answer("ann", "Share\\Dir", {}, 0, 1, true), hub2, true, 5}, // doubled and trailing separators ignored
    };
    SearchResultGroups groups;
    for (const Step &step : steps) {
        // The third argument comes back as `userShare` on a row that stands for one answer, which
        // is why bob's child row must show 7.
        EXPECT_EQ(groups.add(step.result, step.hub, 7), step.kept) << step.result.path.toStdString();
        EXPECT_EQ(qsizetype(groups.groups.size()), step.groups) << step.result.path.toStdString();
    }
    // Nine answers went in and one was refused as a duplicate, which leaves 8. That refusal must
    // not set `truncated`, which is kept for the cap.
    EXPECT_EQ(groups.sourceCount, 8);
    EXPECT_FALSE(groups.truncated);

    // Group 0 holds three answers: ann on One, bob on Two, ann on Two. `sources` counts users, so
    // it is 2, while `searchHubs` keeps one entry per answer in the order they were added. With
    // more than one user the row has no share of its own and shows -1, although each answer was
    // added with 7.
    const SearchRow shared(groups.groups[0]);
    EXPECT_EQ(shared.sources, 2);
    // The label names the first user and counts the others, not the answers: ann plus 1.
    EXPECT_EQ(shared.user, L10n::tr(ru("{0} и ещё {1}", QStringLiteral("ann"), QStringLiteral("1"))));
    EXPECT_EQ(shared.hub, L10n::tr(ru("Хабов: {0}", QStringLiteral("2"))));
    EXPECT_EQ(shared.searchHubs, (QStringList{"One", "Two", "Two"}));
    EXPECT_EQ(shared.userShare, -1);
    // There is one child per user, and its key is made from the row's id and the nick. Ann
    // answered from both hubs, so her child shows a hub count; bob's stands for a single answer.
    ASSERT_TRUE(shared.children);
    ASSERT_EQ(shared.children->size(), 2u);
    EXPECT_EQ((*shared.children)[0].id, SearchResultGroups::childKey(shared.id, "ann"));
    EXPECT_EQ((*shared.children)[0].hub, L10n::tr(ru("Хабов: {0}", QStringLiteral("2"))));
    EXPECT_EQ((*shared.children)[1].user, u"bob");
    EXPECT_EQ((*shared.children)[1].userShare, 7);
    EXPECT_TRUE(shared.usersHelp.startsWith(u"ann\nbob\n"));

    // Index 4 is the folder: before it come root A at 100 bytes, root A at 101, and b.txt once for
    // ann and once for bob. Its two answers come from one user on two hubs, hence one source and
    // no children. Without a root there is no link.
    const SearchRow folder(groups.groups[4]);
    EXPECT_EQ(folder.user, u"ann");
    EXPECT_EQ(folder.sources, 1);
    EXPECT_FALSE(folder.children);
    EXPECT_EQ(folder.name, u"Dir");
    EXPECT_EQ(folder.folder(), u"Share");
    EXPECT_EQ(folder.magnet(), QString());

    // Picking the answer of a child row stays within that user's answers.
    const auto bob = groups.source(SearchResultGroups::childKey(shared.id, "bob"));
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->result.nick, u"bob");
    EXPECT_FALSE(groups.source(QStringLiteral("nothing")));
}

TEST(SearchResultGroups, TheCapRefusesNewAnswersButNotAsDuplicates)
{
    // Filling up needs answers that are all distinct. User `i % 50` and size `i / 50` never repeat
    // as a pair: 0 gives u0 with size 0, 50 gives u0 with size 1. Fifty users thus share each size
    // group.
    SearchResultGroups groups;
    for (int i = 0; i < SearchResultGroups::maximumSources; ++i)
        ASSERT_TRUE(groups.add(answer("u" + QString::number(i % 50), "f", tthA, i / 50), i % 2 ? hub1 : hub2, {}));
    // This repeats the answer of i = 0, which went to `hub2` because 0 is even. It has to be tried
    // before the new answer below, since once `truncated` is set the check that a duplicate leaves
    // it alone would mean nothing.
    const HubSearchResult repeated = answer("u0", "f", tthA, 0);
    EXPECT_FALSE(groups.add(repeated, hub2, {}));
    EXPECT_FALSE(groups.truncated);
    EXPECT_FALSE(groups.add(answer("new", "f", tthB), hub1, {}));
    EXPECT_TRUE(groups.truncated);
    EXPECT_EQ(groups.sourceCount, SearchResultGroups::maximumSources);
}

TEST(SearchRow, ShowsTheUndamagedOrRecoveredAnswerAndTheBestSlots)
{
    // All three answers share root and size and so form one group. The question marks stand for
    // damaged letters: a and c have them, b does not, so b names the row although a came first.
    SearchResultGroups groups;
    groups.add(answer("a", "Sh?re\\??.mp3", tthA, 100, 0), hub1, {});
    groups.add(answer("b", "Share\\ok.mp3", tthA, 100, 3), hub1, {});
    groups.add(answer("c", "Share\\?k.mp3", tthA, 100, 3), hub1, {});
    SearchGroup &group = groups.groups.front();
    EXPECT_EQ(SearchRow(group).name, u"ok.mp3");
    // b and c both have 3 free slots and a has none; the tie goes to b.
    EXPECT_EQ(group.slotSource().result.nick, u"b");
    // The leading nick follows the answer that is shown, not the one added first: b, then 2
    // others.
    EXPECT_EQ(SearchRow(group).user, L10n::tr(ru("{0} и ещё {1}", QStringLiteral("b"), QStringLiteral("2"))));
    // A recovered path outranks even the undamaged answer, so the row now takes its name from c.
    // `folder()` drops the leading slash and gives "Share".
    group.sources[2].recoveredPath = QStringLiteral("/Share/Ок.mp3");
    const SearchRow row(group);
    EXPECT_EQ(row.name, u"Ок.mp3");
    EXPECT_EQ(row.folder(), u"Share");
    // `xl` is the size in bytes and `dn` the name in percent-encoded UTF-8: О becomes D0 9E and к
    // becomes D0 BA.
    EXPECT_EQ(row.magnet(), QStringLiteral("magnet:?xt=urn:tree:tiger:") + tthA + QStringLiteral("&xl=100&dn=%D0%9E%D0%BA.mp3"));

    // On a copy, a malformed root gives an empty link rather than a broken one, and a path without
    // a separator belongs to "/".
    SearchRow invalid = row;
    invalid.tth = QStringLiteral("nope");
    EXPECT_EQ(invalid.magnet(), QString());
    invalid.path = QStringLiteral("single");
    EXPECT_EQ(invalid.folder(), u"/");
}

// `request` is the search the hubs were last asked, empty if there was none; `kept` lists names in
// row order, which the comparison checks too.
struct FilterCase {
    const char *what;
    HubSearchDraft draft;
    std::optional<HubSearchRequest> request;
    QStringList kept; // row names
};

// Starts from a default draft, so each case states just the fields it changes.
HubSearchDraft draft(const std::function<void(HubSearchDraft &)> &change)
{
    HubSearchDraft d;
    change(d);
    return d;
}

TEST(SearchResultFilter, KeepsTheRowsTheFormAsksFor)
{
    // Five answers make four rows, because ann's and annette's Café.mp3 have the same root and
    // size. The values are picked for the cases below: the film is exactly 700,000,000 bytes with
    // no free slot, and Pictures is a folder with a size but no root.
    SearchResultGroups groups;
    groups.add(answer("ann", "Кино\\film.mkv", tthA, 700'000'000, 0), hub1, {});
    groups.add(answer("ann", "Music\\Café.mp3", tthB, 5'000'000, 2), hub1, {});
    groups.add(answer("annette", "Music\\Café.mp3", tthB, 5'000'000, 2), hub2, {});
    groups.add(answer("bob", "Share\\Pictures", {}, 800'000'000, 1, true), hub2, {});
    groups.add(answer("bob", "Share\\photo.JPG", {}, 10, 1), hub2, {});
    std::vector<SearchRow> rows;
    for (const SearchGroup &g : groups.groups)
        rows.emplace_back(g);

    // The type is filtered here only when it differs from the one already asked of the hubs. With
    // video in both, even the mp3 stays; with audio in the draft and video in the request, the mp3
    // alone remains.
    HubSearchRequest videoRequest;
    videoRequest.filter.type = HubSearchFileType::video;
    const auto condition = [](HubSearchCriterion c, const char *text, bool excludes) {
        return draft([=](HubSearchDraft &d) { d.conditions[c] = {QString::fromUtf8(text), excludes}; });
    };
    // A row of several users passes if one answer meets the condition: "two" keeps Café.mp3
    // through annette's answer. Matching ignores letter case, and blanks around the text are
    // trimmed, so " .mkv " excludes the film.
    const FilterCase cases[] = {
        {"nothing set", {}, {}, {"film.mkv", "Café.mp3", "Pictures", "photo.JPG"}},
        {"video already asked of the hubs", draft([](auto &d) { d.type = HubSearchFileType::video; }), videoRequest,
         {"film.mkv", "Café.mp3", "Pictures", "photo.JPG"}},
        {"switched to audio without searching again", draft([](auto &d) { d.type = HubSearchFileType::audio; }),
         videoRequest, {"Café.mp3"}},
        {"images drop folders", draft([](auto &d) { d.type = HubSearchFileType::images; }), {}, {"photo.JPG"}},
        {"folders only", draft([](auto &d) { d.type = HubSearchFileType::directory; }), {}, {"Pictures"}},
        {"at least 700 MB, inclusive", draft([](auto &d) {
             // 700 in the default unit means 700,000,000 bytes, the film's exact size. The film
             // therefore passes this case and the next one, which pins both bounds as inclusive.
             d.sizeMode = HubSearchSizeMode::atLeast;
             d.amount = "700";
         }),
         {}, {"film.mkv", "Pictures"}},
        {"at most 700 MB, inclusive", draft([](auto &d) {
             d.sizeMode = HubSearchSizeMode::atMost;
             d.amount = "700";
         }),
         {}, {"film.mkv", "Café.mp3", "photo.JPG"}},
        {"an amount that does not parse", draft([](auto &d) {
             // An unreadable amount drops the size condition instead of hiding every row. The half
             // byte in the next case is treated the same way.
             d.sizeMode = HubSearchSizeMode::atMost;
             d.amount = "1,5,5";
         }),
         {}, {"film.mkv", "Café.mp3", "Pictures", "photo.JPG"}},
        {"a fraction of a byte", draft([](auto &d) {
             d.sizeMode = HubSearchSizeMode::atMost;
             d.amount = "0.5";
             d.unit = HubSearchSizeUnit::bytes;
         }),
         {}, {"film.mkv", "Café.mp3", "Pictures", "photo.JPG"}},
        {"free slots", draft([](auto &d) { d.onlyFree = true; }), {}, {"Café.mp3", "Pictures", "photo.JPG"}},
        {"excluding a nickname drops longer ones containing it", condition(HubSearchCriterion::user, "ann", true),
         {}, {"Pictures", "photo.JPG"}},
        {"path without accent or case", condition(HubSearchCriterion::path, "music\\CAFE", false), {}, {"Café.mp3"}},
        {"Cyrillic path in another case", condition(HubSearchCriterion::path, "кИНО", false), {}, {"film.mkv"}},
        {"hub names", condition(HubSearchCriterion::hub, "two", false), {}, {"Café.mp3", "Pictures", "photo.JPG"}},
        {"blank text ignored", condition(HubSearchCriterion::name, " \n ", false), {},
         {"film.mkv", "Café.mp3", "Pictures", "photo.JPG"}},
        {"name excluded", condition(HubSearchCriterion::name, " .mkv ", true), {}, {"Café.mp3", "Pictures", "photo.JPG"}},
    };
    for (const FilterCase &c : cases) {
        const SearchResultFilter filter(c.draft, c.request);
        QStringList kept;
        for (const SearchRow &row : filter.apply(rows))
            kept.push_back(row.name);
        EXPECT_EQ(kept, c.kept) << c.what;
    }
    // Equality compares what the filter does, so a blank condition equals no filter at all.
    EXPECT_EQ(SearchResultFilter(condition(HubSearchCriterion::name, " ", false), {}), SearchResultFilter());
    EXPECT_NE(SearchResultFilter(condition(HubSearchCriterion::name, "a", false), {}), SearchResultFilter());
    // A letter written with a combining accent folds like the precomposed one, both ways.
    SearchRow decomposed;
    // Just `searchPaths` is filled, since the path condition reads that list. "cafés" must fail
    // because a blank follows the accented letter here, not an s.
    decomposed.searchPaths = {QStringLiteral("Music\\Cafe\u0301 del Mar")};
    EXPECT_TRUE(SearchResultFilter(condition(HubSearchCriterion::path, "CAFÉ DEL", false), {}).accepts(decomposed));
    EXPECT_FALSE(SearchResultFilter(condition(HubSearchCriterion::path, "cafe\u0301s", false), {}).accepts(decomposed));
    EXPECT_TRUE(SearchResultFilter(condition(HubSearchCriterion::path, "cafe\u0301", false), {}).accepts(decomposed));

    // A kept row keeps every child, also the one the condition was about.
    const auto kept = SearchResultFilter(condition(HubSearchCriterion::user, "annette", false), {}).apply(rows);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().children->size(), 2u);
}
} // namespace
