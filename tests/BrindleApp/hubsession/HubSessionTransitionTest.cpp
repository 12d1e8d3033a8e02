/*
 * Checks which successor snapshots HubSessionTransition::validate accepts after a given command.
 * Small builders make a snapshot with a revision, an optional search and an optional user
 * revision, and ok() reduces the verdict to a bool. Each test pairs a candidate next snapshot with
 * the previous one, usually changing a single property so that a rejection points at one rule. The
 * cases share no mutable state and need no running hub.
 */
#include "BrindleApp/hublink/HubSessionTransition.h"

#include <gtest/gtest.h>

namespace {

HubSearchRequest request(const char *query)
{
    // The result is unwrapped without a check, so pass only queries that make() accepts.
    return HubSearchRequest::make(QString::fromLatin1(query), HubSearchFileType::any, HubSearchSizeMode::any, 0, false)
        .value();
}

HubSnapshot state(qint64 revision, std::optional<HubSearchSnapshot> search = std::nullopt,
                  std::optional<qint64> userRevision = std::nullopt)
{
    HubSnapshot s;
    s.revision = revision;
    s.phase = HubSnapshot::Phase::connected;
    s.search = std::move(search);
    s.userRevision = userRevision;
    return s;
}

HubSearchSnapshot search(qint64 generation, const char *query, HubSearchSnapshot::Phase phase, qint64 cooldown,
                         bool truncated = false)
{
    HubSearchSnapshot s;
    s.generation = generation;
    s.request = request(query);
    s.phase = phase;
    s.remainingCooldownMs = cooldown;
    s.truncated = truncated;
    return s;
}

// The newer snapshot comes first, the older second; nullopt as previous stands for the first
// snapshot of a session. The error itself is dropped, so a failing expectation does not tell which
// rule was hit.
bool ok(const HubSnapshot &next, const std::optional<HubSnapshot> &previous, const HubCommand &command,
        bool accepted = true)
{
    return HubSessionTransition::validate(next, previous, command, accepted).ok();
}

using Phase = HubSearchSnapshot::Phase;

}

TEST(HubSessionTransition, RevisionsOnlyGrow)
{
    EXPECT_FALSE(ok(state(0), std::nullopt, HubCommand::status()));
    EXPECT_TRUE(ok(state(1), std::nullopt, HubCommand::status()));
    EXPECT_TRUE(ok(state(5), state(5), HubCommand::status()));
    EXPECT_FALSE(ok(state(4), state(5), HubCommand::status()));
    // The user revision is held to its own order: with the main revision growing from 5 to 6, it
    // may stay at 3 but neither fall to 2 nor disappear.
    EXPECT_TRUE(ok(state(6, std::nullopt, 3), state(5, std::nullopt, 3), HubCommand::status()));
    EXPECT_FALSE(ok(state(6, std::nullopt, 2), state(5, std::nullopt, 3), HubCommand::status()));
    EXPECT_FALSE(ok(state(6), state(5, std::nullopt, 3), HubCommand::status()));
}

TEST(HubSessionTransition, AnAcceptedSearchStartsTheNextGenerationOfExactlyThatRequest)
{
    const HubCommand sent = HubCommand::search(request("ubuntu"));
    // The previous generation is 4, so an accepted search must show exactly 5; 6 would skip one.
    const auto before = state(3, search(4, "older", Phase::complete, 0));
    EXPECT_TRUE(ok(state(4, search(5, "ubuntu", Phase::searching, 9000)), before, sent));
    EXPECT_FALSE(ok(state(4, search(6, "ubuntu", Phase::searching, 9000)), before, sent));
    EXPECT_FALSE(ok(state(4, search(5, "debian", Phase::searching, 9000)), before, sent));
    EXPECT_FALSE(ok(state(4), before, sent));
    // With no previous snapshot, generations start at 1.
    EXPECT_TRUE(ok(state(1, search(1, "ubuntu", Phase::searching, 9000)), std::nullopt, sent));
    // Refused by the helper: nothing about the search may change.
    EXPECT_TRUE(ok(state(4, search(4, "older", Phase::complete, 0)), before, sent, false));
    EXPECT_FALSE(ok(state(4, search(5, "ubuntu", Phase::searching, 9000)), before, sent, false));
}

TEST(HubSessionTransition, OtherCommandsLetARunningSearchOnlyMoveForward)
{
    const auto running = state(3, search(2, "ubuntu", Phase::searching, 5000));
    const HubCommand poll = HubCommand::status();
    EXPECT_TRUE(ok(state(4, search(2, "ubuntu", Phase::complete, 4000)), running, poll));
    EXPECT_FALSE(ok(state(4, search(2, "ubuntu", Phase::searching, 6000)), running, poll)); // cooldown grew
    EXPECT_FALSE(ok(state(4, search(3, "ubuntu", Phase::searching, 4000)), running, poll)); // new generation
    EXPECT_FALSE(ok(state(4, search(2, "debian", Phase::searching, 4000)), running, poll));
    EXPECT_FALSE(ok(state(4), running, poll)); // the search vanished
    // Cooldown 0 and truncated set let the next two cases each break one rule: the phase going
    // back, then the flag being cleared.
    const auto complete = state(3, search(2, "ubuntu", Phase::complete, 0, true));
    EXPECT_FALSE(ok(state(4, search(2, "ubuntu", Phase::searching, 0, true)), complete, poll));
    EXPECT_FALSE(ok(state(4, search(2, "ubuntu", Phase::complete, 0, false)), complete, poll)); // untruncated
    // No search before: none may appear without a search command.
    EXPECT_FALSE(ok(state(4, search(1, "ubuntu", Phase::searching, 0)), state(3), poll));
    EXPECT_TRUE(ok(state(4), state(3), poll));
}
