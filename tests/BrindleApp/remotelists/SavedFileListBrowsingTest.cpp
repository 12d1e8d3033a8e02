// Browsing a published list: the index's order and filter, folders and history, the selection
// rules, copying with its limits, queue-match reports and the advertised share.
#include "BrindleApp/filelists/RemoteFileListReveal.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "QueueCore/DCFileListReader.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;

// Every file that has a root gets this same one, so tests cannot tell files apart by it.
const char *tth = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";

// The name goes into the XML unescaped, so it must not contain quotes, ampersands or angle
// brackets. Without a root the file can be listed but gives no magnet link.
QByteArray file(const QByteArray &name, qint64 size, bool withTTH = true)
{
    return "<File Name=\"" + name + "\" Size=\"" + QByteArray::number(size) + "\"" +
           (withTTH ? QByteArray(" TTH=\"") + tth + "\"" : QByteArray()) + "/>";
}

// The order in the XML is deliberately unlike any sorted order: alpha comes last and file10 before
// file2. Music holds 7 + 5 + 1 + 1 = 14 bytes and alpha none. Three files share size 3, and two of
// those have names that differ only in case, which is what the tests of ties rely on.
DCFileList sample()
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                           "<FileListing Version=\"1\" Base=\"/\" Generator=\"test\">"
                           "<Directory Name=\"Music\">" +
                           file("b.mp3", 7) + file("a b.mp3", 5) + file("Café.txt", 1, false) +
                           "<Directory Name=\"Sub\">" + file("deep.bin", 1) + "</Directory></Directory>" +
                           file("file10.txt", 3) + file("file2.txt", 3) + file("FILE2.txt", 3) + file("zeta.txt", 9) +
                           "<Directory Name=\"alpha\"/></FileListing>";
    return DCFileListReader::decode(xml, DCFileListLimits::standard()).value();
}

// Folder paths end in a slash and file paths do not, so "/Music" finds nothing where "/Music/"
// does. A missing path marks the test as failed but lets it go on with -1.
qint64 idOf(const DCFileList &list, const QString &path)
{
    for (qint64 id = 0; id < list.nodeCount(); ++id)
        if (list.path(id) == path)
            return id;
    ADD_FAILURE() << "no node " << path.toStdString();
    return -1;
}

// Keeps the order of the ids, so comparing the result checks the order of the rows as well as
// their content.
QStringList names(const DCFileList &list, const QList<qint64> &ids)
{
    QStringList out;
    for (const qint64 id : ids)
        out.append(list.name(id));
    return out;
}

// Must follow whatever starts new rows, since they are worked out asynchronously and published
// from the event loop.
void waitRows(SavedFileListStore &store)
{
    // Runs the event loop once even if nothing is pending, so that work already queued gets its
    // turn.
    QCoro::waitFor(QCoro::sleepFor(1ms));
    // Gives up after 500 rounds of 2 ms, about a second, without reporting it. The caller's next
    // expectation then fails on the old rows.
    for (int i = 0; i < 500 && (store.isFiltering() || store.isLoading()); ++i)
        QCoro::waitFor(QCoro::sleepFor(2ms));
}

// A store with the sample open as bob's list and its rows ready. The clipboard hook holds a
// pointer to this object, so it must not be copied or moved.
struct Opened {
    SavedFileListStore store;
    DCFileList list = sample();
    QStringList copied;
    Opened()
    {
        store.pasteboard = [this](const QString &text) { copied.append(text); };
        // The source makes this somebody else's list. Opened with nullopt instead, a list is
        // treated as having no owner, which rules out queue matching.
        store.open(list, QStringLiteral("bob"),
                   RemoteFileListSource{QUuid::createUuid(), QStringLiteral("dchub://127.0.0.1:4111"),
                                        QStringLiteral("bob")});
        waitRows(store);
    }
    qint64 id(const char *path) { return idOf(list, QString::fromUtf8(path)); }
};

