/*
 * Feeds reply lines and failures to HubReplyAcceptance::accept and checks the verdict: its
 * outcome, the stage that refused and the error. The table tests start from the fixture's valid
 * reply, change it, encode it and compare the stage as exact text, so a refusal for the wrong
 * reason fails too. Some cases edit the encoded bytes instead, because a QJsonObject cannot
 * express them. The paging test carries state from call to call by putting the search accepted
 * last into the receivedSearch of the session for the next one.
 */
#include "HubReplyFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace hubfixture;
using Outcome = HubReplyAcceptance::Outcome;
using Incoming = HubReplyAcceptance::Incoming;

namespace {

// Without a second argument the line is judged against the fixture's default session, which waits
// for id 4.
HubReplyAcceptance::Verdict acceptLine(const QByteArray &bytes, const HubReplyAcceptance::Session &s = session())
{
    return HubReplyAcceptance::accept(s, Incoming::fromLine(bytes));
}

// An invalid entry differs from a valid one in its nick alone, which contains a blank. It has the
// right JSON types and so still decodes; the fault shows up later, when the entry is validated.
QJsonArray incoming(int n, bool valid = true)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(QJsonObject{{"passive", true}, {"nick", valid ? "seeker" : "bad nick"}, {"ip", QJsonValue::Null},
                             {"port", 0}, {"sizeMode", "any"}, {"size", 0}, {"type", 1},
                             {"terms", QJsonArray{"word"}}, {"tth", QJsonValue::Null}});
    return a;
}

// The invalid form has an empty name and is otherwise the same as the valid one.
QJsonArray commands(int n, bool valid = true)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(QJsonObject{{"type", 1}, {"context", 3}, {"name", valid ? "Menu\\Item" : ""}, {"text", "$Cmd|"}});
    return a;
}

} // namespace

TEST(HubReply, ValidReplyIsAccepted)
{
    const auto v = acceptLine(line(reply()));
    ASSERT_EQ(v.outcome, Outcome::accepted);
    ASSERT_TRUE(v.reply);
    EXPECT_EQ(v.reply->state.revision, 5);
    EXPECT_EQ(v.reply->state.share->slotCount, 2);
    // The English message from the helper comes out as localized text, so the check compares with
    // the translation and not with the words in the fixture.
    EXPECT_EQ(v.reply->state.displayMessage(), L10n::tr(ru("Подключён")));
    EXPECT_FALSE(v.reply->state.search);
}

