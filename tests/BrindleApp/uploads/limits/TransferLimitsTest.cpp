/*
 * Checks how stored settings, the hour of day and updates become byte rates on a pair of
 * throttles. Each test makes its limits object from a fixture that holds the settings store, both
 * throttles and the clock, so a second object from the same fixture reads what was stored before.
 * Settings count KiB per second and throttles count bytes, and a disabled limit shows as 0 in
 * both.
 */
#include "BrindleApp/uploads/TransferLimits.h"

#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Settings = TransferLimits::Settings;
using Effective = TransferLimits::Effective;

QDateTime at(int hour, int minute) { return QDateTime(QDate(2026, 3, 1), QTime(hour, minute)); }

// The clock callback captures this fixture's address, so the fixture must stay in place and
// outlive what make() returns. dir comes before defaults because members are built in declaration
// order and defaults needs its path.
struct Fixture {
    QTemporaryDir dir;
    UserDefaults defaults{dir.path(), QStringLiteral("limits.test")};
    std::shared_ptr<TransferThrottle> up = TransferThrottle::make();
    std::shared_ptr<TransferThrottle> down = TransferThrottle::make();
    QDateTime clock = at(12, 0);
    std::unique_ptr<TransferLimits> make()
    {
        return std::make_unique<TransferLimits>(&defaults, up, down, [this] { return clock; });
    }
};

// The rates differ so that a result shows which set was used: 100 up outside the window, 5120 up
// and 50 down inside. The ordinary download limit stays disabled.
Settings window(int start, int end)
{
    Settings s;
    s.scheduled = true;
    s.startHour = start;
    s.endHour = end;
    s.upload = {true, 100};
    s.scheduledUpload = {true, 5120};
    s.scheduledDownload = {true, 50};
    return s;
}

}

TEST(TransferLimits, StoredSettingsAreReadStrictlyAndClamped)
{
    Fixture f;
    auto fresh = f.make();
    EXPECT_EQ(fresh->effective(), (Effective{0, 0, false}));
    EXPECT_EQ(fresh->settings(), Settings{});
    EXPECT_EQ(f.up->bytesPerSecond(), 0);

    Settings odd;
    odd.upload = {true, 3};
    odd.endHour = 30;
    f.defaults.set(TransferLimits::settingsKey(), TransferLimits::encode(odd));
    auto clamped = f.make();
    EXPECT_EQ(clamped->settings().upload.kibPerSecond, 8);
    EXPECT_EQ(clamped->settings().endHour, 23);
    // Construction alone applies the stored limits; neither update() nor apply() has run here.
    EXPECT_EQ(f.up->bytesPerSecond(), 8 * 1024);

    // One renamed key voids the whole value: not even the readable upload limit is kept.
    QByteArray missing = TransferLimits::encode(odd).replace("scheduledDownload", "somethingElse");
    f.defaults.set(TransferLimits::settingsKey(), missing);
    EXPECT_EQ(f.make()->settings(), Settings{});
    EXPECT_EQ(f.defaults.data(TransferLimits::settingsKey()), missing); // left as it was
    f.defaults.set(TransferLimits::settingsKey(), QByteArray(R"({"upload":true})"));
    EXPECT_EQ(f.make()->settings(), Settings{});
    EXPECT_EQ(TransferLimits::decode(TransferLimits::encode(window(9, 17))), window(9, 17));
}

TEST(TransferLimits, WindowHours)
{
    // The start hour is inside and the end hour outside, so 23-7 runs over midnight and holds at
    // 23 and 6 but not at 7. Equal hours make an empty window, not a full day.
    struct Case { int start, end, hour; bool inWindow; };
    for (const Case &c : {Case{23, 7, 22, false}, Case{23, 7, 23, true}, Case{23, 7, 6, true}, Case{23, 7, 7, false},
                          Case{9, 17, 9, true}, Case{9, 17, 16, true}, Case{9, 17, 17, false}, Case{9, 17, 8, false},
                          Case{5, 5, 5, false}, Case{5, 5, 4, false}}) {
        const Effective e = TransferLimits::effective(window(c.start, c.end), c.hour);
        EXPECT_EQ(e.scheduled, c.inWindow) << c.start << "-" << c.end << " at " << c.hour;
        EXPECT_EQ(e.upload, c.inWindow ? 5120 : 100);
    }
    Settings off = window(23, 7);
    // A disabled scheduled limit gives 0 inside the window and does not fall back to the ordinary
    // 100.
    off.scheduledUpload.enabled = false;
    off.scheduledDownload.enabled = false;
    EXPECT_EQ(TransferLimits::effective(off, 2), (Effective{0, 0, true}));
    off.scheduled = false;
    EXPECT_EQ(TransferLimits::effective(off, 2), (Effective{100, 0, false}));
}

TEST(TransferLimits, TheClockSwitchesTheThrottles)
{
    Fixture f;
    f.clock = at(22, 59);
    auto limits = f.make();
    QList<int> reported;
    limits->onUploadLimit = [&](int kib) { reported.append(kib); };
    limits->update(window(23, 7));
    EXPECT_EQ(f.up->bytesPerSecond(), 100 * 1024);
    EXPECT_EQ(f.down->bytesPerSecond(), 0);

    f.clock = at(23, 0);
    limits->apply(f.clock);
    EXPECT_EQ(limits->effective(), (Effective{5120, 50, true}));
    EXPECT_EQ(f.up->bytesPerSecond(), 5 * 1024 * 1024);
    EXPECT_EQ(f.down->bytesPerSecond(), 50 * 1024);
    // This is earlier on the same day than 23:00 above; only the hour decides the window.
    f.clock = at(6, 59);
    limits->apply(f.clock);
    EXPECT_TRUE(limits->effective().scheduled);
    f.clock = at(7, 0);
    limits->apply(f.clock);
    EXPECT_EQ(limits->effective(), (Effective{100, 0, false}));
    // The limits were worked out four times but reported three times, because 6:59 left the upload
    // at 5120.
    EXPECT_EQ(reported, (QList<int>{100, 5120, 100}));
}

TEST(TransferLimits, UpdatesStoreReportAndApply)
{
    Fixture f;
    auto limits = f.make();
    QList<int> reported;
    limits->onUploadLimit = [&](int kib) { reported.append(kib); };
    Settings s = limits->settings();
    s.upload = {true, 500};
    limits->update(s);
    EXPECT_EQ(f.up->bytesPerSecond(), 512000);
    EXPECT_EQ(limits->effective().upload, 500);
    s.download = {true, 2'000'000};
    limits->update(s);
    EXPECT_EQ(limits->settings().download.kibPerSecond, 1'000'000);
    EXPECT_EQ(f.down->bytesPerSecond(), qint64(1'000'000) * 1024);
    s.upload.enabled = false;
    limits->update(s);
    EXPECT_EQ(reported, (QList<int>{500, 0}));
    // The clamped form is what gets stored: s still asks for 2,000,000 while settings() holds
    // 1,000,000.
    EXPECT_EQ(TransferLimits::decode(*f.defaults.data(TransferLimits::settingsKey())), limits->settings());

    // Nothing changes: nothing is written and the throttles are left alone.
    f.defaults.set(TransferLimits::settingsKey(), QByteArray("marker"));
    // The settings cannot yield 1 byte per second, so applying them again would show.
    f.up->setLimit(1);
    limits->update(limits->settings());
    EXPECT_EQ(f.defaults.data(TransferLimits::settingsKey()), QByteArray("marker"));
    EXPECT_EQ(f.up->bytesPerSecond(), 1);
}
