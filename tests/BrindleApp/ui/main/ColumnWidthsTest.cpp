// Column widths and resize modes as the user first gets them in the main window the application
// builds: the favourite hubs list, the public hub list and the finished section, each against a
// table of its columns; the hub lists' limits as the user drags and moves their columns with the
// mouse; their widths under the widths keys, carried over once from the layouts that held them
// before; the stretched last column's minimum and the search home's fixed columns, also after a
// restart; and pictures of the favourites and the finished section in both languages.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/TableColumnLayout.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/transfers/FinishedSection.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/hubs/FavoriteHubListView.h"
#include "BrindleApp/ui/hubs/PublicHubListView.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/search/SearchHomeView.h"
#include "BrindleApp/ui/transfers/FinishedSectionView.h"
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"
#include "MainWindowRig.h"

#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {
using namespace mainwindowtest;
using S = WorkspaceSection;

struct ColumnCase {
    const char *id;
    int width; // as the column opens; 0 for the last column, which takes the room left over
    QHeaderView::ResizeMode mode;
    int minimum; // what a stored narrower width comes back as
};

class ColumnWidthsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LanguageSelection::shared().select(AppLanguage::russian);
        useIconTheme();
    }
    void TearDown() override { LanguageSelection::shared().select(AppLanguage::russian); }
};

