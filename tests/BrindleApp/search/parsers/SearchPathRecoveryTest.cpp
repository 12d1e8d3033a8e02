// Answers from outside: the endpoint read from a UDP "$SR" datagram, the folder of an answer in a
// fetched list, and the recovery of paths that a wrong text encoding damaged.
#include "BrindleApp/search/SearchDatagramRoute.h"
#include "BrindleApp/search/center/DownloadPlace.h"
#include "BrindleApp/search/center/SearchPathRecovery.h"
#include "BrindleApp/search/center/SearchResultFolder.h"
#include "QueueCore/DCFileListReader.h"

#include <gtest/gtest.h>

namespace {
// A Tiger tree hash is 192 bits, which base32 writes as 39 characters, so these stand in for two
// well-formed and different hashes.
const QString tthA = QString(39, u'A');
const QString tthB = QString(39, u'B');
const QString hubAddress = QStringLiteral("nmdc://127.0.0.1:4111");

// Wraps the body in a FileListing root and runs it through the real decoder, so the tests search
// the same structure as a fetched list. Body and base go in verbatim and must already be valid
// XML. A decoding error is a non-fatal failure: the test goes on with an empty list, and later
// expectations may fail because of it.
DCFileList listOf(const QByteArray &body, const QByteArray &base = "/")
{
    auto list = DCFileListReader::decode("<FileListing Version=\"1\" Base=\"" + base + "\">" + body + "</FileListing>",
                                         DCFileListLimits::standard());
    EXPECT_TRUE(list.ok()) << (list.ok() ? "" : list.error().payload().toStdString());
    return list.ok() ? *list : DCFileList();
}

// The name is taken as raw bytes and put into the attribute unescaped, so it must be UTF-8 and
// hold no quote, ampersand or angle bracket.
QByteArray file(const char *name, const QString &tth, qint64 size = 10)
{
    return QByteArray("<File Name=\"") + name + "\" Size=\"" + QByteArray::number(size) + "\" TTH=\"" + tth.toLatin1() +
           "\"/>";
}

// Trees are built by nesting: the result of file() or another dir() is passed as the inside,
// several are joined with +, and "" makes an empty folder.
QByteArray dir(const char *name, const QByteArray &inside)
{
    return QByteArray("<Directory Name=\"") + name + "\">" + inside + "</Directory>";
}

// Builds one hub answer as the search would hold it. The defaults for nick and hub match bob(), so
// a test changes one of them to make the answer belong to somebody else. The size equals the
// default of file(), so an answer and its list entry agree on it.
SearchSource answer(const QString &id, const QString &path, std::optional<QString> tth, bool isDirectory = false,
                    const QString &nick = QStringLiteral("bob"), const QString &address = hubAddress)
{
    HubSearchResult r;
    r.id = id;
    r.nick = nick;
    r.path = path;
    r.size = 10;
    r.tth = std::move(tth);
    r.isDirectory = isDirectory;
    SearchHub hub{address, QStringLiteral("Hub"), {}};
    // The identity is computed from the hub and the result, so the result has to be filled in
    // before this line.
    return {SearchSource::identity(hub, r), r, hub, std::nullopt, std::nullopt};
}

// The owner of the list in the recovery tests: the same hub address and nick that answer() uses by
// default.
RemoteFileListSource bob()
{
    return {QUuid(), hubAddress, QStringLiteral("bob")};
}

// Runs the recovery and returns the new path of the first source, or nothing when the result has
// no entry for it. The sources must not be empty, because front() is read without a check.
std::optional<QString> recovered(const std::vector<SearchSource> &sources, const DCFileList &list,
                                 const RemoteFileListSource &from = bob())
{
    const auto found = SearchPathRecovery::replacements(sources, list, from);
    const auto at = found.constFind(sources.front().id);
    if (at == found.constEnd())
        return std::nullopt;
    // A replacement also carries the path it was made for, and this must be the answer's path
    // exactly as received, still damaged.
    EXPECT_EQ(at->original, sources.front().result.path);
    return at->path;
}

// The cases pin down the accepted form: a case-sensitive "$SR " start, at most one closing "|",
// then ")" as the last byte. The text after the last "(" must be 7 to 21 bytes long and look like
// a dotted number with a port. It is a check of shape and not of a real address: "1.2:345" passes
// with seven bytes, while "1234:5678" has no dot and fails.
TEST(SearchDatagramRoute, ReadsTheHubEndpointFromTheLastParentheses)
{
    struct Case {
        QByteArray datagram;
        std::optional<QString> endpoint;
    };
    const std::optional<QString> none;
    const Case cases[] = {
        {"$SR bob a\\b.mp3\x05" "10 1/2\x05TTH:AAA (127.0.0.1:411)|", QStringLiteral("127.0.0.1:411")},
        {"$SR bob a\\b.mp3\x05" "10 1/2\x05TTH:AAA (127.0.0.1:411)", QStringLiteral("127.0.0.1:411")},
        {"$SR bob a\\b.mp3 1/2\x05My (best) hub (127.0.0.1:411)|", QStringLiteral("127.0.0.1:411")},
        {"$SR bob x 1/2\x05hub (127.0.0.1:411)||", none},
        {"$SR bob x 1/2\x05hub (example.org:411)|", none},
        {"$SR bob x 1/2\x05hub (1.2:345)|", QStringLiteral("1.2:345")},
        {"$SR bob x 1/2\x05hub (1.2:34)|", none},
        {"$SR bob x (1.2.3:4)|", QStringLiteral("1.2.3:4")},   // seven bytes
        {"$SR bob x (1.2:3)|", none},                          // six
        {"$SR bob x (1111.2222.3333.44444:5)|", none},         // 22
        {"$SR bob x (1.2.3.4)|", none},
        {"$SR bob x (1.2.3.4:411) |", none},
        {"$SR bob x ()|", none},
        {"URES SI1 FNfile (1.2.3.4:411)", none},
        {"$SR bob x 1/2\x05hub (255.255.255.255:65535)|", QStringLiteral("255.255.255.255:65535")},
        {"$SR bob x 1/2\x05hub (255.255.255.255:655350)|", none},
        {"$SRbob x 1/2\x05hub (127.0.0.1:411)|", none},
        {"$sr bob x 1/2\x05hub (127.0.0.1:411)|", none},
        {"$SR bob x 1/2\x05hub ([::1]:4111)|", none},
        {"$SR bob x 1/2\x05hub (1234:5678)|", none},
        {"$SR bob x 1/2\x05hub 127.0.0.1:411)|", none},
        {"$SR |", none},
        {"$SR )", none},
        {"$SR ", none},
        {"", none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SearchDatagramRoute::endpoint(c.datagram), c.endpoint) << c.datagram.toStdString();
}

TEST(SearchDatagramRoute, GoesToTheNamedHubsElseToEveryHubMarkedUnmatched)
{
    using R = SearchDatagramRoute::Route;
    // Hubs 0 and 2 share an address and hub 3 has none. A route holds positions in this list, so a
    // shared address has to give both positions.
    const QStringList hubs{"127.0.0.1:411", "127.0.0.2:411", "127.0.0.1:411", ""};
    struct Case {
        QByteArray datagram;
        QStringList endpoints;
        R route;
    };
    // The flag is true when no hub was matched. A datagram without a readable endpoint must not be
    // taken as a match for the hub with the empty address: "garbage" goes to all four positions
    // with the flag set, not to position 3 alone. With no hubs at all the route is empty but still
    // marked.
    const Case cases[] = {
        {"$SR a b 1/1\x05h (127.0.0.1:411)|", hubs, {{0, 2}, false}},
        {"$SR a b 1/1\x05h (127.0.0.2:411)|", hubs, {{1}, false}},
        {"$SR a b 1/1\x05h (127.0.0.3:411)|", hubs, {{0, 1, 2, 3}, true}},
        {"$SR a b 1/1\x05h (hub.example)|", hubs, {{0, 1, 2, 3}, true}},
        {"garbage", hubs, {{0, 1, 2, 3}, true}},
        {"$SR a b 1/1\x05h (127.0.0.1:411)|", {}, {{}, true}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SearchDatagramRoute::route(c.datagram, c.endpoints), c.route) << c.datagram.toStdString();
}

TEST(SearchResultFolder, PathOfAnAnswerDropsTheFileNameOnly)
{
    // Both slashes separate components and empty ones vanish, so doubled or trailing separators do
    // no harm. For a directory answer the last component is the folder itself and stays.
    EXPECT_EQ(SearchResultFolder::path(answer("1", "Share\\Music\\song.mp3", tthA).result),
              (QStringList{"Share", "Music"}));
    EXPECT_EQ(SearchResultFolder::path(answer("1", "Share\\\\Music/song.mp3\\", {}, true).result),
              (QStringList{"Share", "Music", "song.mp3"}));
    // ".." is kept as an ordinary component and not resolved, so such a path can match a list
    // folder only if one really has that name.
    EXPECT_EQ(SearchResultFolder::path(answer("1", "a\\..\\b.mp3", tthA).result), (QStringList{"a", ".."}));
}

TEST(SearchResultFolder, FindsTheAnswersFolderExactlyByContentOrByPattern)
{
    // tthA lies in Share/Music and directly under the root, tthB in Share/Мир and Other, and
    // Share/Мор is empty. This gives one hash with a single parent folder and one with two.
    const DCFileList list = listOf(
        dir("Share", dir("Music", file("song.mp3", tthA)) + dir("Мир", file("x", tthB)) + dir("Мор", "")) +
        dir("Other", file("song.mp3", tthB)) + file("top", tthA));
    // The exact lookup compares case as well, and an empty path gives no node rather than the
    // root.
    const auto at = [&](QStringList parts) { return SearchResultFolder::node(parts, list); };
    ASSERT_TRUE(at({"Share", "Music"}));
    EXPECT_EQ(list.name(*at({"Share", "Music"})), u"Music");
    EXPECT_FALSE(at({"Share", "music"}));
    EXPECT_FALSE(at({}));

    // By content: the one parent of the file, whatever the answer calls its folder; the file
    // directly under the root does not count.
    const HubSearchResult song = answer("1", "Elsewhere\\Renamed\\song.mp3", tthA).result;
    ASSERT_TRUE(SearchResultFolder::folder(song, {"Elsewhere", "Renamed"}, list));
    EXPECT_EQ(list.name(*SearchResultFolder::folder(song, {"Elsewhere", "Renamed"}, list)), u"Music");
    // Two parents: only the one whose path fits.
    const HubSearchResult b = answer("1", "Share\\??р\\x", tthB).result;
    ASSERT_TRUE(SearchResultFolder::folder(b, {"Share", "??р"}, list));
    EXPECT_EQ(list.name(*SearchResultFolder::folder(b, {"Share", "??р"}, list)), u"Мир");
    // When the hash has several parents and none fits the answer's path, there is no guess.
    EXPECT_FALSE(SearchResultFolder::folder(b, {"S", "X"}, list));

    // By pattern: two folders fit "М?р"; only an exact name settles it.
    EXPECT_FALSE(SearchResultFolder::nodeFitting({"Share", "М?р"}, list));
    ASSERT_TRUE(SearchResultFolder::nodeFitting({"Sh?re", "Мор"}, list));
    EXPECT_EQ(list.name(*SearchResultFolder::nodeFitting({"Sh?re", "Мор"}, list)), u"Мор");
    // "Share" and "Other" both fit "?????" and neither is it exactly.
    EXPECT_FALSE(SearchResultFolder::nodeFitting({"?????", "M??ic"}, list));
    ASSERT_TRUE(SearchResultFolder::nodeFitting({"Sh??e", "M??ic"}, list));

    // The components of Base belong to the path of every folder in the list. Base itself has no
    // node, so "Users/bob" finds nothing and neither does "Music" without it. The pattern lookup
    // keeps the same rule.
    const DCFileList based = listOf(dir("Music", ""), "/Users/bob/");
    ASSERT_TRUE(SearchResultFolder::node({"Users", "bob", "Music"}, based));
    EXPECT_FALSE(SearchResultFolder::node({"Users", "bob"}, based));
    EXPECT_FALSE(SearchResultFolder::node({"Music"}, based));
    EXPECT_FALSE(SearchResultFolder::nodeFitting({"Users", "b?b"}, based));
    ASSERT_TRUE(SearchResultFolder::nodeFitting({"Us?rs", "b?b", "Music"}, based));
    EXPECT_FALSE(SearchResultFolder::node({"x"}, DCFileList()));
}

TEST(DownloadPlace, EqualityTakesTheCaseAndTheFolder)
{
    // Equal places must hash equally to work as keys. The kind is compared along with the folder:
    // a place with an empty URL still differs from the two kinds that carry no folder.
    const QUrl a = QUrl::fromLocalFile("/home/u/a");
    EXPECT_EQ(DownloadPlace::into(a), DownloadPlace::into(a));
    EXPECT_EQ(qHash(DownloadPlace::into(a)), qHash(DownloadPlace::into(a)));
    EXPECT_NE(DownloadPlace::into(a), DownloadPlace::into(QUrl::fromLocalFile("/home/u/b")));
    EXPECT_NE(DownloadPlace::proposed(), DownloadPlace::ask());
    EXPECT_NE(DownloadPlace::proposed(), DownloadPlace::into(QUrl()));
    EXPECT_NE(DownloadPlace::ask(), DownloadPlace::into(QUrl()));
}

TEST(SearchPathRecovery, SpellingsReadANameInTheOtherCodePages)
{
    // "Музыка" written in Windows-1251 and read as Windows-1252.
    EXPECT_TRUE(SearchPathRecovery::spellings(QStringLiteral("Ìóçûêà")).contains(QStringLiteral("Музыка")));
    // UTF-8 bytes of "Привет" read as Windows-1251.
    const QString mojibake = QStringLiteral("РџСЂРёРІРµС‚");
    EXPECT_TRUE(SearchPathRecovery::spellings(mojibake).contains(QStringLiteral("Привет")));
    // Plain ASCII reads the same in all these encodings, so the set holds just the name itself.
    EXPECT_EQ(SearchPathRecovery::spellings(QStringLiteral("Music")), QSet<QString>{QStringLiteral("Music")});
    EXPECT_TRUE(SearchPathRecovery::needsRecovery(u"a?b"));
    EXPECT_TRUE(SearchPathRecovery::needsRecovery(u"Ìó"));
    EXPECT_FALSE(SearchPathRecovery::needsRecovery(u"Share\\a.mp3"));
    // U+FFFD marks a letter that is lost for good, whereas "Ìó" above is only misread and its
    // bytes can still be restored.
    EXPECT_TRUE(SearchPathRecovery::hasMissingLetters(u"a\uFFFD"));
}

TEST(SearchPathRecovery, DamagedFileAnswersTakeTheOneFittingListPath)
{
    // tthA occurs once and tthB twice, in folders of six and five letters, so the number of
    // question marks can tell the two copies apart.
    const DCFileList list = listOf(dir("Музыка", file("Песня.mp3", tthA)) + dir("Others", file("b", tthB)) +
                                   dir("Книги", file("b", tthB)));
    // One mark stands for one letter: six for "Музыка" and five for "Песня". The recovered path
    // comes in the list's own form, with forward slashes and a leading one. The next two lines
    // reach it through U+FFFD and through misread letters.
    EXPECT_EQ(recovered({answer("1", "??????\\?????.mp3", tthA)}, list), QStringLiteral("/Музыка/Песня.mp3"));
    EXPECT_EQ(recovered({answer("1", "\uFFFD?????\\?????.mp3", tthA)}, list), QStringLiteral("/Музыка/Песня.mp3"));
    EXPECT_EQ(recovered({answer("1", "Ìóçûêà\\Ïåñíÿ.mp3", tthA)}, list), QStringLiteral("/Музыка/Песня.mp3"));
    // The same file in two places: only the fitting one counts.
    EXPECT_EQ(recovered({answer("1", "?????\\b", tthB)}, list), QStringLiteral("/Книги/b"));
    // Wrong number of components, or already right: nothing.
    EXPECT_FALSE(recovered({answer("1", "x\\?????\\?????.mp3", tthA)}, list));
    // A path that needs no repair gets no entry, so callers can take every entry as a real change.
    EXPECT_FALSE(recovered({answer("1", "Музыка\\Песня.mp3", tthA)}, list));
    // Not this user's or hub's answer, or already recovered.
    EXPECT_FALSE(recovered({answer("1", "??????\\?????.mp3", tthA, false, "Bob")}, list));
    // Nick and hub address must both match the list's owner, the nick with its case. A list source
    // without a hub address matches no answer.
    EXPECT_FALSE(recovered({answer("1", "??????\\?????.mp3", tthA, false, "bob", "nmdc://127.0.0.2:4111")}, list));
    EXPECT_FALSE(recovered({answer("1", "??????\\?????.mp3", tthA)}, list, {QUuid(), QString(), "bob"}));
    auto done = answer("1", "??????\\?????.mp3", tthA);
    done.recoveredPath = QStringLiteral("/x");
    EXPECT_FALSE(recovered({done}, list));
}

TEST(SearchPathRecovery, AmbiguousOrTooCommonMatchesGiveNothing)
{
    const DCFileList two = listOf(dir("Мир", file("a", tthA)) + dir("Мор", file("a", tthA)));
    EXPECT_FALSE(recovered({answer("1", "M?r\\a", tthA)}, two));
    // Three marks fit both folders and both hold the same file, so nothing can decide between
    // them.
    EXPECT_FALSE(recovered({answer("1", "???\\a", tthA)}, two));

    QByteArray many;
    // Makes 64 folders, d0 to d63, each with a copy of the same file. The temporary name lives to
    // the end of the statement, long enough for dir() to copy it.
    for (int i = 0; i < 64; ++i)
        many += dir(QByteArray("d" + QByteArray::number(i)).constData(), file("a", tthA));
    const DCFileList sixtyFour = listOf(many + dir("Мир", file("a", tthA)));
    // 64 other copies plus the fitting one: the file is too common to tell anything.
    EXPECT_FALSE(recovered({answer("1", "М?р\\a", tthA)}, sixtyFour));
    // Cutting at the last opening tag removes the whole of d63. The 63 folders left and the
    // fitting one make 64 copies, which is still accepted; the 65 above were too many.
    const DCFileList sixtyThree = listOf(many.left(many.lastIndexOf("<Directory")) + dir("Мир", file("a", tthA)));
    EXPECT_EQ(recovered({answer("1", "М?р\\a", tthA)}, sixtyThree), QStringLiteral("/Мир/a"));
}

TEST(SearchPathRecovery, DirectoryAnswersAreFoundByName)
{
    const DCFileList list = listOf(dir("Share", dir("Музыка", "")));
    // A directory has no hash, so the spellings of its last component are looked up as names in
    // the list. The result ends in a slash, unlike that of a file.
    EXPECT_EQ(recovered({answer("1", "Share\\Ìóçûêà\\", {}, true)}, list), QStringLiteral("/Share/Музыка/"));
    // The last component itself damaged: no name to look for.
    EXPECT_FALSE(recovered({answer("1", "Share\\М?зыка", {}, true)}, list));
    // A file answer without TTH is never considered.
    EXPECT_FALSE(recovered({answer("1", "Share\\Ìóçûêà", {}, false)}, list));
}

TEST(SearchPathRecovery, ACancelledRunThrowsAndGivesNothing)
{
    const DCFileList list = listOf(dir("Музыка", file("Песня.mp3", tthA)));
    // The stop is requested before the call, so the first check of the token must end the run. The
    // exception lets the caller tell a cancelled run from one that found nothing, which would
    // return an empty result.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(SearchPathRecovery::replacements({answer("1", "?\\?", tthA)}, list, bob(), stop.get_token()),
                 SearchPathRecovery::Cancelled);
}
} // namespace
