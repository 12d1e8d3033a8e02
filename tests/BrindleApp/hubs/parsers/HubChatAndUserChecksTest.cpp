// The checks on chat text, chat windows, users and user pages at their bounds.
#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubChat.h"
#include "BrindleApp/hublink/HubChatSnapshot.h"
#include "BrindleApp/hublink/HubNeighbourChecks.h"
#include "BrindleApp/hublink/HubUserPage.h"

#include <gtest/gtest.h>

namespace {

QString u(const char *utf8) { return QString::fromUtf8(utf8); }
// 2^53 - 1, the largest value up to which a double holds every whole number exactly; the checks
// below use it as the upper bound of sequence numbers and shares.
constexpr qint64 kMaxSeq = 9007199254740991LL;

// A text of exactly n UTF-8 bytes made of two-byte letters (and one ASCII letter when n is odd).
QString bytes(int n) { return QString(n / 2, QChar(0x0436)) + QString(n % 2, u'a'); }

// The defaults make a message that passes the checks once its number fits the window, so a case
// spells out only the part it wants to break.
HubChatMessage line(qint64 seq, const QString &from = u("bob"), const QString &text = u("hi"),
                    std::optional<QString> scope = std::nullopt)
{
    return HubChatMessage{seq, scope, from, text, false};
}

// The messages are expected to run up to next - 1; the cooldown defaults to 0, which is within its
// bounds.
HubChatSnapshot window(qint64 first, qint64 next, std::vector<HubChatMessage> messages, qint64 cooldown = 0)
{
    return HubChatSnapshot{first, next, cooldown, std::move(messages)};
}

}

