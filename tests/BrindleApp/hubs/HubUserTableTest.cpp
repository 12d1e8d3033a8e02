// The user table model: arranging (filter, sort, tie-breaks), the stored sort, rebuilds
// coalesced to one per 0.4 s under a fake clock, and row signals without a model reset.
#include "BrindleApp/hubs/HubUserTable.h"
#include "BrindleApp/hubsession/HubTestPeers.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Column = HubUserTable::Column;
QString u(const char *utf8) { return QString::fromUtf8(utf8); }

HubUser user(const QString &nick, qint64 share = 0, bool op = false)
{
    HubUser x;
    x.nick = nick;
    x.share = share;
    x.isOperator = op;
    return x;
}

QHash<QString, HubUser> usersOf(std::initializer_list<HubUser> list)
{
    QHash<QString, HubUser> out;
    for (const HubUser &x : list)
        out.insert(x.nick, x);
    return out;
}

QStringList nicks(const QList<HubUser> &rows)
{
    QStringList out;
    for (const HubUser &x : rows)
        out.append(x.nick);
    return out;
}

QStringList arranged(const QHash<QString, HubUser> &users, Column c, bool ascending, const QString &filter = {})
{
    return nicks(HubUserTable::arrange(users, c, ascending, filter).rows);
}

class FakeClock : public HubUserTable::Clock {
public:
    TimePoint now() const override { return m_now; }
    void after(std::chrono::milliseconds delay, QObject *context, std::function<void()> run) override
    {
        m_timers.push_back({m_now + delay, context, std::move(run)});
    }
    // Moves time on and runs the timers that fell due; returns how many ran.
    int advance(std::chrono::milliseconds by)
    {
        m_now += by;
        int ran = 0;
        for (bool again = true; again;) {
            again = false;
            for (std::size_t i = 0; i < m_timers.size(); ++i) {
                if (m_timers[i].due > m_now)
                    continue;
                Timer t = std::move(m_timers[i]);
                m_timers.erase(m_timers.begin() + qsizetype(i));
                if (t.context)
                    t.run();
                ++ran;
                again = true;
                break;
            }
        }
        return ran;
    }
    std::size_t waiting() const { return m_timers.size(); }

private:
    struct Timer {
        TimePoint due;
        QPointer<QObject> context;
        std::function<void()> run;
    };
    TimePoint m_now = TimePoint{} + 1000h;
    std::vector<Timer> m_timers;
};

struct Table : ::testing::Test {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    HubUserList list;
    HubUserTable table{nullptr, clock};
    QUuid connection = QUuid::createUuid();
    qint64 revision = 0;
    int passes = 0;
    QObject counting; // ends before the count it writes

    void SetUp() override
    {
        QObject::connect(&table, &HubUserTable::refreshed, &counting, [this] { ++passes; });
        list.begin(connection, u("adc://hub:1/"));
    }
    void change(std::vector<HubUserChange> changes)
    {
        ++revision;
        list.apply({HubUserPage{revision - 1, revision, 0, false, false, std::move(changes)}}, connection);
    }
    void join(const HubUser &x) { change({HubUserChange{x.nick, x}}); }
    void leave(const QString &nick) { change({HubUserChange{nick, std::nullopt}}); }
    // Waits for the passes started so far to finish.
    void settle(int expected) { ASSERT_TRUE(peers::waitUntil([&] { return passes >= expected; })) << passes; }
    // Moves the fake clock on and waits for any pass a timer started.
    void advance(std::chrono::milliseconds by)
    {
        const int before = passes;
        if (clock->advance(by) > 0)
            settle(before + 1);
    }
};

}

TEST(HubUserTableArrange, FilterAndSortRules)
{
    HubUser emile = user(u("emile"));
    HubUser conn = user(u("zyx"));
    conn.connection = u("Émile cable");
    HubUser described = user(u("dan"));
    described.description = u("plays ÉMILE");
    HubUser op = user(u("Oscar"), 0, true);
    const auto all = usersOf({emile, conn, described, op});
    EXPECT_EQ(arranged(all, Column::nick, true, u("   ")).size(), 4);
    EXPECT_EQ(arranged(all, Column::nick, true, u(" É ")), QStringList({u("dan"), u("emile")}));
    EXPECT_EQ(arranged(all, Column::nick, true, u("émile")), QStringList({u("dan"), u("emile")}));

    // Operators first in both directions.
    EXPECT_EQ(arranged(usersOf({user(u("b")), user(u("a")), user(u("c"), 0, true), user(u("d"), 0, true)}),
                       Column::nick, false),
              QStringList({u("d"), u("c"), u("b"), u("a")}));
    // Empty descriptions last both ways.
    HubUser d1 = user(u("a")), d2 = user(u("b")), d3 = user(u("c"));
    d1.description = u("x");
    d3.description = u("y");
    const auto descriptions = usersOf({d1, d2, d3});
    EXPECT_EQ(arranged(descriptions, Column::description, true), QStringList({u("a"), u("c"), u("b")}));
    EXPECT_EQ(arranged(descriptions, Column::description, false), QStringList({u("c"), u("a"), u("b")}));
    // Slots: none (-1) before 0 ascending, last descending.
    HubUser s0 = user(u("zero")), sn = user(u("none")), s5 = user(u("five"));
    s0.tag = u("<x,S:0>");
    s5.tag = u("<x,S:5>");
    const auto slotted = usersOf({s0, sn, s5});
    EXPECT_EQ(arranged(slotted, Column::slotCount, true), QStringList({u("none"), u("zero"), u("five")}));
    EXPECT_EQ(arranged(slotted, Column::slotCount, false), QStringList({u("five"), u("zero"), u("none")}));
    // Equal shares: natural order, then the plain nick.
    EXPECT_EQ(arranged(usersOf({user(u("user10"), 5), user(u("user2"), 5), user(u("User2"), 5), user(u("big"), 9)}),
                       Column::share, true),
              QStringList({u("User2"), u("user2"), u("user10"), u("big")}));
    // The client column sorts by the parsed client text.
    HubUser t1 = user(u("a")), t2 = user(u("b"));
    t1.tag = u("<zz V:1>");
    t2.tag = u("<++ V:1>");
    EXPECT_EQ(arranged(usersOf({t1, t2}), Column::client, true), QStringList({u("b"), u("a")}));

    EXPECT_EQ(HubUserTable::sortKey(u("User2x10")), u("user000000000002x000000000010"));
    EXPECT_EQ(HubUserTable::sortKey(u("a1234567890123")), u("a1234567890123"));
    EXPECT_EQ(HubUserTable::sortKey(u("ÄB")), u("äb"));
    EXPECT_EQ(HubUserTable::column(u("slots")), Column::slotCount);
    EXPECT_EQ(HubUserTable::column(u("Nick")), std::nullopt);
}

