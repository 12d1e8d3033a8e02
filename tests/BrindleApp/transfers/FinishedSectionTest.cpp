// The finished section's state over a real in-memory history: which file actions a row allows
// (missing files, relative upload paths, several rows), what the user is told, the preview
// toggle and its arrow keys, copying TTHs, the people of chosen rows, and clearing by direction.
#include "BrindleApp/transfers/FinishedSection.h"
#include "support/InterfaceLanguageTest.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Direction = FinishedTransfer::Direction;
const QString tth = QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN");
const FinishedTransfer::User anna{QStringLiteral("anna"), QStringLiteral("adc://127.0.0.1:1511")};
const FinishedTransfer::User bob{QStringLiteral("bob"), QStringLiteral("adc://127.0.0.1:1512")};

class FinishedSectionLogic : public kxtest::InterfaceLanguageTest {
protected:
    void SetUp() override
    {
        // The base class is set up before the language is chosen. Russian has to be fixed because
        // the tests compare whole Russian texts.
        InterfaceLanguageTest::SetUp();
        use(AppLanguage::russian);
        for (const char *name : {"a.bin", "b.bin", "c.bin"}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Five bytes, the same size that the history records for these files.
            f.write("12345");
        }
        // The last argument rises from 100 to 500 and decides the order: newest first gives c, up,
        // gone, b, a. gone.bin is recorded but never created, and up.bin has a relative path and
        // no TTH.
        history.recordDownload(QStringLiteral("a.bin"), dir.filePath(QStringLiteral("a.bin")), 5, {anna}, 1, tth, 100);
        history.recordDownload(QStringLiteral("b.bin"), dir.filePath(QStringLiteral("b.bin")), 5, {anna, bob}, 1, tth, 200);
        history.recordDownload(QStringLiteral("gone.bin"), dir.filePath(QStringLiteral("gone.bin")), 5, {bob}, 1, tth, 300);
        history.recordUpload(QStringLiteral("up.bin"), QStringLiteral("Music/up.bin"), 5, 5, bob, 1, std::nullopt, 400);
        history.recordDownload(QStringLiteral("c.bin"), dir.filePath(QStringLiteral("c.bin")), 5, {anna}, 1, tth, 500);
    }
    // Finds a row's id by its file name. An unknown name gives a null id, so a misspelt one
    // behaves like a row that does not exist.
    QUuid id(const QString &name) const
    {
        for (const auto &e : history.entries())
            if (e.name == name)
                return e.id;
        return {};
    }
    // Every file looked at once, as a page's check would.
    void lookAtFiles()
    {
        // Goes through a copy, so the loop does not depend on what locate() changes in the
        // history. Relative upload paths are left out, as they name no place on this disk.
        for (const auto &e : FinishedTransfers(history.entries()))
            if (FinishedSection::isAbsolute(e.path))
                history.locate(e);
        // Looking for gone.bin may leave a message; it is removed so that a test begins without
        // one.
        history.setMessage(std::nullopt);
    }
    QTemporaryDir dir;
    TransferHistoryStore history{std::nullopt};
};

