// The queue container: capacity, target and identity checks, order numbers, removal and the
// lazy compaction of the queue order, priorities and holds, change marks and records.
#include "BrindleApp/queue/DownloadQueue.h"
#include "QueueFixtures.h"
#include "QueueIndexCheck.h"

#include <gtest/gtest.h>

namespace {

using namespace queuefixtures;
using State = SingleDownloadState;

// The number sets both the file name and the content, so entries with different numbers share
// neither target nor content. The default state is unfinished, which means the target cannot be
// taken over by another entry.
DownloadQueueEntry named(int i, State state = State::authorized())
{
    return entry({.name = QStringLiteral("f%1.bin").arg(i), .state = state, .content = quint64(i)});
}

TEST(DownloadQueue, CapacityRefusesWithItsOwnError)
{
    EXPECT_EQ(DownloadQueue().capacity(), 4'000'000);
    DownloadQueue q(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(q.insert(named(i)).ok()) << i;
    // A snapshot from before the refused insert, to show that the refusal leaves the entries and
    // their order unchanged.
    const auto before = q.ordered();
    // Number 3 has a new name and id, so the limit of three is the only thing that can refuse it.
    const auto refused = q.insert(named(3));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), DownloadQueueError::queueFull);
    EXPECT_NE(errorDescription(DownloadQueueError::queueFull), errorDescription(DownloadQueueError::duplicateDestination));
    EXPECT_EQ(q.ordered(), before);
    EXPECT_EQ(q.count(), 3);
    expectConsistent(q);
}

TEST(DownloadQueue, TargetsTakenOverOnlyFromFinishedEntries)
{
    struct Case {
        State holder;
        bool accepted;
    };
    const std::vector<Case> cases{
        {State::failed(SingleDownloadFailure::timeout), true},
        {State::completed(), true},
        {State::cancelled(), true},
        {State::authorized(), false},
        {State::paused(1, SingleDownloadPauseReason::user), false},
        {State::selected(), false},
    };
    for (const auto &c : cases) {
        DownloadQueue q;
        // Both this entry and the fresh one keep the fixture's default name and directory, so they
        // aim at the same target and differ in content and id.
        const auto old = entry({.state = c.holder});
        ASSERT_TRUE(q.insert(old).ok());
        const auto fresh = entry({.content = 2});
        const auto r = q.insert(fresh);
        EXPECT_EQ(r.ok(), c.accepted) << c.holder.name().toStdString();
        if (!c.accepted) {
            EXPECT_EQ(r.error(), DownloadQueueError::duplicateDestination);
            continue;
        }
        // The mapping passes to the newcomer, but the finished entry stays in the queue, so two
        // entries share a path and only one of them owns it.
        EXPECT_EQ(q.targets().value(fresh.target), fresh.id());
        q.takeTouched();
        // Removing the old holder keeps the newer entry's mapping but reports the path gone.
        ASSERT_TRUE(q.remove({old.id()}, {}).ok());
        EXPECT_EQ(q.targets().value(fresh.target), fresh.id());
        EXPECT_TRUE(q.gone().contains(fresh.target));
        expectConsistent(q);
    }
    DownloadQueue q;
    const auto e = named(1);
    ASSERT_TRUE(q.insert(e).ok());
    auto sameId = named(2);
    // Here the target is free and only the id repeats. The queue reports it with the same error as
    // a taken path.
    sameId.job.id = e.id();
    EXPECT_EQ(q.insert(sameId).error(), DownloadQueueError::duplicateDestination);
}

TEST(DownloadQueue, NextOrderAndReinsertion)
{
    DownloadQueue q;
    auto seven = named(1);
    seven.order = 7;
    ASSERT_TRUE(q.insert(seven).ok());
    // The next number is one above the highest seen, 7 + 1. Inserting an entry numbered 3
    // afterwards must not pull it back to 4.
    EXPECT_EQ(q.nextOrder(), 8);
    auto three = named(2);
    three.order = 3;
    ASSERT_TRUE(q.insert(three).ok());
    EXPECT_EQ(q.nextOrder(), 8);
    ASSERT_TRUE(q.insert(named(3)).ok());

    ASSERT_TRUE(q.remove({seven.id()}, {}).ok());
    // Removal is lazy, so the id's old slot may still be in the sequence when it returns. The
    // entry has to appear once, at the back, and neither its old position nor its order number 7
    // brings it forward.
    ASSERT_TRUE(q.insert(seven).ok());
    const auto order = q.ordered();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.back().id(), seven.id());
    EXPECT_EQ(std::count(q.sequence().begin(), q.sequence().end(), seven.id()), 1);
    expectConsistent(q);
}

