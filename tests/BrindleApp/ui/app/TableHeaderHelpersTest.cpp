// The header helpers on a real table view: stored layouts, the header menu, remembered widths,
// retitling on a language switch, scroll memory and the preview keys.
#include "BrindleApp/app/TableColumnLayout.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/NativeTableLocalization.h"
#include "BrindleApp/ui/app/RememberTableScroll.h"
#include "BrindleApp/ui/app/TableHeaderInteraction.h"
#include "BrindleApp/ui/app/TableQuickLookKeyHandler.h"
#include "support/InterfaceLanguageTest.h"
#include "support/SampleTable.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// The tests share this key without seeing each other's layouts, because each one gets its own
// defaults file in SetUp.
const QString kKey = QStringLiteral("table.hubUsers.columns.v1");

class TableHelpers : public kxtest::InterfaceLanguageTest {
protected:
    void SetUp() override
    {
        InterfaceLanguageTest::SetUp();
        use(AppLanguage::russian);
        // The counter is static because a new fixture object is made for each test; it makes the
        // files tables-1, tables-2 and so on.
        static int serial = 0;
        defaults = std::make_unique<UserDefaults>(kxtest::testHome() + QStringLiteral("/tables-") + QString::number(++serial));
        view.setModel(kxtest::sampleModel(300, &view));
        // The limits 30 and 500 are what the clamping checks rely on: a stored width of 5 becomes
        // 30 and one of 9000 becomes 500.
        view.horizontalHeader()->setMinimumSectionSize(30);
        view.horizontalHeader()->setMaximumSectionSize(500);
        for (int c = 0; c < 4; ++c)
            view.horizontalHeader()->resizeSection(c, 100);
    }
    QHeaderView *header() { return view.horizontalHeader(); }
    // Column ids from left to right as shown, going from visual position to logical index, so
    // moved columns appear in their new places.
    QStringList order()
    {
        QStringList ids;
        for (int v = 0; v < header()->count(); ++v)
            ids << TableColumns::id(header(), header()->logicalIndex(v));
        return ids;
    }
    // A hidden section reports size 0, so this gives a column's real width only while it is shown.
    int width(const char *id) { return header()->sectionSize(TableColumns::logicalIndex(header(), QString::fromLatin1(id))); }
    bool hidden(const char *id) { return header()->isSectionHidden(TableColumns::logicalIndex(header(), QString::fromLatin1(id))); }
    // A missing key and data that does not decode both give an empty list, so check the size
    // before indexing when the key may not have been written.
    QList<TableColumnLayout::Column> stored() { return TableColumnLayout::decode(defaults->data(kKey).value_or(QByteArray())).value_or(QList<TableColumnLayout::Column>()); }

    // Members are destroyed in reverse order, so the view goes first and the defaults outlive it.
    std::unique_ptr<UserDefaults> defaults;
    QTableView view;
};
}

TEST_F(TableHelpers, StoredLayoutIsRestoredWithItsEdgeCases)
{
    // "gone" matches no column and is skipped. "tag" appears twice and the first entry wins, so it
    // stays hidden with the width from 9000 rather than 120. "description" has no entry and ends
    // up after the stored columns.
    defaults->set(kKey, QByteArray(R"([{"id":"gone","width":90,"hidden":false},
        {"id":"tag","width":9000,"hidden":true},
        {"id":"share","width":5,"hidden":false},
        {"id":"tag","width":120,"hidden":false},
        {"id":"nick","width":150,"hidden":true}])"));
    // The constructor itself applies the stored layout, so the checks can follow at once.
    NativeTableColumnLayout layout(header(), kKey, QStringLiteral("nick"), *defaults);
    EXPECT_EQ(order(), (QStringList{QStringLiteral("tag"), QStringLiteral("share"), QStringLiteral("nick"), QStringLiteral("description")}));
    EXPECT_TRUE(hidden("tag"));
    EXPECT_EQ(width("share"), 30);  // raised to the minimum
    EXPECT_FALSE(hidden("nick"));   // the primary column shows whatever was stored
    EXPECT_EQ(width("nick"), 150);
    EXPECT_EQ(width("description"), 100); // no entry: as its creator made it
    // Only ids that were both stored and found in the header count: "gone" and "description" are
    // absent, and the repeated "tag" is there once.
    EXPECT_EQ(layout.savedIDs(), (QSet<QString>{QStringLiteral("tag"), QStringLiteral("share"), QStringLiteral("nick")}));
    // Putting the stored layout in place wrote nothing.
    EXPECT_TRUE(defaults->data(kKey)->startsWith("[{\"id\":\"gone\""));

    // The clamped hidden width comes back when the column is shown again.
    layout.toggle(QStringLiteral("tag"));
    // 9000 was cut to the header's maximum of 500. This can be read only now, since the section
    // measured 0 while hidden.
    EXPECT_EQ(width("tag"), 500);
}

