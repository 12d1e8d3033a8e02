// Automatic sourcing against a real client: ncdc shares two files on a real uhub (127.0.0.1);
// both are queued with a source nobody answers for. One round, through the hub registry's real
// stores and sandboxed Hubwarden sessions, searches one of them by TTH, adds ncdc's user as its
// source and logs its summary; ncdc's list, fetched through the file-list service, then gives
// the other file the same source.
#include "BrindleApp/autosource/AlternateSourceSearch.h"
#include "BrindleApp/downloadfrontend/FrontEndFixtures.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/peers/HubPeerTurns.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/autosource/AutoSourceFixtures.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/FileDigests.h"
#include "support/TestEnv.h"
#include "BrindleApp/hubs/RealHubChecks.h"

#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using interop::waitFor;

// Fills whole 32-bit words, so the size must be a multiple of four or the last bytes stay unset.
// Random contents give the two shared files different roots.
QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

} // namespace

// The two files reach their source by different routes: the round searches one, and the list of
// the person it finds supplies the other. The parts are declared so that those the search uses
// outlive it.
TEST(AlternateSourcesNcdc, ARoundFindsARealClientAndItsListSourcesTheRestOfTheQueue)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux", "rhash"}))
        GTEST_SKIP() << why->toStdString();
    const QString helper = kxtest::binDir() + QStringLiteral("/Hubwarden");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << "Hubwarden is not built";

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());
    // A new folder for each run, so nothing left by an earlier session or share is picked up.
    const QString home = kxtest::testHome() + QStringLiteral("/auto-") + QUuid::createUuid().toString(QUuid::Id128);
    const QStringList names{QStringLiteral("first.bin"), QStringLiteral("second.bin")};
    QStringList roots;
    for (const QString &n : names) {
        frontend::write(home + QStringLiteral("/share/") + n, randomBytes(256 * 1024));
        // The roots come from a separate tool, so the search is checked against values the
        // application didn't compute. A root of 192 bits takes 39 base32 characters.
        roots << kxtest::rhashRoot(home + QStringLiteral("/share/") + n);
        ASSERT_EQ(roots.back().size(), 39);
    }
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(interop::startSharingFolder(ncdc, home + QStringLiteral("/session"), home + QStringLiteral("/share"),
                                            QStringLiteral("kxpeer"), names))
        << ncdc.screen().toStdString();
    ncdc.type(QStringLiteral("/open test ") + url);

    // Our side as the application makes it: the registry's hub stores, the shared peer sessions,
    // the file-list service, the queue store with its scheduler.
    QTemporaryDir dir;
    UserDefaults hubDefaults(dir.filePath(QStringLiteral("hub-settings")));
    PeerInbox inbox;
    // Keeps the sessions alive beyond the registry, so they can be ended explicitly at the close
    // of the test.
    std::vector<std::shared_ptr<HubSessionPort>> made;
    HubRegistry::Options options;
    options.makeSession = [&made, helper] {
        made.push_back(HubSessionAdapter::make(helper));
        return made.back();
    };
    auto registry = std::make_unique<HubRegistry>(hubDefaults, inbox, options);
    const auto opened = registry->connect(url, QStringLiteral("kxauto"), QString(), HubTextEncoding::utf8, false, true);
    ASSERT_TRUE(opened.ok());
    HubBrowserStore *const store = opened.value();
    store->users().viewers = 1;
    // Being connected isn't enough: the peer must also be in the user list, since the queue below
    // decides from that list who can be reached.
    ASSERT_TRUE(waitFor([&] { return store->isConnected() && store->users().directory().users.contains(QStringLiteral("kxpeer")); }, 40000))
        << store->status().toStdString() << ncdc.screen().toStdString();
    // Sources are compared by address, so the jobs and the later check both use the store's
    // canonical form rather than the address as typed.
    const QString at = store->activeAddress()->canonicalURL();
    PeerSessionPool pool;
    HubPeerTurns turns;
    HubFileListService lists(HubFileListService::liveTransport(pool, turns));

    // A person counts as reachable while the hub lists them. "nobody" isn't listed, so both files
    // begin without anyone to serve them.
    schedfixtures::Rig rig(1, [&](DownloadQueueStore::Options &o) {
        o.reachable = [store](const DownloadSource &s) { return store->users().directory().users.contains(s.nickname); };
    });
    std::vector<QUuid> ids;
    for (qsizetype i = 0; i < names.size(); ++i) {
        SingleDownloadJob j = opsfixtures::job(rig.downloads(), i, 256 * 1024, QStringLiteral("nobody"));
        j.selection.source.address = at;
        j.selection.remoteName = names[i];
        // The prepared job is given the real file's root and name before it is added; with its own
        // root neither the search nor the list could match it.
        j.selection.tth = *TigerTreeRoot::validating(roots[i]);
        j.destination = SingleDownloadDestination{rig.downloads(), names[i]};
        ASSERT_TRUE(rig.store->add(j));
        ids.push_back(j.id);
    }

    // Installed before the search exists, so that its first line is caught as well.
    autosource::LogLines log;
    AlternateSourceSearch::Policy policy;
    // The loop starts the round by itself after this interval. The collecting time is longer than
    // in the other tests because a real client has to answer over the hub.
    policy.interval = 1500ms;
    policy.collect = 4000ms;
    policy.patience = 4000ms;
    policy.listTimeout = 60'000ms;
    AlternateSourceSearch search(*rig.store, *rig.scheduler, AlternateSourceHubs::registry(*registry, lists), *rig.defaults,
                                 policy);
    search.setOn(true);
    ASSERT_TRUE(waitFor([&] { return search.last().has_value(); }, 60000)) << ncdc.screen().toStdString();
    // Copied, because the loop goes on and a later round would replace the last outcome.
    const auto outcome = *search.last();
    EXPECT_TRUE(names.contains(outcome.file));
    EXPECT_EQ(outcome.hubs, 1);
    EXPECT_EQ(outcome.found, 1);
    EXPECT_EQ(outcome.added, 1);
    EXPECT_EQ(log.starting(QStringLiteral("search=complete hubs=1 answers=1 added=1")), 1) << log.kept.join(u'\n').toStdString();

    // An entry that is no longer in the queue counts as not having the peer.
    const auto hasPeer = [&](const QUuid &id) {
        const auto e = rig.store->queue().entry(id);
        return e && std::any_of(e->sources.begin(), e->sources.end(), [&](const DownloadSource &s) {
                   return s.nickname == QStringLiteral("kxpeer") && s.hubAddress == at;
               });
    };
    // Waits for both routes: the search's answer for one file and the fetched list for the other.
    ASSERT_TRUE(waitFor([&] { return hasPeer(ids[0]) && hasPeer(ids[1]); }, 60000))
        << log.kept.join(u'\n').toStdString() << ncdc.screen().toStdString();
    // Which file the round chose isn't fixed, so the entry is found by the name in the outcome.
    const auto searched = rig.store->queue().entry(outcome.file == names[0] ? ids[0] : ids[1]);
    const auto viaSearch = std::find_if(searched->sources.begin(), searched->sources.end(),
                                        [](const DownloadSource &s) { return s.nickname == QStringLiteral("kxpeer"); });
    // The path comes from the client's answer and includes its share's folder, so just the ending
    // is compared.
    EXPECT_TRUE(viaSearch->remotePath.endsWith(QStringLiteral("/") + outcome.file)) << viaSearch->remotePath.toStdString();
    ASSERT_TRUE(waitFor([&] { return log.starting(QStringLiteral("list=matched")) >= 1; }, 10000));
    // The list contains both queued files, hence two matches, but the searched one already has
    // this person from the round, so one source is added.
    EXPECT_TRUE(log.kept.filter(QStringLiteral("list=matched")).front().contains(QStringLiteral(" matches=2 added=1 full=0")))
        << log.kept.join(u'\n').toStdString();

    // From here the order matters: the search and its tasks use the registry and the list service,
    // so they must have stopped before the registry shuts down. The sessions are ended after the
    // registry has let go of them, and the client and the hub go last.
    search.setOn(false);
    waitFor([&] { return !search.listTaskRunning() && !search.roundRunning(); }, 10000);
    hubstoretest::completes([&] { return registry->shutdown(); }, 15000);
    registry.reset();
    hubtest::endRealHubSessions(made);
    ncdc.stop();
    hub.stop();
}
