// ncdc shares a folder on a real uhub; our hub store signs in through the sandboxed Hubwarden,
// the pane receives ncdc's list the way a double-click on the user does, the user browses into
// the shared folder and queues its "Album" from the table's menu: every file of it becomes a
// queue entry below the downloads root with ncdc as its source. Running the downloads is the
// scheduler's part; this test stops at the queue.
#include "BrindleApp/downloadfrontend/FrontEndFixtures.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/peers/HubPeerTurns.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/peers/inbox/InboxDoor.h"
#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/ui/filelists/SavedFileListPane.h"
#include "BrindleApp/ui/filelists/SavedFileListTexts.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/TestEnv.h"
#include "BrindleApp/hubs/RealHubChecks.h"

#include <QMenu>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace frontend;
using interop::waitFor;

namespace {
// The wait for ncdc below looks for track0.bin and track3.bin, so with fewer than four files it
// would run into its time limit.
constexpr int albumFiles = 4;
}

TEST(NcdcListBrowser, BrowseARealClientsListAndQueueAFolder)
{
    // Missing outside programs skip the test, but a missing Hubwarden fails it, because that one
    // belongs to this build.
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux"}))
        GTEST_SKIP() << why->toStdString();
    const QString helper = kxtest::binDir() + QStringLiteral("/Hubwarden");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << "Hubwarden is not built";

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());
    // A new folder for each run, so no ncdc session or share from an earlier run is picked up.
    const QString home = kxtest::testHome() + QStringLiteral("/browse-") + QUuid::createUuid().toString(QUuid::Id128);
    // Each file has its own size, from 500 to 800 bytes, and its own letter. The contents and so
    // the hashes differ, and the queue gets four separate entries.
    for (int i = 0; i < albumFiles; ++i)
        write(home + QStringLiteral("/share/Album/track%1.bin").arg(i), QByteArray(500 + i * 100, char('a' + i)));
    write(home + QStringLiteral("/share/notes.txt"), "notes\n");

    interop::NcdcPeer ncdc;
    const QString session = home + QStringLiteral("/session");
    ASSERT_TRUE(QDir().mkpath(session));
    ASSERT_TRUE(ncdc.start(session));
    ncdc.type(interop::activePortLine());
    for (const char *line : {"/set nick kxpeer", "/set local_address 127.0.0.1", "/set active_ip 127.0.0.1",
                             "/set active true", "/set tls_policy disabled"})
        ncdc.type(QString::fromLatin1(line));
    ncdc.type(QStringLiteral("/share files ") + home + QStringLiteral("/share"));
    ncdc.type(QStringLiteral("/refresh"));
    // Counts the polls so that only every 250th one repeats the refresh, in case the first did not
    // pick up the files.
    int rounds = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            if (++rounds % 250 == 0)
                ncdc.type(QStringLiteral("/refresh"));
            return interop::ncdcLists(session, {QStringLiteral("track0.bin"), QStringLiteral("track3.bin")});
        },
        90000))
        << ncdc.screen().toStdString();
    // The hub is opened only after the shared files are listed, so the user does not appear there
    // with an empty share.
    ncdc.type(QStringLiteral("/open test ") + url);

    FrontRig rig;
    // This layout puts a folder named after the user below the downloads root, which is where the
    // "/kxpeer/" in the expected targets comes from.
    rig.useRoot(DownloadLayout::Mode::byPerson);
    // Keeps every session the factory makes, so that they can be ended explicitly at the end. The
    // factory refers to this list, so it is declared before the hub store.
    std::vector<std::shared_ptr<HubSessionPort>> made;
    auto hubs = std::make_unique<HubBrowserStore>(*rig.defaults, nullptr, nullptr, [&made, helper] {
        made.push_back(HubSessionAdapter::make(helper));
        return made.back();
    });
    PeerInbox inbox;
    hubs->users().viewers = 1;
    hubs->peerInbox = &inbox;
    ASSERT_TRUE(hubs->connect(url, QStringLiteral("kxbrowse"), QString(), HubTextEncoding::utf8, false, true, HubCounts{1, 0, 0}, 0).ok());
    // Being connected is not enough: the list can be requested only once the other user is in the
    // hub's directory.
    ASSERT_TRUE(waitFor([&] { return hubs->isConnected() && hubs->users().directory().users.contains(QStringLiteral("kxpeer")); }, 40000))
        << hubs->status().toStdString() << ncdc.screen().toStdString();

    PeerSessionPool pool;
    HubPeerTurns turns;
    HubFileListService service(HubFileListService::liveTransport(pool, turns));
    // The address is taken from the live connection in its canonical form, because the queue
    // entries are compared with it at the end.
    const RemoteFileListSource peer{QUuid::createUuid(), hubs->activeAddress()->canonicalURL(), QStringLiteral("kxpeer")};
    const QString folder = rig.dir.filePath(QStringLiteral("File Lists"));
    QDir().mkpath(folder);

    SavedFileListStore store;
    SavedFileListPane::Services services;
    services.downloads = rig.store.get();
    SavedFileListPane pane(store, *rig.defaults, {}, services, false);
    pane.resize(1000, 600);
    pane.show();
    // ncdc may still send a list without the album while it hashes: receive it again then.
    qint64 album = -1;
    for (int round = 0; round < 4 && album < 0; ++round) {
        // The lambda refers to local objects, so each round waits for the load to end before the
        // next begins.
        store.beginLoad(peer.nickname, peer, [&](std::stop_token stop, FileListProgress::Report progress) {
            return service.downloadRecovering(peer, hubs.get(), folder, true, stop, std::move(progress));
        });
        // Checked right after the start: the state view must already have a title while the fetch
        // is running.
        EXPECT_TRUE(store.isLoading());
        EXPECT_FALSE(pane.stateTitle().isEmpty());
        ASSERT_TRUE(waitFor([&] { return !store.isLoading(); }, 60000));
        ASSERT_TRUE(store.document()) << store.error().value_or(QString()).toStdString();
        // A negative id means the album is not in the list yet. The next round then asks for a
        // whole new list, at most four times.
        album = node(*store.document(), QStringLiteral("Album"));
        if (album < 0)
            ncdc.type(QStringLiteral("/refresh"));
    }
    ASSERT_GE(album, 0);
    EXPECT_TRUE(pane.showsTable());

    // Into the shared folder, as a double-click would, then the album from the menu.
    store.navigate(*store.document()->parentID(album), std::nullopt, true);
    ASSERT_TRUE(waitFor([&] { return !store.isFiltering(); }, 5000));
    EXPECT_EQ(SavedFileListTexts::chain(store).size(), 2);
    store.select({album});
    // Scripted before the item is triggered, because the folder's confirmation takes its answer
    // from here.
    rig.panels->alertAnswers.push_back({0, QueuePriority::normal});
    QMenu menu;
    pane.table().fillMenu(menu);
    ASSERT_FALSE(menu.actions().isEmpty());
    QAction *download = menu.actions().front();
    // Compared through the translation, since this test does not set a language.
    ASSERT_EQ(download->text(), L10n::tr(ru("Скачать")));
    ASSERT_TRUE(download->isEnabled());
    download->trigger();
    ASSERT_TRUE(rig.folderDone());
    ASSERT_EQ(rig.panels->alerts.size(), 1u);

    const auto entries = rig.entries();
    // notes.txt lies beside the album, not in it, so a fifth entry would mean that too much was
    // queued.
    ASSERT_EQ(entries.size(), size_t(albumFiles));
    for (const DownloadQueueEntry &e : entries) {
        EXPECT_TRUE(e.target.startsWith(rig.downloads() + QStringLiteral("/kxpeer/Album/track"))) << e.target.toStdString();
        ASSERT_EQ(e.sources.size(), 1u);
        EXPECT_EQ(e.sources.front().nickname, QStringLiteral("kxpeer"));
        EXPECT_EQ(e.sources.front().hubAddress, peer.address);
    }

    // Our sessions end first, then ncdc, and the hub stops last, so neither client loses its hub
    // while it is still running.
    hubtest::endRealHubSessions(made);
    ncdc.stop();
    hub.stop();
}
