#include "BrindleApp/peers/AdcRendezvous.h"

#include <gtest/gtest.h>

namespace {

const QString kCID = QString(38, QLatin1Char('B')) + QLatin1Char('Y');

struct Clock {
    QDateTime now = QDateTime(QDate(2030, 1, 1), QTime(12, 0), Qt::UTC);
    AdcRendezvous::Clock callback()
    {
        return [this] { return now; };
    }
};

UploadOrigin origin(const char *hub) { return UploadOrigin{QString::fromLatin1(hub), QStringLiteral("adc://127.0.0.1:1"), HubTextEncoding::utf8, std::nullopt}; }

}

TEST(AdcRendezvous, RefusesBadTokensAndCIDs)
{
    Clock clock;
    AdcRendezvous r(clock.callback());
    const struct {
        QString token;
        QString cid;
        bool accepted;
    } cases[] = {
        {QString(64, QLatin1Char('t')), kCID, true},
        {QString(65, QLatin1Char('u')), kCID, false},
        {QString(), kCID, false},
        {QStringLiteral("a b"), kCID, false},
        {QStringLiteral("x1"), kCID.left(38), false},
        {QStringLiteral("x2"), kCID + QLatin1Char('A'), false},
        {QStringLiteral("x3"), kCID.left(38) + QLatin1Char('b'), false},
        {QStringLiteral("x4"), kCID.left(38) + QLatin1Char('0'), false},
        {QStringLiteral("x5"), kCID.left(38) + QLatin1Char('9'), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(r.invite(c.token, c.cid, origin("h"), 120), c.accepted) << c.token.toStdString();
}

TEST(AdcRendezvous, ExpiryReplacementCapacityAndTaking)
{
    Clock clock;
    AdcRendezvous r(clock.callback());
    ASSERT_TRUE(r.invite(QStringLiteral("tok"), kCID, origin("first"), 120));
    EXPECT_FALSE(r.invite(QStringLiteral("tok"), QString(39, QLatin1Char('C')), origin("second"), 120));
    clock.now = clock.now.addSecs(120); // expiry equal to the clock counts as expired
    EXPECT_EQ(r.count(), 0);
    EXPECT_TRUE(r.invite(QStringLiteral("tok"), kCID, origin("third"), 120));

    EXPECT_FALSE(r.take(QString(39, QLatin1Char('C')), QStringLiteral("tok")));
    EXPECT_FALSE(r.take(kCID, std::nullopt));
    EXPECT_EQ(r.take(kCID, QStringLiteral("tok")), origin("third"));
    EXPECT_FALSE(r.take(kCID, QStringLiteral("tok")));

    for (int i = 0; i < AdcRendezvous::capacity; ++i)
        ASSERT_TRUE(r.invite(QStringLiteral("t%1").arg(i), kCID, origin("h"), 10 + i));
    EXPECT_FALSE(r.invite(QStringLiteral("extra"), kCID, origin("h"), 120));
    clock.now = clock.now.addSecs(10);
    EXPECT_EQ(r.count(), AdcRendezvous::capacity - 1);
    EXPECT_TRUE(r.invite(QStringLiteral("extra"), kCID, origin("h"), 120));
}
