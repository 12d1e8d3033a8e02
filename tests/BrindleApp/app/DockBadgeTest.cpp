// The launcher badge: what counts, what the label looks like, when the tile is written.
#include "BrindleApp/app/DockBadge.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "support/InterfaceLanguageTest.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {
// How often the tile's label was written.
struct WriteCount {
    // The member "counting" is the connection's context object, so Qt drops the connection when it
    // is destroyed and the lambda cannot touch a dead counter.
    explicit WriteCount(DockTile &tile) { QObject::connect(&tile, &DockTile::badgeLabelChanged, &counting, [this] { ++n; }); }
    int count() const { return n; }
    bool isEmpty() const { return n == 0; }
    int n = 0;
    QObject counting; // ends with the count, before the tile
};

using Phase = SingleDownloadRunner::Connection::Phase;
using Connection = SingleDownloadRunner::Connection;

// Leaving out the speed stands for a connection whose speed has not been measured, which is a
// different input from a measured speed of 0.
Connection conn(Phase phase, std::optional<double> speed = std::nullopt) { return Connection{phase, speed}; }

// The badge's sources are lambdas that read "unread" and "live" through this rig, so a test
// changes those fields and then calls update(). The lambdas hold the rig's address, so a rig must
// stay where it was built. The badge is declared last and is therefore destroyed first, while the
// objects it points to still exist.
struct Rig {
    // The serial number gives each rig its own defaults path, so a mode stored by one test is not
    // read by the next.
    Rig()
        : defaults(kxtest::testHome() + QStringLiteral("/badge-") + QString::number(++serial)), tile(QStringLiteral("test.desktop"), QDBusConnection(QString()))
    {
        badge = std::make_unique<DockBadge>(
            DockBadge::Sources{&registry, &queue, [this] { return unread; }, [this] { return live; }}, &tile, defaults);
    }
    QObject registry;
    QObject queue;
    qint64 unread = 0;
    std::vector<DockBadge::Connections> live;
    UserDefaults defaults;
    DockTile tile;
    std::unique_ptr<DockBadge> badge;
    static inline int serial = 0;
};
}