TEST(DownloadQueue, CompactionThresholds)
{
    DownloadQueue q;
    std::vector<QUuid> ids;
    for (int i = 0; i < 5000; ++i) {
        auto e = named(i);
        ids.push_back(e.id());
        ASSERT_TRUE(q.insert(std::move(e)).ok());
    }
    // Removes one entry fewer than the threshold, so the sequence keeps all 5000 slots and 1023
    // ids are merely noted as removed.
    for (int i = 0; i < 1023; ++i)
        ASSERT_TRUE(q.remove({ids[size_t(i)]}, {}).ok());
    EXPECT_EQ(q.sequence().size(), 5000u);
    EXPECT_EQ(q.removedFromSequence().size(), 1023);
    ASSERT_TRUE(q.remove({ids[1023]}, {}).ok());
    // The 1024th removal compacts and leaves 3976 slots. An eighth of 5000 would be only 625, so
    // for a sequence of this length the fixed minimum decides.
    EXPECT_EQ(q.sequence().size(), 5000u - 1024u);
    EXPECT_TRUE(q.removedFromSequence().isEmpty());
    expectConsistent(q);

    // Long sequences wait for an eighth.
    DownloadQueue big;
    std::vector<QUuid> many;
    for (int i = 0; i < 16'000; ++i) {
        auto e = named(i);
        many.push_back(e.id());
        ASSERT_TRUE(big.insert(std::move(e)).ok());
    }
    QSet<QUuid> batch;
    for (int i = 0; i < 1999; ++i)
        batch.insert(many[size_t(i)]);
    // An eighth of 16,000 is 2000, which exceeds 1024 and so takes over as the threshold. With
    // 1999 removed in one batch nothing moves; the next removal brings the sequence down to
    // 14,000.
    ASSERT_TRUE(big.remove(batch, {}).ok());
    EXPECT_EQ(big.sequence().size(), 16'000u);
    ASSERT_TRUE(big.remove({many[1999]}, {}).ok());
    EXPECT_EQ(big.sequence().size(), 14'000u);

    // An emptied queue compacts at once.
    DownloadQueue small;
    const auto only = named(1);
    ASSERT_TRUE(small.insert(only).ok());
    ASSERT_TRUE(small.remove({only.id()}, {}).ok());
    // A single removal is far below either threshold, but with no entries left there is nothing to
    // preserve.
    EXPECT_TRUE(small.sequence().empty());
}

TEST(DownloadQueue, RemovingARunningEntryRemovesNothing)
{
    DownloadQueue q;
    const auto a = named(1), b = named(2);
    ASSERT_TRUE(q.insert(a).ok());
    ASSERT_TRUE(q.insert(b).ok());
    // The batch is all or nothing: only b is running, yet a stays too, so callers never have to
    // deal with a half-finished removal.
    const auto r = q.remove({a.id(), b.id()}, {b.id()});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), DownloadQueueError::notRemovableWhileRunning);
    EXPECT_EQ(q.count(), 2);
}

TEST(DownloadQueue, PriorityHoldAndRecords)
{
    DownloadQueue q;
    const auto e = named(1, State::transferring(250));
    ASSERT_TRUE(q.insert(e).ok());
    EXPECT_EQ(q.records().front().downloaded, 250);

    // Paused is not stored as a priority but turned into a hold. The entry keeps normal, to return
    // to later, while its record still shows paused.
    q.setPriority(QueuePriority::paused, {e.id()});
    EXPECT_TRUE(q.find(e.id())->held);
    EXPECT_EQ(q.find(e.id())->priority, QueuePriority::normal);
    EXPECT_EQ(q.records().front().priority, QueuePriority::paused);

    // A new priority is remembered without lifting the hold, so it reaches the record only once
    // the hold is released below.
    q.setPriority(QueuePriority::high, {e.id()});
    EXPECT_TRUE(q.find(e.id())->held);
    EXPECT_EQ(q.find(e.id())->priority, QueuePriority::high);

    q.setHeld(false, {e.id()});
    EXPECT_EQ(q.records().front().priority, QueuePriority::high);

    // A failed entry reports nothing downloaded whatever its ranges say; a completed one its size.
    DownloadQueue r;
    auto failed = named(2, State::failed(SingleDownloadFailure::timeout));
    failed.layout = PartialLayout::ranges;
    // Half of the 1000 bytes are marked as done, yet the failed state wins over the ranges and the
    // record says 0.
    failed.done = ByteRanges(std::vector<ByteRanges::Range>{{0, 500}});
    ASSERT_TRUE(r.insert(failed).ok());
    ASSERT_TRUE(r.insert(named(3, State::completed())).ok());
    const auto records = r.records();
    EXPECT_EQ(records[0].downloaded, 0);
    EXPECT_EQ(records[1].downloaded, 1000);
}

