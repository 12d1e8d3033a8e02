// The transfers list rebuilds at most once per half second however often it is asked, runs the
// newest builder, publishes only rows that differ, and forgets its builder when stopped.
#include "BrindleApp/transfers/TransferListPresentation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace {

std::vector<TransferRow> rowsNamed(const QString &name)
{
    TransferRow r;
    r.id = QStringLiteral("f:") + name;
    r.name = name;
    return {r};
}

TEST(TransferPresentation, TenRequestsInATenthOfASecondBuildOnceWithTheLastBuilder)
{
    TransferListPresentation p;
    QSignalSpy published(&p, &TransferListPresentation::rowsChanged);
    int builds = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 builtAt = -1;
    for (int i = 0; i < 10; ++i) {
        // The index is captured by value and the rest by reference, so each builder still returns
        // its own number after the loop ends. A result of "9" therefore proves that the tenth
        // builder replaced the nine before it.
        p.request([&, i] {
            ++builds;
            builtAt = clock.elapsed();
            return rowsNamed(QString::number(i));
        });
        // A busy main thread between requests: nothing may run before the wait ends.
        QThread::msleep(10);
    }
    EXPECT_EQ(builds, 0);
    // Waiting this way processes events, while the sleeps above only block the thread, so this is
    // the first point where a delayed build can run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return builds > 0; }, 3000));
    // Waits longer than one half-second interval, so a second build left over from the ten
    // requests would be counted.
    QTest::qWait(700);
    EXPECT_EQ(builds, 1);
    // The bound sits 20 ms under half a second, which tolerates a timer firing slightly early.
    EXPECT_GE(builtAt, 480);
    ASSERT_EQ(p.rows().size(), 1u);
    EXPECT_EQ(p.rows().front().name, QStringLiteral("9"));
    EXPECT_EQ(published.count(), 1);
}

TEST(TransferPresentation, StopForgetsThePendingBuilderAndALaterRequestWaitsAfresh)
{
    TransferListPresentation p;
    int builds = 0;
    p.request([&] {
        ++builds;
        return rowsNamed(QStringLiteral("a"));
    });
    // 100 ms is well inside the wait, so stop() meets a builder that is still pending.
    QTest::qWait(100);
    p.stop();
    QTest::qWait(700);
    EXPECT_EQ(builds, 0);
    EXPECT_TRUE(p.rows().empty());
    p.request([&] {
        ++builds;
        return rowsNamed(QStringLiteral("b"));
    });
    EXPECT_TRUE(p.isPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return builds == 1; }, 3000));
    EXPECT_EQ(p.rows().front().name, QStringLiteral("b"));
}

TEST(TransferPresentation, RefreshNowPublishesAtOnceAndThePendingBuildStillRuns)
{
    TransferListPresentation p;
    QSignalSpy published(&p, &TransferListPresentation::rowsChanged);
    p.request([] { return rowsNamed(QStringLiteral("later")); });
    // Replaces nothing that is pending: the new rows must be readable on the next line, before any
    // event is processed, and the "later" builder must still run afterwards.
    p.refreshNow([] { return rowsNamed(QStringLiteral("now")); });
    EXPECT_EQ(p.rows().front().name, QStringLiteral("now"));
    EXPECT_EQ(published.count(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.rows().front().name == QStringLiteral("later"); }, 3000));
    EXPECT_EQ(published.count(), 2);
    // Equal rows announce nothing.
    p.refreshNow([] { return rowsNamed(QStringLiteral("later")); });
    EXPECT_EQ(published.count(), 2);
}

} // namespace