TEST_F(FinishedSectionLogic, FileActionsFollowTheRowsAndTheirFiles)
{
    FinishedSectionState state(history);
    lookAtFiles();
    struct Case {
        const char *what;
        QSet<QUuid> ids;
        bool reveal;
        bool folder;
    };
    // Revealing needs the file itself, while opening the folder needs only its parent; gone.bin
    // therefore allows the second but not the first. Both work on exactly one known row with an
    // absolute path. The files must have been looked at before, since an unchecked file counts as
    // present.
    const std::vector<Case> cases{
        {"present", {id(QStringLiteral("a.bin"))}, true, true},
        {"missing", {id(QStringLiteral("gone.bin"))}, false, true},
        {"relative upload", {id(QStringLiteral("up.bin"))}, false, false},
        {"two rows", {id(QStringLiteral("a.bin")), id(QStringLiteral("b.bin"))}, false, false},
        {"nothing", {}, false, false},
        {"unknown id", {QUuid::createUuid()}, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(state.canReveal(c.ids), c.reveal) << c.what;
        EXPECT_EQ(state.canOpenFolder(c.ids), c.folder) << c.what;
    }
    EXPECT_TRUE(FinishedSection::isMissing(*state.entry(id(QStringLiteral("gone.bin"))), history.fileStates()));
    // The upload was never looked for, and that must not read as missing.
    EXPECT_FALSE(FinishedSection::isMissing(*state.entry(id(QStringLiteral("up.bin"))), history.fileStates()));
    // The missing file's folder still opens.
    EXPECT_EQ(state.folderToOpen({id(QStringLiteral("gone.bin"))}), dir.path());
}

TEST_F(FinishedSectionLogic, AFileDeletedSinceItsCheckIsReportedAndMarkedAtTheAction)
{
    FinishedSectionState state(history);
    const QUuid b = id(QStringLiteral("b.bin"));
    EXPECT_TRUE(state.canReveal({b})); // no state yet counts as usable
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("b.bin"))));
    // The disk is checked again at the moment of the action. Failure gives no path, posts a
    // message naming the file, and records the new state, which is why canReveal() turns false
    // right after.
    EXPECT_FALSE(state.locate({b}));
    ASSERT_TRUE(history.message());
    EXPECT_TRUE(history.message()->contains(QStringLiteral("«b.bin»")));
    EXPECT_FALSE(state.canReveal({b}));
    // A later success clears the message.
    EXPECT_EQ(state.locate({id(QStringLiteral("a.bin"))}), dir.filePath(QStringLiteral("a.bin")));
    EXPECT_FALSE(history.message());
    // A folder that is gone names the recorded folder.
    FinishedSectionState other(history);
    const QString gonePath = QStringLiteral("/nonexistent-kx/folder/x.bin");
    history.recordDownload(QStringLiteral("x.bin"), gonePath, 1, {anna}, 1, tth, 600);
    EXPECT_FALSE(other.folderToOpen({id(QStringLiteral("x.bin"))}));
    EXPECT_EQ(history.message(), QStringLiteral("Папка не найдена: /nonexistent-kx/folder"));
}

TEST_F(FinishedSectionLogic, PreviewTogglesAndArrowKeysStopAtTheEnds)
{
    FinishedSectionState state(history);
    lookAtFiles();
    const FinishedTransfers rows = history.entries(); // newest first: c, up, gone, b, a
    const QUuid c = id(QStringLiteral("c.bin"));
    // The selection is a plain field; setting it triggers nothing by itself.
    state.selection = {c};
    // Returns whether the key was used, not whether the preview is open: opening and closing both
    // give true. The third press opens it again for the arrow keys below.
    EXPECT_TRUE(state.spacePressed());
    EXPECT_EQ(state.previewPath, dir.filePath(QStringLiteral("c.bin")));
    EXPECT_TRUE(state.spacePressed());
    EXPECT_FALSE(state.previewPath);
    EXPECT_TRUE(state.spacePressed());

    EXPECT_TRUE(state.move(-1, rows)); // already first: consumed, nothing moves
    EXPECT_EQ(state.selection, QSet<QUuid>{c});
    EXPECT_TRUE(state.move(1, rows)); // skips the upload and the missing file
    EXPECT_EQ(state.selection, QSet<QUuid>{id(QStringLiteral("b.bin"))});
    EXPECT_EQ(state.previewPath, dir.filePath(QStringLiteral("b.bin")));
    EXPECT_TRUE(state.move(1, rows));
    // The first step goes from b to a. The second finds nothing further, keeps a selected and
    // still uses up the key.
    EXPECT_TRUE(state.move(1, rows)); // last previewable row
    EXPECT_EQ(state.selection, QSet<QUuid>{id(QStringLiteral("a.bin"))});

    state.selection = {id(QStringLiteral("gone.bin"))};
    EXPECT_FALSE(state.move(1, rows)); // not previewable: the key goes on
    EXPECT_FALSE(state.spacePressed());
    // A selection that is not one file closes the preview.
    state.selection = {c, id(QStringLiteral("a.bin"))};
    // Has to be called by hand here, because the assignment above does not close the preview.
    state.selectionChanged();
    EXPECT_FALSE(state.previewPath);
}

