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
    r.replace(0, digits.size(), QString(digits).replace(u'0', u'Z').replace(u'1', u'B').replace(u'8', u'C').replace(u'9', u'D'));
    return r;
}

ShareIndex::Entry entry(const QString &path, qint64 size = 100, QString tth = {})
{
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
    EXPECT_EQ(empty.stretchWords, std::vector<std::int32_t>{0});
    EXPECT_TRUE(empty.stretchFilter.empty());
    EXPECT_EQ(empty.rootTable, std::vector<std::int32_t>(16, -1));
    EXPECT_EQ(empty.runBits.size(), ShareSearchIndex::trigramWords);
    EXPECT_TRUE(std::all_of(empty.runBits.begin(), empty.runBits.end(), [](auto w) { return w == 0; }));

    // A folder without usable entries still exists, and its name's trigrams are noted.
    const ShareSearchIndex bare({Dir{QStringLiteral("Music"), {entry(QStringLiteral("a//b.txt"))}}});
    EXPECT_EQ(bare.folderCount(), 1);
    EXPECT_EQ(bare.fileCount(), 0);
    EXPECT_EQ(bare.stretchStarts, std::vector<std::int32_t>{0});
    EXPECT_TRUE(bare.walk(words({QStringLiteral("music")}), 10).isEmpty());
    const std::uint32_t mus = 'm' << 16 | 'u' << 8 | 's';
    EXPECT_TRUE(bare.runBits[mus / 64] >> (mus % 64) & 1);
}

TEST(ShareSearchIndex, OrderFoldersAndStretches)
{
    const ShareSearchIndex i({Dir{QStringLiteral("Music"),
                                  {entry(QStringLiteral("b.txt")), entry(QStringLiteral("a/x.txt")),
                                   entry(QStringLiteral("a/y/z.txt")), entry(QStringLiteral("a/w.txt"))}}});
    EXPECT_EQ(i.folderNames, (std::vector<QString>{QStringLiteral("Music"), QStringLiteral("a"), QStringLiteral("y")}));
    EXPECT_EQ(i.folderParent, (std::vector<std::int32_t>{-1, 0, 1}));
    EXPECT_EQ(starts(i), (std::vector<std::int32_t>{0, 2, 3, 4}));
    EXPECT_EQ(i.stretchFolder, (std::vector<std::int32_t>{1, 2, 0}));
    EXPECT_EQ(i.stretchWords, (std::vector<std::int32_t>{0, 4, 8, 10}));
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
    const ShareSearchIndex i({Dir{QStringLiteral("Back\\slash"), {entry(QStringLiteral("in.txt"))}},
                              Dir{QString(), {entry(QStringLiteral("noname.txt"))}},
                              Dir{QStringLiteral("Ok"),
                                  {entry(QStringLiteral("a//b.txt")), entry(QStringLiteral("/b.txt")),
                                   entry(QStringLiteral("a/")), entry(QStringLiteral("x\\y/c.txt")),
                                   entry(QStringLiteral("c\\d.txt")), entry(QString()), shortRoot,
                                   entry(QStringLiteral("kept.txt"))}}});
    EXPECT_EQ(i.folderNames, std::vector<QString>{QStringLiteral("Ok")});
    EXPECT_EQ(paths(i.walk(words({QStringLiteral(".")}), 50)), QStringList{QStringLiteral("Ok\\kept.txt")});
}

TEST(ShareSearchIndex, FileKindsByExtension)
{
    struct Case { const char *name; QList<int> kinds; };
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

TEST(ShareSearchIndex, LimitKeepsIndexOrder)
{
    QList<ShareIndex::Entry> entries;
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
    EXPECT_EQ(i.rootTable.size(), 128u);

    HubIncomingSearch byRoot;
    byRoot.type = 9;
    byRoot.tth = shared;
    byRoot.sizeMode = SizeMode::atLeast;
    byRoot.size = 1 << 30; // plays no part
    EXPECT_EQ(i.walk(byRoot, 10), (QList<ShareSearchIndex::File>{{QStringLiteral("S\\aa-first"), 1, shared}}));
    byRoot.tth = shared.toLower();
    EXPECT_TRUE(i.walk(byRoot, 10).isEmpty());
    byRoot.tth.reset();
    EXPECT_TRUE(i.walk(byRoot, 10).isEmpty());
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

    for (int n = 0; n < 254; ++n)
        i.answers(words({QStringLiteral("w%1").arg(n)}), 10);
    EXPECT_EQ(i.cache()->size(), 256);
    i.answers(words({QStringLiteral("one more")}), 10); // evicts the first insertion
    EXPECT_EQ(i.cache()->size(), 256);
    EXPECT_FALSE(i.answers(words({QStringLiteral("song")}), 10).isSharedWith(first));

    const ShareSearchIndex rebuilt({Dir{QStringLiteral("S"), {entry(QStringLiteral("song.mp3"))}}});
    EXPECT_EQ(rebuilt.cache()->size(), 0);
}