TEST_F(TableHelpers, UnreadableStoredLayoutsChangeNothing)
{
    // The second value is well-formed JSON whose entry lacks "hidden", the third is a list without
    // entries, and the fourth does not parse. Each must count as no stored layout at all.
    for (const QVariant &value : {QVariant(QStringLiteral(R"([{"id":"tag","width":80,"hidden":true}])")), // text, not data
                                  QVariant(QByteArray(R"([{"id":"tag","width":80}])")), QVariant(QByteArray("[]")),
                                  QVariant(QByteArray("{broken"))}) {
        // The header is not reset between passes, so a value that wrongly took effect would also
        // show up in the passes after it.
        defaults->setValue(kKey, value);
        NativeTableColumnLayout layout(header(), kKey, QStringLiteral("nick"), *defaults);
        EXPECT_EQ(order(), kxtest::sampleColumnIDs);
        EXPECT_FALSE(hidden("tag"));
        EXPECT_TRUE(layout.savedIDs().isEmpty());
    }
}

TEST_F(TableHelpers, HeaderMenuListsAllButThePrimaryAndEveryToggleRewritesTheKey)
{
    NativeTableColumnLayout layout(header(), kKey, QStringLiteral("nick"), *defaults, true);
    QMenu menu;
    layout.fillMenu(menu);
    QStringList titles;
    for (QAction *a : menu.actions()) {
        titles << a->text();
        EXPECT_TRUE(a->isChecked());
    }
    // "nick" is left out, which shifts the positions: action 1 is "tag", although "tag" is column
    // 2 in the header.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Раздача"), QStringLiteral("Тег"), QStringLiteral("Описание")}));

    menu.actions().at(1)->trigger(); // hide "tag"
    EXPECT_TRUE(hidden("tag"));
    QList<TableColumnLayout::Column> columns = stored();
    // One toggle writes all four columns, including those nobody touched.
    ASSERT_EQ(columns.size(), 4);
    // The stored width is 100 although the hidden section now measures 0; writing the measured
    // size would lose the width for good.
    EXPECT_EQ(columns[2], (TableColumnLayout::Column{QStringLiteral("tag"), 100, true}));
    EXPECT_EQ(layout.savedIDs().size(), 4);

    layout.fillMenu(menu); // rebuilt before each opening
    EXPECT_FALSE(menu.actions().at(1)->isChecked());
    menu.actions().at(1)->trigger(); // and back
    EXPECT_FALSE(hidden("tag"));
    EXPECT_EQ(stored()[2], (TableColumnLayout::Column{QStringLiteral("tag"), 100, false}));

    // The toggle is refused in the layout itself, so leaving the primary column out of the menu is
    // not the only guard.
    layout.toggle(QStringLiteral("nick")); // the primary column cannot be hidden
    EXPECT_FALSE(hidden("nick"));

    // Moving and resizing write the whole layout too.
    header()->moveSection(3, 0);
    // The move from position 3 to 0 gives description, nick, share, tag. That is why "share" is
    // looked for at index 2 below.
    EXPECT_EQ(stored().first().id, QStringLiteral("description"));
    header()->resizeSection(TableColumns::logicalIndex(header(), QStringLiteral("share")), 222);
    EXPECT_EQ(stored()[2], (TableColumnLayout::Column{QStringLiteral("share"), 222, false}));
}

