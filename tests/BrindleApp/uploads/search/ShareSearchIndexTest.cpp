/*
 * Builds shares in memory, indexes them and checks the folder and file tables, the lookup by root,
 * the matching of search words and the answer cache. Entries grouped under shared folders go into
 * the index's constructor; searches then run through walk, or through answers where the cache is
 * under test, and the results are reduced to paths for comparison. Most tests use a handful of
 * files whose expected order can be worked out by hand. The last one makes 135,000 files and
 * compares each search with a plain pass over all of them.
 */
#include "BrindleApp/uploads/search/ShareSearchIndex.h"

#include <gtest/gtest.h>

namespace {

using Dir = ShareSearchIndex::Directory;
using SizeMode = HubIncomingSearch::SizeMode;

// A distinct valid-looking root per number.
QString root(int n)
{
    QString r = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    const QString digits = QString::number(n);
    // The digits 0, 1, 8 and 9 are not in the base32 alphabet, so they become Z, B, C and D:
    // root(10) starts with "BZ". The digits overwrite the first letters, which keeps the length,
    // and none becomes A, so different numbers give different roots.
    r.replace(0, digits.size(), QString(digits).replace(u'0', u'Z').replace(u'1', u'B').replace(u'8', u'C').replace(u'9', u'D'));
    return r;
}

ShareIndex::Entry entry(const QString &path, qint64 size = 100, QString tth = {})
{
    // The counter runs on through all tests of the process, so the root an entry gets depends on
    // what ran before. A test that needs a particular root passes it in or reads it back from the
    // entry.
    static int next = 0;
    ShareIndex::Entry e;
    e.path = path;
    e.identity.size = size;
    e.tth = tth.isEmpty() ? root(++next) : tth;
    return e;
}

HubIncomingSearch words(QStringList terms, qint64 type = 1, SizeMode mode = SizeMode::any, qint64 size = 0)
{
    HubIncomingSearch s;
    s.terms = std::move(terms);
    s.type = type;
    s.sizeMode = mode;
    s.size = size;
    return s;
}

QStringList paths(const QList<ShareSearchIndex::File> &files)
{
    QStringList out;
    for (const auto &f : files)
        out.append(f.path);
    return out;
}

std::vector<std::int32_t> starts(const ShareSearchIndex &i) { return i.stretchStarts; }

}

TEST(ShareSearchIndex, EmptyShareHasOnlyTheBareTables)
{
    const ShareSearchIndex empty;
    EXPECT_EQ(empty.fileCount(), 0);
    EXPECT_EQ(empty.folderCount(), 0);
    EXPECT_EQ(empty.stretchStarts, std::vector<std::int32_t>{0});
    EXPECT_EQ(empty.rootTable, std::vector<std::int32_t>(16, -1));
    EXPECT_EQ(empty.fileGrams.trigramCount(), 0u);
    EXPECT_EQ(empty.folderGrams.trigramCount(), 0u);

    // A folder without usable entries still exists, and its name's trigrams are noted.
    const ShareSearchIndex bare({Dir{QStringLiteral("Music"), {entry(QStringLiteral("a//b.txt"))}}});
    EXPECT_EQ(bare.folderCount(), 1);
    EXPECT_EQ(bare.fileCount(), 0);
    EXPECT_EQ(bare.stretchStarts, std::vector<std::int32_t>{0});
    EXPECT_TRUE(bare.walk(words({QStringLiteral("music")}), 10).isEmpty());
    // The key packs three folded bytes with the first one highest, so "mus" is 0x6D7573. It is
    // spelled in lower case because the folder's name "Music" is folded before its trigrams are
    // noted.
    const std::uint32_t mus = 'm' << 16 | 'u' << 8 | 's';
    EXPECT_TRUE(bare.folderGrams.find(mus));
    EXPECT_FALSE(bare.fileGrams.find(mus));
    // First and end are equal, which is how a folder without files shows its empty span.
    EXPECT_EQ(bare.folderFirst, std::vector<std::int32_t>{0});
    EXPECT_EQ(bare.folderEnd, std::vector<std::int32_t>{0});
}