TEST(DownloadQueue, RestartHoldsAndProblemsCountOnce)
{
    DownloadQueue q;
    auto e = named(1);
    e.restartHold = true;
    e.problem = QStringLiteral("bad record");
    ASSERT_TRUE(q.insert(e).ok());
    EXPECT_EQ(q.problemCount(), 1);
    // An entry with both marks counts as a problem only. Clearing the problem moves it to the
    // restart count, so the two numbers never include the same entry twice.
    EXPECT_EQ(q.restartHeldCount(), 0);
    q.setProblem(std::nullopt, e.id());
    EXPECT_EQ(q.problemCount(), 0);
    EXPECT_EQ(q.restartHeldCount(), 1);

    // Holding keeps the restart hold; releasing clears it.
    q.setHeld(true, {e.id()});
    EXPECT_TRUE(q.find(e.id())->restartHold);
    q.setHeld(false, {e.id()});
    EXPECT_FALSE(q.find(e.id())->restartHold);
    EXPECT_EQ(q.restartHeldCount(), 0);

    // The same problem again marks nothing.
    q.setProblem(QStringLiteral("p"), e.id());
    // Setting the problem left marks of its own. Both sets are emptied so that the repeated call
    // is judged alone.
    q.takeUnsaved();
    q.takeTouched();
    q.setProblem(QStringLiteral("p"), e.id());
    EXPECT_TRUE(q.unsaved().isEmpty());
    EXPECT_TRUE(q.touched().isEmpty());
    expectConsistent(q);
}

TEST(DownloadQueue, ChangeMarks)
{
    DownloadQueue q;
    // With recording off, neither the insert nor the state change leaves a mark, though both still
    // take effect in the queue.
    q.setRecordsChanges(false);
    const auto e = named(1);
    ASSERT_TRUE(q.insert(e).ok());
    auto job = e.job;
    job.state = State::connecting(0);
    q.update(job);
    EXPECT_TRUE(q.unsaved().isEmpty());
    EXPECT_TRUE(q.touched().isEmpty());
    EXPECT_TRUE(q.gone().isEmpty());

    q.setRecordsChanges(true);
    job.destination->fileName = QStringLiteral("renamed.bin");
    // Renames and passes a negative elapsed time in one update. The time is clamped to 0, and the
    // target follows the new file name.
    q.update(job, std::nullopt, std::nullopt, std::nullopt, -5.0);
    const QString newTarget = QStringLiteral("/home/u/Downloads/renamed.bin");
    EXPECT_EQ(q.find(e.id())->target, newTarget);
    EXPECT_EQ(q.find(e.id())->elapsed, 0);
    // After a rename the old path is reported as gone and the new one as touched. A listener that
    // reads both sets can drop one row and refresh the other without knowing that they belong to
    // one entry.
    EXPECT_TRUE(q.gone().contains(e.target));
    EXPECT_FALSE(q.touched().contains(e.target));
    EXPECT_TRUE(q.touched().contains(newTarget));
    EXPECT_EQ(q.targets().value(newTarget), e.id());
    EXPECT_FALSE(q.targets().contains(e.target));
    EXPECT_TRUE(q.unsaved().contains(e.id()));

    // Written then removed before the writer runs: only deleted.
    ASSERT_TRUE(q.remove({e.id()}, {}).ok());
    EXPECT_FALSE(q.unsaved().contains(e.id()));
    EXPECT_TRUE(q.unsavedRemovals().contains(e.id()));
    // Hands over the ids to write and the ids to delete together and empties both sets, so each
    // change is given to the writer once.
    const auto [saved, removed] = q.takeUnsaved();
    EXPECT_TRUE(removed.contains(e.id()));
    EXPECT_TRUE(q.unsavedRemovals().isEmpty());
    expectConsistent(q);
}