TEST_F(FinishedSectionLogic, CopiedTTHsAndPeopleFollowTheHistoryOrder)
{
    FinishedSectionState state(history);
    const QSet<QUuid> three{id(QStringLiteral("a.bin")), id(QStringLiteral("up.bin")), id(QStringLiteral("c.bin"))};
    // In history order these are c, up and a. The upload has no TTH and adds no empty line, and
    // the two equal TTHs are not merged.
    EXPECT_EQ(state.copiedTTHs(three), tth + QStringLiteral("\n") + tth);
    EXPECT_TRUE(state.hasTTH(three));
    EXPECT_FALSE(state.hasTTH({id(QStringLiteral("up.bin"))}));
    // The rows are walked as gone (bob), b (anna, bob), a (anna). Each person is listed at the
    // first appearance only, so bob comes before anna although a.bin was passed first.
    const auto people = state.people({id(QStringLiteral("a.bin")), id(QStringLiteral("b.bin")), id(QStringLiteral("gone.bin"))});
    // Newest first: gone.bin (bob) leads.
    EXPECT_EQ(people, (QList<UserMenuPerson>{{bob.nickname, bob.hub}, {anna.nickname, anna.hub}}));
}

TEST_F(FinishedSectionLogic, ClearingByDirectionTakesEveryEntryOfThatDirectionOnly)
{
    FinishedSectionState state(history);
    state.direction = Direction::download;
    // Filter and page only narrow the view: a.bin matches one download, yet clearing removes all
    // four.
    state.filter = QStringLiteral("a.bin");
    state.pageIndex = 2;
    state.selection = {id(QStringLiteral("up.bin"))};
    EXPECT_EQ(FinishedSection::clearTitle(state.direction), QStringLiteral("Очистить историю загрузок?"));
    EXPECT_EQ(FinishedSection::clearTitle(Direction::upload), QStringLiteral("Очистить историю отдач?"));
    EXPECT_EQ(FinishedSection::clearTitle(std::nullopt), QStringLiteral("Очистить всю историю передач?"));
    EXPECT_TRUE(state.canClear());
    state.clear();
    ASSERT_EQ(history.entries().size(), 1u);
    EXPECT_EQ(history.entries().front().direction, Direction::upload);
    // The selected upload is still in the history, but clearing drops the selection all the same.
    EXPECT_TRUE(state.selection.isEmpty());
    EXPECT_FALSE(state.canClear()); // only uploads are left
    state.direction.reset();
    EXPECT_TRUE(state.canClear());
}

TEST_F(FinishedSectionLogic, RemovingFromTheMenuKeepsOtherSelectedRows)
{
    FinishedSectionState state(history);
    const QUuid a = id(QStringLiteral("a.bin"));
    const QUuid b = id(QStringLiteral("b.bin"));
    state.selection = {a};
    // The menu was opened on a row outside the selection; removal acts on the ids it is given, and
    // the selected row stays selected.
    state.removeFromHistory({b});
    EXPECT_EQ(state.selection, QSet<QUuid>{a});
    EXPECT_EQ(history.entries().size(), 4u);
}