QString shot(const QString &name, AppLanguage language)
{
    const QString folder = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
    QDir().mkpath(folder);
    return folder + name + (language == AppLanguage::russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png"));
}

// Every column of `table` at the given width: the stored layout of a user who narrowed them all.
void storeNarrowLayout(UserDefaults &defaults, const QString &key, std::initializer_list<ColumnCase> columns, double width)
{
    QList<TableColumnLayout::Column> stored;
    for (const ColumnCase &c : columns)
        stored.append({QString::fromUtf8(c.id), width, false});
    defaults.set(key, *TableColumnLayout::encode(stored));
}

void expectColumns(QHeaderView &header, std::initializer_list<ColumnCase> columns, bool narrowed)
{
    for (const ColumnCase &c : columns) {
        const QString id = QString::fromUtf8(c.id);
        const int logical = TableColumns::logicalIndex(&header, id);
        ASSERT_GE(logical, 0) << c.id;
        EXPECT_EQ(header.sectionResizeMode(logical), c.mode) << c.id;
        if (c.width == 0)
            EXPECT_GE(header.sectionSize(logical), c.minimum) << c.id;
        else
            EXPECT_EQ(header.sectionSize(logical), narrowed ? c.minimum : c.width) << c.id;
    }
}

QTableView *favouritesTable(AppWindow &shown)
{
    // The one on screen: a pane replaced a moment ago may still be there, hidden.
    for (auto *list : shown.window.findChildren<FavoriteHubListView *>())
        if (auto *table = list->findChild<QTableView *>(QStringLiteral("hub.list")); table && table->isVisible())
            return table;
    return nullptr;
}

const std::initializer_list<ColumnCase> favouriteColumns{
    {"auto", 44, QHeaderView::Fixed, 44},         {"hub", 220, QHeaderView::Interactive, 150},
    {"status", 120, QHeaderView::Interactive, 90}, {"users", 100, QHeaderView::Interactive, 96},
    {"group", 110, QHeaderView::Interactive, 80},  {"nick", 120, QHeaderView::Interactive, 90},
    {"address", 0, QHeaderView::Interactive, 140},
};

const std::initializer_list<ColumnCase> publicColumns{
    {"hub", 240, QHeaderView::Interactive, 150},   {"Описание", 260, QHeaderView::Interactive, 120},
    {"users", 110, QHeaderView::Interactive, 105}, {"address", 200, QHeaderView::Interactive, 130},
    {"Страна", 110, QHeaderView::Fixed, 110},      {"Расшарено", 110, QHeaderView::Fixed, 110},
    {"status", 110, QHeaderView::Fixed, 110},
};

// The public hub list on screen, after switching the hubs section's scope to it.
QTableView *publicTable(AppWindow &shown)
{
    auto *scope = shown.window.content()->currentPane()->findChild<WorkspaceInsetSegmentedControl *>(QStringLiteral("hubs.scope"));
    if (!scope)
        return nullptr;
    emit scope->activated(1);
    settle();
    QTableView *table = nullptr;
    syncwait::waitUntil([&] {
        for (auto *list : shown.window.findChildren<PublicHubListView *>())
            if (auto *t = list->findChild<QTableView *>(QStringLiteral("hubs.public.table")); t && t->isVisible())
                table = t;
        return table != nullptr;
    }, 5000);
    return table;
}

// The user drags the right edge of a column's header section until the section is `width` wide.
void dragEdge(QHeaderView &header, int logical, int width)
{
    const int left = header.sectionViewportPosition(logical);
    const int y = header.height() / 2;
    const QPoint grip(left + header.sectionSize(logical) - 2, y);
    const QPoint to(left + width - 2, y);
    QTest::mousePress(header.viewport(), Qt::LeftButton, {}, grip);
    QTest::mouseMove(header.viewport(), QPoint(grip.x() - 1, y));
    QTest::mouseMove(header.viewport(), to);
    QTest::mouseRelease(header.viewport(), Qt::LeftButton, {}, to);
}

// The user drags a column's header section onto the right half of the last one shown.
void dragLast(QHeaderView &header, int logical)
{
    int last = -1;
    for (int visual = header.count() - 1; visual >= 0 && last < 0; --visual)
        if (!header.isSectionHidden(header.logicalIndex(visual)))
            last = header.logicalIndex(visual);
    const int y = header.height() / 2;
    const QPoint from(header.sectionViewportPosition(logical) + header.sectionSize(logical) / 2, y);
    const int end = std::min(header.sectionViewportPosition(last) + header.sectionSize(last), header.viewport()->width());
    const QPoint to(end - std::max(2, std::min(10, header.sectionSize(last) / 4)), y);
    QTest::mousePress(header.viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(header.viewport(), from + QPoint(QApplication::startDragDistance() + 2, 0));
    QTest::mouseMove(header.viewport(), to);
    QTest::mouseRelease(header.viewport(), Qt::LeftButton, {}, to);
}

// The widths the stored layout holds, by column.
QHash<QString, int> storedWidths(UserDefaults &defaults, const QString &key)
{
    QHash<QString, int> widths;
    if (const auto data = defaults.data(key))
        if (const auto columns = TableColumnLayout::decode(*data))
            for (const TableColumnLayout::Column &c : *columns)
                widths.insert(c.id, qRound(c.width));
    return widths;
}

}

TEST_F(ColumnWidthsTest, TheFavouriteHubsListOpensWithItsColumnsWidthsAndLimits)
{
    for (const bool narrowed : {false, true}) {
        SCOPED_TRACE(narrowed ? "stored narrower than every limit" : "first opened");
        Profile p;
        if (narrowed)
            storeNarrowLayout(p.defaults, QStringLiteral("table.favoriteHubs.columns.v1"), favouriteColumns, 10);
        const struct {
            const char *address, *nick, *group;
        } hubs[] = {{"adc://127.0.0.1:4111", "alice", "Дом"}, {"adcs://127.0.0.1:4112", "alice", "Работа"},
                    {"dchub://127.0.0.1:4113", "bob", ""}};
        for (const auto &h : hubs) {
            ASSERT_TRUE(p.registry.favorites().remember(QString::fromLatin1(h.address), QString::fromLatin1(h.nick), QStringLiteral("utf8")).ok());
            if (*h.group) {
                ASSERT_TRUE(p.registry.favorites().setGroup(QString::fromUtf8(h.group), {QString::fromLatin1(h.address) + QLatin1Char('/')}).ok());
            }
        }
        AppWindow shown(p);
        activate(shown.window);
        p.tabs().navigate(S::hubs);
        settle();
        QTableView *table = nullptr;
        ASSERT_TRUE(syncwait::waitUntil([&] { return (table = favouritesTable(shown)) && table->model()->rowCount() == 3; }, 5000));
        expectColumns(*table->horizontalHeader(), favouriteColumns, narrowed);
        if (narrowed)
            continue;
        for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
            LanguageSelection::shared().select(language);
            settle();
            EXPECT_TRUE(shown.window.grab().save(shot(QStringLiteral("main-favourites"), language)));
        }
    }
}