TEST(HubReply, MalformedLinesAreRefusedAtDecode)
{
    QJsonObject noState = reply();
    noState.remove("state");
    QJsonObject nullId = reply();
    nullId.insert("id", QJsonValue::Null);
    QJsonObject bigPid = reply();
    // This is 2^31, one more than a signed 32-bit integer can hold. It is refused while decoding,
    // before any comparison with the session's pid.
    bigPid.insert("pid", 2147483648.0);
    QJsonObject badEncoding = reply();
    badEncoding.insert("encoding", "koi8r");
    QJsonObject badPhase = withState(reply(), "phase", "Connected");
    QJsonObject badMode = withState(reply(), "mode", "semi");
    QJsonObject stringPort = reply();
    stringPort.insert("port", "411");
    // Two blanks in a row make the query one that the search decoder refuses. That error, too, has
    // to surface as a plain decode failure of the whole reply.
    QJsonObject badSearchQuery = withState(reply(), "search", [] {
        QJsonObject s = search();
        s.insert("query", "a  b");
        return s;
    }());
    // The first octet has a leading zero, so the address is not in the usual dotted form. The
    // other fields of the call are there to keep the address as the reason for the refusal.
    QJsonObject badEndpoint = withState(reply(), "peerCalls",
                                        QJsonObject{{"nextSeq", 2},
                                                    {"calls", QJsonArray{QJsonObject{{"seq", 1},
                                                                                     {"kind", "connect"},
                                                                                     {"nick", "a"},
                                                                                     {"endpoint", QJsonObject{{"ip", "010.0.0.1"}, {"port", 5}}},
                                                                                     {"secure", false}}}}});
    // The edits below work on encoded text, since a QJsonObject has no way to hold a repeated key,
    // a number spelled 4.0 or broken UTF-8. The pattern begins with the quote before id, so
    // "pid":4242 is not touched.
    const QByteArray good = line(reply());
    // 4.0 and 4e0 equal the pending id in value and are refused for their spelling alone. The
    // texts at the end carry a byte that is not UTF-8, an escaped half of a surrogate pair and a
    // raw tab inside a string.
    const QByteArray cases[] = {
        line(noState),
        line(nullId),
        line(bigPid),
        line(badEncoding),
        line(badPhase),
        line(badMode),
        line(stringPort),
        line(badSearchQuery),
        line(badEndpoint),
        QByteArray(good).replace("\"id\":4", "\"id\":4.0"),
        QByteArray(good).replace("\"id\":4", "\"id\":4e0"),
        QByteArray(good).replace("\"id\":4", "\"id\":4,\"id\":4"),
        good + " x",
        good.left(good.size() - 1),
        "[]",
        "",
        "null",
        QByteArray(good).replace("Test hub", "Test \xff hub"),
        QByteArray(good).replace("Test hub", "Test \\ud800 hub"),
        QByteArray(good).replace("Test hub", "Test \t hub"),
    };
    for (const QByteArray &c : cases) {
        const auto v = acceptLine(c);
        EXPECT_EQ(v.outcome, Outcome::rejected) << c.left(200).toStdString();
        EXPECT_EQ(v.stage, QStringLiteral("decode")) << c.left(200).toStdString();
        EXPECT_EQ(v.error, HubError(HubError::Kind::invalidReply));
    }
    // Escaped forms of the same texts decode; unknown keys are ignored everywhere.
    QJsonObject extra = withState(reply(), "unknownInState", 1);
    extra.insert("unknownEnvelope", QJsonObject{{"x", QJsonArray{1, 2}}});
    EXPECT_EQ(acceptLine(line(extra)).outcome, Outcome::accepted);
    EXPECT_EQ(acceptLine(QByteArray(good).replace("Test hub", "Test \\u00e9\\ud83d\\ude00 hub")).outcome, Outcome::accepted);
}

TEST(HubReply, EnvelopeAndSessionStepsWithTheirStages)
{
    struct Case {
        const char *what;
        QJsonObject reply;
        HubReplyAcceptance::Session session;
        QString stage;
    };
    // Replaces or adds a key of the envelope itself; keys inside the state need withState().
    const auto with = [](const char *key, const QJsonValue &v) {
        QJsonObject r = reply();
        r.insert(QString::fromLatin1(key), v);
        return r;
    };
    // Each of these sessions lacks one value that a waiting command must have. The reply stays
    // valid, so the refusal comes from the session.
    auto noPending = session();
    noPending.pendingId.reset();
    auto noProfile = session();
    noProfile.profilePath.reset();
    auto noPid = session();
    noPid.pid.reset();
    auto noEndpoint = session();
    noEndpoint.endpointIP.reset();
    // The reply in the matching row also says 0, so the two agree. The row shows that port 0 is
    // refused for itself and not for being different.
    auto relayZero = session();
    relayZero.relayPort = 0;
    // Rows that change the session end at "pending command"; rows that change the reply end at
    // "reply envelope". The texts differ as little as possible, such as the last digit of the
    // profile path or the case of the kind, which shows that the comparison is exact.
    const Case cases[] = {
        {"no request pending", reply(), noPending, "pending command"},
        {"no profile folder", reply(), noProfile, "pending command"},
        {"no helper process", reply(), noPid, "pending command"},
        {"no endpoint", reply(), noEndpoint, "pending command"},
        {"protocol 2", with("protocol", 2), session(), "reply envelope"},
        {"kind in other case", with("kind", "Hub-Browser"), session(), "reply envelope"},
        {"other id", with("id", 5), session(), "reply envelope"},
        {"other profile", with("profile", "/tmp/vorren-hub-browser-abc124"), session(), "reply envelope"},
        {"other host", with("host", "hub.example.org"), session(), "reply envelope"},
        {"other ip", with("ip", "127.0.0.2"), session(), "reply envelope"},
        {"other port", with("port", 412), session(), "reply envelope"},
        {"relay port 0", with("relayPort", 0), relayZero, "reply envelope"},
        {"other relay port", with("relayPort", 40001), session(), "reply envelope"},
        {"other encoding", with("encoding", "windows1251"), session(), "reply envelope"},
        {"other pid", with("pid", 4243), session(), "reply envelope"},
        {"ok with error", with("error", "Hub send failed"), session(), "reply envelope"},
    };
    for (const Case &c : cases) {
        const auto v = HubReplyAcceptance::accept(c.session, Incoming::fromLine(line(c.reply)));
        EXPECT_EQ(v.outcome, Outcome::rejected) << c.what;
        EXPECT_EQ(v.stage, c.stage) << c.what;
        EXPECT_EQ(v.error, HubError(HubError::Kind::invalidReply)) << c.what;
    }
}

