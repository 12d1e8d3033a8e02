// The finished list's background page builds: one at a time, only the newest request waits, a
// page is shown only for the query asked for last, and stop ends it all at once.
#include "BrindleApp/history/FinishedHistoryPresentation.h"
#include "BrindleApp/history/TransferHistoryStore.h"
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

// Many downloads ending in one turn of the event loop each ask for the page: one build answers
// them all, and the history is read for it once, as it starts; requests that wait behind a
// running build are not read at all unless they are the newest.
TEST(FinishedPresentation, RequestsOfOneTurnMakeOneBuildThatReadsTheEntriesOnce)
{
    FinishedHistoryPresentation p;
    int reads = 0, published = 0;
    QObject counting;
    QObject::connect(&p, &FinishedHistoryPresentation::pageChanged, &counting, [&] { ++published; });
    FinishedTransfers entries = history(10);
    const auto reading = [&] {
        ++reads;
        return entries;
    };
    for (int i = 0; i < 50; ++i) {
        entries.push_front(record(QStringLiteral("new%1").arg(i), 1'700'000'100.0 + i));
        p.requestReading(reading, {});
    }
    EXPECT_TRUE(p.isUpdating());
    EXPECT_EQ(reads, 0);
    ASSERT_TRUE(settle(p));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(p.page().total, 60);
    EXPECT_EQ(p.page().rows().front().name, QStringLiteral("new49"));

    // Behind a running build only the newest request is read, once that build is over.
    reads = published = 0;
    const FinishedTransfers large = history(50'000);
    p.request(large, {std::nullopt, QStringLiteral("f"), {}, 0});
    QCoreApplication::processEvents(); // the large build starts
    for (int i = 0; i < 5; ++i)
        p.requestReading(reading, {std::nullopt, QStringLiteral("new4"), {}, 0});
    ASSERT_TRUE(settle(p));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(p.page().total, 11); // new4, new40 to new49
}

// Following the store, a build takes only the records changed since the build before, and its
// own copy, with the changes applied on the worker, gives the page the whole history gives:
// downloads put in at their places (one older than the newest too), an upload merged into its
// earlier row, which moves, and removals. After a stop the next build copies the history afresh.
TEST(FinishedPresentation, FollowingTheStoreTakesOnlyTheChangesAndBuildsTheSamePage)
{
    TransferHistoryStore store(std::nullopt);
    FinishedHistoryPresentation p;
    const FinishedTransfer::User anna{QStringLiteral("anna"), QStringLiteral("adc://127.0.0.1:1511")};
    const auto download = [&](const QString &name, double finished) {
        store.recordDownload(name, QStringLiteral("/srv/dl/") + name, 100, {anna}, 2, QStringLiteral("T"), finished);
    };
    for (int i = 0; i < 40; ++i)
        download(QStringLiteral("d%1").arg(i), 1'700'000'000.0 + i);
    const FinishedHistoryQuery query{std::nullopt, QString(), {}, 0};
    const auto wholePage = [&] {
        return FinishedHistoryPage::build(store.entries(), query, QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
    };
    p.requestFollowing(&store, query);
    ASSERT_TRUE(settle(p));
    EXPECT_EQ(p.recordsTaken(), 40);
    EXPECT_EQ(p.page(), wholePage());

    struct Step {
        const char *what;
        std::function<void()> change;
        qsizetype taken;
    };
    const std::vector<Step> steps{
        {"a newer download", [&] { download(QStringLiteral("new"), 1'700'000'100.0); }, 1},
        {"an older one and two uploads",
         [&] {
             download(QStringLiteral("old"), 1'699'999'000.0);
             store.recordUpload(QStringLiteral("u"), QStringLiteral("/srv/share/u"), 50, 10, anna, 1, std::nullopt, 1'700'000'010.0);
             store.recordUpload(QStringLiteral("v"), QStringLiteral("/srv/share/v"), 50, 10, anna, 1, std::nullopt, 1'700'000'020.0);
         },
         3},
        {"the first upload merged into its row, which moves to the top",
         [&] { store.recordUpload(QStringLiteral("u"), QStringLiteral("/srv/share/u"), 50, 15, anna, 1, std::nullopt, 1'700'000'200.0); },
         1},
        {"two removals",
         [&] {
             store.remove({store.entries()[3].id, store.entries()[7].id});
             store.remove({store.entries().back().id});
         },
         2},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        p.requestFollowing(&store, query);
        ASSERT_TRUE(settle(p));
        EXPECT_EQ(p.recordsTaken(), step.taken);
        EXPECT_EQ(p.page(), wholePage());
    }

    p.stop();
    download(QStringLiteral("after"), 1'700'000'300.0);
    p.requestFollowing(&store, query);
    ASSERT_TRUE(settle(p));
    EXPECT_EQ(p.recordsTaken(), qsizetype(store.entries().size()));
    EXPECT_EQ(p.page(), wholePage());
}

} // namespace