TEST(SavedFileListIndex, OrderFilterAndSort)
{
    const DCFileList list = sample();
    // Empty only when the build was stopped, as the end of this test shows.
    const auto index = SavedFileListIndex::build(list);
    ASSERT_TRUE(index);
    using S = SavedFileListSort;
    struct Case {
        const char *folder;
        QString query;
        // Equal sizes fall back to the name in the same direction. Descending by size gives zeta
        // (9), then file10, file2, FILE2 (3 each). The last two stay in node order in both
        // directions, because their names count as equal. Folders stay ahead of files either way.
        S sort;
        bool ascending;
        QStringList expected;
    } cases[] = {
        // Folders first, case ignored (equal names keep node order), numbers by value.
        {"/", {}, S::name, true, {"alpha", "Music", "file2.txt", "FILE2.txt", "file10.txt", "zeta.txt"}},
        {"/", {}, S::name, false, {"Music", "alpha", "zeta.txt", "file10.txt", "file2.txt", "FILE2.txt"}},
        {"/", {}, S::size, false, {"Music", "alpha", "zeta.txt", "file10.txt", "file2.txt", "FILE2.txt"}},
        {"/", {}, S::size, true, {"alpha", "Music", "file2.txt", "FILE2.txt", "file10.txt", "zeta.txt"}},
        {"/", QStringLiteral("  FILE2 "), S::name, true, {"file2.txt", "FILE2.txt"}},
        {"/", QStringLiteral("   "), S::name, true, {"alpha", "Music", "file2.txt", "FILE2.txt", "file10.txt", "zeta.txt"}},
        // Accents are ignored; only the folder's own children are searched.
        {"/Music/", QStringLiteral("cafe"), S::name, true, {"Café.txt"}},
        {"/", QStringLiteral("deep"), S::name, true, {}},
        {"/Music/b.mp3", {}, S::name, true, {}},
        {"/alpha/", {}, S::name, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder + (" " + c.query.toStdString()));
        // The query is trimmed and matched without regard to case, so "  FILE2 " finds both
        // spellings and a query of blanks shows everything. A file given as the folder has no
        // rows, which is a valid empty result.
        const auto rows = index->rows(idOf(list, QString::fromUtf8(c.folder)), c.query, c.sort, c.ascending);
        ASSERT_TRUE(rows);
        EXPECT_EQ(names(list, *rows), c.expected);
    }
    std::stop_source stop;
    stop.request_stop();
    // A stopped call gives no result at all, which callers can tell apart from a folder without
    // matching rows.
    EXPECT_FALSE(index->rows(0, {}, S::name, true, stop.get_token()));
    EXPECT_FALSE(SavedFileListIndex::build(list, stop.get_token()));
}

TEST(SavedFileListIndex, NamesFollowTheLanguagesCollation)
{
    // Names in the order of the desktop's file browser for the interface language, not of their
    // code points: "ё" sorts with "е", "Ä" with "A", and numbers by value.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FileListing Version=\"1\" Base=\"/\">" +
                           file("яблоко.txt", 1) + file("Жук.txt", 1) + file("ёжик.txt", 1) + file("Ель.txt", 1) +
                           file("Арбуз.txt", 1) + file("Zebra.txt", 1) + file("Äpfel.txt", 1) + file("Birne.txt", 1) +
                           file("Серия 10.mkv", 1) + file("Серия 9.mkv", 1) + "</FileListing>";
    const DCFileList list = DCFileListReader::decode(xml, DCFileListLimits::standard()).value();
    // The language is shared by the whole process, so it is remembered here and put back at the
    // end for the tests that follow.
    const AppLanguage before = LanguageSelection::shared().language();
    const QStringList latin{"Äpfel.txt", "Birne.txt", "Zebra.txt"};
    // With "ё" counted as "е", the third letter pairs do not matter: "ёжик" comes before "Ель"
    // because "ж" precedes "л". By code points "ё" would come after "я".
    const QStringList cyrillic{"Арбуз.txt", "ёжик.txt", "Ель.txt", "Жук.txt", "Серия 9.mkv", "Серия 10.mkv", "яблоко.txt"};
    // Russian puts its own script first, English the Latin one.
    const struct {
        AppLanguage language;
        QStringList expected;
    } cases[] = {{AppLanguage::russian, cyrillic + latin}, {AppLanguage::english, latin + cyrillic}};
    for (const auto &c : cases) {
        LanguageSelection::shared().select(c.language);
        SCOPED_TRACE(int(c.language));
        // Built after the language is selected, and again for each language, so the index cannot
        // carry over the order of the previous one.
        const auto index = SavedFileListIndex::build(list);
        ASSERT_TRUE(index);
        const auto ascending = index->rows(0, {}, SavedFileListSort::name, true);
        ASSERT_TRUE(ascending);
        EXPECT_EQ(names(list, *ascending), c.expected);
        // The other direction and the size key's ties use the same comparison.
        const auto descending = index->rows(0, {}, SavedFileListSort::name, false);
        ASSERT_TRUE(descending);
        // A plain reversal is right only because no two names here compare as equal. In the sample
        // list, file2 and FILE2 would keep their order.
        QStringList reversed = c.expected;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(names(list, *descending), reversed);
        const auto bySize = index->rows(0, {}, SavedFileListSort::size, true);
        ASSERT_TRUE(bySize);
        // Each file has size 1, so the whole order comes from the tie rule and must equal the
        // order by name.
        EXPECT_EQ(names(list, *bySize), c.expected);
    }
    LanguageSelection::shared().select(before);
}

