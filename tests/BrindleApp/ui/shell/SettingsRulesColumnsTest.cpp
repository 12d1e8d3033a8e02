// The rules table in the settings window the application opens: its columns' minimums hold as the
// user drags them and after a restart, stored widths below them come back at them, and the order
// and hidden columns an earlier version kept in the header's own state are carried over.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/TableColumnLayout.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/settings/SettingsPane.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/settings/SettingsWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "support/SyncWait.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {
const QString columnsKey = QStringLiteral("table.rules.columns.v1");
const QString widthsKey = QStringLiteral("table.rules.widths.v1");

void settleWindow()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// What an earlier version stored under the columns key: the header's own state of the table as it
// set it up, here with "Действие" moved first at 70 and "Где" hidden.
QByteArray earlierHeaderState()
{
    QTableWidget table(0, 3);
    table.setHorizontalHeaderLabels({QStringLiteral("Слова"), QStringLiteral("Где"), QStringLiteral("Действие")});
    QHeaderView *header = table.horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionsMovable(true);
    header->setMinimumSectionSize(70);
    table.setColumnWidth(1, 90);
    table.setColumnWidth(2, 90);
    header->moveSection(2, 0);
    header->resizeSection(2, 70);
    header->setSectionHidden(1, true);
    return header->saveState();
}

// The application started on the profile in `config`, its settings window showing the rules.
struct Started {
    UserDefaults defaults;
    KestrixDCApp root{defaults};
    ShellApplication shell{root};
    QHeaderView *header = nullptr;

    explicit Started(const QString &config) : defaults(config)
    {
        shell.start({});
        if (!shell.windows().open(QStringLiteral("settings")))
            return;
        QWidget *window = shell.windows().window(QStringLiteral("settings"));
        auto *settings = qobject_cast<SettingsWindow *>(window);
        if (!settings && window)
            settings = window->findChild<SettingsWindow *>();
        if (!settings)
            return;
        settings->select(SettingsPane::rules);
        settleWindow();
        syncwait::waitUntil([&] {
            auto *table = settings->paneWidget(SettingsPane::rules)->findChild<QTableWidget *>(QStringLiteral("rules.table"));
            header = table && table->isVisible() ? table->horizontalHeader() : nullptr;
            return header != nullptr;
        }, 5000);
        settleWindow();
    }
    ~Started()
    {
        shell.windows().closeAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    int logical(const char *id) const { return TableColumns::logicalIndex(header, QString::fromUtf8(id)); }
    QStringList shownOrder() const
    {
        QStringList order;
        for (int visual = 0; visual < header->count(); ++visual)
            if (!header->isSectionHidden(header->logicalIndex(visual)))
                order << TableColumns::id(header, header->logicalIndex(visual));
        return order;
    }
};

// The user drags the right edge of a column's header section until the section is `width` wide.
void dragEdge(QHeaderView &header, int logical, int width)
{
    const int left = header.sectionViewportPosition(logical);
    const int y = header.height() / 2;
    const QPoint grip(left + header.sectionSize(logical) - 2, y);
    const QPoint to(std::max(1, left + width - 2), y);
    QTest::mousePress(header.viewport(), Qt::LeftButton, {}, grip);
    QTest::mouseMove(header.viewport(), QPoint(grip.x() - 1, y));
    QTest::mouseMove(header.viewport(), to);
    QTest::mouseRelease(header.viewport(), Qt::LeftButton, {}, to);
}

double storedLayoutWidth(UserDefaults &defaults, const QString &id)
{
    const auto data = defaults.data(columnsKey);
    const auto columns = data ? TableColumnLayout::decode(*data) : std::nullopt;
    if (columns)
        for (const TableColumnLayout::Column &c : *columns)
            if (c.id == id)
                return c.width;
    return -1;
}
}

TEST(SettingsRulesColumnsTest, TheRulesTableHoldsItsMinimumsAndCarriesAnEarlierOrderOver)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    const QStringList definition{QStringLiteral("Слова"), QStringLiteral("where"), QStringLiteral("Делает")};
    const struct {
        const char *name;
        std::function<void(UserDefaults &)> store;
        QStringList shown; // the columns shown, left to right
    } cases[] = {
        {"nothing stored", [](UserDefaults &) {}, definition},
        {"an earlier version's header state",
         [](UserDefaults &d) { d.set(columnsKey, earlierHeaderState()); },
         {QStringLiteral("Делает"), QStringLiteral("Слова")}},
        {"widths stored below the minimums",
         [&](UserDefaults &d) {
             d.set(columnsKey, *TableColumnLayout::encode({{QStringLiteral("Слова"), 200, false},
                                                           {QStringLiteral("where"), 20, false},
                                                           {QStringLiteral("Делает"), 30, false}}));
             d.set(widthsKey, QVariantMap{{QStringLiteral("where"), 20.0}, {QStringLiteral("Делает"), 30.0}});
         },
         definition},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir config;
        {
            UserDefaults defaults(config.path());
            c.store(defaults);
        }
        for (const char *run : {"first", "restarted"}) {
            SCOPED_TRACE(run);
            Started app(config.path());
            ASSERT_TRUE(app.header);
            QHeaderView &header = *app.header;
            EXPECT_EQ(app.shownOrder(), c.shown);
            EXPECT_GE(header.sectionSize(app.logical("Делает")), 80);
            if (!header.isSectionHidden(app.logical("where"))) {
                EXPECT_GE(header.sectionSize(app.logical("where")), 70);
            }
            if (QLatin1String(run) == QLatin1String("restarted")) {
                EXPECT_EQ(header.sectionSize(app.logical("Делает")), 80) << "as the user left it";
                // The layout's own form now, not the header's state.
                const auto stored = app.defaults.data(columnsKey);
                ASSERT_TRUE(stored);
                EXPECT_TRUE(TableColumnLayout::decode(*stored));
                continue;
            }
            // "Действие" dragged far below its minimum stops there, on screen and as stored.
            dragEdge(header, app.logical("Делает"), 20);
            settleWindow();
            EXPECT_EQ(header.sectionSize(app.logical("Делает")), 80);
            EXPECT_EQ(storedLayoutWidth(app.defaults, QStringLiteral("Делает")), 80);
            EXPECT_EQ(app.defaults.dictionary(widthsKey).value_or(QVariantMap()).value(QStringLiteral("Делает")).toDouble(), 80);
        }
    }
}