TEST(HubReply, OutcomeAndErrorText)
{
    // An undefined argument stands for a reply without the error key, which is a different input
    // from an error that is null.
    const auto refused = [](const QJsonValue &error) {
        QJsonObject r = reply();
        r.insert("ok", false);
        if (!error.isUndefined())
            r.insert("error", error);
        return acceptLine(line(r)).outcome;
    };
    // 500 is the limit. 250 letters U+044F take two bytes each in UTF-8, which makes 500 bytes and
    // still fits; 501 does not.
    EXPECT_EQ(refused(QString(500, u'e')), Outcome::accepted);
    EXPECT_EQ(refused(QString(250, QChar(0x44F))), Outcome::accepted);
    EXPECT_EQ(refused(QString(501, u'e')), Outcome::rejected);
    // With ok false the reply must give a reason, so an empty text, null and a left-out key are
    // refused alike.
    EXPECT_EQ(refused(QString()), Outcome::rejected);
    EXPECT_EQ(refused(QJsonValue::Null), Outcome::rejected);
    EXPECT_EQ(refused(QJsonValue(QJsonValue::Undefined)), Outcome::rejected);
    EXPECT_EQ(refused("a\tb"), Outcome::rejected);
    // U+0085 and U+2028 lie outside the ASCII control range but also break a line, so a check for
    // ASCII controls alone would let them through.
    EXPECT_EQ(refused(QString("a") + QChar(0x85)), Outcome::rejected);
    EXPECT_EQ(refused(QString("a") + QChar(0x2028)), Outcome::rejected);
    // With ok true a null error counts as no error, while a text there is refused, as the "ok with
    // error" row above shows.
    QJsonObject okNullError = reply();
    okNullError.insert("error", QJsonValue::Null);
    EXPECT_EQ(acceptLine(line(okNullError)).outcome, Outcome::accepted);
}