TEST(SavedFileListBrowsing, FoldersHistoryAndSelection)
{
    Opened o;
    auto &s = o.store;
    EXPECT_EQ(names(o.list, s.visibleIDs()).first(), QStringLiteral("alpha"));
    const qint64 music = o.id("/Music/");

    // Entering a folder from the selection selects its first row.
    s.select({music});
    EXPECT_EQ(s.selectedIDs(), QSet<qint64>{music});
    // The selection is settled only once the new folder's rows are known, so they are waited for
    // before it is checked.
    s.openSelection();
    waitRows(s);
    EXPECT_EQ(s.directoryID(), music);
    EXPECT_EQ(s.backward(), QList<qint64>{0});
    // Folders come before files, so Sub is the first row although three files precede it in the
    // list.
    EXPECT_EQ(s.selectedIDs(), QSet<qint64>{o.id("/Music/Sub/")});
    EXPECT_EQ(s.currentPath(), QStringLiteral("/Music/"));

    // Navigating to the shown folder changes nothing, not even the history.
    s.navigate(music, std::nullopt, true);
    EXPECT_EQ(s.backward(), QList<qint64>{0});
    // A file is no folder to enter.
    s.navigate(o.id("/zeta.txt"), std::nullopt, true);
    EXPECT_EQ(s.directoryID(), music);

    // Without a filter, anything below the shown folder may be selected, but not the folder itself.
    const qint64 deep = o.id("/Music/Sub/deep.bin");
    s.select({deep, music, o.id("/zeta.txt")});
    // Of the three ids only deep is below Music: Music is the shown folder itself and zeta lies in
    // the root. The unsuitable ids are dropped without rejecting the rest.
    EXPECT_EQ(s.selectedIDs(), QSet<qint64>{deep});

    // Going back selects nothing; forward again.
    s.goBack();
    waitRows(s);
    EXPECT_EQ(s.directoryID(), 0);
    EXPECT_TRUE(s.selectedIDs().isEmpty());
    // Going back moves the folder that was left onto the forward history, where goForward finds
    // it.
    EXPECT_EQ(s.onward(), QList<qint64>{music});
    s.goForward();
    waitRows(s);
    EXPECT_EQ(s.directoryID(), music);
    EXPECT_TRUE(s.onward().isEmpty());

    // Going up selects the folder one came from.
    s.navigate(0, QSet<qint64>{music}, true);
    waitRows(s);
    // The selection passed along takes the place of the default one; alpha, not Music, is the
    // root's first row.
    EXPECT_EQ(s.selectedIDs(), QSet<qint64>{music});
}

