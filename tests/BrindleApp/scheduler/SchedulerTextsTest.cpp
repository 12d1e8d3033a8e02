// What the queue's views say about files whose sources fail or whose people rest: the row,
// status, source and person texts read the scheduler's own records on its clocks, and they clear
// when the rest runs out or the file is done.
#include "SchedulerFixtures.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/LocaleText.h"

using namespace schedfixtures;
using Standing = DownloadQueueStore::SourceStanding;

namespace {

// The row model of a job as the queue table shows it.
DownloadQueueRowModel row(DownloadQueueStore &store, const QUuid &id)
{
    const auto entry = store.queue().entry(id);
    QueueRow r;
    if (entry) {
        r.name = entry->job.selection.remoteName;
        r.size = entry->job.selection.size;
    }
    return store.rowModel(r, id);
}

// Ends the job's running download because its source went away: it waits for a source again.
void loseSource(Rig &rig, const QUuid &id)
{
    for (const auto &d : rig.started) {
        if (d->job.id == id && !d->result)
            d->result = ending(d->job, SingleDownloadState::paused(0, SingleDownloadPauseReason::sourceLost));
    }
    EXPECT_TRUE(opsfixtures::until([&] { return !rig.store->running().contains(id); }));
}

} // namespace

TEST(SchedulerTexts, AFailingSourceShowsItsFailureAndRetryUntilTheBackOffEnds)
{
    Rig rig(3);
    const QUuid id = rig.addLive(1, QStringLiteral("alice"));
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);
    const auto alice = rig.store->queue().entry(id)->sources.front();
    rig.scheduler->note(failed(false, false), alice, id);
    loseSource(rig, id);
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u) << "the source waits out its back-off";

    const auto entry = *rig.store->queue().entry(id);
    const QDateTime retry = rig.wall.addSecs(60);
    const QString problem = *rig.scheduler->sourceHealth().value(id).value(alice).localizedProblem();
    EXPECT_EQ(rig.store->statusText(entry),
              L10n::tr(ru("Ожидает источник · повтор в {0}", LocaleText::shortTime(retry))));
    const auto state = rig.store->sourceState(alice, entry);
    EXPECT_EQ(state.standing, Standing::resting);
    EXPECT_EQ(state.text, L10n::tr(ru("Повтор в {0}", LocaleText::shortTime(retry))));
    const auto person = rig.store->personState({alice}, entry);
    EXPECT_EQ(person.text, state.text);
    const auto model = row(*rig.store, id);
    EXPECT_EQ(model.status, rig.store->statusText(entry));
    EXPECT_EQ(model.errors, QStringLiteral("alice (") + problem + QLatin1Char(')'));

    // The back-off runs out on the scheduler's clocks, not the machine's.
    rig.clock += 61s;
    rig.wall = rig.wall.addSecs(61);
    EXPECT_EQ(rig.store->statusText(entry), L10n::tr(ru("В очереди")));
    EXPECT_EQ(rig.store->sourceState(alice, entry).text, L10n::tr(ru("Готов, была ошибка")));
    EXPECT_TRUE(row(*rig.store, id).errors.isEmpty());

    // Once the file is done its records go, and nothing of it is shown any more.
    rig.scheduler->scheduleSoon(true);
    rig.settle();
    ASSERT_EQ(rig.started.size(), 2u);
    rig.started.back()->result = ending(rig.started.back()->job, SingleDownloadState::completed());
    EXPECT_TRUE(opsfixtures::until([&] { return !rig.store->queue().entry(id); }));
    EXPECT_FALSE(rig.store->sourceHealth().contains(id));
    EXPECT_TRUE(rig.store->liveDownloads().empty());
}

TEST(SchedulerTexts, ARestingPersonShowsTheRestOnEverySourceUntilItEnds)
{
    Rig rig(3);
    const QUuid id = rig.addLive(1, QStringLiteral("alice"), 'A');
    const auto onA = rig.store->queue().entry(id)->sources.front();
    auto onB = onA;
    onB.hubAddress = liveHub('B');
    ASSERT_EQ(rig.store->addSources({onB}, id), 1);
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);
    // No free slots: the person rests on both hubs, and running downloads show who serves.
    rig.scheduler->note(failed(true, false), onA, id);
    loseSource(rig, id);
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);

    const auto entry = *rig.store->queue().entry(id);
    const auto rest = rig.scheduler->personRest().value(DownloadPerson{liveHub('B'), QStringLiteral("alice")});
    ASSERT_TRUE(rest.retryDate);
    const QString resting = L10n::tr(ru("Повтор в {0}", LocaleText::shortTime(*rest.retryDate)));
    for (const auto &s : {onA, onB}) {
        const auto state = rig.store->sourceState(s, entry);
        EXPECT_EQ(state.standing, Standing::resting) << s.hubAddress.toStdString();
        EXPECT_EQ(state.text, resting);
        EXPECT_EQ(state.help, rest.problem);
    }
    ASSERT_EQ(rig.store->people(entry).size(), 1u);
    EXPECT_EQ(rig.store->personState(rig.store->people(entry).front(), entry).text, resting);
    EXPECT_TRUE(rig.store->statusText(entry).startsWith(L10n::tr(ru("Ожидает источник"))));

    // The rest runs out on the scheduler's clock.
    rig.clock += 121s;
    rig.wall = rig.wall.addSecs(121);
    for (const auto &s : {onA, onB})
        EXPECT_NE(rig.store->sourceState(s, entry).standing, Standing::resting) << s.hubAddress.toStdString();
    EXPECT_EQ(rig.store->statusText(entry), L10n::tr(ru("В очереди")));
}

TEST(SchedulerTexts, TheStoreKeepsItsOwnRecordsAgainWhenTheSchedulerGoes)
{
    Rig rig(3);
    const QUuid id = rig.addLive(1, QStringLiteral("alice"));
    rig.settle();
    rig.scheduler->note(failed(false, false), rig.store->queue().entry(id)->sources.front(), id);
    EXPECT_TRUE(rig.store->sourceHealth().contains(id));
    opsfixtures::stop(*rig.store);
    rig.scheduler.reset();
    EXPECT_TRUE(rig.store->sourceHealth().isEmpty()) << "no reading through a scheduler that is gone";
    EXPECT_TRUE(rig.store->activeSources().isEmpty());
}