TEST(HubChatChecks, OutgoingText)
{
    const QString empty = L10n::tr(ru("Сообщение пустое."));
    const QString tooLong = L10n::tr(ru("Сообщение слишком длинное. Разделите его на части."));
    const QString control = L10n::tr(ru("В сообщении есть управляющие символы, его нельзя отправить."));
    // The cases with two faults fix the order of the checks: blank text is reported before length,
    // and length before control characters. So 5000 spaces and a line feed count as empty, and
    // 4096 bytes plus a carriage return as too long. The length is taken in UTF-8 bytes and
    // without trimming: 2048 two-byte letters just fit, and one more space does not.
    const struct {
        const char *what;
        QString text;
        std::optional<QString> refusal;
    } cases[] = {
        {"4096 bytes", bytes(4096), std::nullopt},
        {"4097 bytes", bytes(4097), tooLong},
        {"4096 bytes plus a space", bytes(4096) + u(" "), tooLong},
        {"blank and long", QString(5000, u' ') + u("\n"), empty},
        {"empty", QString(), empty},
        {"no-break spaces only", u("\u00A0\u2028"), empty},
        {"too long with a control", bytes(4096) + u("\r"), tooLong},
        {"carriage return", u("a\rb"), control},
        {"U+0085", u("a\u0085b"), control},
        {"tab and line feed", u("a\tb\nc"), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto checked = HubChat::validateText(c.text);
        EXPECT_EQ(checked.ok(), !c.refusal) << c.what;
        // The text of the error is read only when there is one and one was expected; a
        // disagreement has already failed the line above.
        if (!checked.ok() && c.refusal) {
            EXPECT_EQ(checked.error().errorDescription(), *c.refusal) << c.what;
        }
    }
}

TEST(HubChatChecks, ReceivedTextAndWindows)
{
    // 4097 two-byte letters and one ASCII letter. The limit for received text is higher than the
    // 4096 bytes allowed when sending.
    EXPECT_TRUE(hublink::isReceivableChatText(bytes(8195)));
    EXPECT_FALSE(hublink::isReceivableChatText(bytes(8196)));
    EXPECT_FALSE(hublink::isReceivableChatText(QString()));
    EXPECT_TRUE(hublink::isReceivableChatText(u("a\tb\nc")));
    // Tab and line feed are the controls let through above; the Unicode line and paragraph
    // separators are refused like the carriage return.
    for (const char *bad : {"a\rb", "a\u0085b", "a\u2028b", "a\u2029b", "\x7f"})
        EXPECT_FALSE(hublink::isReceivableChatText(u(bad))) << bad;

    // Messages must be numbered without gaps and end at next - 1: with next 8 the window 5, 6, 7
    // passes, and 5, 6 fails because 7 is absent. An empty window may still have first below next.
    // A scope is either absent or a name with something in it; an empty string is not taken as
    // absent.
    const struct {
        const char *what;
        HubChatSnapshot snapshot;
        bool valid;
    } cases[] = {
        {"5..7 of next 8", window(5, 8, {line(5), line(6), line(7)}), true},
        {"short of next - 1", window(5, 8, {line(5), line(6)}), false},
        {"not consecutive", window(5, 9, {line(5), line(7), line(8)}), false},
        {"empty window with a gap", window(3, 10, {}), true},
        {"seq 0", window(1, 1, {line(0)}), false},
        {"seq 2^53", window(kMaxSeq + 1, kMaxSeq + 2, {line(kMaxSeq + 1)}), false},
        {"last seq", window(kMaxSeq - 1, kMaxSeq, {line(kMaxSeq - 1)}), true},
        {"cooldown -1", window(1, 1, {}, -1), false},
        {"cooldown 1200", window(1, 1, {}, 1200), true},
        {"cooldown 1201", window(1, 1, {}, 1201), false},
        {"sender with a space", window(1, 2, {line(1, u("a b"))}), false},
        {"sender with a no-break space", window(1, 2, {line(1, u("a\u00A0b"))}), false},
        {"sender with a tab", window(1, 2, {line(1, u("a\tb"))}), false},
        {"sender of 128 bytes", window(1, 2, {line(1, bytes(128))}), true},
        {"sender of 129 bytes", window(1, 2, {line(1, bytes(129))}), false},
        {"empty scope", window(1, 2, {line(1, u("bob"), u("hi"), QString())}), false},
        {"private scope", window(1, 2, {line(1, u("bob"), u("hi"), u("bob"))}), true},
        {"text of 8196 bytes", window(1, 2, {line(1, u("bob"), bytes(8196))}), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.snapshot.validate().ok(), c.valid) << c.what;
    // Apart from their count these 33 messages are valid, numbered 1 to 33 with next 34, so only
    // the limit of 32 can refuse them.
    std::vector<HubChatMessage> many;
    for (int i = 1; i <= 33; ++i)
        many.push_back(line(i));
    EXPECT_FALSE(window(1, 34, many).validate().ok());
    // Dropping the last message also lowers next to 33, which keeps the numbering rule satisfied.
    many.pop_back();
    EXPECT_TRUE(window(1, 33, many).validate().ok());
}

TEST(HubUserChecks, UsersAndPages)
{
    // Starts from a user who has only a nick, applies one change and validates, so a refusal can
    // come only from that change. Inside the lambdas the name u is the user and hides the helper
    // u(), hence QStringLiteral.
    const auto user = [](auto change) {
        HubUser u;
        u.nick = QStringLiteral("bob");
        change(u);
        return u.validate().ok();
    };
    EXPECT_TRUE(user([](HubUser &) {}));
    EXPECT_FALSE(user([](HubUser &u) { u.nick = QStringLiteral("a b"); }));
    EXPECT_FALSE(user([](HubUser &u) { u.share = -1; }));
    EXPECT_FALSE(user([](HubUser &u) { u.share = kMaxSeq + 1; }));
    EXPECT_TRUE(user([](HubUser &u) { u.share = kMaxSeq; }));
    // The limits count UTF-8 bytes, so 128 Cyrillic letters already fill the 256 of a description.
    EXPECT_TRUE(user([](HubUser &u) { u.description = bytes(256); }));
    EXPECT_FALSE(user([](HubUser &u) { u.description = bytes(257); }));
    EXPECT_FALSE(user([](HubUser &u) { u.tag = bytes(129); }));
    EXPECT_FALSE(user([](HubUser &u) { u.connection = bytes(65); }));
    EXPECT_FALSE(user([](HubUser &u) { u.email = bytes(129); }));
    EXPECT_FALSE(user([](HubUser &u) { u.description = QStringLiteral("a\nb"); }));
    // The address the hub told of the user: one a peer could come from, or none.
    EXPECT_TRUE(user([](HubUser &u) { u.address = QStringLiteral("10.0.0.7"); }));
    // In turn: the unspecified address, a multicast one, one with too few parts, one with a
    // leading zero, a host name and an IPv6 address.
    for (const char *address : {"0.0.0.0", "224.0.0.1", "10.0.0", "10.0.0.07", "example.org", "::1"})
        EXPECT_FALSE(user([&](HubUser &u) { u.address = QString::fromLatin1(address); })) << address;

    const auto decode = [](const char *json) {
        return HubUserChange::decode(HubJson::parse(QByteArray(json)).value());
    };
    // A departure may carry no facts about the user, so a share beside "gone":true is an error;
    // the same share with "gone":false is an ordinary update.
    EXPECT_THROW(decode(R"({"nick":"bob","gone":true,"share":5})"), HubError);
    EXPECT_EQ(decode(R"({"nick":"bob","gone":false,"share":5})").user->share, 5);
    // Without "gone" the entry is an update too, and facts that were not sent keep their defaults.
    EXPECT_EQ(decode(R"({"nick":"bob"})").user, HubUser{u("bob")});
    EXPECT_EQ(decode(R"({"nick":"bob","ip":"10.0.0.7"})").user->address, QStringLiteral("10.0.0.7"));
    EXPECT_THROW(decode(R"({"nick":"bob","gone":true,"ip":"10.0.0.7"})"), HubError);

    HubUserPage page;
    // Holds page by reference, so each call judges the page as last changed. The arguments are
    // what was asked for: the starting revision, the skip and the revision expected.
    const auto valid = [&page](qint64 since, qint64 skip, std::optional<qint64> revision) {
        return page.validate(since, skip, revision).ok();
    };
    // The values are since, the revision reached, skip, the reset mark, the mark that more
    // follows, and the changes.
    page = HubUserPage{0, 5, 0, false, false, {}};
    EXPECT_TRUE(valid(0, 0, 5));
    EXPECT_FALSE(valid(0, 0, 6));      // not more, yet below the revision
    EXPECT_FALSE(valid(0, 0, std::nullopt));
    page = HubUserPage{0, 3, 5, false, true, {}};
    EXPECT_FALSE(valid(0, 0, 5));      // more, but nothing in it
    page.changes = {HubUserChange{u("a"), HubUser{u("a")}}};
    EXPECT_TRUE(valid(0, 0, 5));       // the first page of a listing carries the revision as skip
    // The request had skip 0 and the revision is 5, so a first page with more to come must say 5;
    // 4 matches neither.
    page.skip = 4;
    EXPECT_FALSE(valid(0, 0, 5));
    page = HubUserPage{3, 4, 9, false, true, {HubUserChange{u("a"), HubUser{u("a")}}}};
    EXPECT_TRUE(valid(3, 9, 5));       // a continuation repeats the requested skip
    // Skip 5 was requested but the page still says 9, so it does not continue this request.
    EXPECT_FALSE(valid(3, 5, 5));
    page = HubUserPage{1, 5, 0, true, false, {}};
    EXPECT_FALSE(valid(17, 0, 5));     // a reset starts from 0
    page.since = 0;
    EXPECT_TRUE(valid(17, 0, 5));
    page = HubUserPage{0, 5, 0, false, false, {HubUserChange{u("a b"), std::nullopt}}};
    EXPECT_TRUE(valid(0, 0, 5));       // departures are not checked for blanks
    page.changes = {HubUserChange{u("a b"), HubUser{u("a b")}}};
    EXPECT_FALSE(valid(0, 0, 5));
    // The page limit is 10000 changes. The entries are departures of the same nick, so repeats are
    // accepted and only the count decides.
    page.changes.assign(10001, HubUserChange{u("a"), std::nullopt});
    EXPECT_FALSE(valid(0, 0, 5));
    page.changes.resize(10000);
    EXPECT_TRUE(valid(0, 0, 5));
}