TEST_F(ColumnWidthsTest, ThePublicHubListOpensWithItsColumnsWidthsAndLimits)
{
    for (const bool narrowed : {false, true}) {
        SCOPED_TRACE(narrowed ? "stored narrower than every limit" : "first opened");
        Profile p;
        if (narrowed)
            storeNarrowLayout(p.defaults, QStringLiteral("table.publicHubs.columns.v1"), publicColumns, 10);
        AppWindow shown(p);
        activate(shown.window);
        p.tabs().navigate(S::hubs);
        settle();
        QTableView *table = publicTable(shown);
        ASSERT_TRUE(table);
        QHeaderView &header = *table->horizontalHeader();
        if (!narrowed) {
            // Country and share size start hidden; the user shows them from the header's menu.
            auto *layout = table->findChild<NativeTableColumnLayout *>();
            ASSERT_TRUE(layout);
            for (const char *id : {"Страна", "Расшарено"}) {
                EXPECT_TRUE(header.isSectionHidden(TableColumns::logicalIndex(&header, QString::fromUtf8(id)))) << id;
                QMenu menu;
                layout->fillMenu(menu);
                for (QAction *item : menu.actions())
                    if (item->data().toString() == QString::fromUtf8(id))
                        item->trigger();
            }
            settle();
        }
        expectColumns(header, publicColumns, narrowed);
        // The fixed state column stays at its width even as the last column.
        EXPECT_FALSE(header.stretchLastSection());
    }
}

TEST_F(ColumnWidthsTest, TheHubListsColumnsHoldTheirLimitsAsTheUserDragsAndMovesThem)
{
    const struct {
        const char *view;
        QString key;
        std::initializer_list<ColumnCase> columns;
        const char *movedLast; // a fixed column the user moves to the last place
    } views[] = {
        {"favourites", QStringLiteral("table.favoriteHubs.columns.v1"), favouriteColumns, "auto"},
        {"public", QStringLiteral("table.publicHubs.columns.v1"), publicColumns, "Страна"},
    };
    for (const auto &v : views) {
        SCOPED_TRACE(v.view);
        Profile p;
        AppWindow shown(p);
        activate(shown.window);
        p.tabs().navigate(S::hubs);
        settle();
        QTableView *table = nullptr;
        if (QLatin1String(v.view) == QLatin1String("public"))
            table = publicTable(shown);
        else
            syncwait::waitUntil([&] { return (table = favouritesTable(shown)) != nullptr; }, 5000);
        ASSERT_TRUE(table);
        QHeaderView &header = *table->horizontalHeader();
        const auto logical = [&](const char *id) { return TableColumns::logicalIndex(&header, QString::fromUtf8(id)); };
        // Every column shown, as a user who opened them all from the header's menu.
        auto *layout = table->findChild<NativeTableColumnLayout *>();
        ASSERT_TRUE(layout);
        for (const ColumnCase &c : v.columns)
            if (header.isSectionHidden(logical(c.id)))
                layout->toggle(QString::fromUtf8(c.id));
        settle();

        // Each resizable column dragged, from the left, to far below its minimum; the last one
        // takes the room left over and has no edge of its own to drag.
        for (const ColumnCase &c : v.columns) {
            if (c.width == 0 || c.mode == QHeaderView::Fixed)
                continue;
            SCOPED_TRACE(c.id);
            dragEdge(header, logical(c.id), 12);
            settle();
            EXPECT_EQ(header.sectionSize(logical(c.id)), c.minimum);
            EXPECT_EQ(storedWidths(p.defaults, v.key).value(QString::fromUtf8(c.id)), header.sectionSize(logical(c.id)));
            // The user's width is kept under the widths key too, by the column's width identifier.
            const QString widthID = QLatin1String(c.id) == QLatin1String("nick") ? QStringLiteral("nickname") : QString::fromUtf8(c.id);
            const QString widthsKey = QString(v.key).replace(QStringLiteral(".columns.v1"), QStringLiteral(".widths.v1"));
            EXPECT_EQ(qRound(p.defaults.dictionary(widthsKey).value_or(QVariantMap()).value(widthID).toDouble()),
                      header.sectionSize(logical(c.id)));
        }

        // A fixed column moved to the last place keeps its width instead of taking what is left.
        const ColumnCase *fixed = nullptr;
        for (const ColumnCase &c : v.columns)
            if (QLatin1String(c.id) == QLatin1String(v.movedLast))
                fixed = &c;
        ASSERT_TRUE(fixed);
        dragLast(header, logical(fixed->id));
        settle();
        ASSERT_EQ(header.visualIndex(logical(fixed->id)), header.count() - 1) << "the drag moved no column";
        EXPECT_EQ(header.sectionSize(logical(fixed->id)), fixed->minimum);
        EXPECT_EQ(storedWidths(p.defaults, v.key).value(QString::fromUtf8(fixed->id)), fixed->minimum);
        // Every column within its limits, on screen and as stored.
        const QHash<QString, int> stored = storedWidths(p.defaults, v.key);
        for (const ColumnCase &c : v.columns) {
            EXPECT_GE(header.sectionSize(logical(c.id)), c.minimum) << c.id;
            EXPECT_GE(stored.value(QString::fromUtf8(c.id)), c.minimum) << c.id;
            if (c.mode == QHeaderView::Fixed) {
                EXPECT_EQ(header.sectionSize(logical(c.id)), c.minimum) << c.id;
            }
        }

        // Moved back to the first place, the column that is last again takes the room left over
        // where the table stretches its last column, as it did before.
        const bool stretched = QLatin1String(v.view) == QLatin1String("favourites");
        header.moveSection(header.visualIndex(logical(fixed->id)), 0);
        settle();
        EXPECT_EQ(header.stretchLastSection(), stretched);
        EXPECT_EQ(header.sectionSize(logical(fixed->id)), fixed->minimum);
        if (stretched) {
            int used = 0;
            for (int i = 0; i < header.count(); ++i)
                used += header.isSectionHidden(i) ? 0 : header.sectionSize(i);
            EXPECT_EQ(used, header.viewport()->width());
        }
    }
}

