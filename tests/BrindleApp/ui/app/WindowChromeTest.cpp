// Window titles, standard menus, pane dividers, split grips, button labels, cut labels and
// placeholders.
#include "BrindleApp/app/DockTile.h"
#include "BrindleApp/ui/app/ButtonLabels.h"
#include "BrindleApp/ui/app/ElidedLabel.h"
#include "BrindleApp/ui/app/GripSplitter.h"
#include "BrindleApp/ui/app/LiveWindowTitle.h"
#include "BrindleApp/ui/app/NativeMenuLocalization.h"
#include "BrindleApp/ui/app/PaneDivider.h"
#include "BrindleApp/ui/app/PlaceholderView.h"
#include "support/InterfaceLanguageTest.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// Drives the widgets in-process through their own calls or synthetic mouse events and compares
// titles, values, geometry and visibility with exact results. Each test builds its own widgets, so
// no state passes between them except the interface language, which the divider test switches with
// use(). The menu test works in two steps: item() plants entries under known object names, then
// refresh() is run over them in one language after the other. The splitter and placeholder tests
// show their windows before checking, because visibility and layout only settle then.
class Chrome : public kxtest::InterfaceLanguageTest {};

// The identifier is stored as the object name, which is what refresh() matches on; the default
// title is a dummy, so a translated text can only have come from the refresh. The menu owns the
// returned action.
QAction *item(QMenu *menu, const char *identifier, const char *title = "placeholder")
{
    QAction *a = menu->addAction(QString::fromUtf8(title));
    a->setObjectName(QString::fromLatin1(identifier));
    return a;
}
}

