// The hub user table: joins and leaves arrive as row inserts and removes (never a reset), a new
// order as one reload that keeps the chosen user, the selection goes both ways, a right-click on
// an unselected row selects it, a menu over several users disables the single-user items, a
// first click on "share" sorts largest first, and the header menu keeps the defined order.
#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubUserTable.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/hubsession/HubUserCells.h"
#include "BrindleApp/ui/hubsession/HubUserTableView.h"
#include "support/SyncWait.h"
#include "tests/BrindleApp/ui/app/MenuTitles.h"

#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

HubUser person(const QString &nick, qint64 share = 1000)
{
    HubUser u;
    u.nick = nick;
    u.share = share;
    return u;
}

// A change that carries a user adds or updates that nick, and one with nullopt removes it. Tests
// therefore also use this helper to alter a user who is already listed, for example to give ben a
// new share.
HubUserChange joins(const HubUser &u) { return {u.nick, u}; }
HubUserChange leaves(const QString &nick) { return {nick, std::nullopt}; }

// Declaration order matters here. The view refers to the table and the defaults, and the table to
// the defaults and the list, so each must be built after what it uses and destroyed before it.
struct UserTableFixture : ::testing::Test {
    QTemporaryDir dir;
    UserDefaults defaults{dir.path()};
    HubUserList list;
    HubUserTable table{&defaults};
    HubUserTableView view{table, defaults};
    QUuid connection = QUuid::createUuid();
    qint64 next = 1;

    void SetUp() override
    {
        // The list starts under this connection id, and each later page is applied under the same
        // id.
        list.begin(connection, QStringLiteral("adc://127.0.0.1:1/"));
        table.show(&list);
        view.resize(900, 400);
        view.show();
    }
    // Applies one page and waits for the table to take it in.
    void page(std::vector<HubUserChange> changes)
    {
        HubUserPage p;
        // Pages form an unbroken chain: the first goes from 0 to 1, the second from 1 to 2, so
        // each starts where the one before it ended.
        p.since = next - 1;
        p.next = next++;
        p.changes = std::move(changes);
        // The spy has to exist before the page is applied, or a refresh that finishes quickly
        // would be missed and the wait would run into its timeout.
        QSignalSpy done(&table, &HubUserTable::refreshed);
        list.apply({p}, connection);
        ASSERT_TRUE(syncwait::waitUntil([&] { return done.count() > 0 && !table.isRefreshing(); }, 5000));
    }
    QStringList shown() const
    {
        QStringList out;
        // Rows are read through the view's own model, so this is the order the user sees and not
        // the order in the list.
        for (int r = 0; r < view.model()->rowCount(); ++r)
            out.append(view.model()->index(r, 0).data().toString());
        return out;
    }
};

