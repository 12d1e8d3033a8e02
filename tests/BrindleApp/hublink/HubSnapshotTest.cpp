/*
 * Feeds small JSON objects through the decoders for hub state, chat, user pages and user commands,
 * then checks helper text lookup and the protocol trace. A case starts from a QJsonObject, which
 * becomes a line of text, is parsed again and is then decoded, so it takes the same form as a
 * helper reply. A thrown decode error is folded into an empty optional, which lets tables compare
 * plain booleans. Cases tend to change one key of a good object, so a failure points at one rule.
 * The tests share no state, but the steps on the trace object build on each other and must keep
 * their order.
 */
#include "HubReplyFixture.h"

#include "BrindleApp/hublink/HubProtocolTrace.h"

#include <gtest/gtest.h>

using namespace hubfixture;

namespace {

// Decoding reports bad input by throwing; any exception becomes nullopt here. Only decode is
// covered: the result has not been through validate, and the object must serialise to a line that
// HubJson::parse takes.
std::optional<HubSnapshot> decodeState(const QJsonObject &s)
{
    const auto json = HubJson::parse(line(s));
    try {
        return HubSnapshot::decode(*json);
    } catch (...) {
        return std::nullopt;
    }
}

// Takes the object by value, so the caller's copy stays as it was and calls can be nested to
// change two keys. A null value leaves the key present with JSON null; it does not remove the key.
QJsonObject with(QJsonObject o, const char *key, const QJsonValue &v)
{
    o.insert(QString::fromLatin1(key), v);
    return o;
}

// Joins both ways to fail, a throwing decode and a false validate. A false result therefore does
// not tell which of the two refused the object.
bool valid(const QJsonObject &s)
{
    const auto snap = decodeState(s);
    return snap && snap->validate();
}

// The same folding of exceptions for any type with a static decode. Callers run validate
// themselves, because its arguments differ between types.
template <typename T>
std::optional<T> decodePart(const QJsonObject &o)
{
    const auto json = HubJson::parse(line(o));
    try {
        return T::decode(*json);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

TEST(HubSnapshot, ValidationBounds)
{
    const QJsonObject s = state();
    // An endpoint and active mode belong together: the table refuses either one without the other,
    // and also an endpoint when the mode is null.
    const QJsonObject activeEp{{"ip", "10.0.0.1"}, {"port", 412}};
    struct Case {
        const char *what;
        QJsonObject json;
        bool ok;
    };
    // Limits come in pairs, the last accepted value next to the first refused one. For numbers
    // sent as doubles, 2^53-1 is 9007199254740991, the largest integer below the point where
    // neighbouring integers stop being distinguishable. A share of 0 slots must also have 0 bytes,
    // while 20 slots with 8 TiB (8 * 2^40 = 8796093022208 bytes) still passes.
    const Case cases[] = {
        {"fixture", s, true},
        {"no userCount", with(s, "userCount", QJsonValue::Null), false},
        {"userCount 100000", with(s, "userCount", 100000), true},
        {"userCount 100001", with(s, "userCount", 100001), false},
        {"userCount -1", with(s, "userCount", -1), false},
        {"active without endpoint", with(s, "mode", "active"), false},
        {"passive with endpoint", with(s, "activeEndpoint", activeEp), false},
        {"endpoint without mode", with(with(s, "mode", QJsonValue::Null), "activeEndpoint", activeEp), false},
        {"no mode no endpoint", with(s, "mode", QJsonValue::Null), true},
        {"active with endpoint", with(with(s, "mode", "active"), "activeEndpoint", activeEp), true},
        {"endpoint port 0", with(with(s, "mode", "active"), "activeEndpoint", QJsonObject{{"ip", "10.0.0.1"}, {"port", 0}}), false},
        {"revision 0", with(s, "revision", 0), false},
        {"revision 2^53-1", with(s, "revision", 9007199254740991.0), true},
        {"revision 2^53", with(s, "revision", 9007199254740992.0), false},
        {"share 0/0", with(s, "share", QJsonObject{{"slots", 0}, {"bytes", 0}}), true},
        {"share 0 slots 1 byte", with(s, "share", QJsonObject{{"slots", 0}, {"bytes", 1}}), false},
        {"share 21 slots", with(s, "share", QJsonObject{{"slots", 21}, {"bytes", 1}}), false},
        {"share 20 slots 8 TiB", with(s, "share", QJsonObject{{"slots", 20}, {"bytes", 8796093022208.0}}), true},
        {"tls keyprint with space", with(s, "tls", QJsonObject{{"capable", true}, {"required", true}, {"keyprint", "SHA256/AB CD"}}), false},
        {"tls empty keyprint", with(s, "tls", QJsonObject{{"capable", false}, {"required", true}, {"keyprint", ""}}), true},
        {"failure 32", with(s, "failure", QString(32, u'f')), true},
        {"failure 33", with(s, "failure", QString(33, u'f')), false},
        {"redirect 1024", with(s, "redirect", QString(1024, u'r')), true},
        {"redirect 1025", with(s, "redirect", QString(1025, u'r')), false},
        {"hubName 256", with(s, "hubName", QString(256, u'h')), true},
        {"hubName 257", with(s, "hubName", QString(257, u'h')), false},
        {"hubName with tab", with(s, "hubName", "a\tb"), false},
        {"message 500", with(s, "message", QString(500, u'm')), true},
        {"message 501", with(s, "message", QString(501, u'm')), false},
        {"empty message", with(s, "message", ""), true},
        {"externalIP usable", with(s, "externalIP", "93.1.2.3"), true},
        {"externalIP broadcast", with(s, "externalIP", "255.255.255.255"), false},
        {"uploadLimit 1000000", with(s, "uploadLimit", 1000000), true},
        {"uploadLimit 1000001", with(s, "uploadLimit", 1000001), false},
        {"userRevision -1", with(s, "userRevision", -1), false},
        {"commandRevision 2^53", with(s, "commandRevision", 9007199254740992.0), false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists each wrong case by its label.
    for (const Case &c : cases)
        EXPECT_EQ(valid(c.json), c.ok) << c.what;
    // These two call decodeState instead of valid to show that the refusal comes from decoding:
    // phase and mode names are matched with their exact case.
    EXPECT_FALSE(decodeState(with(s, "phase", "CONNECTED")));
    EXPECT_FALSE(decodeState(with(s, "mode", "Active")));
    // Optional parts may be absent altogether.
    QJsonObject minimal{{"revision", 1}, {"phase", "disconnected"}, {"hubName", ""}, {"message", "Ready for an explicit connection"}, {"userCount", 0}};
    EXPECT_TRUE(valid(minimal));
    // The helper's English message is looked up and shown as application text, so the expected
    // value is the localized string and not the message in the JSON.
    EXPECT_EQ(decodeState(minimal)->displayMessage(), L10n::tr(ru("Готов к подключению")));
}

TEST(HubSnapshot, DiffersOnScreen)
{
    const HubSnapshot base = *decodeState(state());
    // Two absent snapshots count as equal; gaining or losing a snapshot counts as a change.
    EXPECT_FALSE(HubSnapshot::differsOnScreen(std::nullopt, std::nullopt));
    EXPECT_TRUE(HubSnapshot::differsOnScreen(std::nullopt, base));
    EXPECT_TRUE(HubSnapshot::differsOnScreen(base, std::nullopt));
    EXPECT_FALSE(HubSnapshot::differsOnScreen(base, base));
    // Changes one key of the fixture and compares it with base. The decoded value is dereferenced
    // at once, so the changed object has to decode, though it is never validated.
    const auto differs = [&](const char *key, const QJsonValue &v) {
        return HubSnapshot::differsOnScreen(base, *decodeState(with(state(), key, v)));
    };
    // The revision counters are left out of the comparison, so a reply that only moves them does
    // not count as a visible change.
    EXPECT_FALSE(differs("revision", 6));
    EXPECT_FALSE(differs("userRevision", 10));
    EXPECT_FALSE(differs("commandRevision", 2));
    // A new chat message alone is no difference here, while a changed cooldown or a chat that
    // becomes null is.
    EXPECT_FALSE(differs("chat", QJsonObject{{"nextSeq", 2}, {"cooldownMs", 0}, {"firstSeq", 1},
                                             {"messages", QJsonArray{QJsonObject{{"seq", 1}, {"scope", QJsonValue::Null}, {"from", "a"}, {"text", "b"}, {"own", false}}}}}));
    EXPECT_TRUE(differs("chat", QJsonObject{{"nextSeq", 1}, {"cooldownMs", 5}, {"firstSeq", 1}, {"messages", QJsonArray{}}}));
    EXPECT_TRUE(differs("chat", QJsonValue::Null));
    EXPECT_TRUE(differs("hubName", "Other"));
    EXPECT_TRUE(differs("userCount", 4));
    EXPECT_TRUE(differs("op", true));
    EXPECT_TRUE(differs("registered", QJsonValue::Null));
    EXPECT_TRUE(differs("share", QJsonObject{{"slots", 2}, {"bytes", 1000}, {"files", 5}}));
    EXPECT_TRUE(differs("failure", "transport"));
}

TEST(HubHelperText, DisplayAndRedirectReason)
{
    EXPECT_EQ(HubHelperText::display("The hub is full"), L10n::tr(ru("Хаб переполнен")));
    // Text that is not in the lookup comes back unchanged, so a sentence the application does not
    // know is still displayed.
    EXPECT_EQ(HubHelperText::display("Something the helper may say one day"), "Something the helper may say one day");
    EXPECT_TRUE(HubHelperText::isKnown("Expected run ID textHex"));
    EXPECT_TRUE(HubHelperText::isKnown("That user has not searched here"));
    EXPECT_EQ(HubError::rejected("Password is not currently requested").errorDescription(),
              L10n::tr(ru("Хаб сейчас не просит пароль.")));
    // A redirect reason is meant to be the hub's own words. The helper's stock sentences give
    // none, even with spaces or a line break around them.
    EXPECT_FALSE(HubHelperText::redirectReason("  The hub redirected to another address \n"));
    EXPECT_FALSE(HubHelperText::redirectReason(" The hub moved this session to another hub"));
    EXPECT_FALSE(HubHelperText::redirectReason("The hub closed the connection"));
    // The stock sentence is still recognised after display has translated it and a full stop has
    // been added.
    EXPECT_FALSE(HubHelperText::redirectReason(HubHelperText::display("The hub redirected to another address") + "."));
    EXPECT_FALSE(HubHelperText::redirectReason("   "));
    // Any other text is returned with the surrounding whitespace trimmed.
    EXPECT_EQ(HubHelperText::redirectReason("  Moved to hub two \n"), QStringLiteral("Moved to hub two"));
}

TEST(HubSnapshot, PhaseTitles)
{
    // The comparison is with the ru() value itself, without L10n::tr around it, unlike the display
    // texts above.
    EXPECT_EQ(HubSnapshot::phaseTitle(HubSnapshot::Phase::passwordRequired), ru("Нужен пароль"));
    EXPECT_EQ(HubSnapshot::phaseTitle(HubSnapshot::Phase::error), ru("Ошибка подключения"));
}

TEST(HubChatSnapshot, Checks)
{
    // The defaults give a good main chat message, so a case spells out only the fields up to the
    // one it tests. A null scope stands for the main chat.
    const auto msg = [](qint64 seq, const QJsonValue &scope = QJsonValue::Null, const QString &from = "a",
                        const QString &text = "hello") {
        return QJsonObject{{"seq", seq}, {"scope", scope}, {"from", from}, {"text", text}, {"own", false}};
    };
    const auto chat = [](qint64 first, qint64 next, qint64 cooldown, QJsonArray messages) {
        const auto c = decodePart<HubChatSnapshot>(
            QJsonObject{{"firstSeq", first}, {"nextSeq", next}, {"cooldownMs", cooldown}, {"messages", messages}});
        return c && c->validate();
    };
    // Both lists count up from 1 without gaps, so the longer one can fail only for holding more
    // than 32 messages.
    QJsonArray thirtyTwo, thirtyThree;
    for (int i = 0; i < 33; ++i) {
        if (i < 32)
            thirtyTwo.append(msg(i + 1));
        thirtyThree.append(msg(i + 1));
    }
    EXPECT_TRUE(chat(1, 1, 0, {}));
    // With no messages, first and next need not be equal: 5 and 9 pass. First must still be at
    // least 1 and not above next.
    EXPECT_TRUE(chat(5, 9, 1200, {}));
    EXPECT_FALSE(chat(1, 1, 1201, {}));
    EXPECT_FALSE(chat(0, 1, 0, {}));
    EXPECT_FALSE(chat(2, 1, 0, {}));
    // Sequence numbers 1 to 32 end right before nextSeq 33, which is what validate wants.
    EXPECT_TRUE(chat(1, 33, 0, thirtyTwo));
    EXPECT_FALSE(chat(1, 34, 0, thirtyThree));
    EXPECT_FALSE(chat(1, 34, 0, thirtyTwo));                // must end at nextSeq - 1
    EXPECT_FALSE(chat(1, 3, 0, {msg(1), msg(3)}));          // gap
    EXPECT_TRUE(chat(1, 2, 0, {msg(1, "bob")}));
    EXPECT_FALSE(chat(1, 2, 0, {msg(1, "")}));              // an empty scope is not the main chat
    EXPECT_FALSE(chat(1, 2, 0, {msg(1, QJsonValue::Null, "a b")}));
    // Message text may hold tabs and line feeds but no carriage return, whereas a sender's name
    // may not even hold a space.
    EXPECT_TRUE(chat(1, 2, 0, {msg(1, QJsonValue::Null, "a", "tab\tand\nbreak")}));
    EXPECT_FALSE(chat(1, 2, 0, {msg(1, QJsonValue::Null, "a", "carriage\rreturn")}));
    EXPECT_TRUE(chat(1, 2, 0, {msg(1, QJsonValue::Null, "a", QString(8195, u't'))}));
    EXPECT_FALSE(chat(1, 2, 0, {msg(1, QJsonValue::Null, "a", QString(8196, u't'))}));
    EXPECT_FALSE(chat(1, 2, 0, {msg(1, QJsonValue::Null, "a", "")}));
}

TEST(HubUserPage, DecodingAndChecks)
{
    const QJsonObject user{{"nick", "alice"}, {"share", 1024}, {"tag", "<++ V:0.1>"}, {"op", true}};
    const QJsonObject gone{{"nick", "bob"}, {"gone", true}};
    // Builds a page that must decode, since the optional is dereferenced; only validate is under
    // test. Its arguments are the since and skip that were asked for and the user revision the
    // page is checked against.
    const auto page = [](qint64 since, qint64 next, qint64 skip, bool reset, bool more, QJsonArray changes) {
        return *decodePart<HubUserPage>(QJsonObject{{"since", since}, {"next", next}, {"skip", skip}, {"reset", reset},
                                                    {"more", more}, {"changes", changes}});
    };
    const HubUserPage p = page(0, 10, 0, false, false, {user, gone});
    ASSERT_EQ(p.changes.size(), 2u);
    EXPECT_TRUE(p.changes[0].user->isOperator);
    EXPECT_EQ(p.changes[0].user->share, 1024);
    // A gone entry carries only the nick, so its user stays empty. Any further field, such as
    // share below, makes decoding fail.
    EXPECT_FALSE(p.changes[1].user);
    EXPECT_FALSE(decodePart<HubUserPage>(QJsonObject{{"since", 0}, {"next", 0}, {"skip", 0}, {"reset", false}, {"more", false},
                                                     {"changes", QJsonArray{QJsonObject{{"nick", "x"}, {"gone", true}, {"share", 1}}}}}));
    // A last page must reach the revision: next 10 matches 10, but not 11, and without a known
    // revision the page is refused.
    EXPECT_TRUE(p.validate(0, 0, 10));
    EXPECT_FALSE(p.validate(0, 0, std::nullopt));
    EXPECT_FALSE(p.validate(0, 0, 11));                                   // not more: next must be the revision
    EXPECT_FALSE(p.validate(3, 0, 10));                                   // since must be echoed
    EXPECT_TRUE(page(0, 5, 10, false, true, {user}).validate(0, 0, 10));  // a listing: skip is the revision
    EXPECT_FALSE(page(0, 5, 9, false, true, {user}).validate(0, 0, 10));
    // The follow-up to a partial listing: since 5 continues from the earlier next, and skip 10 is
    // sent and echoed so that it stays fixed across the pages.
    EXPECT_TRUE(page(5, 7, 10, false, true, {user}).validate(5, 10, 10));
    EXPECT_FALSE(page(5, 7, 10, false, true, {}).validate(5, 10, 10));    // more needs a change
    // Only a reset may answer since 4 with a page from 0; the reset page that echoes 4 is refused.
    EXPECT_TRUE(page(0, 10, 0, true, false, {user}).validate(4, 0, 10));  // reset starts at 0
    EXPECT_FALSE(page(4, 10, 0, true, false, {user}).validate(4, 0, 10));
    // One bad user record fails the whole page.
    EXPECT_FALSE(page(0, 10, 0, false, false, {with(user, "share", -1)}).validate(0, 0, 10));
    EXPECT_FALSE(page(0, 10, 0, false, false, {with(user, "nick", "a b")}).validate(0, 0, 10));
    EXPECT_FALSE(page(0, 10, 0, false, false, {with(user, "description", QString(257, u'd'))}).validate(0, 0, 10));
    // The nick rule applies to present users only; a removal is accepted with a nick that a
    // present user could not have.
    EXPECT_TRUE(page(0, 10, 0, false, false, {with(gone, "nick", "a b")}).validate(0, 0, 10));
}

TEST(HubUserCommandSnapshot, Checks)
{
    const auto ok = [](qint64 type, qint64 context, const QString &name, const QString &text) {
        const auto c = decodePart<HubUserCommandSnapshot>(QJsonObject{{"type", type}, {"context", context}, {"name", name}, {"text", text}});
        return c && c->validate();
    };
    // Type 0 may leave name and text empty, while type 1 needs both.
    EXPECT_TRUE(ok(0, 0, "", ""));
    EXPECT_FALSE(ok(1, 1, "", "x"));
    EXPECT_FALSE(ok(1, 1, "x", ""));
    EXPECT_FALSE(ok(3, 1, "x", "y"));
    EXPECT_FALSE(ok(-1, 1, "x", "y"));
    EXPECT_FALSE(ok(1, 16, "x", "y"));
    // The upper limits together: type 2, context 15, 256 characters of name and 1024 of text. The
    // refused cases around it each go past one of them.
    EXPECT_TRUE(ok(2, 15, QString(256, u'n'), QString(1024, u't')));
    EXPECT_FALSE(ok(1, 1, QString(257, u'n'), "y"));
    EXPECT_FALSE(ok(1, 1, "x", QString(1025, u't')));
    EXPECT_FALSE(ok(1, 1, "a\tb", "y"));
    // Unlike chat text, a command's text may not hold a line feed.
    EXPECT_FALSE(ok(1, 1, "x", "a\nb"));
}

TEST(HubProtocolTrace, LinesPagesAndTrace)
{
    const auto lineOf = [](qint64 seq, const QString &text, bool out = true) { return HubTraceLine{out, seq, text}; };
    const QString hidden = L10n::tr(ru(" <скрыто>"));
    // Validation replaces the argument of $MyPass and $Key, together with the closing pipe, by a
    // fixed marker. An argument the helper has already withheld is kept, and the longer word
    // $MyPassword does not match.
    EXPECT_EQ(lineOf(1, "$MyPass secret|").validated()->text, "$MyPass" + hidden);
    EXPECT_EQ(lineOf(1, "$MyPass <6 bytes withheld>").validated()->text, "$MyPass <6 bytes withheld>");
    EXPECT_EQ(lineOf(1, "$Key abc|").validated()->text, "$Key" + hidden);
    EXPECT_EQ(lineOf(1, "$MyPassword x").validated()->text, "$MyPassword x");
    const HubTraceLine once = *lineOf(1, "$Key abc|").validated();
    // Validating twice gives the same text, so the marker is not itself hidden again.
    EXPECT_EQ(once.validated()->text, once.text);
    EXPECT_TRUE(lineOf(1, QString(4096, u'x')).validated());
    EXPECT_FALSE(lineOf(1, QString(4097, u'x')).validated());
    EXPECT_FALSE(lineOf(1, "").validated());
    EXPECT_FALSE(lineOf(0, "x").validated());

    HubTracePage page;
    for (int i = 1; i <= 400; ++i)
        page.lines.push_back(lineOf(i, "x"));
    EXPECT_TRUE(page.validated());
    page.lines.push_back(lineOf(401, "x"));
    EXPECT_FALSE(page.validated());
    // Sequence numbers must strictly rise within a page: both a repeat and a step back are
    // refused.
    EXPECT_FALSE((HubTracePage{true, 0, {lineOf(2, "a"), lineOf(2, "b")}}).validated());
    EXPECT_FALSE((HubTracePage{true, 0, {lineOf(3, "a"), lineOf(2, "b")}}).validated());
    EXPECT_FALSE((HubTracePage{true, -1, {}}).validated());

    HubProtocolTrace trace;
    // A trace that has had no page yet reads differently from one that received an empty page.
    EXPECT_EQ(trace.summary(), L10n::tr(ru("Начинаю следить…")));
    trace.apply(HubTracePage{true, 0, {}});
    EXPECT_EQ(trace.summary(), L10n::tr(ru("Пока ничего не прошло.")));
    trace.apply(HubTracePage{true, 3, {}});
    EXPECT_EQ(trace.summary(), L10n::tr(ru("Строк потеряно: {0}", QStringLiteral("3"))));
    trace.apply(HubTracePage{true, 0, {lineOf(1, "$Hello me|"), lineOf(2, "$Lock x|", false)}});
    EXPECT_EQ(trace.text(), QStringLiteral("→ $Hello me|\n← $Lock x|"));
    trace.apply(HubTracePage{true, 0, {lineOf(2, "again"), lineOf(3, "new")}});
    EXPECT_EQ(trace.lines.size(), 3u);
    EXPECT_EQ(trace.lines.back().text, "new");
    HubTracePage big{true, 0, {}};
    for (int i = 4; i <= 2001; ++i)
        big.lines.push_back(lineOf(i, "x"));
    trace.apply(big);
    EXPECT_EQ(trace.lines.size(), 2000u);
    EXPECT_EQ(trace.lines.front().seq, 2);
    EXPECT_EQ(trace.dropped, 4);
    EXPECT_EQ(trace.summary(), L10n::tr(ru("Строк: {0}", L10n::locale().toString(2000))) +
                                   L10n::tr(ru(" · потеряно: {0}", L10n::locale().toString(4))));
}