TEST_F(TableHelpers, InitialWidthFillWaitsForTheScreenAndNeverShrinks)
{
    auto *model = static_cast<QStandardItemModel *>(view.model());
    // The column given the id "name" here is the one whose width is compared at the end.
    model->setHeaderData(3, Qt::Horizontal, QStringLiteral("name"), TableColumns::idRole);
    // False means the fill has not happened yet, so the caller has to try again once the view is
    // shown.
    EXPECT_FALSE(NativeTableColumnLayout::fillInitialWidth(&view, header())); // not on screen yet
    view.resize(700, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(NativeTableColumnLayout::fillInitialWidth(&view, header()));
    // The four columns start at 400 in total, less than the view's 700, so there is spare room to
    // hand out. The target is the viewport's width, which leaves out the scroll bar.
    EXPECT_EQ(header()->length(), view.viewport()->width());
    for (int c = 0; c < 3; ++c)
        header()->resizeSection(c, 400);
    // Three columns of 400 already take 1200, more than the view has. The fill still returns true:
    // the result says that it could run, not that a width changed.
    const int before = header()->sectionSize(3);
    EXPECT_TRUE(NativeTableColumnLayout::fillInitialWidth(&view, header()));
    EXPECT_EQ(header()->sectionSize(3), before);
}

TEST_F(TableHelpers, RememberedWidthsFollowTheTitlesAcrossLanguagesAndOnlyUserDragsAreStored)
{
    const QString key = QStringLiteral("table.favoriteUsers.widths.v1");
    // "tag" holds an unusable width and "old" belongs to no column here; both must survive the
    // later write unchanged.
    defaults->set(key, QVariantMap{{QStringLiteral("share"), 140.0}, {QStringLiteral("tag"), -3.0}, {QStringLiteral("old"), 50.0}});
    // Pairs of id and title in column order. A column without a title, "description" here, is left
    // out, so its width is never stored.
    auto titles = [] {
        QList<std::pair<QString, QString>> list;
        const QHash<QString, QString> t = kxtest::sampleTitles();
        for (const QString &id : kxtest::sampleColumnIDs)
            if (t.contains(id))
                list.append({id, t.value(id)});
        return list;
    };
    use(AppLanguage::english);
    for (int c = 0; c < 3; ++c)
        view.model()->setHeaderData(c, Qt::Horizontal, kxtest::sampleTitles().value(kxtest::sampleColumnIDs[c]));
    view.resize(700, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The titles are read after the switch to English and so match what the header now shows.
    // Widths are stored by column id, which is why "share" finds its 140 in either language.
    TableColumnWidthMemory memory(header(), {key, titles()}, *defaults);
    EXPECT_EQ(width("share"), 140); // stored under Russian titles, restored under English ones
    EXPECT_EQ(width("tag"), 100);   // a negative width is ignored

    header()->resizeSection(0, 210); // by code: not stored
    EXPECT_FALSE(defaults->dictionary(key)->contains(QStringLiteral("nick")));

    header()->hideSection(2);
    // A drag on the edge between "nick" and "share".
    const int edge = header()->sectionViewportPosition(0) + header()->sectionSize(0) - 1;
    // One pixel inside the right edge of "nick" is within the header's resize grip, so the press
    // starts a resize and not a click on the section.
    const QPoint start(edge, header()->height() / 2);
    QTest::mousePress(header()->viewport(), Qt::LeftButton, {}, start);
    // The event is built by hand so that it carries the held left button; QHeaderView does not go
    // on resizing on a move without one.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(30, 0)), header()->viewport()->mapToGlobal(QPointF(start + QPoint(30, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header()->viewport(), &move);
    QTest::mouseRelease(header()->viewport(), Qt::LeftButton, {}, start + QPoint(30, 0));
    const QVariantMap after = defaults->dictionary(key).value_or(QVariantMap());
    // The drag stores the width the column really ended with, so the check compares with the
    // header and not with a computed 240.
    EXPECT_EQ(after.value(QStringLiteral("nick")).toDouble(), width("nick"));
    EXPECT_GT(width("nick"), 210);
    EXPECT_EQ(after.value(QStringLiteral("old")).toDouble(), 50.0);     // foreign entries stay
    EXPECT_EQ(after.value(QStringLiteral("tag")).toDouble(), -3.0);     // the hidden column's entry is untouched
    EXPECT_FALSE(after.contains(QStringLiteral("description")));       // no title, no identifier
}

TEST_F(TableHelpers, LanguageSwitchRetitlesKnownColumnsAndRedrawsVisibleRows)
{
    view.resize(700, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    int extras = 0;
    QList<std::pair<int, int>> reloaded;
    QObject counting;
    // The model outlives this test body, and the lambda refers to locals. "counting" is declared
    // after the list, so it goes first and takes the connection with it.
    QObject::connect(view.model(), &QAbstractItemModel::dataChanged, &counting, [&](const QModelIndex &a, const QModelIndex &b) { reloaded.append({a.row(), b.row()}); });
    NativeTableLocalization localization(&view, LanguageSelection::shared(), kxtest::sampleTitles, [&] { ++extras; });

    use(AppLanguage::russian); // already in use: nothing happens
    EXPECT_EQ(extras, 0);
    use(AppLanguage::english);
    EXPECT_EQ(extras, 1);
    EXPECT_EQ(TableColumns::title(header(), 0), QStringLiteral("Nick"));
    EXPECT_EQ(TableColumns::title(header(), 1), QStringLiteral("Share"));
    EXPECT_EQ(TableColumns::title(header(), 3), QStringLiteral("Описание")); // unknown to the titles
    // One change signal covers the whole visible range, not one for each row.
    ASSERT_EQ(reloaded.size(), 1);
    EXPECT_EQ(reloaded[0].first, 0);
    EXPECT_LT(reloaded[0].second, 299); // the visible rows only

    // A cell being edited keeps its edit: its row is left out.
    reloaded.clear();
    // Row 2 is among the visible rows, so the next language switch has to work around it.
    view.setCurrentIndex(view.model()->index(2, 3));
    view.edit(view.currentIndex());
    QApplication::processEvents();
    // The open editor is found through the focus, which it takes when editing starts.
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_TRUE(editor);
    editor->setText(QStringLiteral("typed"));
    use(AppLanguage::russian);
    // Leaving out row 2 splits the visible range into 0 to 1 and 3 onwards. A change signal
    // covering row 2 would make the view reload the editor from the model and lose the typed text.
    ASSERT_EQ(reloaded.size(), 2);
    EXPECT_EQ(reloaded[0], (std::pair<int, int>{0, 1}));
    EXPECT_EQ(reloaded[1].first, 3);
    EXPECT_EQ(editor->text(), QStringLiteral("typed"));
    EXPECT_EQ(TableColumns::title(header(), 0), QStringLiteral("Ник"));
}

TEST_F(TableHelpers, EmptyTableIsRetitledAndNothingReloaded)
{
    QTableView empty;
    empty.setModel(kxtest::sampleModel(0, &empty));
    int reloads = 0;
    QObject counting;
    // New titles are announced by headerDataChanged, so this counter sees cell reloads only.
    QObject::connect(empty.model(), &QAbstractItemModel::dataChanged, &counting, [&] { ++reloads; });
    NativeTableLocalization localization(&empty, LanguageSelection::shared(), kxtest::sampleTitles);
    use(AppLanguage::english);
    EXPECT_EQ(TableColumns::title(empty.horizontalHeader(), 2), QStringLiteral("Tag"));
    EXPECT_EQ(reloads, 0);
}

TEST_F(TableHelpers, ScrollPositionComesBackWhenTheTableIsShownAgain)
{
    auto memory = std::make_shared<TableScrollMemory>();
    RememberTableScroll probe(&view, *defaults);
    probe.use(memory, nullptr, true, std::nullopt);
    view.resize(500, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.restored(); }));
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    view.verticalScrollBar()->setValue(120);
    // Once restored, scrolling is written to the memory as it happens, without waiting for the
    // table to be hidden.
    EXPECT_EQ(memory->origin.y(), 120);

    view.hide();
    // The bar moves while the table is hidden, and this 0 must not replace the remembered 120, or
    // there would be nothing to come back to.
    view.verticalScrollBar()->setValue(0); // what a rebuilt pane starts with
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.restored(); }));
    EXPECT_EQ(view.verticalScrollBar()->value(), 120);

    // Another document's memory in the same table: its own position.
    auto other = std::make_shared<TableScrollMemory>();
    other->origin = QPoint(0, 100000); // beyond the content: the last valid position
    // Switching the memory on a visible table starts a new restore without hiding and showing it.
    probe.use(other, nullptr, true, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.restored(); }));
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    // The jump to the end belongs to the new memory; the first one keeps its 120.
    EXPECT_EQ(memory->origin.y(), 120);
}

