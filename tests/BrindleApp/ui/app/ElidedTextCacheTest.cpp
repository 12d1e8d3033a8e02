// Elided texts kept between paints read exactly as QFontMetrics cuts them, and a row painted again
// with the same text, font and width lays nothing out anew.
#include "BrindleApp/ui/app/ElidedTextCache.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

TEST(ElidedTextCache, GivesWhatTheFontMetricsGiveAndLaysEachTextOutOnce)
{
    QFont plain;
    QFont small = plain;
    small.setPointSizeF(plain.pointSizeF() * 0.85);
    const QString longName = QStringLiteral("A hub whose name is far too long for the sidebar's column");
    struct Case {
        const char *name;
        QString text;
        QFont font;
        Qt::TextElideMode mode;
        int width;
    };
    const Case cases[] = {
        {"fits whole", QStringLiteral("Queue"), plain, Qt::ElideRight, 400},
        {"cut at the end", longName, plain, Qt::ElideRight, 90},
        {"same text, other width", longName, plain, Qt::ElideRight, 140},
        {"same text, smaller font", longName, small, Qt::ElideRight, 90},
        {"cut at the head", longName, plain, Qt::ElideLeft, 90},
        {"no room", longName, plain, Qt::ElideRight, 0},
        {"empty", QString(), plain, Qt::ElideRight, 50},
    };
    ElidedTextCache cache;
    for (const Case &c : cases)
        EXPECT_EQ(cache.elided(c.text, c.font, c.mode, c.width), QFontMetrics(c.font).elidedText(c.text, c.mode, c.width)) << c.name;
    EXPECT_EQ(cache.width(QStringLiteral("128"), plain), QFontMetrics(plain).horizontalAdvance(QStringLiteral("128")));
    EXPECT_EQ(cache.width(QStringLiteral("128"), small), QFontMetrics(small).horizontalAdvance(QStringLiteral("128")));
    const qint64 laidOut = cache.layouts();
    EXPECT_EQ(laidOut, qint64(std::size(cases)) + 2) << "every distinct text, font, mode and width is laid out";
    // The next paints of the same rows.
    for (int paint = 0; paint < 3; ++paint) {
        for (const Case &c : cases)
            EXPECT_EQ(cache.elided(c.text, c.font, c.mode, c.width), QFontMetrics(c.font).elidedText(c.text, c.mode, c.width)) << c.name;
        EXPECT_EQ(cache.width(QStringLiteral("128"), plain), QFontMetrics(plain).horizontalAdvance(QStringLiteral("128")));
    }
    EXPECT_EQ(cache.layouts(), laidOut);
    // A count that moved is a new text: laid out once.
    cache.width(QStringLiteral("129"), plain);
    EXPECT_EQ(cache.layouts(), laidOut + 1);
}
