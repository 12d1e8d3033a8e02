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

// A kept layout is made without cutting when the text fits whole, judged by the layout's own
// width: at the widths where the font metrics start cutting it must read exactly as they do.
TEST(ElidedTextCache, LaidOutTextsReadAsTheFontMetricsCutThem)
{
    QFont plain;
    QFont bold = plain;
    bold.setBold(true);
    struct Case {
        const char *name;
        QString text;
        QFont font;
        Qt::TextElideMode mode;
    };
    const Case cases[] = {
        {"file name", QStringLiteral("track-0001.flac"), plain, Qt::ElideRight},
        {"cut at the head", QStringLiteral("/home/user/Downloads/Album"), plain, Qt::ElideLeft},
        {"Cyrillic", QStringLiteral("Сборник лучших песен.mp3"), plain, Qt::ElideRight},
        {"bold", QStringLiteral("Some.Show.S01E01.mkv"), bold, Qt::ElideRight},
        {"ends in a slanted letter", QStringLiteral("final f"), plain, Qt::ElideRight},
        {"trailing space", QStringLiteral("name "), plain, Qt::ElideRight},
        {"one character", QStringLiteral("W"), plain, Qt::ElideRight},
        {"looks like markup", QStringLiteral("<b>x</b>"), plain, Qt::ElideRight},
    };
    ElidedTextCache cache;
    for (const Case &c : cases) {
        const int advance = QFontMetrics(c.font).horizontalAdvance(c.text);
        for (const int width : {advance + 1, advance, advance - 1, advance / 2, 0}) {
            const QString expected = QFontMetrics(c.font).elidedText(c.text, c.mode, width);
            EXPECT_EQ(cache.laidOut(c.text, c.font, c.mode, width).text(), expected) << c.name << " at " << width;
            EXPECT_EQ(cache.laidOut(c.text, c.font, c.mode, width).textFormat(), Qt::PlainText) << c.name;
        }
    }
}