TEST(SavedFileListBrowsing, FilterAndSortKeepShownSelection)
{
    Opened o;
    auto &s = o.store;
    const qint64 two = o.id("/file2.txt"), zeta = o.id("/zeta.txt");
    s.select({two, zeta});
    s.setQuery(QStringLiteral("file"));
    // True at once, before the event loop has run, so a caller can show that the rows are still
    // those of the old query.
    EXPECT_TRUE(s.isFiltering());
    waitRows(s);
    EXPECT_EQ(names(o.list, s.visibleIDs()), (QStringList{"file2.txt", "FILE2.txt", "file10.txt"}));
    // zeta has lost its row and with it its selection, while file2 keeps both.
    EXPECT_EQ(s.selectedIDs(), QSet<qint64>{two});
    // With a filter only rows can be selected.
    s.select({o.id("/Music/b.mp3"), two});
    // Without a filter b.mp3 could be selected from the root, as it lies below it. With one, it
    // has no row and is dropped.
    EXPECT_EQ(s.selectedIDs(), QSet<qint64>{two});

    const int before = s.rowsVersion();
    s.setSort(SavedFileListSort::name, true); // unchanged: nothing starts
    EXPECT_FALSE(s.isFiltering());
    s.setSort(SavedFileListSort::size, false);
    waitRows(s);
    // Exactly one new set of rows for the two setSort calls, since the first changed nothing.
    EXPECT_EQ(s.rowsVersion(), before + 1);
    // The filter survives the change of sort. These files all have size 3, so descending names
    // decide, with file2 before FILE2 as equal names in node order.
    EXPECT_EQ(names(o.list, s.visibleIDs()), (QStringList{"file10.txt", "file2.txt", "FILE2.txt"}));
    // The rows of a subfolder follow the current sort but not the filter: none of these names
    // contains "file". The files come by size, 7, 5 and 1, behind the folder.
    EXPECT_EQ(names(o.list, s.children(o.id("/Music/"))), (QStringList{"Sub", "b.mp3", "a b.mp3", "Café.txt"}));
}

TEST(SavedFileListBrowsing, CopyingPathsAndMagnetsWithinLimits)
{
    Opened o;
    auto &s = o.store;
    const qint64 music = o.id("/Music/");
    s.navigate(music, QSet<qint64>(), true);
    waitRows(s);
    s.select({o.id("/Music/b.mp3"), o.id("/Music/a b.mp3"), o.id("/Music/Café.txt"), o.id("/Music/Sub/")});
    s.copySelectedPaths();
    ASSERT_EQ(o.copied.size(), 1);
    // The paths come in node order. The order on screen would start with Sub, and a set keeps no
    // order of selection.
    EXPECT_EQ(o.copied[0], QStringLiteral("/Music/b.mp3\n/Music/a b.mp3\n/Music/Café.txt\n/Music/Sub/"));

    // A folder and a file without a root give no link.
    const QStringList links = s.selectedMagnets();
    ASSERT_EQ(links.size(), 2);
    // The second link belongs to "a b.mp3": its size of 5 is given as xl, and the space in the
    // name is written as a plus sign.
    EXPECT_TRUE(links[1].endsWith(QStringLiteral("&xl=5&dn=a+b.mp3")));
    s.copySelectedMagnets();
    EXPECT_EQ(o.copied.size(), 2);
    EXPECT_FALSE(s.error());
}