TEST(ShareSearchIndex, OrderFoldersAndStretches)
{
    const ShareSearchIndex i({Dir{QStringLiteral("Music"),
                                  {entry(QStringLiteral("b.txt")), entry(QStringLiteral("a/x.txt")),
                                   entry(QStringLiteral("a/y/z.txt")), entry(QStringLiteral("a/w.txt"))}}});
    // Folders are numbered in the order the sorted files first reach them: Music 0, a 1, y 2. A
    // parent so comes before its children, and -1 marks the shared folder, which has none above
    // it.
    EXPECT_EQ(i.folderNames, (std::vector<QString>{QStringLiteral("Music"), QStringLiteral("a"), QStringLiteral("y")}));
    EXPECT_EQ(i.folderParent, (std::vector<std::int32_t>{-1, 0, 1}));
    // A stretch is a run of files lying directly in one folder: files 0 and 1 in a, file 2 in y,
    // file 3 in Music. The file count closes the list, so it has one item more than stretchFolder.
    EXPECT_EQ(starts(i), (std::vector<std::int32_t>{0, 2, 3, 4}));
    EXPECT_EQ(i.stretchFolder, (std::vector<std::int32_t>{1, 2, 0}));
    // a/w, a/x, a/y/z, b: every folder's files in one span.
    EXPECT_EQ(i.folderFirst, (std::vector<std::int32_t>{0, 0, 2}));
    // Ends are exclusive and spans take in subfolders: a covers files 0 to 2, although file 2 lies
    // in y.
    EXPECT_EQ(i.folderEnd, (std::vector<std::int32_t>{4, 3, 3}));
    EXPECT_EQ(paths(i.walk(words({QStringLiteral("txt")}), 10)),
              (QStringList{QStringLiteral("Music\\a\\w.txt"), QStringLiteral("Music\\a\\x.txt"),
                           QStringLiteral("Music\\a\\y\\z.txt"), QStringLiteral("Music\\b.txt")}));

    // "a b/q.txt" sorts first (space before "/"), so folder a is made once.
    const ShareSearchIndex spaced({Dir{QStringLiteral("D"), {entry(QStringLiteral("a/x.txt")),
                                                             entry(QStringLiteral("a b/q.txt")),
                                                             entry(QStringLiteral("a/y.txt"))}}});
    EXPECT_EQ(spaced.folderNames, (std::vector<QString>{QStringLiteral("D"), QStringLiteral("a b"), QStringLiteral("a")}));
    EXPECT_EQ(starts(spaced), (std::vector<std::int32_t>{0, 1, 3}));
}

TEST(ShareSearchIndex, UnusableEntriesAndFoldersAreLeftOut)
{
    ShareIndex::Entry shortRoot = entry(QStringLiteral("short.txt"));
    shortRoot.tth.chop(1);
    // A backslash separates the names in answered paths, so a shared folder with one in its name
    // is dropped with its files, as is the one with no name. Within "Ok" the rejected entries have
    // an empty part in their path, a backslash in a part, no path at all, or a root one character
    // short.
    const ShareSearchIndex i({Dir{QStringLiteral("Back\\slash"), {entry(QStringLiteral("in.txt"))}},
                              Dir{QString(), {entry(QStringLiteral("noname.txt"))}},
                              Dir{QStringLiteral("Ok"),
                                  {entry(QStringLiteral("a//b.txt")), entry(QStringLiteral("/b.txt")),
                                   entry(QStringLiteral("a/")), entry(QStringLiteral("x\\y/c.txt")),
                                   entry(QStringLiteral("c\\d.txt")), entry(QString()), shortRoot,
                                   entry(QStringLiteral("kept.txt"))}}});
    // Rejected entries leave no folders behind either: there is no "a" from "a//b.txt".
    EXPECT_EQ(i.folderNames, std::vector<QString>{QStringLiteral("Ok")});
    EXPECT_EQ(paths(i.walk(words({QStringLiteral(".")}), 50)), QStringList{QStringLiteral("Ok\\kept.txt")});
}

