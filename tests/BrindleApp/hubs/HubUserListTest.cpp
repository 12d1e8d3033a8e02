// The user directory and list: folding pages in, totals, what is reported, attaching and the
// shared page bucket.
#include "BrindleApp/hubs/HubUserList.h"

#include <gtest/gtest.h>

namespace {

using Delta = HubUserDirectory::Delta;
using namespace std::chrono_literals;
QString u(const char *utf8) { return QString::fromUtf8(utf8); }

HubUser user(const char *nick, qint64 share = 0, bool op = false)
{
    HubUser x;
    x.nick = u(nick);
    x.share = share;
    x.isOperator = op;
    return x;
}
HubUserChange joins(const HubUser &x) { return HubUserChange{x.nick, x}; }
HubUserChange leaves(const char *nick) { return HubUserChange{u(nick), std::nullopt}; }
HubUserPage page(qint64 next, std::vector<HubUserChange> changes, bool reset = false)
{
    return HubUserPage{0, next, 0, reset, false, std::move(changes)};
}

struct Reports {
    std::vector<std::pair<QString, Delta>> seen;
    void attach(HubUserList &list)
    {
        list.onChange = [this](const QString &hub, const Delta &d) { seen.emplace_back(hub, d); };
    }
};

}

TEST(HubUserDirectory, AppliesPagesAndKeepsTotals)
{
    HubUserDirectory d;
    EXPECT_EQ(d.apply(page(0, {}, true)), Delta{});
    d.revision = 5;
    EXPECT_EQ(d.apply(page(5, {}, true)), (Delta{{}, {}, true}));

    EXPECT_EQ(d.apply(page(6, {joins(user("a", 100, true)), joins(user("b", 50))})),
              (Delta{{u("a"), u("b")}, {}, true}));
    EXPECT_EQ(d.totalShare, 150);
    EXPECT_EQ(d.operators, 1);
    EXPECT_EQ(d.apply(page(7, {joins(user("a", 100, true))})), Delta{}); // identical record
    HubUser away = user("b", 50);
    away.isAway = true;
    EXPECT_EQ(d.apply(page(8, {joins(away)})), (Delta{{}, {}, true}));
    EXPECT_EQ(d.apply(page(9, {leaves("zed")})), Delta{});
    EXPECT_EQ(d.revision, 9);

    // A share above the running total never takes it below zero.
    d.totalShare = 10;
    EXPECT_EQ(d.apply(page(10, {leaves("a")})), (Delta{{}, {u("a")}, true}));
    EXPECT_EQ(d.totalShare, 0);
    EXPECT_EQ(d.operators, 0);

    // A reset that lists a present user reports it as leaving and arriving.
    const Delta reset = d.apply(HubUserPage{0, 11, 0, true, false, {joins(away)}});
    EXPECT_EQ(reset, (Delta{{u("b")}, {u("b")}, true}));
    EXPECT_EQ(d.totalShare, 50);
    d.apply(HubUserPage{0, 12, 7, false, false, {}});
    EXPECT_EQ(d.revision, 12);
    EXPECT_EQ(d.skip, 7);
}

TEST(HubUserList, AttachesAppliesAndReports)
{
    HubUserList list;
    Reports reports;
    reports.attach(list);
    const QUuid one = QUuid::createUuid(), two = QUuid::createUuid();
    list.apply({page(1, {joins(user("a"))})}, one); // detached
    EXPECT_EQ(list.version(), 0);
    list.end();
    EXPECT_EQ(list.version(), 0);

    list.begin(one, u("adc://hub:1/"));
    list.begin(one, u("adc://other:1/")); // same connection: nothing
    EXPECT_EQ(list.hub(), u("adc://hub:1/"));
    list.apply({}, one);
    list.apply({page(1, {joins(user("a"))})}, two);
    EXPECT_EQ(list.version(), 0);
    list.apply({page(1, {joins(user("a"))}), page(2, {joins(user("b")), leaves("a")})}, one);
    EXPECT_EQ(list.version(), 1);
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen.back().second, (Delta{{u("a"), u("b")}, {u("a")}, true}));
    HubUser away = user("b");
    away.isAway = true;
    list.apply({page(3, {joins(away)})}, one); // an update alone is not reported
    EXPECT_EQ(list.version(), 2);
    EXPECT_EQ(reports.seen.size(), 1u);

    EXPECT_FALSE(list.isBehind(std::nullopt));
    EXPECT_TRUE(list.isBehind(5));
    EXPECT_FALSE(list.isBehind(3));

    // A new connection reports the old hub's users as gone while detached.
    QString hubDuringReport = u("unset");
    list.onChange = [&](const QString &hub, const Delta &d) {
        reports.seen.emplace_back(hub, d);
        hubDuringReport = list.hub();
    };
    list.begin(two, u("adc://next:1/"));
    ASSERT_EQ(reports.seen.size(), 2u);
    EXPECT_EQ(reports.seen.back(), std::make_pair(u("adc://hub:1/"), Delta{{}, {u("b")}, true}));
    EXPECT_TRUE(hubDuringReport.isEmpty());
    EXPECT_EQ(list.hub(), u("adc://next:1/"));

    list.apply({page(4, {joins(user("c"))})}, two);
    list.reload();
    EXPECT_EQ(list.connectionID(), two);
    EXPECT_EQ(list.directory().revision, 0);
    EXPECT_EQ(reports.seen.back().second, (Delta{{}, {u("c")}, true}));
    const auto before = list.version();
    const auto reported = reports.seen.size();
    list.end(); // no users: a version step, no report
    EXPECT_EQ(list.version(), before + 1);
    EXPECT_EQ(reports.seen.size(), reported);
    EXPECT_FALSE(list.isBehind(5)); // detached
}

TEST(HubUserList, PageBucket)
{
    // The bucket is shared by the whole process: start far ahead of anything used before.
    const auto t = HubUserList::Clock::now() + 1000h;
    HubUserList list;
    list.viewers = 1;
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(list.pageAllowance(t), 24);
    list.viewers = 0;
    std::vector<int> burst;
    for (int i = 0; i < 7; ++i)
        burst.push_back(list.pageAllowance(t));
    EXPECT_EQ(burst, (std::vector<int>{1, 1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(list.pageAllowance(t + 200ms), 1); // 1.2 tokens, 0.2 left
    EXPECT_EQ(list.pageAllowance(t + 200ms), 0);
    // Time going back counts as none and moves the refill mark back.
    EXPECT_EQ(list.pageAllowance(t), 0);
    EXPECT_EQ(list.pageAllowance(t + 100ms), 0); // 0.2 + 0.6
    // Ten idle seconds fill the bucket to six, not sixty.
    int after = 0;
    for (int i = 0; i < 10; ++i)
        after += list.pageAllowance(t + 10s + 100ms);
    EXPECT_EQ(after, 6);
}