TEST(DockBadge, CountsDownloadsReceivingDataOnce)
{
    // Each inner list is one download and its elements are that download's connections. A download
    // counts once if at least one connection is transferring at a speed above zero: in the last
    // case the first download counts despite its connecting peer, the second counts, the third
    // does not, which makes 2.
    const struct {
        const char *what;
        std::vector<DockBadge::Connections> downloads;
        qint64 count;
    } cases[] = {
        {"nothing live", {}, 0},
        {"connecting, tree and checking do not count",
         {{conn(Phase::connecting)}, {conn(Phase::tree, 100)}, {conn(Phase::checking, 100)}},
         0},
        {"transferring without a measured speed, or at zero", {{conn(Phase::transferring)}, {conn(Phase::transferring, 0)}}, 0},
        {"three transferring connections count one",
         {{conn(Phase::transferring, 10), conn(Phase::transferring, 20), conn(Phase::transferring, 30)}},
         1},
        {"two downloads, one of them still connecting",
         {{conn(Phase::connecting), conn(Phase::transferring, 5)}, {conn(Phase::transferring, 7)}, {conn(Phase::connecting)}},
         2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DockBadge::transferringDownloads(c.downloads), c.count) << c.what;
}

TEST(DockBadge, LabelIsTheLocaleNumberAndNothingBelowOne)
{
    // A fixed locale keeps the thousands separator in "1,234" independent of the machine that runs
    // the test.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    EXPECT_FALSE(DockBadge::label(0, us));
    EXPECT_FALSE(DockBadge::label(-3, us));
    EXPECT_FALSE(DockBadge::label(std::nullopt, us));
    EXPECT_EQ(DockBadge::label(1, us), QStringLiteral("1"));
    EXPECT_EQ(DockBadge::label(1234, us), QStringLiteral("1,234"));
}

TEST(DockBadge, StoredModeFallsBackToDownloads)
{
    EXPECT_EQ(DockBadgeModes::fromStored(std::nullopt), DockBadgeMode::downloads);
    EXPECT_EQ(DockBadgeModes::fromStored(QString()), DockBadgeMode::downloads);
    // Matching is case-sensitive: "Messages" is not a known value, while "messages" below is.
    EXPECT_EQ(DockBadgeModes::fromStored(QStringLiteral("Messages")), DockBadgeMode::downloads);
    EXPECT_EQ(DockBadgeModes::fromStored(QStringLiteral("messages")), DockBadgeMode::messages);
    EXPECT_EQ(DockBadgeModes::fromStored(QStringLiteral("none")), DockBadgeMode::none);
    // Each mode's raw value must read back as the same mode, or a stored choice would turn into
    // another one.
    for (DockBadgeMode m : DockBadgeModes::all())
        EXPECT_EQ(DockBadgeModes::fromRawValue(DockBadgeModes::rawValue(m)), m);
}

class DockBadgeUpdate : public kxtest::InterfaceLanguageTest {};

TEST_F(DockBadgeUpdate, WritesTheTileOnlyWhenTheLabelChanges)
{
    Rig rig;
    WriteCount writes(rig.tile);
    rig.badge->update();
    EXPECT_FALSE(rig.tile.badgeLabel()); // a count of 0 shows no badge, never a zero
    EXPECT_EQ(writes.count(), 0);

    // Three connections inside one download, so the label is "1" and not "3".
    rig.live = {{conn(Phase::transferring, 10), conn(Phase::transferring, 10), conn(Phase::transferring, 10)}};
    rig.badge->update();
    EXPECT_EQ(rig.tile.badgeLabel(), QStringLiteral("1"));
    EXPECT_EQ(rig.tile.badgedTitle(QStringLiteral("Хабы")), QStringLiteral("(1) Хабы"));
    rig.badge->update();
    EXPECT_EQ(writes.count(), 1); // the same count again writes nothing

    // The transferring download is still in "live", so a label of "4" shows that the stored mode
    // picks the source and that update() reads the mode anew.
    rig.unread = 4;
    rig.defaults.set(DockBadgeModes::key, QStringLiteral("messages"));
    rig.badge->update();
    EXPECT_EQ(rig.tile.badgeLabel(), QStringLiteral("4"));

    rig.defaults.set(DockBadgeModes::key, QStringLiteral("none"));
    rig.badge->update();
    EXPECT_FALSE(rig.tile.badgeLabel());
    EXPECT_EQ(rig.tile.badgedTitle(QStringLiteral("Хабы")), QStringLiteral("Хабы"));

    // "live" has not changed since the first label, so the count of 1 comes back as soon as the
    // mode no longer hides it.
    rig.defaults.set(DockBadgeModes::key, QString()); // unknown: downloads
    rig.badge->update();
    EXPECT_EQ(rig.tile.badgeLabel(), QStringLiteral("1"));
    EXPECT_EQ(rig.tile.properties().value(QStringLiteral("count")).toLongLong(), 1);
}

TEST_F(DockBadgeUpdate, ABurstOfAnnouncementsCostsOneUpdateAfterTheChanges)
{
    Rig rig;
    WriteCount writes(rig.tile);
    for (int i = 0; i < 20; ++i) {
        // The signal comes before the data changes, so a badge that read its sources right here
        // would miss the download added on the next line.
        rig.badge->changeSignal();
        rig.live.push_back({conn(Phase::transferring, 1)}); // announced first, applied after
    }
    // No events have been processed yet, so the update is still waiting and the tile is untouched.
    EXPECT_FALSE(rig.tile.badgeLabel());
    // The loop ends at the first write; the five-second deadline only keeps a badge that never
    // writes from hanging the test.
    const QDeadlineTimer deadline(5000);
    while (writes.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(rig.tile.badgeLabel(), QStringLiteral("20"));
    // One write that already shows 20 means none of the intermediate counts reached the tile.
    EXPECT_EQ(writes.count(), 1);
}

TEST_F(DockBadgeUpdate, ReleasedSourcesNoLongerChangeTheBadge)
{
    Rig rig;
    rig.live = {{conn(Phase::transferring, 10)}};
    rig.badge->update();
    ASSERT_EQ(rig.tile.badgeLabel(), QStringLiteral("1"));
    // With nothing live, an update that still read its sources would take the "1" off the tile, so
    // the label staying put is what proves the point.
    rig.live.clear();
    // The queue store goes away (a QObject of its own, not the rig's member).
    auto queue = std::make_unique<QObject>();
    // This second badge shares the rig's tile. Its queue object is destroyed after construction,
    // so the badge has to notice the loss itself before update() asks for any counts.
    DockBadge badge({&rig.registry, queue.get(), [] { return qint64(0); }, [&rig] { return rig.live; }}, &rig.tile, rig.defaults);
    queue.reset();
    badge.update();
    EXPECT_EQ(rig.tile.badgeLabel(), QStringLiteral("1"));
}