TEST(HubUserTableSort, IsStoredAndRestored)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    {
        HubUserTable table(&defaults);
        table.setSort(Column::nick, true); // unchanged: nothing stored
        EXPECT_FALSE(defaults.contains(HubUserTable::sortKey_));
        table.setSort(Column::share, false);
    }
    HubUserTable restored(&defaults);
    EXPECT_EQ(restored.sort(), Column::share);
    EXPECT_FALSE(restored.ascending());
    for (const QVariantMap &bad : {QVariantMap{{u("column"), u("bogus")}, {u("ascending"), false}},
                                   QVariantMap{{u("column"), u("share")}},
                                   QVariantMap{{u("column"), u("share")}, {u("ascending"), u("no")}}}) {
        defaults.set(HubUserTable::sortKey_, bad);
        HubUserTable table(&defaults);
        EXPECT_EQ(table.sort(), Column::nick);
        EXPECT_TRUE(table.ascending());
    }
}

TEST_F(Table, RebuildsAreCoalescedToOnePerInterval)
{
    table.show(&list);
    settle(1);
    for (int i = 0; i < 100; ++i) {
        join(user(u("user") + QString::number(i)));
        advance(10ms);
    }
    // One pass at 400 ms and one at 800 ms while the changes kept coming, none per change.
    EXPECT_EQ(passes, 3);
    advance(400ms);
    EXPECT_EQ(passes, 4); // the last changes got their own pass
    EXPECT_EQ(table.rows().size(), 100);
    advance(2s);
    EXPECT_EQ(passes, 4);
    EXPECT_EQ(clock->waiting(), 0u);

    // After a quiet spell a change waits only for what is left of the interval: none.
    join(user(u("late")));
    settle(5);
    EXPECT_TRUE(table.rowOf(u("late")).has_value());
}

TEST_F(Table, JoinsAndLeavesMoveRowsWithoutAReset)
{
    join(user(u("bob"), 1));
    join(user(u("dave"), 5));
    table.show(&list);
    settle(1);
    ASSERT_EQ(nicks(table.rows()), QStringList({u("bob"), u("dave")}));
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&table, &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(&table, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&table, &QAbstractItemModel::layoutChanged);
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    const QPersistentModelIndex daveRow = table.index(1, 0);

    join(user(u("carol"), 3));
    advance(400ms);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 1);
    EXPECT_EQ(daveRow.row(), 2);
    EXPECT_EQ(table.rowOf(u("dave")), 2);

    table.select({u("bob"), u("dave")});
    const qint64 selectionBefore = table.selectionVersion();
    EXPECT_EQ(nicks(table.selectedUsers()), QStringList({u("bob"), u("dave")}));
    leave(u("bob"));
    advance(400ms);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    EXPECT_EQ(table.selection(), QSet<QString>{u("dave")});
    EXPECT_EQ(table.selectionVersion(), selectionBefore + 1);
    EXPECT_EQ(daveRow.row(), 1);

    HubUser away = user(u("carol"), 3);
    away.isAway = true;
    join(away);
    advance(400ms);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(layouts.count(), 0);

    // A new sort changes the order, which no row step expresses: the rows are reloaded at once,
    // and the selected user stays selected.
    table.setSort(Column::share, false);
    settle(passes + 1);
    EXPECT_EQ(nicks(table.rows()), QStringList({u("dave"), u("carol")}));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(layouts.count(), 0);
    EXPECT_EQ(table.selection(), QSet<QString>{u("dave")});

    // A pass that finds the same rows changes nothing.
    const qint64 version = table.rowsVersion();
    change({});
    advance(400ms);
    EXPECT_EQ(table.rowsVersion(), version);
}

TEST_F(Table, FilterAndShowingAnotherList)
{
    join(user(u("alice")));
    join(user(u("bob")));
    table.show(&list);
    settle(1);
    table.select({u("alice")});
    table.setFilter(u("BO"));
    settle(2); // a new filter applies at once, without the interval
    EXPECT_EQ(nicks(table.rows()), QStringList{u("bob")});
    EXPECT_TRUE(table.selection().isEmpty());
    table.setFilter(u("BO"));
    QCoreApplication::processEvents();
    EXPECT_EQ(passes, 2);

    const qint64 version = table.rowsVersion();
    table.show(nullptr);
    EXPECT_EQ(table.rowsVersion(), version + 1);
    EXPECT_TRUE(table.rows().isEmpty());
    settle(3);
    EXPECT_EQ(table.rowsVersion(), version + 1);
    // Changes of a list no longer shown do nothing.
    join(user(u("bobby")));
    advance(1s);
    EXPECT_EQ(passes, 3);
}