TEST(HubReply, OptionalPartsAtAndPastTheirBounds)
{
    struct Case {
        const char *what;
        QJsonObject reply;
        Outcome outcome;
        QString stage;
    };
    const auto with = [](const char *key, const QJsonValue &v) {
        QJsonObject r = reply();
        r.insert(QString::fromLatin1(key), v);
        return r;
    };
    // 255 valid entries and an invalid one make 256, the largest list that is accepted.
    QJsonArray mixed = incoming(255);
    mixed.append(incoming(1, false).first());
    QJsonArray lines;
    for (int i = 1; i <= 400; ++i)
        lines.append(QJsonObject{{"out", i % 2 == 0}, {"seq", i}, {"text", "$Hello x|"}});
    // The array is copied, so lines keeps its 400 entries and the accepted row stays at the bound.
    QJsonArray tooManyLines = lines;
    tooManyLines.append(QJsonObject{{"out", true}, {"seq", 401}, {"text", "x"}});
    // The stage depends on which limit is hit. 257 valid searches are refused at "reply envelope",
    // but with one invalid among the 257 the refusal comes from "incoming search". A single
    // invalid search within the limit is tolerated, while a single invalid command refuses the
    // reply. The users page has a since of 99 and a next of 0 and passes, so whoever uses that
    // page has to check it.
    const Case cases[] = {
        {"256 searches, one invalid", with("incomingSearches", mixed), Outcome::accepted, ""},
        {"257 searches", with("incomingSearches", incoming(257)), Outcome::rejected, "reply envelope"},
        {"257 searches, one invalid", with("incomingSearches", [&] { QJsonArray a = mixed; a.append(incoming(1).first()); return a; }()),
         Outcome::rejected, "incoming search"},
        {"128 commands", with("commands", commands(128)), Outcome::accepted, ""},
        {"129 commands", with("commands", commands(129)), Outcome::rejected, "command count"},
        {"invalid command", with("commands", commands(1, false)), Outcome::rejected, "command"},
        {"trace of 400 lines", with("trace", QJsonObject{{"watching", true}, {"dropped", 0}, {"lines", lines}}),
         Outcome::accepted, ""},
        {"trace of 401 lines", with("trace", QJsonObject{{"watching", true}, {"dropped", 0}, {"lines", tooManyLines}}),
         Outcome::rejected, "trace"},
        {"trace dropped -1", with("trace", QJsonObject{{"watching", true}, {"dropped", -1}, {"lines", QJsonArray{}}}),
         Outcome::rejected, "trace"},
        {"search of 101 results", withState(reply(), "search", search(1, [] { QJsonArray a; for (int i = 0; i < 101; ++i) a.append(result(i)); return a; }())),
         Outcome::rejected, "search snapshot"},
        {"peer request bad id", withState(reply(), "peerRequest", QJsonObject{{"id", "X"}, {"nick", "a"}, {"phase", "expecting"}, {"remainingMs", 0}}),
         Outcome::rejected, "peer request"},
        {"peer calls nextSeq 0", withState(reply(), "peerCalls", QJsonObject{{"nextSeq", 0}, {"calls", QJsonArray{}}}),
         Outcome::rejected, "peer calls"},
        {"chat cooldown 1201", withState(reply(), "chat", QJsonObject{{"nextSeq", 1}, {"cooldownMs", 1201}, {"firstSeq", 1}, {"messages", QJsonArray{}}}),
         Outcome::rejected, "chat snapshot"},
        {"tls keyprint with blank", withState(reply(), "tls", QJsonObject{{"capable", true}, {"required", false}, {"keyprint", "SHA256/A B"}}),
         Outcome::rejected, "TLS snapshot"},
        {"share of 0 slots, 1 byte", withState(reply(), "share", QJsonObject{{"slots", 0}, {"bytes", 1}}),
         Outcome::rejected, "share snapshot"},
        {"active endpoint multicast", withState(withState(reply(), "mode", "active"), "activeEndpoint", QJsonObject{{"ip", "224.0.0.1"}, {"port", 5}}),
         Outcome::rejected, "active endpoint"},
        {"user count missing", withState(reply(), "userCount", QJsonValue::Null), Outcome::rejected, "snapshot fields"},
        {"users page is not checked here", with("users", QJsonObject{{"since", 99}, {"next", 0}, {"skip", 0}, {"reset", false}, {"more", false}, {"changes", QJsonArray{}}}),
         Outcome::accepted, ""},
    };
    for (const Case &c : cases) {
        const auto v = acceptLine(line(c.reply));
        EXPECT_EQ(v.outcome, c.outcome) << c.what;
        EXPECT_EQ(v.stage, c.stage) << c.what;
    }
    // The invalid search does not spoil the reply, but it is left out of the filtered list: 256 go
    // in and 255 come out.
    const auto v = acceptLine(line(with("incomingSearches", mixed)));
    ASSERT_TRUE(v.reply);
    EXPECT_EQ(v.reply->validIncomingSearches().size(), 255u);
}

TEST(HubReply, AcceptedTraceHidesPasswords)
{
    QJsonObject r = reply();
    r.insert("trace", QJsonObject{{"watching", true}, {"dropped", 0},
                                  {"lines", QJsonArray{QJsonObject{{"out", true}, {"seq", 1}, {"text", "$MyPass secret|"}}}}});
    const auto v = acceptLine(line(r));
    ASSERT_EQ(v.outcome, Outcome::accepted);
    // The password is masked in the accepted reply itself, so code that shows the trace gets the
    // hidden form. The closing bar of the command goes with it.
    EXPECT_EQ(v.reply->trace->lines.at(0).text, "$MyPass" + L10n::tr(ru(" <скрыто>")));
}

