// The job's checked state changes, the selection rules and TTH validation.
#include "BrindleApp/downloads/SingleDownloadJob.h"

#include <gtest/gtest.h>

namespace {

using State = SingleDownloadState;
using Event = SingleDownloadTransition;
using Reason = SingleDownloadPauseReason;
using Failure = SingleDownloadFailure;

// A well-formed root of 39 upper-case characters, used both as the expected hash of the jobs below
// and as the matching result in the verified events.
const QString root = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");

// Puts a job straight into the wanted state, so a case need not walk through the earlier ones. The
// default size of 100 is what the byte counts in the tests below are measured against.
SingleDownloadJob job(State state, bool withDestination = true, qint64 size = 100)
{
    // The connection ID is random, so two jobs built here never have equal sources. A test that
    // compares selections has to keep the job it started from.
    auto selection = SingleDownloadSelection::make(
        RemoteFileListSource{QUuid::createUuid(), QStringLiteral("adc://hub.example:411/"), QStringLiteral("anna")},
        QStringLiteral("Music/a.mp3"), QStringLiteral("a.mp3"), size, root);
    // The selection is dereferenced on the next line, so the arguments must pass the checks in
    // make; a size of 0, for instance, would be refused.
    EXPECT_TRUE(selection.ok());
    SingleDownloadJob j = SingleDownloadJob::make(*selection);
    if (withDestination)
        j.destination = SingleDownloadDestination{QStringLiteral("/home/u/Downloads"), QStringLiteral("a.mp3")};
    // Written directly, with no transition check, which is how states such as verifying or failed
    // can be set up without their history.
    j.state = state;
    return j;
}

// Each row sets exactly one of the last two members. The loop below takes the error from a row
// only when it has no new state, so a row with neither would dereference an empty optional.
struct TransitionCase {
    const char *name;
    State from;
    Event event;
    std::optional<State> to;          // the new state, or a refusal
    std::optional<SingleDownloadError> error;
};

TEST(SingleDownloadJob, TransitionTable)
{
    // The refusal carries the names of the state and the event, so a row fails if the job refuses
    // for the right reason but names the wrong one.
    const auto refused = [](const char *from, const char *via) {
        return SingleDownloadError::invalidTransition(QString::fromLatin1(from), QString::fromLatin1(via));
    };
    // With a size of 100, a job at 10 bytes may receive 90 and stands at 100, while 91 is a length
    // mismatch. The largest qint64 must give the same error, so the sum may not wrap round.
    // Restart pauses a running job at its byte count; verifying has no count of its own and pauses
    // at the full 100. A job already paused keeps its first reason. A wrong hash is an accepted
    // event that leads to failed, not a refusal.
    const std::vector<TransitionCase> cases{
        {"selected cancel", State::selected(), Event::Kind::cancel, State::cancelled(), {}},
        {"selected start", State::selected(), Event::Kind::start, {}, refused("selected", "start")},
        {"selected fail", State::selected(), Event::fail(Failure::timeout), {}, refused("selected", "fail")},
        {"authorized start", State::authorized(), Event::Kind::start, State::connecting(0), {}},
        {"authorized restart", State::authorized(), Event::Kind::restart, State::authorized(), {}},
        {"authorized cancel", State::authorized(), Event::Kind::cancel, State::cancelled(), {}},
        {"authorized authorize", State::authorized(), Event::Kind::authorize, {}, refused("authorized", "authorize")},
        {"authorized fail", State::authorized(), Event::fail(Failure::timeout), {}, refused("authorized", "fail")},
        {"connecting connected", State::connecting(7), Event::Kind::connected, State::transferring(7), {}},
        {"connecting pause", State::connecting(7), Event::Kind::pause, State::paused(7, Reason::user), {}},
        {"connecting restart", State::connecting(7), Event::Kind::restart, State::paused(7, Reason::restart), {}},
        {"connecting cancel", State::connecting(7), Event::Kind::cancel, State::cancelled(), {}},
        {"connecting fail", State::connecting(7), Event::fail(Failure::peerRejected), State::failed(Failure::peerRejected), {}},
        {"connecting received", State::connecting(7), Event::received(1), {}, refused("connecting", "received")},
        {"transferring received", State::transferring(10), Event::received(5), State::transferring(15), {}},
        {"transferring received to size", State::transferring(10), Event::received(90), State::transferring(100), {}},
        {"transferring received 0", State::transferring(10), Event::received(0), {}, refused("transferring", "received")},
        {"transferring received past size", State::transferring(10), Event::received(91), {},
         SingleDownloadError::Kind::lengthMismatch},
        {"transferring received overflow", State::transferring(10), Event::received(std::numeric_limits<qint64>::max()),
         {}, SingleDownloadError::Kind::lengthMismatch},
        {"transferring verify short", State::transferring(99), Event::Kind::verify, {},
         SingleDownloadError::Kind::lengthMismatch},
        {"transferring verify", State::transferring(100), Event::Kind::verify, State::verifying(), {}},
        {"transferring pause", State::transferring(3), Event::Kind::pause, State::paused(3, Reason::user), {}},
        {"transferring restart", State::transferring(3), Event::Kind::restart, State::paused(3, Reason::restart), {}},
        {"transferring fail", State::transferring(3), Event::fail(Failure::truncated), State::failed(Failure::truncated), {}},
        {"paused resume", State::paused(5, Reason::diskFull), Event::Kind::resume, State::connecting(5), {}},
        {"paused restart keeps reason", State::paused(5, Reason::diskFull), Event::Kind::restart,
         State::paused(5, Reason::diskFull), {}},
        {"paused cancel", State::paused(5, Reason::user), Event::Kind::cancel, State::cancelled(), {}},
        {"paused fail", State::paused(5, Reason::user), Event::fail(Failure::timeout), {}, refused("paused", "fail")},
        {"verifying verified", State::verifying(), Event::verified(root), State::completed(), {}},
        {"verifying verified lower case", State::verifying(), Event::verified(root.toLower()),
         State::failed(Failure::hashMismatch), {}},
        {"verifying restart", State::verifying(), Event::Kind::restart, State::paused(100, Reason::restart), {}},
        {"verifying fail", State::verifying(), Event::fail(Failure::checkFailed), State::failed(Failure::checkFailed), {}},
        {"completed cancel", State::completed(), Event::Kind::cancel, {}, refused("completed", "cancel")},
        {"failed resume", State::failed(Failure::timeout), Event::Kind::resume, {}, refused("failed", "resume")},
        {"cancelled restart", State::cancelled(), Event::Kind::restart, {}, refused("cancelled", "restart")},
    };
    for (const auto &c : cases) {
        // The original is kept because applying returns a changed copy; the ID and selection
        // checks below compare the two.
        const SingleDownloadJob before = job(c.from);
        const auto after = before.applying(c.event);
        if (c.to) {
            // This has to be an ASSERT, since the lines after it read through the result. A
            // failure here ends the whole table, whereas a failed EXPECT lets the later rows run.
            ASSERT_TRUE(after.ok()) << c.name;
            EXPECT_EQ(after->state, *c.to) << c.name;
            EXPECT_EQ(after->id, before.id) << c.name;
            EXPECT_EQ(after->selection, before.selection) << c.name;
        } else {
            ASSERT_FALSE(after.ok()) << c.name;
            EXPECT_EQ(after.error(), *c.error) << c.name;
        }
    }
}

TEST(SingleDownloadJob, RefusalTextNamesStateAndEvent)
{
    const auto refused = job(State::paused(5, Reason::user)).applying(Event::fail(Failure::timeout));
    ASSERT_FALSE(refused.ok());
    // The arguments are the state first and the event second, as plain names that the message text
    // can be filled with.
    EXPECT_EQ(refused.error().message().arguments, (QStringList{"paused", "fail"}));
}

// These operations stand beside applying and have rules of their own, but they report refusals
// under the matching event's name: suspended as "pause", startingOver as "restart", progressing as
// "received".
TEST(SingleDownloadJob, DedicatedOperations)
{
    // suspended: only running or verifying, with a destination and a byte count within the file.
    EXPECT_EQ(job(State::authorized()).suspended(0, Reason::user).error(),
              SingleDownloadError::invalidTransition("authorized", "pause"));
    // The missing destination is what counts here: connecting is a running state and 0 bytes is
    // within the file.
    EXPECT_EQ(job(State::connecting(0), false).suspended(0, Reason::user).error(),
              SingleDownloadError::invalidTransition("connecting", "pause"));
    // One byte more than the size of 100. The line below shows that exactly 100 is still accepted.
    EXPECT_EQ(job(State::transferring(5)).suspended(101, Reason::user).error(),
              SingleDownloadError::invalidTransition("transferring", "pause"));
    EXPECT_EQ(job(State::verifying()).suspended(100, Reason::diskFull)->state, State::paused(100, Reason::diskFull));

    EXPECT_EQ(job(State::transferring(5)).startingOver().error(),
              SingleDownloadError::invalidTransition("transferring", "restart"));
    // Starting over goes back to authorized and keeps the destination, so the job can be started
    // again without choosing a folder and name anew.
    const auto over = job(State::verifying()).startingOver();
    ASSERT_TRUE(over.ok());
    EXPECT_EQ(over->state, State::authorized());
    EXPECT_TRUE(over->destination.has_value());

    // The argument is the new total, not an addition: 5 becomes 50, not 55. The received event in
    // the table above adds instead.
    EXPECT_EQ(job(State::transferring(5)).progressing(50)->state, State::transferring(50));
    // The total may also go down, here from 5 to 0.
    EXPECT_EQ(job(State::connecting(5)).progressing(0)->state, State::connecting(0));
    // Going past the size is an invalid transition here, while the received event reports the same
    // excess as a length mismatch.
    EXPECT_EQ(job(State::connecting(5)).progressing(101).error(),
              SingleDownloadError::invalidTransition("connecting", "received"));
    EXPECT_EQ(job(State::paused(5, Reason::user)).progressing(6).error(),
              SingleDownloadError::invalidTransition("paused", "received"));
}

// Rebinding points a paused job at a new connection of the same user. It leaves the state alone,
// so the byte count and the pause reason survive and resuming remains a separate step.
TEST(SingleDownloadJob, ReboundKeepsStateAndDemandsTheSamePerson)
{
    const auto paused = job(State::paused(5, Reason::sourceLost));
    RemoteFileListSource same = paused.selection.source;
    // Hub and nickname stay equal and only the connection ID changes, as it would after a
    // reconnect.
    same.connectionID = QUuid::createUuid();
    const auto rebound = paused.rebound(same);
    ASSERT_TRUE(rebound.ok());
    EXPECT_EQ(rebound->selection.source.connectionID, same.connectionID);
    EXPECT_EQ(rebound->state, paused.state);

    RemoteFileListSource otherCase = same;
    // Nicknames are compared exactly, so "Anna" is a different person from "anna".
    otherCase.nickname = QStringLiteral("Anna");
    EXPECT_EQ(paused.rebound(otherCase).error(), SingleDownloadError::Kind::sourceSessionMismatch);
    EXPECT_EQ(job(State::authorized()).rebound(same).error(),
              SingleDownloadError::invalidTransition("authorized", "resume"));
}

// A root is 192 bits, and 39 base32 characters hold 195, so the last three bits must be zero. The
// final character can therefore be A (00000) or Q (10000), but not B (00001).
TEST(SingleDownloadJob, TTHValidation)
{
    const QString valid = QString(38, QLatin1Char('A')) + QLatin1Char('Q');
    struct Case {
        QString text;
        bool accepted;
    };
    // The digits 0, 1, 8 and 9 are outside the base32 alphabet, which uses 2 to 7. Lower case and
    // a leading space are refused, not corrected.
    const std::vector<Case> cases{
        {QString(39, QLatin1Char('A')), true},
        {valid, true},
        {root, true},
        {QString(38, QLatin1Char('A')), false},
        {QString(40, QLatin1Char('A')), false},
        {QString(38, QLatin1Char('A')) + QLatin1Char('B'), false},
        {QStringLiteral("0") + QString(38, QLatin1Char('A')), false},
        {QStringLiteral("1") + QString(38, QLatin1Char('A')), false},
        {QStringLiteral("8") + QString(38, QLatin1Char('A')), false},
        {QStringLiteral("9") + QString(38, QLatin1Char('A')), false},
        {root.toLower(), false},
        {QStringLiteral(" ") + QString(38, QLatin1Char('A')), false},
    };
    for (const auto &c : cases) {
        const auto r = SingleDownloadSelection::validatedRoot(c.text);
        EXPECT_EQ(r.ok(), c.accepted) << c.text.toStdString();
        if (r.ok()) {
            // An accepted text must read back unchanged, so parsing and printing are exact
            // opposites.
            EXPECT_EQ(r->base32(), c.text);
        } else {
            EXPECT_EQ(r.error(), SingleDownloadError::Kind::invalidTTH);
        }
    }
}

// Several rules share one error kind, so the label tells which one broke. The order matters only
// where a row breaks more than one rule.
TEST(SingleDownloadJob, SelectionRulesInOrder)
{
    // The hub address is empty and some rows still succeed, so make does not demand one.
    const RemoteFileListSource src{QUuid::createUuid(), {}, QStringLiteral("bob")};
    const QString name = QStringLiteral("a.bin");
    struct Case {
        const char *label;
        QString path, name;
        qint64 size;
        QString tth;
        std::optional<SingleDownloadError::Kind> error;
    };
    // The first row is wrong in both hash and size and must report the hash. 64 GiB is 64 times
    // 1,073,741,824, or 68,719,476,736 bytes, and that exact size is allowed. An empty path passes
    // though an empty name does not, and a bad path is reported as invalidFileName too. U+2028 is
    // a line separator, not a control character in Unicode's terms, but it is refused like one.
    const std::vector<Case> cases{
        {"bad tth wins over bad size", "p", name, 0, "X", SingleDownloadError::Kind::invalidTTH},
        {"size 0", "p", name, 0, root, SingleDownloadError::Kind::invalidSize},
        {"size above 64 GiB", "p", name, 68'719'476'737, root, SingleDownloadError::Kind::sizeExceedsPolicy},
        {"size at 64 GiB", "p", name, 68'719'476'736, root, {}},
        {"empty name", "p", "", 1, root, SingleDownloadError::Kind::invalidFileName},
        {"name of 1025 bytes", "p", QString(1025, QLatin1Char('n')), 1, root, SingleDownloadError::Kind::invalidFileName},
        {"name of 1024 bytes", "p", QString(1024, QLatin1Char('n')), 1, root, {}},
        {"control in name", "p", QStringLiteral("a\u2028b"), 1, root, SingleDownloadError::Kind::invalidFileName},
        {"empty path", "", name, 1, root, {}},
        {"path of 4097 bytes", QString(4097, QLatin1Char('p')), name, 1, root, SingleDownloadError::Kind::invalidFileName},
        {"control in path", QStringLiteral("a\u0085b"), name, 1, root, SingleDownloadError::Kind::invalidFileName},
    };
    for (const auto &c : cases) {
        const auto r = SingleDownloadSelection::make(src, c.path, c.name, c.size, c.tth);
        EXPECT_EQ(r.ok(), !c.error) << c.label;
        // Reading the error of a successful result would be wrong, so a row that unexpectedly
        // passes is reported by the check above and skipped here.
        if (c.error && !r.ok()) {
            EXPECT_EQ(r.error().kind(), *c.error) << c.label;
        }
    }
}

// Another source may list the same file under another path. Size and hash identify the file, so
// they stay, along with the first name; only the path and the source are replaced.
TEST(SingleDownloadJob, SwitchingKeepsTheFile)
{
    const auto sel = job(State::authorized()).selection;
    const RemoteFileListSource other{QUuid::createUuid(), QStringLiteral("adc://b.example:411/"), QStringLiteral("bob")};
    const auto switched = sel.switching(other, QStringLiteral("Other/renamed.mp3"));
    ASSERT_TRUE(switched.ok());
    // Still "a.mp3", although the new path ends in "renamed.mp3".
    EXPECT_EQ(switched->remoteName, sel.remoteName);
    EXPECT_EQ(switched->size, sel.size);
    EXPECT_EQ(switched->tth, sel.tth);
    EXPECT_EQ(switched->remotePath, QStringLiteral("Other/renamed.mp3"));
    EXPECT_EQ(switched->source, other);

    // Setting the field directly gets round the check in make, which shows that switching tests
    // the size limit again for itself.
    SingleDownloadSelection huge = sel;
    huge.size = 68'719'476'737;
    EXPECT_EQ(huge.switching(other, {}).error(), SingleDownloadError::Kind::sizeExceedsPolicy);
}

TEST(SingleDownloadJob, FailuresAndReasonsReadBack)
{
    // A failure added to this list also needs a raw text that reads back to it and a title, or
    // this loop fails.
    for (const auto f : allSingleDownloadFailures) {
        EXPECT_EQ(failureFromRaw(rawValue(f)), f);
        EXPECT_FALSE(title(f).isEmpty());
    }
    // Unknown raw text gives no value instead of a default, so the caller has to decide what to do
    // with it.
    EXPECT_FALSE(failureFromRaw(QStringLiteral("HashMismatch")).has_value());
    EXPECT_EQ(pauseReasonFromRaw(QStringLiteral("sourceLost")), Reason::sourceLost);
    EXPECT_FALSE(pauseReasonFromRaw(QStringLiteral("later")).has_value());
    EXPECT_TRUE(SingleDownloadError::isStorage(SingleDownloadError::Kind::noPermission));
    EXPECT_TRUE(SingleDownloadError::isStorage(SingleDownloadError::Kind::insufficientSpace));
    // Bad data is the counterexample: an error of the content, not of the place it is written to.
    EXPECT_FALSE(SingleDownloadError::isStorage(SingleDownloadError::Kind::badData));
}

} // namespace
