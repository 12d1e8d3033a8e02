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

// A valid client id for each number: one peer each.
QString peer(int n)
{
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    return QString(36, QLatin1Char('B')) + QLatin1Char(alphabet[(n / 32) % 32]) + QLatin1Char(alphabet[n % 32]) + QLatin1Char('Y');
}

UploadOrigin origin(const char *hub) { return UploadOrigin{QString::fromLatin1(hub), QStringLiteral("adc://127.0.0.1:1"), HubTextEncoding::utf8, std::nullopt}; }

}

TEST(AdcRendezvous, RefusesBadTokensAndCIDs)
{
    Clock clock;
    const struct {
        QString token;
        QString cid;
        bool accepted;
    } cases[] = {
        {QString(64, QLatin1Char('t')), kCID, true},
        {QString(65, QLatin1Char('u')), kCID, false},
        {QString(), kCID, false},
        {QStringLiteral("a b"), kCID, true},         // written escaped, so any character will do
        {QStringLiteral("жетон/1"), kCID, true},
        {QString(64, QChar(0x00E9)), kCID, true},
        // 64 characters as the user sees them, each a letter and a combining accent
        {QString(QStringLiteral("e\u0301")).repeated(64), kCID, true},
        {QString(QStringLiteral("e\u0301")).repeated(65), kCID, false},
        {QStringLiteral("x1"), kCID.left(38), false},
        {QStringLiteral("x2"), kCID + QLatin1Char('A'), false},
        {QStringLiteral("x3"), kCID.left(38) + QLatin1Char('b'), false},
        {QStringLiteral("x4"), kCID.left(38) + QLatin1Char('0'), false},
        {QStringLiteral("x5"), kCID.left(38) + QLatin1Char('9'), false},
    };
    // A table of its own for each case: one user holds only a few invitations at once.
    for (const auto &c : cases) {
        AdcRendezvous fresh(clock.callback());
        EXPECT_EQ(fresh.invite(c.token, c.cid, origin("h"), 120), c.accepted) << c.token.toStdString();
    }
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
        ASSERT_TRUE(r.invite(QStringLiteral("t%1").arg(i), peer(i), origin("h"), 20 + i));
    // Full: a peer holding none waits while every invitation's peer is still within its time to
    // come, then takes the place of the oldest; one holding one already does not push out others
    // holding one, and waits for an invitation to expire.
    EXPECT_FALSE(r.invite(QStringLiteral("extra"), peer(900), origin("h"), 120));
    clock.now = clock.now.addSecs(AdcRendezvous::comesWithinSeconds);
    EXPECT_TRUE(r.invite(QStringLiteral("extra"), peer(900), origin("h"), 120));
    EXPECT_FALSE(r.take(peer(0), QStringLiteral("t0")));
    EXPECT_EQ(r.count(), AdcRendezvous::capacity);
    EXPECT_FALSE(r.invite(QStringLiteral("more"), peer(900), origin("h"), 120));
    clock.now = clock.now.addSecs(21 - AdcRendezvous::comesWithinSeconds);
    EXPECT_EQ(r.count(), AdcRendezvous::capacity - 1);
    EXPECT_TRUE(r.invite(QStringLiteral("more"), peer(900), origin("h"), 120));
}

// The probe's attack: one peer asks the hub for connection after connection and would hold every
// invitation for two minutes, shutting out every other passive ADC user. It keeps four.
TEST(AdcRendezvous, OnePeerHoldsOnlyAFewInvitations)
{
    Clock clock;
    AdcRendezvous r(clock.callback());
    for (int i = 0; i < AdcRendezvous::perPeer; ++i)
        ASSERT_TRUE(r.invite(QStringLiteral("h%1").arg(i), kCID, origin("h"), 120));
    for (int i = AdcRendezvous::perPeer; i < AdcRendezvous::capacity; ++i)
        EXPECT_FALSE(r.invite(QStringLiteral("h%1").arg(i), kCID, origin("h"), 120));
    EXPECT_EQ(r.count(), AdcRendezvous::perPeer);
    // Another passive user is still invited; the flooding peer gets one more once one is used.
    EXPECT_TRUE(r.invite(QStringLiteral("honest"), peer(7), origin("h"), 120));
    EXPECT_EQ(r.take(kCID, QStringLiteral("h0")), origin("h"));
    EXPECT_TRUE(r.invite(QStringLiteral("again"), kCID, origin("h"), 120));
    EXPECT_FALSE(r.invite(QStringLiteral("again2"), kCID, origin("h"), 120));
    // Expired invitations free the peer's share too.
    clock.now = clock.now.addSecs(120);
    EXPECT_TRUE(r.invite(QStringLiteral("later"), kCID, origin("h"), 120));
}