TEST_F(Chrome, LiveTitlePutsItsTitleBackAndCarriesTheBadge)
{
    // The title object gets pointers to the window and the tile. Both are declared before it and
    // so are destroyed after it; keep that order.
    QWidget window;
    DockTile tile(QStringLiteral("test.desktop"), QDBusConnection(QString()));
    LiveWindowTitle title(&window, QStringLiteral("Хабы"), &tile);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Хабы"));
    // No event loop runs between this call and the check, so the title has to be put back while
    // the write is still being handled.
    window.setWindowTitle(QStringLiteral("something else"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Хабы"));
    title.setTitle(QStringLiteral("Поиск"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Поиск"));
    // The badge goes in front of the current title, giving "(3) Поиск"; nullopt takes the prefix
    // away again and leaves the bare title.
    tile.setBadge(QStringLiteral("3"), 3);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("(3) Поиск"));
    tile.setBadge(std::nullopt, 0);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Поиск"));
}

TEST_F(Chrome, StandardMenusFollowTheChosenLanguage)
{
    QMenuBar bar;
    QMenu *app = bar.addMenu(QStringLiteral("KestrixDC++"));
    item(app, "orderFrontStandardAboutPanel:");
    item(app, "hide:");
    item(app, "terminate:");
    QMenu *file = bar.addMenu(QStringLiteral("File"));
    item(file, "performClose:");
    QAction *settings = item(file, "showSettingsWindow:");
    QAction *privateSettings = item(file, "_showSettingsWindow:");
    // Starts out in Russian while File starts in English, so a top-level menu must be recognised
    // by its title in either language.
    QMenu *edit = bar.addMenu(QStringLiteral("Правка"));
    QMenu *deeper = edit->addMenu(QStringLiteral("Ещё"));
    QAction *copy = item(deeper, "copy:");
    // An identifier that belongs to no standard command: its text must come through the refresh
    // untouched.
    QAction *own = item(edit, "ownCommand", "Своя команда");
    QMenu *mine = bar.addMenu(QStringLiteral("Хаб"));

    NativeMenuLocalization::refresh(&bar, AppLanguage::russian);
    EXPECT_EQ(file->title(), QStringLiteral("Файл"));
    EXPECT_EQ(file->menuAction()->text(), QStringLiteral("Файл"));
    EXPECT_EQ(app->title(), QStringLiteral("KestrixDC++")); // not a standard menu: left alone
    EXPECT_EQ(mine->title(), QStringLiteral("Хаб"));
    EXPECT_EQ(app->actions().at(0)->text(), QStringLiteral("О программе KestrixDC++"));
    EXPECT_EQ(app->actions().at(1)->text(), QStringLiteral("Скрыть KestrixDC++"));
    EXPECT_EQ(app->actions().at(2)->text(), QStringLiteral("Завершить KestrixDC++"));
    EXPECT_EQ(settings->text(), QStringLiteral("Настройки…"));
    EXPECT_EQ(privateSettings->text(), QStringLiteral("Настройки…"));
    EXPECT_EQ(copy->text(), QStringLiteral("Копировать")); // any depth, by identifier
    EXPECT_EQ(own->text(), QStringLiteral("Своя команда"));

    // The first pass left Russian titles behind, so this one has to recognise its own earlier
    // output: "Файл" goes back to "File".
    NativeMenuLocalization::refresh(&bar, AppLanguage::english);
    EXPECT_EQ(file->title(), QStringLiteral("File"));
    EXPECT_EQ(edit->title(), QStringLiteral("Edit"));
    EXPECT_EQ(app->actions().at(2)->text(), QStringLiteral("Quit KestrixDC++"));
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
    EXPECT_EQ(deeper->title(), QStringLiteral("Ещё")); // only the top level is matched by title

    // A second call changes nothing: no item is written again.
    int changes = 0;
    // Serves as the context of the connections. It is destroyed before the counter and the menu
    // bar, which cuts the connections while the captured counter still exists.
    QObject counting;
    // A menu keeps its title in its menu action, so listening to that action covers rewritten
    // titles as well as items.
    for (QAction *a : {settings, copy, file->menuAction()})
        QObject::connect(a, &QAction::changed, &counting, [&] { ++changes; });
    NativeMenuLocalization::refresh(&bar, AppLanguage::english);
    EXPECT_EQ(changes, 0);

    // A context menu is matched by identifier only.
    QMenu context;
    QAction *close = item(&context, "performClose:");
    // The same title at the top level of the menu bar would become "File" here; in a context menu
    // it stays as it is.
    QAction *titledFile = context.addAction(QStringLiteral("Файл"));
    NativeMenuLocalization::refresh(&context, AppLanguage::english);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    EXPECT_EQ(titledFile->text(), QStringLiteral("Файл"));
}

TEST_F(Chrome, PaneDividerClampsAndWritesOnlyChanges)
{
    double height = 700; // stored outside the range
    int writes = 0;
    PaneDivider divider(PaneDivider::Orientation::horizontal);
    // The size lives outside the divider, behind a reader and a writer. The reader hands back the
    // raw 700, so limiting it to 120..600 is the divider's job.
    divider.bind([&] { return height; }, [&](double v) { height = v, ++writes; }, 120, 600);
    divider.resize(400, PaneDivider::thickness);
    EXPECT_EQ(divider.height(), 8);
    EXPECT_EQ(height, 700); // never written back on its own

    // A press and release without movement writes the clamped value once.
    QTest::mousePress(&divider, Qt::LeftButton, {}, QPoint(200, 4));
    QTest::mouseRelease(&divider, Qt::LeftButton, {}, QPoint(200, 4));
    EXPECT_EQ(height, 600);
    EXPECT_EQ(writes, 1);

    divider.increment(); // at the upper bound: nothing
    EXPECT_EQ(writes, 1);
    // One step is 20: 600 - 20 = 580.
    divider.decrement();
    EXPECT_EQ(height, 580);

    // Dragging up enlarges; past the bound it stays there without further writes.
    QTest::mousePress(&divider, Qt::LeftButton, {}, QPoint(200, 4));
    // Pressed at y 4 and moved to -96, the pointer is 100 higher: 580 + 100 = 680, cut to 600. A
    // move event has no button of its own, so the held left button goes into the buttons argument.
    QMouseEvent up(QEvent::MouseMove, QPointF(200, -96), divider.mapToGlobal(QPointF(200, -96)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&divider, &up);
    EXPECT_EQ(height, 600);
    const int before = writes;
    // Now 304 above the press point, but the clamped result is still 600, and an unchanged value
    // must not reach the writer.
    QMouseEvent further(QEvent::MouseMove, QPointF(200, -300), divider.mapToGlobal(QPointF(200, -300)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&divider, &further);
    EXPECT_EQ(writes, before);
    QTest::mouseRelease(&divider, Qt::LeftButton, {}, QPoint(200, -300));

    PaneDivider width(PaneDivider::Orientation::vertical);
    double w = 300;
    width.bind([&] { return w; }, [&](double v) { w = v; }, 220, 900);
    QTest::mousePress(&width, Qt::LeftButton, {}, QPoint(4, 50));
    // From x 4 to 44 is 40 to the right: 300 + 40 = 340, inside 220..900. The sign is opposite to
    // the horizontal divider, where a falling coordinate enlarges.
    QMouseEvent right(QEvent::MouseMove, QPointF(44, 50), width.mapToGlobal(QPointF(44, 50)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&width, &right);
    EXPECT_EQ(w, 340); // dragging right widens
    EXPECT_EQ(width.objectName(), QStringLiteral("workspace.panesDivider"));

    // Both dividers already exist at this point, so their texts have to follow the language
    // without the widgets being rebuilt.
    use(AppLanguage::english);
    EXPECT_EQ(width.accessibleName(), QStringLiteral("Pane width"));
    EXPECT_EQ(divider.toolTip(), QStringLiteral("Drag up or down to change the height of the transfers pane"));
}

TEST_F(Chrome, SplitGripsOnlyBetweenShownPanes)
{
    GripSplitter split(Qt::Horizontal);
    auto *a = new QLabel(QStringLiteral("a"));
    auto *b = new QLabel(QStringLiteral("b"));
    auto *c = new QLabel(QStringLiteral("c"));
    // The splitter takes ownership of each pane it is given, so the labels need no delete.
    split.addWidget(a);
    split.addWidget(b);
    split.addWidget(c);
    split.resize(600, 200);
    split.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&split));
    // QSplitter's handle i sits just before pane i, and handle 0 is never shown: 1 lies between a
    // and b, 2 between b and c. The cast is unchecked and relies on the splitter creating its own
    // handle type.
    auto handle = [&](int i) { return static_cast<GripSplitterHandle *>(split.handle(i)); };
    EXPECT_TRUE(handle(1)->showsGrip());
    EXPECT_TRUE(handle(2)->showsGrip());
    EXPECT_EQ(handle(1)->gripRect().size(), QSize(3, 28));
    c->hide();
    EXPECT_FALSE(handle(2)->showsGrip());
    // Without collapsing, a size of 0 would be raised to the pane's minimum. With it, a shrinks to
    // nothing without being hidden, and the grip beside it must go all the same.
    split.setChildrenCollapsible(true);
    split.setSizes({0, 600, 0});
    EXPECT_FALSE(handle(1)->showsGrip());
}

TEST_F(Chrome, IconButtonsAreAsTallAsTextButtons)
{
    QPushButton text(QStringLiteral("Hg"));
    QToolButton icon;
    // An icon this small would leave the button low, so the height has to come from the label
    // height of the button's font, not from the icon.
    icon.setIconSize(QSize(8, 8));
    ButtonLabels::setButtonIcon(&icon, QStringLiteral("list-add"));
    EXPECT_GE(icon.minimumHeight(), ButtonLabels::minimumLabelHeight(icon.font()));
    EXPECT_FALSE(icon.icon().isNull());

    QToolButton titled;
    ButtonLabels::setButtonTitle(&titled, QString(), QStringLiteral("view-refresh"));
    // A QToolButton shows only its icon by default; without this style a title would be set but
    // not seen.
    EXPECT_EQ(titled.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_FALSE(titled.icon().isNull());
}

TEST_F(Chrome, ElidedLabelKeepsItsWholeTextAndAsksForLittleWidth)
{
    const QString path = QStringLiteral("/srv/share/a very long folder name that does not fit/and a file.mkv");
    ElidedLabel label;
    label.setFullText(path, Qt::ElideMiddle);
    EXPECT_EQ(label.text(), path);
    EXPECT_EQ(label.elideMode(), Qt::ElideMiddle);
    // A small fixed minimum rather than the width of the path, so a long text cannot force its
    // layout wider.
    EXPECT_EQ(label.minimumSizeHint().width(), 40);
    // Without a mode the label goes back to cutting at the right; the earlier middle setting does
    // not stick.
    label.setFullText(QStringLiteral("short"));
    EXPECT_EQ(label.elideMode(), Qt::ElideRight);
}

TEST_F(Chrome, PlaceholderShowsItsTextsHidesWithoutATitleAndCoversItsView)
{
    QWidget window;
    window.resize(400, 300);
    auto *table = new QWidget(&window);
    table->setGeometry(0, 0, 400, 300);
    auto *placeholder = new PlaceholderView(QStringLiteral("list.placeholder"), QStringLiteral("folder"), {});
    placeholder->overlay(table);
    window.show();
    // With two arguments they are title and text; the three-argument form below puts an icon name
    // first. An empty text hides the text label.
    placeholder->show(QStringLiteral("Папка пуста"), QString());
    QApplication::processEvents();
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->geometry(), table->rect());
    EXPECT_EQ(placeholder->title(), QStringLiteral("Папка пуста"));
    EXPECT_FALSE(placeholder->findChild<QLabel *>(QStringLiteral("list.placeholder.text"))->isVisible());

    bool clicked = false;
    placeholder->show(QStringLiteral("edit-find"), QStringLiteral("Нет общих файлов"), QStringLiteral("Выберите папки."));
    placeholder->addButton(QStringLiteral("Настройки…"), QStringLiteral("list.settings"), false, [&] { clicked = true; });
    QApplication::processEvents();
    EXPECT_EQ(placeholder->findChild<QLabel *>(QStringLiteral("list.placeholder.text"))->text(), QStringLiteral("Выберите папки."));
    auto *settings = placeholder->findChild<QPushButton *>(QStringLiteral("list.settings"));
    ASSERT_TRUE(settings && settings->isVisible());
    settings->click();
    EXPECT_TRUE(clicked);
    placeholder->clearButtons();
    // Deferred deletions are not carried out by processEvents() here, so they are delivered by
    // hand; a button removed with deleteLater() would otherwise still be found below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(placeholder->findChild<QPushButton *>(QStringLiteral("list.settings")));

    // No events are processed before the check: the overlay has to follow the table's resize at
    // once.
    table->resize(300, 200);
    EXPECT_EQ(placeholder->geometry(), QRect(0, 0, 300, 200));
    placeholder->show(QString(), QString());
    EXPECT_FALSE(placeholder->isVisible());
}