TEST(HubReply, DroppedAndFailureLines)
{
    // While stopping, a perfectly valid line is dropped just like the end of the helper; neither
    // is reported as an error.
    auto stopping = session();
    stopping.stopping = true;
    EXPECT_EQ(HubReplyAcceptance::accept(stopping, Incoming::fromLine(line(reply()))).outcome, Outcome::dropped);
    EXPECT_EQ(HubReplyAcceptance::accept(stopping, Incoming::failure(true)).outcome, Outcome::dropped);

    // An expected exit silences the end of the helper but, unlike stopping, not a line that
    // arrives. The pending id is cleared so that such a line meets "pending command".
    auto exiting = session();
    exiting.expectedExit = true;
    exiting.pendingId.reset();
    EXPECT_EQ(HubReplyAcceptance::accept(exiting, Incoming::failure(true)).outcome, Outcome::dropped);
    // A line while an exit is expected is still a line without a request.
    EXPECT_EQ(HubReplyAcceptance::accept(exiting, Incoming::fromLine(line(reply()))).stage, "pending command");

    // With neither flag set the same failure is an error. true gives the kind stopped, and false,
    // further down, gives invalidReply; both carry the stage "decode", although there was no line
    // to decode.
    const auto ended = HubReplyAcceptance::accept(session(), Incoming::failure(true));
    EXPECT_EQ(ended.outcome, Outcome::rejected);
    EXPECT_EQ(ended.stage, "decode");
    EXPECT_EQ(ended.error, HubError(HubError::Kind::stopped));
    // A failure built from an error object keeps the kind of that error.
    EXPECT_EQ(HubReplyAcceptance::accept(session(), Incoming::failure(CoreTestError::stopped())).error,
              HubError(HubError::Kind::stopped));
    EXPECT_EQ(HubReplyAcceptance::accept(session(), Incoming::failure(CoreTestError::invalidReply())).error,
              HubError(HubError::Kind::invalidReply));
    const auto oversized = HubReplyAcceptance::accept(session(), Incoming::failure(false));
    EXPECT_EQ(oversized.error, HubError(HubError::Kind::invalidReply));
    EXPECT_EQ(oversized.stage, "decode");
}

TEST(HubReply, PagedSearchIsMergedAcrossReplies)
{
    QJsonArray first;
    for (int i = 0; i < 100; ++i)
        first.append(result(i));
    // The first page holds results 0 to 99 of an announced 150, with 100 as the most that a page
    // may carry.
    QJsonObject page1 = search(3, first);
    page1.insert("resultOffset", 0);
    page1.insert("resultCount", 150);
    auto s = session();
    const auto v1 = acceptLine(line(withState(reply(), "search", page1)), s);
    ASSERT_EQ(v1.outcome, Outcome::accepted);
    // An accepted search is the merged list and no longer a page, so its offset is gone.
    EXPECT_FALSE(v1.reply->state.search->resultOffset);
    EXPECT_EQ(v1.reply->state.search->results.size(), 100u);

    QJsonArray second;
    for (int i = 100; i < 150; ++i)
        second.append(result(i));
    QJsonObject page2 = search(3, second);
    // The offset must equal the number of results kept so far, here 100.
    page2.insert("resultOffset", 100);
    page2.insert("resultCount", 150);
    page2.insert("phase", "complete");
    // Merging needs the list from the previous verdict. With no list kept, this page would be
    // refused, since its offset is not 0.
    s.receivedSearch = v1.reply->state.search;
    const auto v2 = acceptLine(line(withState(reply(), "search", page2)), s);
    ASSERT_EQ(v2.outcome, Outcome::accepted);
    // 100 kept and 50 new results make 150. The phase is taken from the newer page, which says
    // complete.
    EXPECT_EQ(v2.reply->state.search->results.size(), 150u);
    EXPECT_EQ(v2.reply->state.search->phase, HubSearchSnapshot::Phase::complete);

    // The same page again does not start where the kept list ends.
    s.receivedSearch = v2.reply->state.search;
    // 150 results are kept now, so a page at offset 100 no longer fits. The stage names the paging
    // step, and the error that led there is found in cause.
    const auto v3 = acceptLine(line(withState(reply(), "search", page2)), s);
    EXPECT_EQ(v3.outcome, Outcome::rejected);
    EXPECT_EQ(v3.stage, "search result page");
    EXPECT_EQ(v3.cause, HubError(HubError::Kind::invalidReply));
}