// Widths that an earlier version kept only inside a hub list's column layout come back the first
// time, and from then on live under the list's widths key, each by its width identifier (the nick
// column's is "nickname"); the layout key keeps the order. Opened again, the list takes its widths
// from there, not from a layout written in between.
TEST_F(ColumnWidthsTest, TheHubListsWidthsAreCarriedOverToTheirWidthsKeyOnce)
{
    const struct {
        const char *view;
        QString layoutKey;
        QString widthsKey;
        std::vector<std::pair<const char *, int>> earlier; // the stored order, with widths
        std::vector<std::pair<const char *, const char *>> checked; // column, its width identifier
    } views[] = {
        {"favourites", QStringLiteral("table.favoriteHubs.columns.v1"), QStringLiteral("table.favoriteHubs.widths.v1"),
         {{"hub", 300}, {"auto", 44}, {"status", 130}, {"users", 100}, {"group", 110}, {"nick", 200}, {"address", 190}},
         {{"hub", "hub"}, {"status", "status"}, {"nick", "nickname"}}},
        {"public", QStringLiteral("table.publicHubs.columns.v1"), QStringLiteral("table.publicHubs.widths.v1"),
         {{"Описание", 280}, {"hub", 260}, {"users", 120}, {"address", 210}, {"status", 110}},
         {{"Описание", "Описание"}, {"hub", "hub"}, {"users", "users"}}},
    };
    for (const auto &v : views) {
        SCOPED_TRACE(v.view);
        Profile p;
        QList<TableColumnLayout::Column> earlier;
        for (const auto &[id, width] : v.earlier)
            earlier.append({QString::fromUtf8(id), double(width), false});
        ASSERT_TRUE(p.defaults.set(v.layoutKey, *TableColumnLayout::encode(earlier)));
        ASSERT_FALSE(p.defaults.contains(v.widthsKey));
        const auto open = [&](AppWindow &shown) -> QTableView * {
            activate(shown.window);
            p.tabs().navigate(S::hubs);
            settle();
            if (QLatin1String(v.view) == QLatin1String("public"))
                return publicTable(shown);
            QTableView *table = nullptr;
            syncwait::waitUntil([&] { return (table = favouritesTable(shown)) != nullptr; }, 5000);
            return table;
        };
        {
            AppWindow shown(p);
            QTableView *table = open(shown);
            ASSERT_TRUE(table);
            QHeaderView &header = *table->horizontalHeader();
            const QVariantMap widths = p.defaults.dictionary(v.widthsKey).value_or(QVariantMap());
            for (const auto &[id, widthID] : v.checked) {
                int width = 0;
                for (const auto &[storedID, storedWidth] : v.earlier)
                    if (QLatin1String(storedID) == QLatin1String(id))
                        width = storedWidth;
                EXPECT_EQ(header.sectionSize(TableColumns::logicalIndex(&header, QString::fromUtf8(id))), width) << id;
                EXPECT_EQ(qRound(widths.value(QString::fromUtf8(widthID)).toDouble()), width) << widthID;
            }
            // The order stays where the layout keeps it.
            EXPECT_EQ(header.logicalIndex(0), TableColumns::logicalIndex(&header, QString::fromUtf8(v.earlier.front().first)));
            ASSERT_TRUE(p.defaults.data(v.layoutKey).has_value());
        }
        // A layout written since with other widths: the widths key has them, so it is not read again.
        QList<TableColumnLayout::Column> since = *TableColumnLayout::decode(*p.defaults.data(v.layoutKey));
        for (TableColumnLayout::Column &c : since)
            c.width += 40;
        ASSERT_TRUE(p.defaults.set(v.layoutKey, *TableColumnLayout::encode(since)));
        const QVariantMap before = *p.defaults.dictionary(v.widthsKey);
        AppWindow shown(p);
        QTableView *table = open(shown);
        ASSERT_TRUE(table);
        QHeaderView &header = *table->horizontalHeader();
        for (const auto &[id, widthID] : v.checked)
            EXPECT_EQ(header.sectionSize(TableColumns::logicalIndex(&header, QString::fromUtf8(id))),
                      qRound(before.value(QString::fromUtf8(widthID)).toDouble()))
                << id;
        EXPECT_EQ(*p.defaults.dictionary(v.widthsKey), before);
    }
}

