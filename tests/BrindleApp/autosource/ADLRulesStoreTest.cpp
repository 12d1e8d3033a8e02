// The rules store: what it keeps in the settings, and applying the rules to an opened list, with
// the matches of queueing rules placed by the real download front end over a real queue store.
#include "BrindleApp/autosource/ADLRulesStore.h"
#include "BrindleApp/autosource/AutoSourceSettings.h"
#include "BrindleApp/downloadfrontend/FrontEndFixtures.h"
#include "support/InterfaceLanguageTest.h"

#include <gtest/gtest.h>

namespace {

using frontend::file;
using frontend::folder;

// Runs generated file lists through a rules store and checks what it reports, queues and saves. A
// run goes from the rules to the matches, then hands the matches of queueing rules to an action:
// the front end of the rig, or a function the test puts in its place. The outcome comes back as an
// ADLRun and is also kept as the store's last run, which the settings pane turns into words. The
// store starts switched off, so a test has to turn it on before a run can find anything.
ADLRule rule(const QString &pattern, bool queues)
{
    ADLRule r;
    r.pattern = pattern;
    r.queues = queues;
    return r;
}

// Blocks until the store's asynchronous run is done. Passing no source stands for a list that was
// opened from a file.
ADLRun run(ADLRulesStore &store, const DCFileList &list, std::optional<RemoteFileListSource> source)
{
    return syncwait::wait(store.run(list, QStringLiteral("alice.xml.bz2"), std::move(source)));
}

struct ADLRulesStoreTest : kxtest::InterfaceLanguageTest {
    frontend::FrontRig rig;
    // Has to follow `rig`, since members are initialised in the order they are declared and this
    // one is bound to the rig's settings.
    UserDefaults &defaults = *rig.defaults;
};

} // namespace

TEST_F(ADLRulesStoreTest, StartsFromTheSettingsAndLeavesAnUnreadableListAloneUntilTheRulesChange)
{
    {
        ADLRulesStore store(defaults);
        EXPECT_TRUE(store.rules().empty());
        EXPECT_FALSE(store.isOn());
        // The switch is off already, so this changes nothing and must leave the key absent.
        store.setOn(false);
        EXPECT_FALSE(defaults.contains(ADLRulesStore::onKey)) << "an unchanged switch is not written";
        // The rule carries an id the store has never seen, and update() replaces by id only.
        store.update(rule(QStringLiteral("x"), false));
        EXPECT_FALSE(defaults.contains(ADLRulesStore::rulesKey)) << "an unknown rule is neither added nor written";
    }
    // Proper JSON, but the rule lacks most of its members, so decoding refuses the list. The
    // switch has its own key and is still read.
    defaults.set(ADLRulesStore::rulesKey, QByteArray("[{\"id\":1}]"));
    defaults.set(ADLRulesStore::onKey, true);
    ADLRulesStore store(defaults);
    EXPECT_TRUE(store.rules().empty());
    EXPECT_TRUE(store.isOn());
    // Loading must not save the empty list it fell back to, or the user's unreadable rules would
    // be lost just by starting.
    EXPECT_EQ(defaults.data(ADLRulesStore::rulesKey), QByteArray("[{\"id\":1}]"));

    auto r = rule(QStringLiteral("live"), true);
    // The first real change replaces the unreadable bytes. `r` keeps its id, so the update below
    // turns "live" into "concert" in place and one rule is stored, not two.
    store.add(r);
    r.pattern = QStringLiteral("concert");
    store.update(r);
    EXPECT_EQ(ADLRule::decode(*defaults.data(ADLRulesStore::rulesKey)), std::optional(std::vector<ADLRule>{r}));
    ADLRulesStore again(defaults);
    EXPECT_EQ(again.rules(), std::vector<ADLRule>{r});
    store.remove({r.id});
    // Removing the last rule stores an empty array, which decodes to an empty list and not to the
    // nullopt of unreadable data.
    EXPECT_EQ(ADLRule::decode(*defaults.data(ADLRulesStore::rulesKey)), std::optional(std::vector<ADLRule>{}));
}

