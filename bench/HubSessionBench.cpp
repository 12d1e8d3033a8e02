// Timed tool: the hub session views offscreen.
//
//   HubSessionBench [--users N] [--lines N]
//
// Reported: building N chat rows (a full conversation is 500) and laying them out; a hub user
// table of N users (default 10000) taking its first list, then one user joining and one leaving,
// each measured from the list's change to the table's row signal. Figures to hold on this
// machine: 500 rows under 1 s (a conversation opened in full), a join or leave in a 10000-user table under 100 ms beyond the
// table model's own 0.4 s pacing.
#include "BrindleApp/hubs/HubUserTable.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/hubsession/HubChatLine.h"
#include "BrindleApp/ui/hubsession/HubUserTableView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

namespace {
// Runs the event loop until `done` holds; milliseconds spent.
template <typename Done>
qint64 until(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return clock.elapsed();
}

HubUserChange joining(const QString &nick, qint64 n)
{
    HubUser u;
    u.nick = nick;
    u.share = n * 1'000'000;
    u.description = QStringLiteral("description %1").arg(n);
    u.tag = QStringLiteral("<EiskaltDC++ V:2.4.2,M:A,H:1/0/0,S:3>");
    return {nick, u};
}
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 users = 10000;
    int lines = 500;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--users") == 0)
            users = std::atoll(argv[i + 1]);
        if (std::strcmp(argv[i], "--lines") == 0)
            lines = std::atoi(argv[i + 1]);
    }

    QWidget transcript;
    auto *column = new QVBoxLayout(&transcript);
    transcript.resize(900, 600);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < lines; ++i) {
        HubChatMessage message{i + 1, std::nullopt, QStringLiteral("user%1").arg(i % 40),
                               i % 7 == 0 ? QStringLiteral("see https://example.org/%1 and magnet:?xt=urn:tree:tiger:AAAA").arg(i)
                                          : QStringLiteral("line %1 of the conversation, long enough to wrap now and then").arg(i),
                               false};
        column->addWidget(new HubChatLine({message, QDateTime::currentDateTimeUtc(), QStringLiteral("me"), std::nullopt},
                                          std::nullopt, {}));
    }
    transcript.show();
    transcript.adjustSize();
    QCoreApplication::processEvents();
    std::printf("chat rows: %d built and laid out in %lld ms\n", lines, qint64(clock.elapsed()));

    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    HubUserList list;
    const QUuid connection = QUuid::createUuid();
    list.begin(connection, QStringLiteral("adc://127.0.0.1:1/"));
    HubUserTable table(&defaults);
    HubUserTableView view(table, defaults);
    view.resize(1000, 700);
    view.show();
    table.show(&list);
    HubUserPage first;
    first.next = 1;
    for (qint64 n = 0; n < users; ++n)
        first.changes.push_back(joining(QStringLiteral("user%1").arg(n, 6, 10, QLatin1Char('0')), n));
    clock.restart();
    list.apply({first}, connection);
    const qint64 shown = until([&] { return table.rows().size() == users; });
    std::printf("user table: %lld users shown in %lld ms\n", users, shown);

    // Past the pacing window, so what is measured is the work, not the wait.
    QEventLoop pause;
    QTimer::singleShot(500, &pause, &QEventLoop::quit);
    pause.exec();
    HubUserPage join;
    join.since = 1;
    join.next = 2;
    join.changes.push_back(joining(QStringLiteral("user005000a"), 1));
    bool inserted = false;
    QObject::connect(view.model(), &QAbstractItemModel::rowsInserted, [&] { inserted = true; });
    list.apply({join}, connection);
    std::printf("user table: one join applied as a row insert in %lld ms\n", until([&] { return inserted; }));

    QTimer::singleShot(500, &pause, &QEventLoop::quit);
    pause.exec();
    HubUserPage leave;
    leave.since = 2;
    leave.next = 3;
    leave.changes.push_back({QStringLiteral("user000100"), std::nullopt});
    bool removed = false;
    QObject::connect(view.model(), &QAbstractItemModel::rowsRemoved, [&] { removed = true; });
    list.apply({leave}, connection);
    std::printf("user table: one leave applied as a row remove in %lld ms\n", until([&] { return removed; }));
    return 0;
}