TEST_F(ColumnWidthsTest, TheFinishedSectionsSizeAndSpeedColumnsFitTheirWidestTexts)
{
    // One-second downloads of the widest sizes of each unit: each is also its own speed per second.
    const qint64 sizes[] = {994, 999, 999'000, 999'900'000, 999'990'000'000};
    const struct {
        const char *id;
        int ideal;
    } columns[] = {{"size", 65}, {"speed", 70}};
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        SCOPED_TRACE(language == AppLanguage::russian ? "ru" : "en");
        LanguageSelection::shared().select(language);
        // A profile of its own: widths the other language opened with would be restored.
        Profile p;
        const double now = double(QDateTime::currentSecsSinceEpoch());
        const FinishedTransfer::User anna{QStringLiteral("anna"), QStringLiteral("adc://127.0.0.1:1511")};
        for (qint64 size : sizes)
            p.root.history().recordDownload(QStringLiteral("file-%1.bin").arg(size), QStringLiteral("/srv/dl/file-%1.bin").arg(size), size,
                                            {anna}, 1, QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN"), now - double(size % 97));
        AppWindow shown(p);
        activate(shown.window);
        p.tabs().navigate(S::finished);
        settle();
        FinishedSectionView *view = nullptr;
        QTreeView *table = nullptr;
        const auto rows = [&] {
            int n = 0;
            for (int g = 0; g < view->model()->rowCount(); ++g)
                n += view->model()->rowCount(view->model()->index(g, 0));
            return n;
        };
        ASSERT_TRUE(syncwait::waitUntil([&] {
            for (auto *v : shown.window.findChildren<FinishedSectionView *>())
                if (auto *t = v->findChild<QTreeView *>(QStringLiteral("finished.table")); t && t->isVisible()) {
                    view = v;
                    table = t;
                }
            // The history lives in the data folder every profile of this run shares.
            return table && rows() >= int(std::size(sizes));
        }, 10000)) << (table ? rows() : -1) << " rows in " << shown.window.findChildren<FinishedSectionView *>().size() << " views";
        for (const auto &c : columns) {
            const int column = int(FinishedTableModel::columnIDs().indexOf(QString::fromLatin1(c.id)));
            ASSERT_GE(column, 0) << c.id;
            const int width = table->header()->sectionSize(column);
            EXPECT_GE(width, c.ideal) << c.id;
            int widest = 0;
            for (int g = 0; g < view->model()->rowCount(); ++g) {
                const QModelIndex group = view->model()->index(g, 0);
                for (int r = 0; r < view->model()->rowCount(group); ++r) {
                    const QModelIndex cell = view->model()->index(r, column, group);
                    widest = std::max(widest, table->sizeHintForIndex(cell).width());
                    EXPECT_LE(table->sizeHintForIndex(cell).width(), width) << cell.data().toString().toStdString();
                }
            }
            // No wider than the ideal or the widest text needs.
            EXPECT_EQ(width, std::max(c.ideal, widest)) << c.id;
        }
        // The picture once the window has been laid out with the page's count in its bar.
        auto *count = view->findChild<QLabel *>(QStringLiteral("finished.page.count"));
        ASSERT_TRUE(count);
        EXPECT_TRUE(syncwait::waitUntil([&] {
            settle();
            return count->isVisible() && count->width() >= count->sizeHint().width();
        }, 5000)) << count->text().toStdString() << ": " << count->width() << " of " << count->sizeHint().width();
        EXPECT_TRUE(shown.window.grab().save(shot(QStringLiteral("main-finished"), language)));
    }
}