TEST(ShareSearchIndex, FileKindsByExtension)
{
    struct Case { const char *name; QList<int> kinds; };
    // A name may have no kind, one or several: img belongs to both 6 and 10, so a search of either
    // type can take disk.img. The result is sorted before the comparison, so the order in which
    // kinds are returned does not matter.
    for (const Case &c : {Case{".profile", {}}, Case{"README", {}}, Case{"Photo.JPG", {6}}, Case{"disk.img", {6, 10}},
                          Case{"a.tar.gz", {3}}, Case{"x.", {}}, Case{"clip.m2ts", {7}}}) {
        QList<int> got = ShareSearchIndex::kinds(QString::fromUtf8(c.name));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.kinds) << c.name;
    }
}

TEST(ShareSearchIndex, FoldingComposesAndLowers)
{
    EXPECT_EQ(ShareSearchIndex::key(QStringLiteral("e\u0301")), ShareSearchIndex::key(QStringLiteral("\u00E9")));
    // The ohm sign U+2126 is canonically the same character as capital omega U+03A9, whose lower
    // case is U+03C9. The key holds its UTF-8 bytes, CF 89.
    EXPECT_EQ(ShareSearchIndex::key(QStringLiteral("\u2126")), QStringLiteral("\u03C9").toUtf8());
    EXPECT_EQ(ShareSearchIndex::key(QStringLiteral("ABC")), QByteArray("abc"));
}