// Logins with four invitations each fill the table and would renew it for as long as they like.
// A passive user takes the place of the oldest invitation of a login holding the most, once its
// peer had its time to come, and the logins cannot push it back out.
TEST(AdcRendezvous, ManyLoginsCannotKeepAPassiveUserOut)
{
    Clock clock;
    AdcRendezvous r(clock.callback());
    for (int login = 0; login < AdcRendezvous::capacity / AdcRendezvous::perPeer; ++login)
        for (int i = 0; i < AdcRendezvous::perPeer; ++i) {
            ASSERT_TRUE(r.invite(QStringLiteral("l%1-%2").arg(login).arg(i), peer(login), origin("h"), 120));
            clock.now = clock.now.addMSecs(10);
        }
    ASSERT_EQ(r.count(), AdcRendezvous::capacity);
    clock.now = clock.now.addSecs(AdcRendezvous::comesWithinSeconds);
    EXPECT_TRUE(r.invite(QStringLiteral("honest"), peer(900), origin("passive"), 120));
    EXPECT_FALSE(r.take(peer(0), QStringLiteral("l0-0"))); // the oldest of the first login
    EXPECT_EQ(r.count(), AdcRendezvous::capacity);
    // Renewing: the first login, holding three against others holding four, is refused; a
    // second passive user still gets in.
    EXPECT_FALSE(r.invite(QStringLiteral("renew"), peer(0), origin("h"), 120));
    EXPECT_TRUE(r.invite(QStringLiteral("second"), peer(901), origin("passive"), 120));
    EXPECT_EQ(r.take(peer(900), QStringLiteral("honest")), origin("passive"));
    EXPECT_EQ(r.take(peer(901), QStringLiteral("second")), origin("passive"));
}

// Many logins from one address, one invitation each under a fresh client id, fill the table and
// renew it for as long as they like. Counted together they give way to passive users from other
// addresses, and cannot push them back out.
TEST(AdcRendezvous, LoginsFromOneAddressCountTogether)
{
    Clock clock;
    AdcRendezvous r(clock.callback());
    const QString hostile = QStringLiteral("127.0.0.9");
    int next = 0;
    const auto flood = [&](int tries) {
        int recorded = 0;
        for (int i = 0; i < tries; ++i, ++next) {
            recorded += r.invite(QStringLiteral("f%1").arg(next), peer(next), origin("h"), 120, hostile) ? 1 : 0;
            clock.now = clock.now.addMSecs(10);
        }
        return recorded;
    };
    ASSERT_EQ(flood(AdcRendezvous::capacity), AdcRendezvous::capacity);
    clock.now = clock.now.addSecs(AdcRendezvous::comesWithinSeconds);
    EXPECT_TRUE(r.invite(QStringLiteral("honest"), peer(900), origin("passive"), 120, QStringLiteral("127.0.0.2")));
    EXPECT_EQ(flood(2 * AdcRendezvous::capacity), 0);
    EXPECT_TRUE(r.invite(QStringLiteral("second"), peer(901), origin("passive"), 120, QStringLiteral("127.0.0.3")));
    EXPECT_EQ(r.count(), AdcRendezvous::capacity);
    EXPECT_EQ(r.take(peer(900), QStringLiteral("honest")), origin("passive"));
    EXPECT_EQ(r.take(peer(901), QStringLiteral("second")), origin("passive"));
}

// An address the hub did not name, or named in a form that is not a plain IPv4 address, is no
// reason to refuse the invitation: the peer then counts alone, under its client id.
TEST(AdcRendezvous, UnreadableAddressesCountPerPeer)
{
    Clock clock;
    const QString unreadables[] = {QString(), QStringLiteral("127.0.0.09"), QStringLiteral(" 127.0.0.9"),
                                   QStringLiteral("0.0.0.0"), QStringLiteral("::1"), QStringLiteral("hub.example")};
    for (const QString &unreadable : unreadables) {
        AdcRendezvous r(clock.callback());
        for (int i = 0; i < AdcRendezvous::capacity; ++i)
            ASSERT_TRUE(r.invite(QStringLiteral("f%1").arg(i), peer(i), origin("h"), 120, unreadable))
                << unreadable.toStdString();
        // Counted together under that text, the newcomer would hold as many as the rest.
        Clock later = clock;
        later.now = later.now.addSecs(AdcRendezvous::comesWithinSeconds);
        r.setClock(later.callback());
        EXPECT_TRUE(r.invite(QStringLiteral("newcomer"), peer(900), origin("h"), 120, unreadable))
            << unreadable.toStdString();
        EXPECT_FALSE(r.take(peer(0), QStringLiteral("f0")));
    }
}

// An invitation whose answer never reached the peer is withdrawn under its token, but only for
// the client id it was made for: another peer holding that token later keeps its own.
TEST(AdcRendezvous, WithdrawingDropsOnlyThatPeersInvitation)
{
    Clock clock;
    AdcRendezvous table(clock.callback());
    ASSERT_TRUE(table.invite(QStringLiteral("t1"), peer(1), origin("h"), 120));
    ASSERT_TRUE(table.invite(QStringLiteral("t2"), peer(1), origin("h"), 120));
    table.withdraw(QStringLiteral("t1"), peer(2));
    EXPECT_TRUE(table.holds(QStringLiteral("t1")));
    table.withdraw(QStringLiteral("t1"), peer(1));
    EXPECT_FALSE(table.holds(QStringLiteral("t1")));
    EXPECT_TRUE(table.holds(QStringLiteral("t2")));
    EXPECT_FALSE(table.take(peer(1), QStringLiteral("t1")));
    // The token is free again, for whoever asks next.
    EXPECT_TRUE(table.invite(QStringLiteral("t1"), peer(2), origin("h"), 120));
    table.withdraw(QStringLiteral("t1"), peer(1));
    EXPECT_TRUE(table.take(peer(2), QStringLiteral("t1")));
    EXPECT_FALSE(table.holds(QStringLiteral("t1")));
    // An expired invitation is no longer held.
    clock.now = clock.now.addSecs(120);
    EXPECT_FALSE(table.holds(QStringLiteral("t2")));
}