namespace {
const std::initializer_list<ColumnCase> searchHomeColumns{
    {"query", 240, QHeaderView::Interactive, 170}, {"where", 180, QHeaderView::Interactive, 100},
    {"files", 70, QHeaderView::Fixed, 70},         {"answers", 80, QHeaderView::Fixed, 80},
    {"status", 0, QHeaderView::Interactive, 110},
};

// The search home's table on screen, after switching to the search section.
QTreeView *searchHomeTable(AppWindow &shown, Profile &p)
{
    p.tabs().navigate(S::search);
    settle();
    QTreeView *table = nullptr;
    syncwait::waitUntil([&] {
        for (auto *t : shown.window.findChildren<QTreeView *>(QStringLiteral("workspace.searches")))
            if (t->isVisible())
                table = t;
        return table != nullptr;
    }, 5000);
    return table;
}

int lastShown(const QHeaderView &header)
{
    for (int visual = header.count() - 1; visual >= 0; --visual)
        if (!header.isSectionHidden(header.logicalIndex(visual)))
            return header.logicalIndex(visual);
    return -1;
}

struct ShownLayout {
    QStringList order; // the columns shown, left to right
    QHash<QString, int> widths;
    friend bool operator==(const ShownLayout &, const ShownLayout &) = default;
};

ShownLayout shownLayout(const QHeaderView &header)
{
    ShownLayout shown;
    for (int visual = 0; visual < header.count(); ++visual) {
        const int logical = header.logicalIndex(visual);
        if (header.isSectionHidden(logical))
            continue;
        shown.order << TableColumns::id(&header, logical);
        shown.widths.insert(TableColumns::id(&header, logical), header.sectionSize(logical));
    }
    return shown;
}
}

TEST_F(ColumnWidthsTest, AStretchedLastColumnKeepsItsMinimumAsTheUserDragsAndMovesColumns)
{
    const struct {
        const char *view;
        std::initializer_list<ColumnCase> columns;
        const char *hidden;    // a column the user hides first, so that a resizable one stands last
        const char *widened;   // the column the user widens to take the room
        const char *movedLast; // a resizable column the user moves to the last place
    } views[] = {
        {"favourites", favouriteColumns, nullptr, "hub", "users"},
        {"public", publicColumns, "status", "hub", "Описание"},
        {"search home", searchHomeColumns, nullptr, "query", "where"},
    };
    for (const auto &v : views) {
        SCOPED_TRACE(v.view);
        Profile p;
        auto shown = std::make_unique<AppWindow>(p);
        const auto open = [&]() -> QAbstractItemView * {
            activate(shown->window);
            p.tabs().navigate(S::hubs);
            settle();
            if (QLatin1String(v.view) == QLatin1String("public"))
                return publicTable(*shown);
            if (QLatin1String(v.view) == QLatin1String("search home"))
                return searchHomeTable(*shown, p);
            QTableView *table = nullptr;
            syncwait::waitUntil([&] { return (table = favouritesTable(*shown)) != nullptr; }, 5000);
            return table;
        };
        const auto headerOf = [](QAbstractItemView *view) -> QHeaderView * {
            if (auto *table = qobject_cast<QTableView *>(view))
                return table->horizontalHeader();
            return static_cast<QTreeView *>(view)->header();
        };
        QAbstractItemView *table = open();
        ASSERT_TRUE(table);
        QHeaderView *header = headerOf(table);
        const auto logical = [&](const char *id) { return TableColumns::logicalIndex(header, QString::fromUtf8(id)); };
        const auto minimum = [&](int section) {
            for (const ColumnCase &c : v.columns)
                if (TableColumns::id(header, section) == QString::fromUtf8(c.id))
                    return c.minimum;
            return 0;
        };
        const auto everyColumnWithinItsLimits = [&](const char *step) {
            for (int i = 0; i < header->count(); ++i)
                if (!header->isSectionHidden(i)) {
                    EXPECT_GE(header->sectionSize(i), minimum(i)) << step << ": " << TableColumns::id(header, i).toStdString();
                }
        };
        if (v.hidden) {
            auto *layout = table->findChild<NativeTableColumnLayout *>();
            ASSERT_TRUE(layout);
            layout->toggle(QString::fromUtf8(v.hidden));
            settle();
        }
        ASSERT_TRUE(header->stretchLastSection());

        // The stretched last column's own edge dragged in, then the others widened until less
        // room is left than its minimum: it stays at its minimum and the table scrolls.
        const int w = logical(v.widened);
        const auto makeRoom = [&] {
            // The widened column narrowed again, so that every edge is on screen to grab.
            dragEdge(*header, w, minimum(w));
            settle();
            ASSERT_LE(header->length(), header->viewport()->width());
        };
        const auto squeeze = [&](int last) {
            ASSERT_EQ(lastShown(*header), last);
            makeRoom();
            dragEdge(*header, last, 12);
            settle();
            EXPECT_GE(header->sectionSize(last), minimum(last)) << "its own edge dragged in";
            const int room = header->viewport()->width() - (header->length() - header->sectionSize(last));
            dragEdge(*header, w, header->sectionSize(w) + room - minimum(last) / 2);
            settle();
            EXPECT_EQ(header->sectionSize(last), minimum(last)) << "the others widened";
            EXPECT_GT(table->horizontalScrollBar()->maximum(), 0) << "the table scrolls";
            everyColumnWithinItsLimits("squeezed");
        };
        const int first = lastShown(*header);
        squeeze(first);

        // A resizable column moved to the last place takes the stretch, and keeps its minimum too.
        makeRoom();
        dragLast(*header, logical(v.movedLast));
        settle();
        ASSERT_EQ(lastShown(*header), logical(v.movedLast)) << "the drag moved no column";
        everyColumnWithinItsLimits("moved last");
        squeeze(logical(v.movedLast));

        // After a restart the columns come back as they were left.
        const ShownLayout before = shownLayout(*header);
        shown.reset();
        settle();
        shown = std::make_unique<AppWindow>(p);
        table = open();
        ASSERT_TRUE(table);
        header = headerOf(table);
        settle();
        const ShownLayout after = shownLayout(*header);
        EXPECT_EQ(after.order, before.order);
        for (const QString &id : before.order)
            EXPECT_EQ(after.widths.value(id), before.widths.value(id)) << id.toStdString();
        everyColumnWithinItsLimits("restarted");
    }
}