TEST(SavedFileListBrowsing, CopyRefusesMoreThanAThousandNodesOrAMebibyte)
{
    // 1001 files, and 1000 files whose paths are about 2,000 bytes each (2 MB together).
    QByteArray many = "<FileListing Version=\"1\" Base=\"/\">";
    for (int i = 0; i < 1001; ++i)
        many += file("f" + QByteArray::number(i), 1);
    // Each path takes 6 bytes for "/long/", 1,000 for the inner folder, a slash, up to three
    // digits and 1,000 for the file. A thousand of them exceed 1,048,576 bytes while the count
    // stays within its limit, so only the length can be what refuses them.
    many += "<Directory Name=\"long\"><Directory Name=\"" + QByteArray(1000, 'y') + "\">";
    for (int i = 0; i < 1000; ++i)
        many += file(QByteArray::number(i) + QByteArray(1000, 'x'), 1);
    many += "</Directory></Directory></FileListing>";
    const DCFileList list = DCFileListReader::decode(many, DCFileListLimits::standard()).value();

    SavedFileListStore store;
    QStringList copied;
    store.pasteboard = [&copied](const QString &t) { copied.append(t); };
    store.open(list, QStringLiteral("many"), std::nullopt);
    waitRows(store);

    QSet<qint64> files;
    // The folder "long" is a row as well; leaving it out makes the count exactly one more than the
    // limit.
    for (const qint64 id : store.visibleIDs())
        if (!list.isDirectory(id))
            files.insert(id);
    ASSERT_EQ(files.size(), 1001);
    store.select(files);
    // Over the limit there are no links at all, not the first thousand. Copying paths likewise
    // leaves the clipboard alone and sets the error.
    EXPECT_TRUE(store.selectedMagnets().isEmpty());
    store.copySelectedPaths();
    EXPECT_TRUE(copied.isEmpty());
    EXPECT_EQ(store.error(), L10n::tr(ru("Для копирования выберите не более 1 000 объектов.")));

    // Which file goes does not matter. What remains is exactly 1,000, the largest selection that
    // may be copied.
    files.remove(*files.cbegin());
    store.select(files);
    store.copySelectedPaths();
    EXPECT_EQ(copied.size(), 1);
    // The files share one root and one size, yet each gives its own link: equal roots are not
    // merged.
    EXPECT_EQ(store.selectedMagnets().size(), 1000);

    store.navigate(idOf(list, QStringLiteral("/long/")), QSet<qint64>(), true);
    waitRows(store);
    // Not shown as rows, but below the shown folder: selectable.
    QSet<qint64> longOnes;
    for (qint64 id = 0; id < list.nodeCount(); ++id)
        if (list.name(id).endsWith(QStringLiteral("xxx")))
            longOnes.insert(id);
    ASSERT_EQ(longOnes.size(), 1000);
    store.select(longOnes);
    // If the store had dropped part of the selection, the refusal below would not be about the
    // size of these paths.
    ASSERT_EQ(store.selectedIDs().size(), 1000);
    store.copySelectedPaths();
    // Still the one copy from before, so the refused text did not reach the clipboard, not even in
    // part.
    EXPECT_EQ(copied.size(), 1);
    EXPECT_EQ(store.error(), L10n::tr(ru("Выбранные пути слишком длинные для копирования. Уменьши выделение.")));
}

TEST(SavedFileListBrowsing, QueueMatchReportsAndAdvertisedShare)
{
    // Keeps the store's callback instead of matching anything, so the test decides when a report
    // arrives, even after the list has been replaced.
    struct Matcher : QueueMatcher {
        std::function<void(const QString &, bool)> report;
        void matchQueue(const DCFileList &, const RemoteFileListSource &,
                        std::function<void(const QString &, bool)> r) override
        {
            report = std::move(r);
        }
    } matcher;
    Opened o;
    auto &s = o.store;
    ASSERT_TRUE(s.matchQueue(matcher));
    EXPECT_TRUE(s.isMatchingQueue());
    EXPECT_FALSE(s.beginQueueMatch()); // one at a time
    // The flag tells whether the report is the last one: with false the match goes on, with true
    // it ends and its text stays.
    matcher.report(QStringLiteral("half"), false);
    EXPECT_EQ(s.queueMatchStatus(), QStringLiteral("half"));
    matcher.report(QStringLiteral("done"), true);
    EXPECT_FALSE(s.isMatchingQueue());
    EXPECT_EQ(s.queueMatchStatus(), QStringLiteral("done"));

    // A new list abandons a running match; its late reports change nothing.
    ASSERT_TRUE(s.matchQueue(matcher));
    s.open(o.list, QStringLiteral("bob"), s.remoteSource());
    waitRows(s);
    // This callback belongs to the match started before the list was opened again. Were it let
    // through, the new list would show a status of the old one.
    matcher.report(QStringLiteral("late"), true);
    EXPECT_FALSE(s.queueMatchStatus());

    // A missing, zero or negative size is not remembered, so it does not block the first real
    // value.
    for (const std::optional<qint64> v : {std::optional<qint64>(), std::optional<qint64>(0), std::optional<qint64>(-5)})
        s.rememberAdvertisedShare(v);
    EXPECT_FALSE(s.advertisedShare());
    s.rememberAdvertisedShare(100);
    s.rememberAdvertisedShare(200);
    // The first usable value stays for the open list; the 200 that follows is ignored.
    EXPECT_EQ(s.advertisedShare(), 100);

    // The own share has no owner to match or advertise.
    SavedFileListStore own;
    own.open(o.list, QStringLiteral("Мои файлы"), std::nullopt);
    waitRows(own);
    // This list was opened without a source, so there is no peer to queue from.
    EXPECT_FALSE(own.beginQueueMatch());
    own.rememberAdvertisedShare(100);
    EXPECT_FALSE(own.advertisedShare());
}
}