TEST_F(FinishedSectionLogic, PageTextsAndCellHelps)
{
    // A page holds 200 rows, and an empty history still has one page, so the text never says page
    // 1 of 0.
    EXPECT_EQ(FinishedSection::pages(0), 1);
    EXPECT_EQ(FinishedSection::pages(200), 1);
    EXPECT_EQ(FinishedSection::pages(201), 2);
    FinishedHistoryPage empty;
    EXPECT_EQ(FinishedSection::countText(empty), QStringLiteral("Показано: 0 из 0"));
    EXPECT_EQ(FinishedSection::pageText(empty), QStringLiteral("Страница 1 из 1"));
    // A filter of blanks counts as no filter, so the text says that there are no transfers. The
    // third flag switches to the loading text; with the first or the second one set there is no
    // placeholder at all.
    const auto state = FinishedSection::emptyState(false, false, false, QStringLiteral(" \t"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title, QStringLiteral("Завершённых передач нет"));
    EXPECT_EQ(FinishedSection::emptyState(false, false, true, {})->title, QStringLiteral("Загрузка истории…"));
    EXPECT_FALSE(FinishedSection::emptyState(false, true, false, {}));
    EXPECT_FALSE(FinishedSection::emptyState(true, false, false, {}));

    // Anything from zero up shows at least one second, and 59.6 rounds to 60 seconds without
    // turning into a minute. An exact hour has no zero minutes after it. Negative, NaN and
    // infinite values become a dash.
    const std::vector<std::pair<double, QString>> durations{
        {0, QStringLiteral("1 с")},   {0.4, QStringLiteral("1 с")},   {59.6, QStringLiteral("60 с")},
        {3600, QStringLiteral("1 ч")}, {-1, QStringLiteral("—")}, {std::nan(""), QStringLiteral("—")},
        {INFINITY, QStringLiteral("—")}};
    for (const auto &[elapsed, text] : durations)
        EXPECT_EQ(FinishedSection::durationText(elapsed), text) << elapsed;

    FinishedTransfer up;
    up.direction = Direction::upload;
    up.path = QStringLiteral("Music/b.mp3");
    up.transferred = 1000;
    // An upload's path is relative to the share, so its folder is described as one in the share
    // and not as a place on disk.
    EXPECT_EQ(FinishedSection::folderHelp(up), QStringLiteral("Папка в раздаче: Music"));
    EXPECT_TRUE(FinishedSection::sizeHelp(up).startsWith(QStringLiteral("Отдано: ")));
    EXPECT_EQ(FinishedSection::nameHelp(up), QStringLiteral("Music/b.mp3"));
    up.tth = tth;
    // The TTH gets a second line only when there is one, as the check before it was set shows.
    EXPECT_EQ(FinishedSection::nameHelp(up), QStringLiteral("Music/b.mp3\nTTH: ") + tth);
    // Without users the text is empty, and no function for naming hubs is needed.
    EXPECT_EQ(FinishedSection::usersHelp(up, {}), QString());
    up.users = {{QStringLiteral("x"), QStringLiteral("b")}, {QStringLiteral("y"), QStringLiteral("a")},
                {QStringLiteral("z"), QStringLiteral("b")}};
    // Nicknames keep their recorded order, while hubs are sorted and listed once: b, a, b becomes
    // a, b. The function passed in turns a hub address into its display name; here it returns the
    // address itself.
    EXPECT_EQ(FinishedSection::usersHelp(up, [](const QString &h) { return h; }),
              QStringLiteral("x, y, z\nХаб: a, b"));
}

} // namespace

// Each stored folder shortcut is a chord of its own, so choosing another one changes the key.
TEST(FinishedFolderShortcuts, EachCaseIsADifferentChord)
{
    // In Qt's key names on macOS, Ctrl is the Command key and Meta is the Control key, which is
    // why controlCommandO reads Ctrl+Meta+O.
    const struct {
        FinishedFolderShortcut shortcut;
        const char *chord;
    } cases[] = {{FinishedFolderShortcut::optionCommandR, "Ctrl+Alt+R"},
                 {FinishedFolderShortcut::optionCommandO, "Ctrl+Alt+O"},
                 {FinishedFolderShortcut::controlCommandO, "Ctrl+Meta+O"}};
    QSet<QString> seen;
    for (const auto &c : cases) {
        EXPECT_EQ(FinishedSection::shortcutText(c.shortcut), QString::fromLatin1(c.chord));
        seen.insert(FinishedSection::shortcutText(c.shortcut));
    }
    // Two shortcuts with the same chord would fold into one element and make the set smaller than
    // three.
    EXPECT_EQ(seen.size(), 3);
}