TEST(ShareSearchIndex, TermMatching)
{
    const ShareSearchIndex i(
        {Dir{QStringLiteral("Beatles"), {entry(QStringLiteral("Help/01.mp3"), 1000), entry(QStringLiteral("track.mp3"), 1001),
                                        entry(QStringLiteral("song.MP3"), 5), entry(QStringLiteral("song.txt"), 5),
                                        entry(QStringLiteral("song"), 5)}},
         Dir{QStringLiteral("Книги"), {entry(QStringLiteral("Война.txt"), 7)}}});
    struct Case { HubIncomingSearch search; QStringList expected; };
    // Every term must be found, but each may lie in a different name of the path: "beatles" and
    // "help" are both folder names. A single term must fit inside one name, so "les\help" finds
    // nothing. Both size bounds include the bound itself: with 1000, the file of exactly 1000
    // bytes answers atLeast and atMost alike. The type 8 search expects no files although a folder
    // is called Help.
    const Case cases[] = {
        {words({QStringLiteral("ABC")}), {}},
        {words({QStringLiteral("mp")}), {"Beatles\\Help\\01.mp3", "Beatles\\song.MP3", "Beatles\\track.mp3"}},
        {words({QStringLiteral("beatles"), QStringLiteral("help")}), {"Beatles\\Help\\01.mp3"}},
        {words({QStringLiteral("les\\help")}), {}},
        {words({QStringLiteral("ВОЙНА")}), {"Книги\\Война.txt"}},
        {words({QStringLiteral("КНИГ"), QStringLiteral("txt")}), {"Книги\\Война.txt"}},
        {words({QStringLiteral("song")}, 2), {"Beatles\\song.MP3"}},
        {words({QStringLiteral("song")}, 1), {"Beatles\\song", "Beatles\\song.MP3", "Beatles\\song.txt"}},
        {words({QStringLiteral("mp3")}, 1, SizeMode::atLeast, 1000), {"Beatles\\Help\\01.mp3", "Beatles\\track.mp3"}},
        {words({QStringLiteral("mp3")}, 1, SizeMode::atMost, 1000), {"Beatles\\Help\\01.mp3", "Beatles\\song.MP3"}},
        {words({QStringLiteral("qqq")}), {}},
        {words({QStringLiteral("song"), QStringLiteral("zzz")}), {}},
        {words({QStringLiteral("help")}, 8), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(paths(i.walk(c.search, 50)), c.expected) << c.search.terms.join(u',').toStdString();
    EXPECT_TRUE(i.walk(words({QStringLiteral("mp3")}), 0).isEmpty());
}

TEST(ShareSearchIndex, WordsShorterThanATrigramFindNamesOfEveryLength)
{
    // Names of one and two bytes hold no trigram of their own; folders of one byte neither.
    const ShareSearchIndex i({Dir{QStringLiteral("S"),
                                  {entry(QStringLiteral("ab")), entry(QStringLiteral("a")), entry(QStringLiteral("zab")),
                                   entry(QStringLiteral("ba")), entry(QStringLiteral("ab/q.x")),
                                   entry(QStringLiteral("Xy/ab.c")), entry(QStringLiteral("c/d/e"))}}});
    struct Case { QStringList terms; QStringList expected; };
    // Names are sorted by their unfolded characters, so "Xy" comes before "ab" in the answers.
    // "ab/q.x" answers "ab" through its folder alone. Both "q" and "c" occur in the share, but no
    // single path holds the two, so that search is empty.
    const Case cases[] = {
        {{QStringLiteral("ab")}, {"S\\Xy\\ab.c", "S\\ab", "S\\ab\\q.x", "S\\zab"}},
        {{QStringLiteral("a")}, {"S\\Xy\\ab.c", "S\\a", "S\\ab", "S\\ab\\q.x", "S\\ba", "S\\zab"}},
        {{QStringLiteral("b"), QStringLiteral("A")}, {"S\\Xy\\ab.c", "S\\ab", "S\\ab\\q.x", "S\\ba", "S\\zab"}},
        {{QStringLiteral("y")}, {"S\\Xy\\ab.c"}},
        {{QStringLiteral("e")}, {"S\\c\\d\\e"}},
        {{QStringLiteral("d"), QStringLiteral("e")}, {"S\\c\\d\\e"}},
        {{QStringLiteral("ba")}, {"S\\ba"}},
        {{QStringLiteral("b.")}, {"S\\Xy\\ab.c"}},
        {{QStringLiteral("s"), QStringLiteral("x")}, {"S\\Xy\\ab.c", "S\\ab\\q.x"}},
        {{QStringLiteral("ac")}, {}},
        {{QStringLiteral("q"), QStringLiteral("c")}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(paths(i.walk(words(c.terms), 50)), c.expected) << c.terms.join(u',').toStdString();
}

TEST(ShareSearchIndex, LimitKeepsIndexOrder)
{
    QList<ShareIndex::Entry> entries;
    // Entries are added from f7 down to f1, so the order expected below can only come from the
    // index's own sorting, and the limit of 5 then cuts off f6 and f7.
    for (int n = 7; n >= 1; --n)
        entries.append(entry(QStringLiteral("f%1.bin").arg(n)));
    const ShareSearchIndex i({Dir{QStringLiteral("S"), entries}});
    EXPECT_EQ(paths(i.walk(words({QStringLiteral("bin")}), 5)),
              (QStringList{"S\\f1.bin", "S\\f2.bin", "S\\f3.bin", "S\\f4.bin", "S\\f5.bin"}));
}

TEST(ShareSearchIndex, RootLookup)
{
    QList<ShareIndex::Entry> entries;
    for (int n = 0; n < 40; ++n)
        entries.append(entry(QStringLiteral("f%1").arg(n, 2, 10, QLatin1Char('0'))));
    const QString shared = root(424242);
    entries.append(entry(QStringLiteral("zz-second"), 2, shared));
    entries.append(entry(QStringLiteral("aa-first"), 1, shared));
    const ShareSearchIndex i({Dir{QStringLiteral("S"), entries}});
    // The share has 42 files with 41 different roots, so a table of 128 slots stays less than a
    // third full.
    EXPECT_EQ(i.rootTable.size(), 128u);

    HubIncomingSearch byRoot;
    byRoot.type = 9;
    byRoot.tth = shared;
    byRoot.sizeMode = SizeMode::atLeast;
    byRoot.size = 1 << 30; // plays no part
    // Two files have this root; the one first in index order answers, although it was added last.
    EXPECT_EQ(i.walk(byRoot, 10), (QList<ShareSearchIndex::File>{{QStringLiteral("S\\aa-first"), 1, shared}}));
    // Roots are compared exactly, without the folding that words get, and a root search that
    // carries no root finds nothing.
    byRoot.tth = shared.toLower();
    EXPECT_TRUE(i.walk(byRoot, 10).isEmpty());
    byRoot.tth.reset();
    EXPECT_TRUE(i.walk(byRoot, 10).isEmpty());
    // The first 40 entries have roots of their own, so each lookup must lead back to its entry.
    // The last two are left out because they share one.
    for (const auto &e : entries.mid(0, 40)) {
        const auto f = i.file(e.tth);
        ASSERT_TRUE(f);
        EXPECT_EQ(i.answer(*f).root, e.tth);
    }
    EXPECT_FALSE(i.file(QStringLiteral("SHORT")));
}

TEST(ShareSearchIndex, FolderMasksCarryTermsDownTheChain)
{
    // The top folder holds one term, a middle folder another; files below both match with a
    // third term in their own name, files beside them do not.
    const ShareSearchIndex i({Dir{QStringLiteral("alpha"),
                                  {entry(QStringLiteral("beta/gamma/one.x")), entry(QStringLiteral("beta/gamma/two.x")),
                                   entry(QStringLiteral("beta/other.x")), entry(QStringLiteral("delta/one.x"))}}});
    // "alp" comes from the top folder, "gam" from a folder two levels down and "one" from the
    // file's own name. "delta/one.x" has the first and last but lies outside gamma, so it must not
    // answer.
    EXPECT_EQ(paths(i.walk(words({QStringLiteral("alp"), QStringLiteral("gam"), QStringLiteral("one")}), 10)),
              QStringList{"alpha\\beta\\gamma\\one.x"});
    EXPECT_EQ(paths(i.walk(words({QStringLiteral("beta"), QStringLiteral(".x")}), 10)),
              (QStringList{"alpha\\beta\\gamma\\one.x", "alpha\\beta\\gamma\\two.x", "alpha\\beta\\other.x"}));
    // A term spanning two file names of one stretch passes the stretch test but no single file.
    EXPECT_TRUE(i.walk(words({QStringLiteral("xtwo")}), 10).isEmpty());
}

TEST(ShareSearchIndex, AnswerCache)
{
    const ShareSearchIndex i({Dir{QStringLiteral("S"), {entry(QStringLiteral("song.mp3"))}}});
    const auto first = i.answers(words({QStringLiteral("song")}), 10);
    const auto again = i.answers(words({QStringLiteral("song")}), 10);
    EXPECT_TRUE(again.isSharedWith(first)); // the stored array, not a new walk
    // A copy of the index returns the array already stored, so copying does not lose the answers.
    const ShareSearchIndex copy = i;
    EXPECT_TRUE(copy.answers(words({QStringLiteral("song")}), 10).isSharedWith(first));
    EXPECT_EQ(i.cache()->size(), 1);

    // A different limit, type or size bound is another key; root searches are never cached.
    i.answers(words({QStringLiteral("song")}), 5);
    i.answers(words({QStringLiteral("song")}, 2), 10);
    HubIncomingSearch byRoot;
    byRoot.type = 9;
    byRoot.tth = root(1);
    i.answers(byRoot, 10);
    EXPECT_EQ(i.cache()->size(), 3);

    // Three searches are stored by now, and these 254 make 257, one more than the cache holds, so
    // its size stops at 256.
    for (int n = 0; n < 254; ++n)
        i.answers(words({QStringLiteral("w%1").arg(n)}), 10);
    EXPECT_EQ(i.cache()->size(), 256);
    i.answers(words({QStringLiteral("one more")}), 10); // evicts the first insertion
    EXPECT_EQ(i.cache()->size(), 256);
    // `first` still keeps the old array alive, so a new walk must produce a different one; not
    // being shared shows that the stored answer is gone.
    EXPECT_FALSE(i.answers(words({QStringLiteral("song")}), 10).isSharedWith(first));

    // An index built anew starts with an empty cache even for the same files, so answers found in
    // an older index are not carried over.
    const ShareSearchIndex rebuilt({Dir{QStringLiteral("S"), {entry(QStringLiteral("song.mp3"))}}});
    EXPECT_EQ(rebuilt.cache()->size(), 0);
}

TEST(ShareSearchIndex, AnswersMatchEveryFileCheckedInOrder)
{
    // A share over three blocks of the trigram lists, with words in file and folder names,
    // folded spellings and a folder whose files straddle a block's edge. Every search must find
    // exactly the files that a plain pass over all of them, in index order, finds.
    const QStringList vocabulary{QStringLiteral("Blue"),  QStringLiteral("river"), QStringLiteral("NIGHT"),
                                 QStringLiteral("mix"),   QStringLiteral("live"),  QStringLiteral("Živé"),
                                 QStringLiteral("демо"),  QStringLiteral("edit"),  QStringLiteral("ab")};
    const QStringList kinds{QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("jpg"), QStringLiteral("mkv"),
                            QStringLiteral("txt")};
    std::uint64_t seed = 12345;
    const auto next = [&](std::uint64_t n) {
        // A linear congruential step that relies on unsigned wrap-around at 64 bits. The result is
        // taken from the high bits because the low bits of such a generator repeat after short
        // periods.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % n;
    };
    QList<ShareIndex::Entry> entries;
    const int count = 135'000;
    for (int n = 0; n < count; ++n) {
        // Folder "Big" holds files 60,000 to 80,000 once sorted: across the first block's edge.
        const QString folder = n >= 60'000 && n < 80'000 ? QStringLiteral("Big %1 river").arg(n / 10'000)
                                                          : QStringLiteral("F%1 %2").arg(n / 500).arg(vocabulary[int(next(9))]);
        // The two leading digits, n / 10,000, keep each group of 10,000 files together in the
        // sort. File 1501 may become "00F3 edit/Bluemix 1501.mp3": the folder number is 1501 / 500
        // = 3, and two words are joined without a space. The folder's word is drawn again for each
        // file, so the 500 files of one number spread over up to nine folders.
        entries.append(entry(QStringLiteral("%1/%2%3 %4.%5")
                                 .arg(QStringLiteral("%1").arg(n / 10'000, 2, 10, QLatin1Char('0')) + folder,
                                      vocabulary[int(next(9))], vocabulary[int(next(9))])
                                 .arg(n)
                                 .arg(kinds[int(next(5))]),
                             qint64(next(1000))));
    }
    const ShareSearchIndex i({Dir{QStringLiteral("Top"), entries}});
    ASSERT_EQ(i.fileCount(), count);

    // Each file's folded path parts, the shared folder first.
    std::vector<std::vector<QByteArray>> parts(size_t(i.fileCount()));
    std::vector<QList<int>> fileKinds(parts.size());
    for (std::int32_t f = 0; f < i.fileCount(); ++f) {
        // The path can be split at backslashes because names that contain one are not indexed.
        // Folding all names once here spares the plain pass from doing it for every search.
        const QStringList names = i.answer(f).path.split(u'\\');
        for (const QString &name : names)
            parts[size_t(f)].push_back(ShareSearchIndex::key(name));
        fileKinds[size_t(f)] = ShareSearchIndex::kinds(names.last());
    }
    // Reads the rules straight off each file, without grams, bitmaps or folder masks, so it serves
    // as the reference for walk. Files are taken by ascending number and the pass stops at the
    // limit, which makes the order and the cut comparable as well as the set.
    const auto plain = [&](const HubIncomingSearch &s, int limit) {
        QStringList out;
        for (std::int32_t f = 0; f < i.fileCount() && out.size() < limit; ++f) {
            const qint64 size = i.sizes[size_t(f)];
            if ((s.sizeMode == SizeMode::atLeast && size < s.size) || (s.sizeMode == SizeMode::atMost && size > s.size))
                continue;
            if (s.type != 1 && !fileKinds[size_t(f)].contains(int(s.type)))
                continue;
            const bool all = std::all_of(s.terms.begin(), s.terms.end(), [&](const QString &t) {
                const QByteArray k = ShareSearchIndex::key(t);
                // Comparing bytes is enough: in UTF-8 a character's first byte never looks like a
                // continuation byte, so a whole-character term cannot match from the middle of
                // another character.
                return std::any_of(parts[size_t(f)].begin(), parts[size_t(f)].end(),
                                   [&](const QByteArray &p) { return p.contains(k); });
            });
            if (all)
                out.append(i.answer(f).path);
        }
        return out;
    };
    struct Case {
        QStringList terms;
        qint64 type = 1;
        SizeMode mode = SizeMode::any;
        qint64 size = 0;
        int limit = 10;
        bool found = true; // some file answers
    };
    // Some searches can be traced by hand. "g 6 riv" fits only the folder "Big 6 river", files
    // 60,000 to 69,999. "river 149999" is beyond the last number, 134,999. "ue 13" and "ive 1"
    // exclude each other, since a file name has one space, with a single word before it. "z" does
    // not find "ž", which folding leaves a different letter, and Latin "demo" does not find the
    // Cyrillic word.
    const Case cases[] = {
        {{QStringLiteral("blue"), QStringLiteral("river"), QStringLiteral("night")}},
        {{QStringLiteral("blue"), QStringLiteral("river"), QStringLiteral("night")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("big"), QStringLiteral("night")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("g 6 riv"), QStringLiteral("mix")}, 1, SizeMode::atMost, 100, 100'000},
        {{QStringLiteral("river"), QStringLiteral("blue")}, 2, SizeMode::atLeast, 990, 100'000},
        {{QStringLiteral("ŽIVÉ"), QStringLiteral("ДЕМО")}, 1, SizeMode::any, 0, 500},
        {{QStringLiteral("ab"), QStringLiteral("edit")}, 7, SizeMode::any, 0, 100'000},
        {{QStringLiteral("ab"), QStringLiteral("x")}, 1, SizeMode::any, 0, 30},
        {{QStringLiteral("top"), QStringLiteral("14")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("night"), QStringLiteral("1499")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("river 149999")}, 1, SizeMode::any, 0, 10, false},
        {{QStringLiteral("f29 night")}, 1, SizeMode::any, 0, 10},
        {{QStringLiteral("live 12345.")}, 1, SizeMode::any, 0, 10, false},
        {{QStringLiteral("mixlive")}, 1, SizeMode::any, 0, 10},
        // Words shorter than a trigram: letters of one and two bytes, alone and together.
        {{QStringLiteral("k"), QStringLiteral("Ž")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("д"), QStringLiteral("x"), QStringLiteral("9")}, 1, SizeMode::atMost, 10, 100'000},
        {{QStringLiteral("jp"), QStringLiteral("g 7")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("z")}, 1, SizeMode::any, 0, 10, false},
        {{QStringLiteral("mix"), QStringLiteral("ю")}, 1, SizeMode::any, 0, 10, false},
        {{QStringLiteral("demo"), QStringLiteral("zzz")}, 1, SizeMode::any, 0, 10, false},
        // Short words at the ends of names, in folder names only, and across the first block's edge.
        {{QStringLiteral("ig"), QStringLiteral("p3")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("b"), QStringLiteral("v")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("3"), QStringLiteral("VE")}, 1, SizeMode::atLeast, 500, 100'000},
        {{QStringLiteral("o"), QStringLiteral("14")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("e "), QStringLiteral("x")}, 1, SizeMode::any, 0, 20},
        {{QStringLiteral("xt"), QStringLiteral("g 6"), QStringLiteral("v")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("ž"), QStringLiteral("e")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("ok"), QStringLiteral("ab")}, 1, SizeMode::any, 0, 10, false},
        // Words whose trigrams many names hold apart, and the four-byte grams that tell them apart.
        {{QStringLiteral("1234")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("elive 7"), QStringLiteral("mix")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("ue 12"), QStringLiteral("ive")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("ivemix"), QStringLiteral("7.")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("live 6"), QStringLiteral("big")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("iveblue"), QStringLiteral("river")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("ue 13"), QStringLiteral("ive 1")}, 1, SizeMode::any, 0, 10, false},
        // A word every file answers through the shared folder's name, or nearly every file
        // through the names of its own folders ("f"), with words that few names hold: the
        // candidates lie far apart over many folders.
        {{QStringLiteral("ab 9"), QStringLiteral("f")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("f"), QStringLiteral("live 12"), QStringLiteral("x")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("top"), QStringLiteral("xblue 1")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("ive 10"), QStringLiteral("top")}, 1, SizeMode::any, 0, 100'000},
        {{QStringLiteral("op"), QStringLiteral("ab 9")}, 1, SizeMode::any, 0, 100'000},
    };
    for (const Case &c : cases) {
        const HubIncomingSearch s = words(c.terms, c.type, c.mode, c.size);
        const QStringList expected = plain(s, c.limit);
        EXPECT_EQ(paths(i.walk(s, c.limit)), expected) << c.terms.join(u',').toStdString();
        // Two empty lists would also compare equal, so `found` states whether a search should have
        // answers at all. Without it, a change to the vocabulary or the numbering could leave a
        // case comparing nothing with nothing.
        EXPECT_EQ(!expected.isEmpty(), c.found) << c.terms.join(u',').toStdString();
    }
}