namespace {
TEST(SavedFileListBrowsing, RevealShowsTheItemFromTheRoot)
{
    const DCFileList list = sample();
    struct Case {
        const char *path;
        const char *folder;
        // Without an item only a folder is revealed: either the path names a folder, or nothing
        // fitted and the root is shown.
        std::optional<const char *> item;
    } cases[] = {
        {"Music/Sub/deep.bin", "/Music/Sub/", "/Music/Sub/deep.bin"},
        {"\\music\\SUB\\", "/Music/Sub/", std::nullopt},   // case and separators differ
        {"Sub/deep.bin", "/Music/Sub/", "/Music/Sub/deep.bin"}, // without the top folder
        {"Music/?.mp3", "/Music/", "/Music/b.mp3"},
        {"Music/../b.mp3", "/Music/", "/Music/b.mp3"},
        {"nowhere/at/all", "/", std::nullopt},
        {"", "/", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // A question mark in the path matches the "b" of b.mp3. Two dots do not lead up:
        // "Music/../b.mp3" still finds the file in Music, where a real step up would look for it
        // in the root.
        const auto target = RemoteFileListReveal::resolve(QString::fromUtf8(c.path), list);
        EXPECT_EQ(target.folder, idOf(list, QString::fromUtf8(c.folder)));
        EXPECT_EQ(target.item, c.item ? std::optional(idOf(list, QString::fromUtf8(*c.item))) : std::nullopt);
    }

    // Before the list arrives the path waits; the publish reveals it.
    SavedFileListStore store;
    store.reveal(QStringLiteral("Music/Sub/deep.bin"));
    store.open(list, QStringLiteral("bob"), std::nullopt);
    waitRows(store);
    const qint64 deep = idOf(list, QStringLiteral("/Music/Sub/deep.bin"));
    // The root stays the shown folder although the item lies two levels down. The ancestors tell
    // which folders to expand, outermost first and without the root.
    EXPECT_EQ(store.directoryID(), 0);
    EXPECT_EQ(store.revealAncestors(), (QList<qint64>{idOf(list, QStringLiteral("/Music/")), idOf(list, QStringLiteral("/Music/Sub/"))}));
    EXPECT_EQ(store.selectedIDs(), QSet<qint64>{deep});
    // The waiting path is used up by the publish, so a later list does not reveal it again.
    EXPECT_FALSE(store.revealPath());

    // With the list shown: histories emptied, the root shown, the item selected.
    store.navigate(idOf(list, QStringLiteral("/Music/")), std::nullopt, true);
    waitRows(store);
    store.reveal(QStringLiteral("zeta.txt"));
    waitRows(store);
    EXPECT_EQ(store.directoryID(), 0);
    EXPECT_TRUE(store.backward().isEmpty());
    // zeta lies directly in the root, so no folder has to be expanded, and the ancestors of the
    // earlier reveal are gone.
    EXPECT_TRUE(store.revealAncestors().isEmpty());
    EXPECT_EQ(store.selectedIDs(), QSet<qint64>{idOf(list, QStringLiteral("/zeta.txt"))});
}
}