TEST_F(UserTableFixture, JoinsAndLeavesAreRowInsertsAndRemovesInSortOrder)
{
    page({joins(person("bob")), joins(person("dave")), joins(person("fred"))});
    ASSERT_EQ(shown(), (QStringList{"bob", "dave", "fred"}));
    view.selectRow(1); // dave

    // The spies are attached after the first page and the selection, so the initial filling of the
    // table is not counted.
    QSignalSpy inserted(view.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(view.model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(view.model(), &QAbstractItemModel::modelReset);
    QSignalSpy layout(view.model(), &QAbstractItemModel::layoutChanged);

    page({joins(person("carl")), joins(person("eve"))});
    EXPECT_EQ(shown(), (QStringList{"bob", "carl", "dave", "eve", "fred"}));
    page({leaves("bob"), leaves("eve")});
    EXPECT_EQ(shown(), (QStringList{"carl", "dave", "fred"}));

    // Neighbouring rows may arrive in a single signal, so the number of signals has only a lower
    // bound; the exact number of rows is added up below.
    EXPECT_GE(inserted.count(), 1);
    EXPECT_GE(removed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(layout.count(), 0);
    int insertedRows = 0;
    // The signal's arguments are parent, first row and last row, both ends included. Carl inserted
    // at row 1 alone gives 1 - 1 + 1 = 1, and eve gives another 1, hence 2.
    for (const auto &args : inserted)
        insertedRows += args.at(2).toInt() - args.at(1).toInt() + 1;
    EXPECT_EQ(insertedRows, 2);
    // The selected user stays selected through the moves around it.
    EXPECT_EQ(table.selection(), QSet<QString>{QStringLiteral("dave")});
    ASSERT_EQ(view.selectionModel()->selectedRows().size(), 1);
    // Dave starts at row 1, is pushed to row 2 by carl and returns to row 1 when bob leaves.
    EXPECT_EQ(view.selectionModel()->selectedRows().front().row(), 1);
}

TEST_F(UserTableFixture, TheHeaderMenuListsTheColumnsInTheirDefinedOrder)
{
    QHeaderView *header = view.horizontalHeader();
    // The user drags the last column next to the nick.
    const int last = header->logicalIndex(header->count() - 1);
    header->moveSection(header->count() - 1, 1);
    // Confirms that the column really moved; without that, the comparison of the two orders below
    // would prove nothing.
    ASSERT_EQ(header->logicalIndex(1), last);
    const QStringList shown = menutest::headerMenuTitles(*header);
    QStringList defined;
    for (const HubUserCells::ColumnFacts &facts : HubUserCells::columns())
        if (facts.key != HubUserTable::Column::nick)
            defined.append(HubUserCells::title(facts.key));
    EXPECT_EQ(defined.size(), 9);
    EXPECT_EQ(shown, defined);
}

TEST_F(UserTableFixture, AUserMovingPastAnotherReloadsTheRowsAndKeepsTheChosenUser)
{
    // False means descending, so the largest share comes first.
    table.setSort(HubUserTable::Column::share, false);
    page({joins(person("amy", 300)), joins(person("ben", 200)), joins(person("cid", 100))});
    ASSERT_EQ(shown(), (QStringList{"amy", "ben", "cid"}));
    // This sets the current index along with the selection, because the test later checks that
    // both follow cid to the new row.
    view.selectionModel()->setCurrentIndex(view.model()->index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(table.selection(), QSet<QString>{QStringLiteral("cid")});
    QSignalSpy reset(view.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(view.model(), &QAbstractItemModel::rowsInserted);

    // A share that grows in place: the row is redrawn where it is.
    page({joins(person("ben", 250))});
    // At 250 ben still lies between amy's 300 and cid's 100, so the order holds and no reload is
    // due.
    EXPECT_EQ(reset.count(), 0);
    // cid's share grows past both: a new order, so the rows are reloaded.
    page({joins(person("cid", 400))});
    // With 400 cid passes amy's 300 and ben's 250, so it moves from row 2 to row 0.
    EXPECT_EQ(shown(), (QStringList{"cid", "amy", "ben"}));
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(inserted.count(), 0);
    ASSERT_EQ(view.selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(view.selectionModel()->selectedRows().front().row(), 0);
    EXPECT_EQ(view.currentIndex().row(), 0) << "the keyboard stays on cid";
    EXPECT_EQ(table.selection(), QSet<QString>{QStringLiteral("cid")});
}

TEST_F(UserTableFixture, RightClickOnAnUnselectedRowSelectsItAndTheMenuActsOnItAlone)
{
    page({joins(person("amy")), joins(person("ben")), joins(person("cid"))});
    // The selection is set on the table here, and the view has to take it over; other tests go the
    // opposite way.
    table.select({QStringLiteral("amy"), QStringLiteral("ben")});
    ASSERT_EQ(view.selectionModel()->selectedRows().size(), 2);

    QList<HubUser> opened;
    HubUserActions actions;
    actions.canBrowse = [](const HubUser &) { return true; };
    actions.canMessage = [](const HubUser &) { return true; };
    actions.openFileList = [&](const HubUser &u) { opened.append(u); };
    view.setActions(actions);

    QMenu menu;
    // Row 2 is cid, outside the selected pair, so filling the menu first replaces the selection
    // with cid alone.
    ASSERT_TRUE(view.fillMenu(menu, 2));
    EXPECT_EQ(table.selection(), QSet<QString>{QStringLiteral("cid")});
    QAction *open = menu.actions().front();
    ASSERT_EQ(open->text(), L10n::tr(ru("Открыть список файлов")));
    ASSERT_TRUE(open->isEnabled());
    // The action must hand over cid, not one of the two users selected before.
    open->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().nick, QStringLiteral("cid"));

    // Below the last row with nothing selected: no menu at all.
    view.clearSelection();
    QMenu none;
    // Row -1 stands for a click that hit no row. With no selection to fall back on, fillMenu
    // reports false.
    EXPECT_FALSE(view.fillMenu(none, -1));
}

TEST_F(UserTableFixture, ThreeChosenUsersDisableTheSingleUserItemsAndHubCommands)
{
    page({joins(person("amy")), joins(person("ben")), joins(person("cid"))});
    table.select({QStringLiteral("amy"), QStringLiteral("ben"), QStringLiteral("cid")});
    HubUserActions actions;
    actions.canBrowse = [](const HubUser &) { return true; };
    actions.canMessage = [](const HubUser &) { return true; };
    HubUserCommand command;
    command.kind = HubUserCommand::Kind::raw;
    command.context = 2;
    command.path = QStringList{QStringLiteral("Kick")};
    command.text = QStringLiteral("$Kick %[nick]|");
    // The lambda keeps its own copy of the command and returns a fresh list on each call.
    actions.hubCommands = [command] { return std::vector<HubUserCommand>{command}; };
    QList<HubUser> befriended;
    actions.setFavorite = [&](const QList<HubUser> &users, bool on) {
        // Only a call that adds friends is recorded, so a call that removes them would leave the
        // list empty and fail the size check.
        if (on)
            befriended = users;
    };
    view.setActions(actions);

    QMenu menu;
    // Row 1 is ben, who is already among the chosen three, so the selection stays whole and the
    // menu acts on all of them.
    ASSERT_TRUE(view.fillMenu(menu, 1));
    QStringList titles;
    for (QAction *a : menu.actions()) {
        titles.append(a->text());
        if (a->text() == L10n::tr(ru("Открыть список файлов")) || a->text() == L10n::tr(ru("Написать сообщение"))) {
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        }
    }
    // The command's text names one %[nick], and with three users chosen it is left out altogether,
    // not merely disabled.
    EXPECT_FALSE(titles.contains(QStringLiteral("Kick")));
    EXPECT_TRUE(titles.contains(L10n::tr(ru("Добавить в друзья"))));
    for (QAction *a : menu.actions()) {
        if (a->text() == L10n::tr(ru("Добавить в друзья")))
            a->trigger();
    }
    EXPECT_EQ(befriended.size(), 3);

    // One user: the hub's command closes the menu after a separator.
    table.select({QStringLiteral("ben")});
    QMenu single;
    ASSERT_TRUE(view.fillMenu(single, 1));
    // Guards the access to the second-last entry below.
    ASSERT_GE(single.actions().size(), 2);
    EXPECT_TRUE(single.actions().at(single.actions().size() - 2)->isSeparator());
    EXPECT_EQ(single.actions().back()->text(), QStringLiteral("Kick"));
}

TEST_F(UserTableFixture, AFirstClickOnShareSortsLargestFirstAndTheHeaderFollowsTheModel)
{
    page({joins(person("amy", 10)), joins(person("ben", 30)), joins(person("cid", 20))});
    // The header's signal is emitted directly in place of a real mouse click, so the test does not
    // depend on where the section is painted.
    view.horizontalHeader()->sectionClicked(int(HubUserTable::Column::share));
    EXPECT_EQ(table.sort(), HubUserTable::Column::share);
    EXPECT_FALSE(table.ascending());
    // The sort key changes at once but the rows are reordered later, so the order has to be waited
    // for. Shares 30, 20 and 10 give ben, cid, amy.
    ASSERT_TRUE(syncwait::waitUntil([&] { return shown() == QStringList({"ben", "cid", "amy"}); }, 5000)) << shown().join(',').toStdString();
    table.setSort(HubUserTable::Column::nick, true);
    ASSERT_TRUE(syncwait::waitUntil([&] { return shown() == QStringList({"amy", "ben", "cid"}); }, 5000));
    // The sort was changed on the table and not through the header, so the arrow can only be right
    // if the header follows the table.
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorSection(), int(HubUserTable::Column::nick));
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(UserTableFixture, CellsShowShareToolTipsAndTheNickLines)
{
    HubUser op = person("op", 0);
    op.isOperator = true;
    op.isAway = true;
    op.speaksTLS = true;
    page({joins(op), joins(person("zed", 1234567))});
    // Row 0 is op, because "op" sorts before "zed". A share of zero shows a dash in the cell and
    // an explanation in the tooltip.
    const QModelIndex share = view.model()->index(0, int(HubUserTable::Column::share));
    EXPECT_EQ(share.data().toString(), QStringLiteral("\u2014"));
    EXPECT_EQ(share.data(Qt::ToolTipRole).toString(), L10n::tr(ru("Ничего не раздаёт")));
    const QString nickTip = view.model()->index(0, 0).data(Qt::ToolTipRole).toString();
    // The nick comes first, then one line for each flag that is set, in the order operator, away,
    // encryption.
    EXPECT_EQ(nickTip.split('\n'), (QStringList{"op", L10n::tr(ru("Оператор хаба")), L10n::tr(ru("Отошёл")),
                                                L10n::tr(ru("Шифрует соединения с другими клиентами"))}));
    // The tooltip gives the exact number of bytes, grouped by the system locale.
    EXPECT_EQ(view.model()->index(1, int(HubUserTable::Column::share)).data(Qt::ToolTipRole).toString(),
              L10n::tr(ru("{0} байт", QLocale::system().toString(qint64(1234567)))));
    // An empty description yields an invalid value, not an empty string, so the cell has no
    // tooltip.
    EXPECT_FALSE(view.model()->index(1, int(HubUserTable::Column::description)).data(Qt::ToolTipRole).isValid());
}

}