TEST_F(TableHelpers, EmptyTableIsRestoredOnceRowsArrive)
{
    // This empty model replaces the 300 rows from SetUp before the probe is made, so the probe
    // never sees those.
    auto *model = kxtest::sampleModel(0, &view);
    view.setModel(model);
    auto memory = std::make_shared<TableScrollMemory>();
    memory->origin = QPoint(0, 60);
    RememberTableScroll probe(&view, *defaults);
    probe.use(memory, nullptr, true, std::nullopt);
    view.resize(500, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(20);
    // Without rows there is no range to scroll, so 60 cannot be reached yet. Reporting the restore
    // as done here would leave the table at the top when the rows come.
    EXPECT_FALSE(probe.restored());
    for (int r = 0; r < 200; ++r)
        model->appendRow(new QStandardItem(QStringLiteral("late %1").arg(r)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.restored(); }));
    EXPECT_EQ(view.verticalScrollBar()->value(), 60);
}

TEST_F(TableHelpers, HeaderDragHoldsRowUpdatesBackAndCatchesUpOnce)
{
    view.resize(600, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Declared before the content that holds a pointer to it, so it is destroyed after that
    // content.
    TableHeaderInteraction interaction;
    interaction.setHeader(header());
    int renders = 0;
    HeaderStableTableContent content(&interaction, [&] { ++renders; });
    HeaderStableTableContent bare(nullptr, [&] { ++renders; });

    content.contentChanged();
    EXPECT_EQ(renders, 1); // outside a drag: always at once

    const int edge = header()->sectionViewportPosition(0) + header()->sectionSize(0) - 1;
    QTest::mousePress(header()->viewport(), Qt::LeftButton, {}, QPoint(edge, 5));
    // Resizing by code while the button is down stands in for the mouse move.
    header()->resizeSection(0, 180); // the drag moves the edge
    for (int i = 0; i < 10; ++i)
        content.contentChanged();
    // Still the one render from before the drag: the ten changes are held back.
    EXPECT_EQ(renders, 1);
    bare.contentChanged(); // without an interaction nothing is held back
    EXPECT_EQ(renders, 2);
    QTest::mouseRelease(header()->viewport(), Qt::LeftButton, {}, QPoint(edge + 40, 5));
    // The revision may rise only after the release has been handled, so the test waits for it
    // before counting renders.
    ASSERT_TRUE(QTest::qWaitFor([&] { return interaction.revision() == 1; }));
    // One render before the drag, one from the content without an interaction and one after the
    // release, however many changes were held back.
    EXPECT_EQ(renders, 3); // one catch-up for the whole drag
    // A second, late catch-up would have time to show here.
    QTest::qWait(10);
    EXPECT_EQ(interaction.revision(), 1);
}

TEST_F(TableHelpers, SpacePreviewsOnlyFromTheFocusedTable)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *filter = new QLineEdit(&window);
    layout->addWidget(filter);
    view.setParent(&window);
    layout->addWidget(&view);
    window.resize(600, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget has the keyboard focus only in the active window, so the focus checks below depend
    // on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    TableQuickLookKeyHandler handler(&view);
    int previews = 0;
    QList<int> moves;
    // The comma expression counts the call and returns true.
    handler.preview = [&] { return ++previews, true; };
    handler.move = [&](int step) { moves.append(step); return step > 0; };

    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Space);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(previews, 2);
    // Space with Ctrl or Shift is not a preview key, so the count stays at 2.
    QTest::keyClick(&view, Qt::Key_Space, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(previews, 2);

    filter->setFocus();
    QTest::keyClick(filter, Qt::Key_Space);
    EXPECT_EQ(previews, 2);
    EXPECT_EQ(filter->text(), QStringLiteral(" ")); // typed as usual

    // A click on the table gives it the focus, so Space previews at once.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }));
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(previews, 3);

    // Arrows in the preview window move the selection while it shows.
    QWidget preview;
    preview.show();
    // The handler now also watches the keys of this separate window, but acts on them only while
    // isPreviewing is set.
    handler.setPreviewWindow(&preview);
    QTest::keyClick(&preview, Qt::Key_Down);
    EXPECT_TRUE(moves.isEmpty()); // not previewing
    handler.isPreviewing = true;
    QTest::keyClick(&preview, Qt::Key_Down);
    QTest::keyClick(&preview, Qt::Key_Up);
    QTest::keyClick(&preview, Qt::Key_Down, Qt::ShiftModifier);
    // Down gives 1 and Up gives -1, and Up is recorded although the callback returns false for it.
    // Shift+Down never reaches the callback.
    EXPECT_EQ(moves, (QList<int>{1, -1}));
    // The view is a member of the fixture, so it has to leave the window before the window's
    // destructor deletes its children.
    view.setParent(nullptr);
}

TEST_F(TableHelpers, ColumnsHiddenByTheOwnerKeepTheirWidthInTheStoredLayout)
{
    NativeTableColumnLayout layout(header(), kKey, QStringLiteral("nick"), *defaults);
    header()->resizeSection(TableColumns::logicalIndex(header(), QStringLiteral("tag")), 180);
    // The section is hidden directly on the header, not through toggle, so the layout has to know
    // the width of 180 from before the header began to report 0.
    header()->hideSection(TableColumns::logicalIndex(header(), QStringLiteral("tag"))); // the owner's own menu
    layout.save();
    // Index 2 is where "tag" stands in the untouched order nick, share, tag, description.
    EXPECT_EQ(stored()[2], (TableColumnLayout::Column{QStringLiteral("tag"), 180, true}));
}
