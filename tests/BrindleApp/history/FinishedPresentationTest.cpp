// The finished list's background page builds: one at a time, only the newest request waits, a
// page is shown only for the query asked for last, and stop ends it all at once.
#include "BrindleApp/history/FinishedHistoryPresentation.h"
#include "HistoryFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

using namespace historytest;

namespace {

bool settle(FinishedHistoryPresentation &p)
{
    QDeadlineTimer deadline(20'000);
    while (p.isUpdating() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !p.isUpdating();
}

FinishedTransfers history(int n)
{
    FinishedTransfers out;
    for (int i = 0; i < n; ++i)
        out.push_back(record(QStringLiteral("f%1").arg(i), 1'700'000'000.0 - i));
    return out;
}

TEST(FinishedPresentation, OnlyTheLatestQueryIsPublished)
{
    FinishedHistoryPresentation p;
    EXPECT_EQ(p.page(), FinishedHistoryPage{});
    int published = 0, updatingChanges = 0;
    QObject counting;
    QObject::connect(&p, &FinishedHistoryPresentation::pageChanged, &counting, [&] { ++published; });
    QObject::connect(&p, &FinishedHistoryPresentation::isUpdatingChanged, &counting, [&] { ++updatingChanges; });
    const FinishedTransfers entries = history(50'000); // slow enough that the next requests wait
    const auto query = [](const char *filter) { return FinishedHistoryQuery{std::nullopt, QString::fromUtf8(filter), {}, 0}; };
    p.request(entries, query("z"));
    p.request(entries, query("f11"));
    p.request(entries, query("f12"));
    p.request(entries, query("f123"));
    EXPECT_TRUE(p.isUpdating());
    ASSERT_TRUE(settle(p));
    EXPECT_EQ(updatingChanges, 2);
    // The running "z" build ends unpublished unless the machine was quick enough to build
    // nothing in between; "f123" is published last either way.
    EXPECT_LE(published, 1);
    EXPECT_EQ(p.page().total, 111); // f123, f1230 to f1239, f12300 to f12399

    // Equal requests built in turn publish twice.
    published = 0;
    p.request(entries, query("f123"));
    ASSERT_TRUE(settle(p));
    p.request(entries, query("f123"));
    ASSERT_TRUE(settle(p));
    EXPECT_EQ(published, 2);
}

TEST(FinishedPresentation, StopKeepsThePageAndIgnoresTheCancelledBuild)
{
    FinishedHistoryPresentation p;
    const FinishedTransfers small = history(10), large = history(50'000);
    p.request(small, {});
    ASSERT_TRUE(settle(p));
    EXPECT_EQ(p.page().total, 10);
    const FinishedHistoryPage shown = p.page();

    p.request(large, {std::nullopt, QStringLiteral("f"), {}, 0});
    p.stop();
    EXPECT_FALSE(p.isUpdating());
    EXPECT_EQ(p.page(), shown);
    // A request after stop builds at once, and the cancelled build's late end changes nothing.
    p.request(small, {std::nullopt, QStringLiteral("f1 "), {}, 0});
    EXPECT_TRUE(p.isUpdating());
    ASSERT_TRUE(settle(p));
    EXPECT_EQ(p.page().total, 1);
}

} // namespace