TEST(HubReply, DecodesTheHelpersOwnLayout)
{
    // Written as the helper writes it: fixed key order, no blanks, nulls for absent values.
    const QByteArray helperLine =
        "{\"protocol\":1,\"kind\":\"hub-browser\",\"id\":4,\"ok\":false,\"pid\":4242,"
        "\"profile\":\"/tmp/vorren-hub-browser-abc123\",\"host\":\"hub.example.net\",\"ip\":\"127.0.0.1\",\"port\":411,"
        "\"encoding\":\"utf8\",\"relayPort\":40000,\"state\":{\"revision\":7,\"phase\":\"error\",\"hubName\":\"\","
        "\"message\":\"The hub is full\",\"userCount\":0,\"userRevision\":1,\"commandRevision\":0,\"externalIP\":null,"
        "\"ownCID\":null,\"mode\":\"passive\",\"registered\":false,\"op\":false,\"failure\":\"full\",\"redirect\":null,"
        "\"activeEndpoint\":null,\"search\":null,\"peerRequest\":{\"id\":\"0123456789abcdef0123456789abcdef\","
        "\"nick\":\"bob\",\"phase\":\"failed\",\"remainingMs\":0,\"endpoint\":null,\"secure\":false,\"cid\":null,"
        "\"error\":\"That user is not on this hub\"},\"share\":{\"slots\":0,\"bytes\":0,\"files\":0},\"uploadLimit\":0,"
        "\"tls\":{\"capable\":false,\"required\":false},\"peerCalls\":{\"nextSeq\":1,\"calls\":[]},"
        "\"chat\":{\"nextSeq\":3,\"cooldownMs\":0,\"firstSeq\":1,\"messages\":[{\"seq\":1,\"scope\":null,\"from\":\"hub\","
        "\"text\":\"line one\\nline\\ttwo \\\"q\\\" \\\\\",\"own\":false},{\"seq\":2,\"scope\":\"bob\",\"from\":\"me\","
        "\"text\":\"hi\",\"own\":true}]}},\"error\":\"Wait for the command interval\"}";
    // The line is literal text but is judged by the default session, so its id, pid, profile,
    // host, ports and encoding must follow any change to the fixture.
    const auto v = acceptLine(helperLine);
    ASSERT_EQ(v.outcome, Outcome::accepted) << v.stage.toStdString();
    const HubReply &r = *v.reply;
    // Accepted means that the reply is well formed and belongs to the session. The helper may
    // still report that the command failed, so ok has to be looked at separately.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(HubHelperText::display(*r.error), L10n::tr(ru("Подождите интервал между командами хаба")));
    // The reply keeps the failure as raw text, and hubFailureFromRawValue turns it into the enum
    // in a separate step.
    EXPECT_EQ(r.state.failure, QStringLiteral("full"));
    EXPECT_EQ(hubFailureFromRawValue(*r.state.failure), HubFailure::full);
    // Chat text may contain line breaks and tabs, which the error text of a reply may not.
    EXPECT_EQ(r.state.chat->messages.at(0).text, QStringLiteral("line one\nline\ttwo \"q\" \\"));
    EXPECT_EQ(r.state.chat->messages.at(1).scope, QStringLiteral("bob"));
    EXPECT_EQ(r.state.peerRequest->phase, HubPeerRequest::Phase::failed);
    // 0 slots with 0 bytes is accepted, whereas 0 slots with 1 byte is refused in the bounds test
    // above.
    EXPECT_EQ(r.state.share->files, 0);
}