TEST(DownloadQueue, ForgetBytesAndDropFinished)
{
    DownloadQueue q;
    auto e = named(1, State::paused(400, SingleDownloadPauseReason::user));
    e.layout = PartialLayout::ranges;
    e.partial = SingleDownloadPartialFile::Identity{1, 2};
    e.done = ByteRanges(std::vector<ByteRanges::Range>{{0, 400}});
    ASSERT_TRUE(q.insert(e).ok());
    // Resets what is known about the partial file: layout, identity and finished ranges. The job's
    // state is left alone, so the entry is still paused at 400 bytes.
    q.forgetBytes(e.id());
    const auto forgotten = q.find(e.id());
    EXPECT_EQ(forgotten->layout, PartialLayout::prefix);
    EXPECT_FALSE(forgotten->partial.has_value());
    EXPECT_TRUE(forgotten->done.isEmpty());
    EXPECT_EQ(forgotten->job.state, e.job.state);

    ASSERT_TRUE(q.insert(named(2, State::completed())).ok());
    ASSERT_TRUE(q.insert(named(3, State::completed())).ok());
    // Returns how many entries were dropped. The paused entry survives, and a second call finds
    // nothing and returns 0.
    EXPECT_EQ(q.dropFinished(), 2);
    EXPECT_EQ(q.count(), 1);
    EXPECT_EQ(q.dropFinished(), 0);
    expectConsistent(q);
}

} // namespace

namespace {

// Entries are kept packed; every field must come back exactly as it went in.
TEST(DownloadQueue, EntriesComeBackExactly)
{
    std::vector<DownloadQueueEntry> cases;
    auto plain = entry({.sources = {source(hub1, QStringLiteral("anna"), QStringLiteral("Share/file.bin"))},
                        .current = RemoteFileListSource{QUuid::createUuid(), hub1, QStringLiteral("anna")}});
    cases.push_back(plain);

    auto rich = entry({.name = QStringLiteral("Ёлка — ü.flac"),
                       .directory = QStringLiteral("/home/u/Загрузки"),
                       .sources = {source(hub1, QStringLiteral("anna"), QStringLiteral("elsewhere/x")),
                                   source({}, QStringLiteral("Jose\u0301")), source(hub2, QStringLiteral("bob"))},
                       .state = State::paused(77, SingleDownloadPauseReason::noAccess),
                       .content = 99,
                       .order = -3,
                       .priority = QueuePriority::highest});
    rich.job.selection.remotePath = QStringLiteral("Music/другое имя.flac"); // the name is not the path's end
    rich.job.destination->fileName = QStringLiteral("local name.flac");
    // The target is derived from the job's destination, so it has to be computed again after the
    // file name changed; a stale one would not agree with the job it is stored with.
    rich.target = DownloadQueueEntry::targetOf(rich.job);
    // Sets the problem to a null string, which is not the same as having no problem. Packing must
    // keep the optional filled.
    rich.problem = QString();
    // A negative number and one with all 64 bits set would expose a lost sign or a narrowed field.
    rich.partial = SingleDownloadPartialFile::Identity{-5, 0xFFFFFFFFFFFFFFFFull};
    rich.layout = PartialLayout::ranges;
    rich.done = ByteRanges(std::vector<ByteRanges::Range>{{0, 10}, {20, 30}});
    rich.elapsed = 12.5;
    rich.held = true;
    rich.restartHold = true;
    cases.push_back(rich);

    // Covers the opposite end: no destination, no sources and an empty remote path, so absent
    // values must come back absent.
    auto bare = entry({.name = QStringLiteral("bare"), .destination = false, .state = State::failed(SingleDownloadFailure::checkFailed)});
    bare.job.selection.remotePath = QString();
    cases.push_back(bare);

    auto placeholder = entry({.name = QStringLiteral("old")});
    // The placeholder root takes the place of a validated one, and it has to survive the round
    // trip as that same value.
    placeholder.job.selection.tth = TigerTreeRoot::placeholder();
    cases.push_back(placeholder);

    DownloadQueue q;
    for (const auto &e : cases)
        ASSERT_TRUE(q.insert(e).ok());
    for (const auto &e : cases)
        EXPECT_EQ(q.find(e.id()), e) << e.job.selection.remoteName.toStdString();
    // The rich entry has order number -3 but still comes second, since ordered() goes by insertion
    // and not by that number.
    EXPECT_EQ(q.ordered(), cases);
}

} // namespace
