// The user table of a very large hub: table load and one sort, then coalesced rebuilds after
// single joins. A timed tool; see hubusers.cmake for the targets.
#include "BrindleApp/hubs/HubUserTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// CPU milliseconds of the calling thread. Work done on the table's worker thread is not in it,
// only in the wall figures.
double threadMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The same number gives the same user on every run, so runs are comparable. user(1000) has share 3
// * 1'000'000'007, "description 96", version 0.100, mode P, and is an operator.
HubUser user(int i)
{
    HubUser u;
    u.nick = QStringLiteral("user%1").arg(i);
    // Shares repeat every 997 users, so sorting 100,000 of them by share meets about a hundred
    // equal values each time. The cast comes before the multiplication, which would overflow an
    // int.
    u.share = qint64(i % 997) * 1'000'000'007LL;
    u.description = QStringLiteral("description %1").arg(i % 113);
    u.tag = QStringLiteral("<++ V:0.%1,M:%2,H:1/0/%3,S:%4>").arg(i % 900).arg(i % 2 ? 'A' : 'P').arg(i % 5).arg(i % 11);
    u.connection = QStringLiteral("100");
    u.isOperator = i % 1000 == 0;
    return u;
}

// Runs the event loop until the table finished `passes` passes; returns the main thread's CPU
// milliseconds and the wall milliseconds it took.
std::pair<double, double> until(HubUserTable &table, int &passes, int target)
{
    QElapsedTimer wall;
    wall.start();
    const double cpu = threadMs();
    // Slots run in the order they were connected. The one in main() that raises `passes` was
    // connected first, so the count is already up to date when the check below runs.
    QEventLoop loop;
    // Sleeps in the event loop while the worker arranges or the coalescing timer runs.
    const auto done = QObject::connect(&table, &HubUserTable::refreshed, &loop, [&] {
        if (passes >= target)
            loop.quit();
    });
    // If the target was reached before this call, no further signal may come to end the loop, so
    // it is not entered.
    if (passes < target)
        loop.exec();
    QObject::disconnect(done);
    // CPU time comes first and wall time second; the callers rely on that order.
    return {threadMs() - cpu, double(wall.nsecsElapsed()) / 1e6};
}

int argument(int argc, char **argv, const char *name, int fallback)
{
    // The first match wins, and the bound guarantees that a value follows the name.
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int users = argument(argc, argv, "--users", 100'000);
    const int joins = argument(argc, argv, "--joins", 10);

    HubUserList list;
    const QUuid connection = QUuid::createUuid();
    list.begin(connection, QStringLiteral("adc://127.0.0.1:1/"));
    qint64 revision = 0;
    std::vector<HubUserPage> pages;
    for (int first = 0; first < users; first += HubUserPage::maximumChanges) {
        // The pages form a chain: each starts at the revision where the one before ended, 0 to 1,
        // then 1 to 2, and so on.
        HubUserPage page{revision, revision + 1, 0, false, false, {}};
        ++revision;
        for (int i = first; i < std::min(users, first + HubUserPage::maximumChanges); ++i) {
            HubUser u = user(i);
            // Braced initialisers are evaluated from left to right, so the nick is copied before
            // the user is moved from.
            page.changes.push_back(HubUserChange{u.nick, std::move(u)});
        }
        pages.push_back(std::move(page));
    }
    // The list is filled before any table exists, so the load measured below is one pass over all
    // users.
    list.apply(pages, connection);

    {
        QElapsedTimer t;
        t.start();
        // Called directly on this thread, without a table or event loop, to show the cost of
        // arranging by itself.
        const auto byNick = HubUserTable::arrange(list.directory().users, HubUserTable::Column::nick, true, QString());
        const double nickMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        const auto byShare = HubUserTable::arrange(list.directory().users, HubUserTable::Column::share, false, QString());
        std::printf("arrange alone (worker side): by nick %.1f ms, by share %.1f ms\n", nickMs, double(t.nsecsElapsed()) / 1e6);
    }

    HubUserTable table;
    int passes = 0;
    // Connected before show(), so the first pass is counted, and before the slot in until() that
    // reads the count.
    QObject::connect(&table, &HubUserTable::refreshed, [&passes] { ++passes; });
    table.show(&list);
    const auto load = until(table, passes, 1);
    table.setSort(HubUserTable::Column::share, false);
    // The target is cumulative: the load was pass 1, the sort is pass 2.
    const auto sorted = until(table, passes, 2);
    std::printf("users %d\n", int(table.rows().size()));
    std::printf("load: %.1f ms wall, %.1f ms main thread\n", load.second, load.first);
    std::printf("one sort (share, descending): %.1f ms wall, %.1f ms main thread\n", sorted.second, sorted.first);
    std::printf("load and one sort: %.1f ms wall (target under 500 ms)\n", load.second + sorted.second);

    std::vector<double> cpu, wall;
    for (int j = 0; j < joins; ++j) {
        // Numbers from `users` upwards were not loaded, so each nick is new: with 100,000 users
        // the first join is user100000.
        HubUser u = user(users + j);
        // Goes on from the last loaded page's revision, which is raised after each join to keep
        // the chain unbroken.
        list.apply({HubUserPage{revision, revision + 1, 0, false, false, {HubUserChange{u.nick, u}}}}, connection);
        ++revision;
        // The join waits out the rest of the 0.4 s interval first; the main thread idles then.
        const auto pass = until(table, passes, passes + 1);
        cpu.push_back(pass.first);
        wall.push_back(pass.second);
    }
    // After sorting, the last element is the maximum and the middle one the median; for 10 joins
    // that is index 5, the upper of the two middle values.
    std::sort(cpu.begin(), cpu.end());
    std::printf("rebuild after one join, main thread: median %.1f ms, max %.1f ms (target under 50 ms); "
                "wall incl. the coalescing wait: median %.0f ms\n",
                cpu[cpu.size() / 2], cpu.back(), [&] {
                    // Sorted separately from the CPU times, so equal positions in the two vectors
                    // no longer belong to the same join.
                    std::sort(wall.begin(), wall.end());
                    return wall[wall.size() / 2];
                }());
    std::printf("rows %d, rowsVersion %lld\n", int(table.rows().size()), table.rowsVersion());
    return 0;
}
