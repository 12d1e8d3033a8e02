// The activity footer: its texts, the running time, and one refresh per second however often
// the stores announce changes (on a fake clock).
#include "BrindleApp/workspace/WorkspaceActivityModel.h"
#include "AppLocalization/LanguageSelection.h"
#include "support/InterfaceLanguageTest.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <map>

namespace {
// A clock that moves only when told; timers fire as it passes them.
class FakeClock : public SearchClock {
public:
    // Milliseconds for both views of time: wallNow() reads the same number as UTC time since the
    // epoch, so monotonic and wall time can't drift apart in these tests.
    qint64 now = 5000;
    qint64 monotonicMs() const override { return now; }
    QDateTime wallNow() const override { return QDateTime::fromMSecsSinceEpoch(now, Qt::UTC); }
    // The caller must keep the returned pointer. The clock holds only a weak reference to it, so
    // dropping the handle cancels the timer.
    std::shared_ptr<void> schedule(qint64 delayMs, std::function<void()> fire) override
    {
        auto alive = std::make_shared<int>(0);
        timers.emplace(now + delayMs, Timer{std::weak_ptr<int>(alive), std::move(fire)});
        return alive;
    }
    void advance(qint64 ms)
    {
        const qint64 until = now + ms;
        // Looks up the earliest timer afresh on each pass, so a timer scheduled by a callback
        // still fires in this call if it falls due by the end time. With ms == 0 it runs whatever
        // is due right now.
        while (!timers.empty() && timers.begin()->first <= until) {
            // The entry leaves the map before its callback runs, because the callback may schedule
            // another timer and so change the map.
            auto t = timers.extract(timers.begin());
            // A callback sees its own due time as now, so a delay it schedules counts from there
            // and not from the end of the jump.
            now = t.key();
            if (!t.mapped().alive.expired())
                t.mapped().fire();
        }
        now = until;
    }
    struct Timer {
        std::weak_ptr<int> alive;
        std::function<void()> fire;
    };
    // A multimap, since several timers may be due at the same millisecond; equal keys keep the
    // order in which they were added.
    std::multimap<qint64, Timer> timers;
};

struct ActivityFooter : kxtest::InterfaceLanguageTest {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    WorkspaceActivity figures;
    int reads = 0;
    // Hands the model the current figures and counts how often it asks, which is how the tests
    // tell a refresh from a mere announcement.
    WorkspaceActivityModel::Read read = [this] {
        ++reads;
        return figures;
    };
};
}

TEST_F(ActivityFooter, TextsWithNoStores)
{
    use(AppLanguage::russian);
    const WorkspaceActivityLines lines{WorkspaceActivity{}};
    EXPECT_EQ(lines.transfers, u8("↓ —  ↑ —"));
    EXPECT_EQ(lines.state, u8("Скачано: 0 файлов · 0 байт"));
    EXPECT_EQ(lines.uploads, u8("Отдано: 0 файлов · 0 байт"));
    EXPECT_TRUE(lines.stateHelp.endsWith(u8("Слоты отдачи: 0 из 0, хабов: 0, раздача пуста"))) << lines.stateHelp.toStdString();
    EXPECT_EQ(lines.transfersHelp, u8("Скорость загрузки и отдачи сейчас. За сеанс скачано 0 байт, отдано 0 байт"));

    use(AppLanguage::english);
    WorkspaceActivity a;
    a.downloadSpeed = 2048;
    a.downloadedFiles = 1;
    a.downloadedBytes = 2048;
    // Five taken slots out of three come out as 3, so the help text below says "3 of 3".
    a.usedSlots = WorkspaceActivity::slotsInUse(5, 3);
    a.uploadSlots = 3;
    a.connectedHubs = 2;
    a.hasShare = true;
    // shared(100, 400) comes out as 0 and not as a negative size: the help text ends in "sharing 0
    // bytes", which differs from the empty share text above.
    a.sharedBytes = WorkspaceActivity::shared(100, 400);
    const WorkspaceActivityLines english{a};
    EXPECT_EQ(english.transfers, u8("↓ 2 KB/s  ↑ —"));
    EXPECT_EQ(english.state, u8("Downloaded: 1 file · 2 KB"));
    EXPECT_TRUE(english.stateHelp.endsWith(QStringLiteral("Upload slots: 3 of 3, hubs: 2, sharing 0 bytes")))
        << english.stateHelp.toStdString();
}

TEST_F(ActivityFooter, RunningTime)
{
    use(AppLanguage::russian);
    // Seconds are cut down to whole minutes, never rounded up: 3599 is still 59 minutes. 90061 is
    // 86400 + 3600 + 60 + 1, so one day, one hour and one minute. A negative time shows as zero.
    const std::pair<qint64, const char *> cases[] = {
        {59, "Сеанс: 0 мин"},          {3599, "Сеанс: 59 мин"},         {3600, "Сеанс: 1 ч 0 мин"},
        {86399, "Сеанс: 23 ч 59 мин"}, {86400, "Сеанс: 1 д 0 ч 0 мин"}, {90061, "Сеанс: 1 д 1 ч 1 мин"},
        {-120, "Сеанс: 0 мин"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(WorkspaceActivityTexts::session(seconds), u8(text)) << seconds;
    // The history starts at 1000 ms and the clock stands at 5000, so four seconds have passed,
    // still 0 minutes. An hour later it is 3604 seconds.
    WorkspaceActivityModel model(read, clock, 1000);
    EXPECT_EQ(model.sessionText(), u8("Сеанс: 0 мин"));
    clock->advance(3600 * 1000);
    EXPECT_EQ(model.sessionText(), u8("Сеанс: 1 ч 0 мин")) << "counted from the history's start, not the footer's";
}

TEST_F(ActivityFooter, ABurstIsOneRefreshASecondAfterTheLast)
{
    WorkspaceActivityModel model(read, clock);
    // Attached after construction, so the model's first read doesn't count as a publication here.
    QSignalSpy published(&model, &WorkspaceActivityModel::linesChanged);
    EXPECT_EQ(reads, 1);
    clock->advance(300);
    figures.downloadedFiles = 1;
    model.changing();
    clock->advance(200);
    model.changing();
    model.changing();
    // 300 + 200 + 499 = 999 ms since the model was made, one short of the refresh.
    clock->advance(499);
    EXPECT_EQ(reads, 1) << "not before one second after creation";
    clock->advance(1);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(published.count(), 1);

    // Long after the last refresh a change is read on the next turn.
    clock->advance(5000);
    model.changing();
    EXPECT_TRUE(model.isPending());
    // changing() doesn't read by itself even when the second is long over; the clock has to run
    // the zero-delay timer first.
    clock->advance(0);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(published.count(), 1) << "the same texts publish nothing";
}

TEST_F(ActivityFooter, ALanguageSwitchShowsAtOnceAndLeavesThePendingRefresh)
{
    use(AppLanguage::russian);
    WorkspaceActivityModel model(read, clock);
    model.changing();
    const QString russian = model.lines().state;
    use(AppLanguage::english);
    EXPECT_NE(model.lines().state, russian);
    EXPECT_TRUE(model.isPending());
    clock->advance(1000);
    EXPECT_FALSE(model.isPending());
}
