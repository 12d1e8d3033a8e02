#include "BrindleApp/uploads/search/CallerAnswering.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QUuid kSession(1u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
const QString kCid(39, u'A');

struct Answering {
    CallerAnswering::Clock::time_point clock = CallerAnswering::Clock::time_point{} + 1h;
    CallerTurns turns{15s};
    CallerAnswers answers;
    PeerInbox inbox;
    CallerAnswering answering{turns, answers, 30s, [this] { return clock; }};
    std::vector<std::pair<QString, QString>> handed; // nickname, token
    bool helperSends = true;
    Answering() { inbox.now = [this] { return clock; }; }

    CallerAnswering::Send send()
    {
        return [this](const QString &nickname, const QString &token, std::function<void(bool)> done) {
            handed.emplace_back(nickname, token);
            done(helperSends);
        };
    }
    CallerAnswering::Answered nmdc(const QString &nick, const QString &told = {})
    {
        answers.called(kSession, nick, clock, {QString(), QString(), told});
        return answering.answerNmdc(inbox, kSession, nick, 1, {nick.toUtf8(), QStringLiteral("10.0.0.1"), 1, {}}, send());
    }
};

} // namespace

// An NMDC caller's answer: expected from the address the hub told (anywhere when that is our
// own), its turn closed while the expectation waits; a refused answer closes the expectation at
// once and leaves the turn open.
TEST(CallerAnswering, AnNmdcAnswerOpensAnExpectationTheHelpersRefusalTakesBack)
{
    const struct {
        const char *told;
        bool sent;
        const char *expectedFrom;
    } cases[] = {{"10.0.0.5", true, "10.0.0.5"}, {"10.0.0.1", true, ""}, {"", true, ""}, {"10.0.0.5", false, "10.0.0.5"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.told) + (c.sent ? " sent" : " refused"));
        Answering a;
        a.helperSends = c.sent;
        const auto answered = a.nmdc(QStringLiteral("carol"), QString::fromLatin1(c.told));
        EXPECT_EQ(answered.outcome, CallerAnswers::Outcome::answered);
        ASSERT_TRUE(answered.expectation);
        EXPECT_EQ(answered.expectation->address, QString::fromLatin1(c.expectedFrom));
        EXPECT_EQ(answered.expectation->open, c.sent);
        EXPECT_EQ(a.turns.mayAnswer(kSession, QStringLiteral("carol"), a.clock), !c.sent);
        EXPECT_EQ(a.handed, (std::vector<std::pair<QString, QString>>{{QStringLiteral("carol"), QString()}}));
    }
}

// With the callers' part of the expectations held by callers that have not had their time to
// come, the next waits in line: nothing is handed to the helper and its turn stays open.
TEST(CallerAnswering, NoRoomForAnExpectationHandsNothingOver)
{
    Answering a;
    for (int i = 0; i < PeerInbox::callerPart(1); ++i)
        ASSERT_EQ(a.nmdc(QStringLiteral("caller%1").arg(i)).outcome, CallerAnswers::Outcome::answered) << i;
    a.handed.clear();
    const auto answered = a.nmdc(QStringLiteral("late"));
    EXPECT_EQ(answered.outcome, CallerAnswers::Outcome::noRoom);
    EXPECT_FALSE(answered.expectation);
    EXPECT_TRUE(a.handed.empty());
    EXPECT_TRUE(a.turns.mayAnswer(kSession, QStringLiteral("late"), a.clock));
}

// An ADC caller is invited under its newest call's token as the answer goes out; a refused
// answer withdraws the invitation and leaves the turn open.
TEST(CallerAnswering, AnAdcAnswerInvitesUnderTheTokenTheHelpersRefusalWithdraws)
{
    for (const bool sent : {true, false}) {
        SCOPED_TRACE(sent ? "sent" : "refused");
        Answering a;
        a.helperSends = sent;
        a.answers.called(kSession, kCid, a.clock, {QStringLiteral("dave"), QStringLiteral("old"), QString()});
        a.answers.called(kSession, kCid, a.clock, {QStringLiteral("dave"), QStringLiteral("newest"), QString()});
        EXPECT_EQ(a.answering.answerAdc(a.inbox, kSession, kCid, 1, UploadOrigin{}, a.send()),
                  CallerAnswers::Outcome::answered);
        EXPECT_EQ(a.handed, (std::vector<std::pair<QString, QString>>{{QStringLiteral("dave"), QStringLiteral("newest")}}));
        EXPECT_EQ(a.inbox.adc.holds(QStringLiteral("newest")), sent);
        EXPECT_FALSE(a.inbox.adc.holds(QStringLiteral("old")));
        EXPECT_EQ(a.turns.mayAnswer(kSession, kCid, a.clock), !sent);
    }
    Answering a;
    EXPECT_EQ(a.answering.answerAdc(a.inbox, kSession, kCid, 1, UploadOrigin{}, a.send()), CallerAnswers::Outcome::dropped)
        << "a caller no longer in line";
}