TEST_F(ADLRulesStoreTest, QueueingMatchesGoThroughTheFrontEndAndAreRefusedWithoutADownloadFolder)
{
    // The refusals and summaries below are compared as Russian text.
    use(AppLanguage::russian);
    ADLRulesStore store(defaults);
    store.queueThrough(*rig.store);
    store.setOn(true);
    // This rule takes the two "live" files and tries to queue them. The next one takes the cover
    // and only reports it, hence three matches but two refusals.
    store.add(rule(QStringLiteral("live"), true));
    store.add(rule(QStringLiteral("cover"), false));
    const DCFileList list = frontend::list(folder(QStringLiteral("Shows"), file(QStringLiteral("live-1.mkv"), 100, 1)
                                                                            + file(QStringLiteral("cover.jpg"), 5, 2)
                                                                            + file(QStringLiteral("live-2.mkv"), 200, 3)));
    const auto alice = frontend::source();

    // No download folder: nothing is placed anywhere by a rule.
    auto refused = run(store, list, alice);
    EXPECT_EQ(refused.matches.size(), 3u);
    EXPECT_EQ(refused.queued, 0);
    EXPECT_EQ(refused.refused, 2);
    EXPECT_EQ(refused.refusal, QStringLiteral("Не задана папка загрузок: правило не должно выбирать место само."));
    EXPECT_EQ(rig.queue->queue().count(), 0);
    EXPECT_EQ(store.lastRun(), refused);

    // A list opened from a file has nobody to download from.
    const auto fromFile = run(store, list, std::nullopt);
    EXPECT_EQ(fromFile.refused, 2);
    EXPECT_EQ(fromFile.refusal, QStringLiteral("Список открыт из файла: добавлять в очередь некого."));
    EXPECT_EQ(ADLRulesStore::summary(fromFile),
              QStringLiteral("Найдено: 3 · не добавлено 2 · Список открыт из файла: добавлять в очередь некого."));

    // From here on a folder is set, and files go into a subfolder named after the person:
    // "live-1.mkv" lands in "alice", without the "Shows" folder it had in the list.
    rig.useRoot(DownloadLayout::Mode::byPerson);
    const auto queued = run(store, list, alice);
    EXPECT_EQ(queued.queued, 2);
    EXPECT_EQ(queued.refused, 0);
    QStringList targets;
    for (const auto &e : rig.entries())
        targets << e.target;
    // Sorted so that the check does not depend on the order in which the queue returns its
    // entries.
    targets.sort();
    EXPECT_EQ(targets, (QStringList{rig.downloads() + QStringLiteral("/alice/live-1.mkv"),
                                    rig.downloads() + QStringLiteral("/alice/live-2.mkv")}));
    EXPECT_EQ(ADLRulesStore::summary(queued), QStringLiteral("Найдено: 3 · в очередь 2"));

    // The same list again: the files are queued already, so the source joins them.
    const auto again = run(store, list, frontend::source(QStringLiteral("bob")));
    // `queued` counts accepted attempts, not new entries: two are accepted while the queue stays
    // at two files.
    EXPECT_EQ(again.queued, 2);
    EXPECT_EQ(rig.queue->queue().count(), 2);
    for (const auto &e : rig.entries())
        EXPECT_EQ(e.sources.size(), 2u) << e.target.toStdString();
}

TEST_F(ADLRulesStoreTest, EveryQueueingMatchIsTriedAndTheFirstReasonIsKept)
{
    ADLRulesStore store(defaults);
    store.setOn(true);
    store.add(rule(QStringLiteral("f"), true));
    QByteArray body;
    for (int i = 0; i < 5; ++i)
        body += file(QStringLiteral("f%1").arg(i), 1, quint64(i));
    int calls = 0;
    // Both hooks are replaced, so the answers come from the test and no real queue is involved.
    store.hasDownloadFolder = [] { return true; };
    store.queueMatch = [&](const ADLMatch &, const DCFileList &, const RemoteFileListSource &) -> Result<Unit, QString> {
        ++calls;
        // Calls 2 and 4 fail out of five, which leaves three queued and two refused. A refusal
        // must not end the loop, and the later "fourth" must not overwrite "second".
        if (calls == 2)
            return Result<Unit, QString>::failure(QStringLiteral("second"));
        if (calls == 4)
            return Result<Unit, QString>::failure(QStringLiteral("fourth"));
        return Unit{};
    };
    const auto r = run(store, frontend::list(body), frontend::source());
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(r.queued, 3);
    EXPECT_EQ(r.refused, 2);
    EXPECT_EQ(r.refusal, QStringLiteral("second"));

    // Rules that only report never reach the action.
    store.update([&] { auto x = store.rules().front(); x.queues = false; return x; }());
    calls = 0;
    const auto reported = run(store, frontend::list(body), frontend::source());
    EXPECT_EQ(calls, 0);
    // Counts and reason start afresh in a new run; nothing carries over from the refusals above.
    EXPECT_EQ(std::tuple(reported.queued, reported.refused, reported.refusal), std::tuple(qint64(0), qint64(0), std::optional<QString>()));
}