TEST_F(ColumnWidthsTest, TheSearchHomesFixedColumnsKeepTheirWidths)
{
    Profile p;
    // Widths a user could store before the columns were held: both column stores had them.
    QList<TableColumnLayout::Column> stored;
    for (const ColumnCase &c : searchHomeColumns)
        stored.append({QString::fromUtf8(c.id), QLatin1String(c.id) == QLatin1String("files") ? 200.0 : QLatin1String(c.id) == QLatin1String("answers") ? 26.0 : 150.0, false});
    p.defaults.set(SearchHomeView::columnsKey, *TableColumnLayout::encode(stored));
    p.defaults.set(SearchHomeView::widthsKey, QVariantMap{{QStringLiteral("files"), 200.0}, {QStringLiteral("replies"), 26.0}});
    const struct {
        const char *id;
        int width;
        int dragged; // the width the user drags its edge to
    } fixed[] = {{"files", 70, 200}, {"answers", 80, 26}};
    for (const char *step : {"opened", "dragged", "restarted"}) {
        SCOPED_TRACE(step);
        AppWindow shown(p);
        activate(shown.window);
        QTreeView *table = searchHomeTable(shown, p);
        ASSERT_TRUE(table);
        QHeaderView &header = *table->header();
        for (const auto &f : fixed) {
            const int logical = TableColumns::logicalIndex(&header, QString::fromLatin1(f.id));
            ASSERT_GE(logical, 0) << f.id;
            if (QLatin1String(step) == QLatin1String("dragged")) {
                dragEdge(header, logical, f.dragged);
                header.resizeSection(logical, f.dragged); // also when code asks for it
                settle();
            }
            EXPECT_EQ(header.sectionResizeMode(logical), QHeaderView::Fixed) << f.id;
            EXPECT_EQ(header.sectionSize(logical), f.width) << f.id;
            if (QLatin1String(step) != QLatin1String("opened")) {
                EXPECT_EQ(storedWidths(p.defaults, SearchHomeView::columnsKey).value(QString::fromLatin1(f.id)), f.width) << f.id;
            }
        }
    }
}
