// Column widths and resize modes as the user first gets them in the main window the application
// builds: the favourite hubs list, the public hub list and the finished section, each against a
// table of its columns; and pictures of the favourites and the finished section in both languages.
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
#include "BrindleApp/ui/transfers/FinishedSectionView.h"
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"
#include "MainWindowRig.h"

#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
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
        auto *scope = shown.window.content()->currentPane()->findChild<WorkspaceInsetSegmentedControl *>(QStringLiteral("hubs.scope"));
        ASSERT_TRUE(scope);
        emit scope->activated(1);
        settle();
        QTableView *table = nullptr;
        ASSERT_TRUE(syncwait::waitUntil([&] {
            for (auto *list : shown.window.findChildren<PublicHubListView *>())
                if (auto *t = list->findChild<QTableView *>(QStringLiteral("hubs.public.table")); t && t->isVisible())
                    table = t;
            return table != nullptr;
        }, 5000));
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
        EXPECT_TRUE(shown.window.grab().save(shot(QStringLiteral("main-finished"), language)));
    }
}