TEST_F(ADLRulesStoreTest, AtMost2000MatchesAreKeptAndTheSummaryGroupsDigits)
{
    use(AppLanguage::english);
    ADLRulesStore store(defaults);
    store.setOn(true);
    store.add(rule(QStringLiteral("f"), false));
    QByteArray body;
    for (int i = 0; i < 2500; ++i)
        body += file(QStringLiteral("f%1").arg(i), 1, quint64(i));
    const auto r = run(store, frontend::list(body), frontend::source());
    ASSERT_EQ(r.matches.size(), 2000u);
    // The walk goes in list order, so the 2000 kept out of 2500 are f0 to f1999. The summary below
    // counts the kept ones.
    EXPECT_EQ(r.matches.back().name, QStringLiteral("f1999"));
    EXPECT_EQ(ADLRulesStore::summary(r), QStringLiteral("Found: 2,000"));

    ADLRulesSettings pane(store);
    EXPECT_EQ(pane.lastRunSummary(), QStringLiteral("Found: 2,000"));
    store.setOn(false);
    // A run while switched off still returns a result with its time, but leaves no last run
    // behind, so the pane does not go on showing the old count.
    const auto off = run(store, frontend::list(body), frontend::source());
    EXPECT_TRUE(off.matches.empty());
    EXPECT_TRUE(off.at.has_value());
    EXPECT_FALSE(store.lastRun());
    EXPECT_EQ(pane.lastRunSummary(), QStringLiteral("No lists have been opened yet"));
    store.setOn(true);
    // With the rules on and no match there is a last run with zero matches, which the pane words
    // differently from having no run at all.
    store.update([&] { auto x = store.rules().front(); x.pattern = QStringLiteral("nothing-like-it"); return x; }());
    run(store, frontend::list(body), frontend::source());
    EXPECT_EQ(pane.lastRunSummary(), QStringLiteral("The rules found nothing"));
}

TEST_F(ADLRulesStoreTest, ThePaneEditsTheStoreThroughItsAdapter)
{
    ADLRulesStore store(defaults);
    ADLRulesSettings pane(store);
    int changes = 0;
    QObject counting;
    QObject::connect(&pane, &SettingsRulesStore::changed, &counting, [&] { ++changes; });
    SettingsRule shown;
    shown.pattern = QStringLiteral("live");
    // The pane and the store have separate types for scope and size bound. The checks below read
    // the values once on the store's side and once after the way back, so a wrong mapping in
    // either direction shows.
    shown.scope = SettingsRule::Scope::fullPath;
    shown.sizeBound = SettingsRule::SizeBound::atMost;
    shown.sizeBytes = 9;
    shown.queues = true;
    pane.add(shown);
    pane.setOn(true);
    ASSERT_EQ(store.rules().size(), 1u);
    EXPECT_EQ(store.rules().front().scope, ADLRule::Scope::fullPath);
    EXPECT_EQ(store.rules().front().sizeBound, ADLRule::SizeBound::atMost);
    EXPECT_EQ(pane.rules(), std::vector<SettingsRule>{shown});
    pane.remove({shown.id});
    EXPECT_TRUE(store.rules().empty());
    // One signal each for the add, the switch and the removal.
    EXPECT_EQ(changes, 3);
}
