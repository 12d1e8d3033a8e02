/*
 * Stores values through UserDefaults in a temporary folder and checks what a typed setting reads
 * back: the stored value held to its range, or the default when nothing usable is stored.
 */
#include "BrindleApp/platform/DefaultsSetting.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

TEST(DefaultsSetting, ReadsTheTypeItWasMadeForHeldToItsRange)
{
    QTemporaryDir dir;
    UserDefaults d(dir.path());
    const DefaultsSetting<qint64> uploadSlots(QStringLiteral("upload.uploadSlots.v1"), 3, {{1, 20}});

    struct Case {
        const char *name;
        QVariant stored; // invalid: nothing stored
        qint64 read;
    };
    const Case cases[] = {
        {"absent", QVariant(), 3},
        {"inside", QVariant(qint64(7)), 7},
        {"lower bound", QVariant(qint64(1)), 1},
        {"below", QVariant(qint64(0)), 1},
        {"upper bound", QVariant(qint64(20)), 20},
        {"above", QVariant(qint64(21)), 20},
        {"a double is another type", QVariant(7.0), 3},
        {"a text is another type", QVariant(QStringLiteral("7")), 3},
    };
    for (const Case &c : cases) {
        // Clears the previous case's value, so each case starts with nothing stored.
        d.remove(uploadSlots.key());
        if (c.stored.isValid())
            d.setValue(uploadSlots.key(), c.stored);
        EXPECT_EQ(uploadSlots.read(d), c.read) << c.name;
    }
    uploadSlots.write(d, 500);
    // Writing holds to the range too: looked up without the setting, 500 was stored as 20.
    EXPECT_EQ(d.integer(uploadSlots.key()), std::optional<qint64>(20));

    const DefaultsSetting<double> fraction(QStringLiteral("hubView.chatFraction.v2"), 0.72);
    EXPECT_EQ(fraction.read(d), 0.72);
    // NaN has the right type but counts as unusable, so the default comes back.
    d.set(fraction.key(), std::nan(""));
    EXPECT_EQ(fraction.read(d), 0.72);
    d.set(fraction.key(), 0.5);
    EXPECT_EQ(fraction.read(d), 0.5);

    const DefaultsSetting<bool> flag(QStringLiteral("downloads.resumeAtLaunch.v1"), true);
    // isSet() tells a stored value from the default, which read() alone cannot: here it would
    // return true with nothing stored.
    EXPECT_FALSE(flag.isSet(d));
    flag.write(d, false);
    EXPECT_FALSE(flag.read(d));
    flag.reset(d);
    EXPECT_TRUE(flag.read(d));
}
