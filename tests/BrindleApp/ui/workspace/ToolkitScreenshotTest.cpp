// A sample section built from the shared helpers, grabbed at the main window's first size in
// both languages, for a look: tab strip, split table with its grip, the transfers divider and
// the status bar.
#include "BrindleApp/app/DockTile.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/GripSplitter.h"
#include "BrindleApp/ui/app/LiveWindowTitle.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/NativeTableLocalization.h"
#include "BrindleApp/ui/app/PaneDivider.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"
#include "support/InterfaceLanguageTest.h"
#include "support/SampleTable.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
class ToolkitScreenshot : public kxtest::InterfaceLanguageTest {};
}

TEST_F(ToolkitScreenshot, SampleSectionInBothLanguages)
{
    // Widgets are built in Russian, so the loop's second pass is a real switch on a living window.
    use(AppLanguage::russian);
    UserDefaults defaults(kxtest::testHome() + QStringLiteral("/screenshot"));
    DockTile tile(QStringLiteral("test.desktop"), QDBusConnection(QString()));
    // The badge count is what puts the "(2)" in front of the window titles expected below; the
    // loop sets only the bare section name.
    tile.setBadge(QStringLiteral("2"), 2);

    QMainWindow window;
    LiveWindowTitle title(&window, QString(), &tile);
    auto *central = new QWidget(&window);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);

    auto *tabs = new WorkspaceInsetSegmentedControl(central);
    tabs->setSegmentCount(3);
    tabs->setSelectedSegment(0);
    // One segment is disabled so that the pictures show that look beside the selected and the
    // plain one.
    tabs->setSegmentEnabled(2, false);
    auto *tabRow = new QHBoxLayout;
    // Equal stretches on both sides of the tabs keep them centred at any window width.
    tabRow->addStretch(1);
    tabRow->addWidget(tabs);
    tabRow->addStretch(1);
    column->addLayout(tabRow);
    column->addSpacing(8);

    auto *split = new GripSplitter(Qt::Horizontal, central);
    auto *table = new QTableView(split);
    table->setModel(kxtest::sampleModel(60, table));
    table->verticalHeader()->hide();
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setShowGrid(false);
    // Row height follows the font: a font 15 pixels high gives rows of 21.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->horizontalHeader()->setStretchLastSection(true);
    NativeTableColumnLayout layout(table->horizontalHeader(), QStringLiteral("table.hubUsers.columns.v1"), QStringLiteral("nick"), defaults, true);
    // Comes after the column layout is attached, so this width has the last word over what that
    // applied.
    table->horizontalHeader()->resizeSection(2, 260);
    // The loop never touches the table's headers. This object has to retitle them on a language
    // switch, which the check of the first column confirms.
    NativeTableLocalization localization(table, LanguageSelection::shared(), kxtest::sampleTitles);
    auto *side = new QListWidget(split);
    // Both widgets are already children of the splitter; adding them again moves each to the end,
    // which fixes the order as table, then list. The sizes below rely on that order.
    split->addWidget(table);
    split->addWidget(side);
    // 880 and 320 add up to the window's 1200 pixels; the splitter scales them to the room it
    // really gets.
    split->setSizes({880, 320});
    // Only the split has a stretch factor, so spare height goes to it while the divider, the
    // transfers pane and the bar keep theirs.
    column->addWidget(split, 1);

    double transfersHeight = 170;
    auto *divider = new PaneDivider(PaneDivider::Orientation::horizontal, central);
    auto *transfers = new QLabel(central);
    transfers->setAlignment(Qt::AlignCenter);
    transfers->setFixedHeight(int(transfersHeight));
    // The divider reads and writes the height through these two lambdas. The exact value is stored
    // and the label gets whole pixels: 170.6 is kept as it is and shown as 170.
    divider->bind([&] { return transfersHeight; }, [&](double v) { transfersHeight = v, transfers->setFixedHeight(int(v)); }, 120, 600);
    column->addWidget(divider);
    column->addWidget(transfers);

    auto *bar = new QWidget(central);
    auto *row = new QHBoxLayout(bar);
    auto *counts = new QLabel(bar);
    auto *state = new QLabel(bar);
    auto *progress = new QProgressBar(bar);
    progress->setRange(0, 100);
    progress->setValue(40);
    progress->setFixedWidth(120);
    row->addWidget(counts);
    row->addStretch(1);
    row->addWidget(state);
    row->addWidget(progress);
    WorkspaceStatusBar::workspaceStatusBar(bar);
    column->addWidget(bar);
    window.setCentralWidget(central);
    window.resize(1200, 760);
    window.show();
    // A grab or a geometry check is meaningful only once the window is on screen and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        use(language);
        const bool ruUI = language == AppLanguage::russian;
        title.setTitle(ruUI ? QStringLiteral("Хабы") : QStringLiteral("Hubs"));
        tabs->setLabel(0, ruUI ? QStringLiteral("Пользователи") : QStringLiteral("Users"));
        tabs->setLabel(1, ruUI ? QStringLiteral("Чат") : QStringLiteral("Chat"));
        tabs->setLabel(2, ruUI ? QStringLiteral("Команды хаба") : QStringLiteral("Hub commands"));
        // Segment widths depend on the label texts, so they are worked out again once all three
        // labels have changed.
        tabs->updateSegmentWidths();
        // Without clearing, the second pass would append to the first and show four lines in two
        // languages.
        side->clear();
        side->addItems({ruUI ? QStringLiteral("Чат хаба") : QStringLiteral("Hub chat"), QStringLiteral("<user042> hi")});
        transfers->setText(ruUI ? QStringLiteral("Панель передач") : QStringLiteral("Transfers pane"));
        // Fixed sample text, not a computed total; only the 60 agrees with the number of rows
        // asked of the model.
        counts->setText(ruUI ? QStringLiteral("60 пользователей · 1,2 ТиБ") : QStringLiteral("60 users · 1.2 TiB"));
        state->setText(ruUI ? QStringLiteral("Обновление списка…") : QStringLiteral("Refreshing the list…"));
        // Delivers what the language change and the new texts have posted, so the title, headers
        // and layout are current for the checks and the picture.
        QApplication::processEvents();
        EXPECT_EQ(window.windowTitle(), ruUI ? QStringLiteral("(2) Хабы") : QStringLiteral("(2) Hubs"));
        EXPECT_EQ(TableColumns::title(table->horizontalHeader(), 0), ruUI ? QStringLiteral("Ник") : QStringLiteral("Nick"));
        EXPECT_GE(bar->height(), 32);

        const QString shot = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/toolkit-sample-") +
                             (ruUI ? QStringLiteral("ru") : QStringLiteral("en")) + QStringLiteral(".png");
        QDir().mkpath(QFileInfo(shot).absolutePath());
        EXPECT_TRUE(window.grab().save(shot));
    }
}
