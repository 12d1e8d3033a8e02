/*
 * Checks the rules by which an upload connection gets a slot and what each kind of admission
 * counts against. A file takes a normal slot while one is free; after that a grant for the user,
 * or a mini slot for a small file, can still let it in. An admission stays counted until release()
 * is called with the same kind, and what a connection was granted is remembered under its id until
 * connectionEnded().
 */
#include "BrindleApp/uploads/UploadSlots.h"

#include "BrindleApp/platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Kind = UploadSlots::Kind;
// Each call is handed its time as this fixed instant plus an offset, so expiry is tested without
// waiting.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const FavoriteUserKey alice{QStringLiteral("alice"), QStringLiteral("adc://hub.example:411")};

// Every normal slot taken by other connections.
void fill(UploadSlots &s)
{
    // running() has to grow with each admission or the loop would not end; a failed ASSERT returns
    // from this helper, though not from the calling test.
    while (s.running() < s.slotCount())
        ASSERT_EQ(s.admitFile(QUuid::createUuid(), std::nullopt, false, 1 << 20, t0), Kind::normal);
}

}

TEST(UploadSlots, SlotCountFromSettings)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.path(), QStringLiteral("slots.test"));
    struct Case { std::optional<qint64> stored; std::optional<int> passed; int expected; };
    // A stored count outside 1 to 20 is dropped for the default, so 25 gives 3, while a passed one
    // is clamped: 50 gives 20 and 0 gives 1. A passed count wins over the stored 7.
    for (const Case &c : {Case{0, {}, 3}, Case{{}, {}, 3}, Case{25, {}, 3}, Case{20, {}, 20}, Case{7, 0, 1},
                          Case{7, 50, 20}, Case{7, {}, 7}}) {
        // All cases share one store, so a case without a value must remove what the case before it
        // wrote.
        if (c.stored)
            defaults.set(UploadSlots::slotsKey(), *c.stored);
        else
            defaults.remove(UploadSlots::slotsKey());
        EXPECT_EQ(UploadSlots(c.passed, &defaults).slotCount(), c.expected);
    }
    EXPECT_EQ(UploadSlots(std::nullopt, nullptr).slotCount(), 3);

    defaults.set(UploadSlots::slotsKey(), qint64(5));
    UploadSlots s(std::nullopt, &defaults);
    // Unlike the constructor, setSlots refuses a count out of range, and the stored 5 stays.
    EXPECT_FALSE(s.setSlots(0));
    EXPECT_FALSE(s.setSlots(21));
    EXPECT_EQ(defaults.integer(UploadSlots::slotsKey()), 5);
    EXPECT_TRUE(s.setSlots(20));
    EXPECT_EQ(defaults.integer(UploadSlots::slotsKey()), 20);
}

TEST(UploadSlots, OneSlotLeavesOnlyMiniSlotsForSmallFiles)
{
    UploadSlots s(1, nullptr);
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
    EXPECT_EQ(s.admitFile(first, std::nullopt, true, 10 << 20, t0), Kind::normal);
    EXPECT_EQ(s.admitFile(second, std::nullopt, true, 10 << 20, t0), Kind::none);
    // One byte over the mini slot limit of 65536; the next call shows that without the flag even
    // 100 bytes get none.
    EXPECT_EQ(s.admitFile(second, std::nullopt, true, 65537, t0), Kind::none);
    EXPECT_EQ(s.admitFile(second, std::nullopt, false, 100, t0), Kind::none);
    EXPECT_EQ(s.admitFile(second, std::nullopt, true, 65536, t0), Kind::mini);
    EXPECT_TRUE(s.holdsMiniSlot(second));
    EXPECT_EQ(s.admitFile(QUuid::createUuid(), std::nullopt, true, 10, t0), Kind::mini);
    EXPECT_EQ(s.admitFile(QUuid::createUuid(), std::nullopt, true, 10, t0), Kind::mini);
    EXPECT_EQ(s.admitFile(QUuid::createUuid(), std::nullopt, true, 10, t0), Kind::none);
    EXPECT_EQ(s.miniSlotsInUse(), 3);

    s.release(Kind::normal);
    // The connection moves up to the freed normal slot, yet its mini slot stays counted until the
    // release below takes the count from 3 to 2.
    EXPECT_EQ(s.admitFile(second, std::nullopt, true, 10 << 20, t0), Kind::normal);
    s.release(Kind::mini);
    EXPECT_EQ(s.miniSlotsInUse(), 2);
}

TEST(UploadSlots, GrantsEndAtTheirExpiry)
{
    UploadSlots s(1, nullptr);
    fill(s);
    s.grantSlot(alice, 60, t0);
    EXPECT_EQ(s.grantExpiry(alice, t0), t0.addSecs(60));
    EXPECT_FALSE(s.grantExpiry(alice, t0.addSecs(60))); // expiring now is expired

    const QUuid conn = QUuid::createUuid();
    EXPECT_EQ(s.admitFile(conn, alice, false, 1 << 20, t0), Kind::granted);
    // No key is passed here: the connection is known from its admission under alice's key.
    EXPECT_EQ(s.admitFile(conn, std::nullopt, false, 1 << 20, t0.addSecs(30)), Kind::granted);
    // The same open connection gets nothing more once the grant is over.
    EXPECT_EQ(s.admitFile(conn, std::nullopt, false, 1 << 20, t0.addSecs(60)), Kind::none);
    EXPECT_EQ(s.admitFile(conn, alice, false, 1 << 20, t0.addSecs(61)), Kind::none);
    // One normal and two granted admissions; the refused ones add nothing.
    EXPECT_EQ(s.running(), 3);
}

TEST(UploadSlots, AlwaysGrantedUsersAndKeylessPeers)
{
    UploadSlots s(1, nullptr);
    fill(s);
    int asked = 0;
    s.alwaysGrants = [&](const FavoriteUserKey &key) { ++asked; return key == alice; };
    const QUuid conn = QUuid::createUuid();
    EXPECT_EQ(s.admitFile(conn, alice, false, 1 << 20, t0), Kind::granted);
    // With the hook gone, the next admission can rest on nothing but what was remembered for the
    // connection, so asked stays at 1.
    s.alwaysGrants = nullptr;
    EXPECT_EQ(s.admitFile(conn, std::nullopt, false, 1 << 20, t0.addYears(1)), Kind::granted);
    s.connectionEnded(conn);
    EXPECT_EQ(s.admitFile(conn, std::nullopt, false, 1 << 20, t0), Kind::none);
    EXPECT_EQ(asked, 1);
}

TEST(UploadSlots, PartialFilesHaveTheirOwnAllowance)
{
    UploadSlots s(3, nullptr);
    EXPECT_EQ(s.admitPartial(), Kind::partial);
    EXPECT_EQ(s.admitPartial(), Kind::partial);
    EXPECT_EQ(s.admitPartial(), Kind::none);
    // Partial files do not count as running, so they take nothing from the three normal slots.
    EXPECT_EQ(s.running(), 0);
    s.release(Kind::partial);
    EXPECT_EQ(s.admitPartial(), Kind::partial);
}
