// The transfers section while a file really moves: ncdc shares it on uhub with its upload
// limited, our hub store logs in through the sandboxed Hubwarden, the scheduler downloads it
// through the production runner, and the view shows the running file with its connection,
// progress and speed. Pictures of the section are taken mid-transfer in both languages.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/downloads/runner/SingleDownloadWiring.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/peers/inbox/InboxDoor.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/queueops/StoreFixtures.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/ui/transfers/TransfersSectionView.h"
#include "BrindleApp/uploads/UploadServer.h"

#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/FileDigests.h"
#include "support/TestEnv.h"
#include "BrindleApp/hubs/RealHubChecks.h"

#include <QStandardPaths>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using interop::waitFor;
// 12 MiB plus 777 bytes is 12,583,689 bytes. At about 1 MiB/s the transfer lasts roughly twelve
// seconds, long enough to catch it halfway, and the odd tail keeps the size off a round block
// boundary.
constexpr qint64 kSize = 12 * 1024 * 1024 + 777;

// Returns the TTH text of the file it writes; the test later builds the job from it, so the hash
// asked for is that of the bytes ncdc shares.
QString makeShared(const QString &home) { return kxtest::writeRandomFile(home + QStringLiteral("/share/movie.mkv"), kSize); }

// ncdc sharing the folder on the hub, its uploads held to about 1 MiB/s.
bool startSharing(interop::NcdcPeer &ncdc, const QString &home, const QString &url)
{
    const bool listed = interop::startSharingFolder(ncdc, home + QStringLiteral("/session"), home + QStringLiteral("/share"),
                                                    QStringLiteral("kxseed"), {QStringLiteral("movie.mkv")},
                                                    {QStringLiteral("/set upload_rate 1M")});
    // The hub is opened only after the share is set up with its rate limit, so a peer seen on the
    // hub already offers the file and cannot send it at full speed.
    if (listed)
        ncdc.type(QStringLiteral("/open test ") + url);
    return listed;
}

QString shotPath(const QString &name)
{
    // Saving a picture does not create missing folders, so the folder is made first; mkpath also
    // succeeds when it already exists.
    QDir().mkpath(QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots"));
    return QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/") + name + QStringLiteral(".png");
}

} // namespace

TEST(TransfersLiveDownload, TheSectionShowsARealDownloadWithProgressAndSpeed)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux", "rhash"}))
        GTEST_SKIP() << why->toStdString();
    const QString helper = kxtest::binDir() + QStringLiteral("/Hubwarden");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << "Hubwarden is not built";
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());
    // The random part of the name gives each run its own ncdc session and share, so state left by
    // an earlier run cannot mix in.
    const QString home = kxtest::testHome() + QStringLiteral("/live-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString tth = makeShared(home);
    // A Tiger root has 192 bits and 38 base32 characters carry only 190, so the text needs 39.
    // Stopping here keeps a failed hash from reaching the job below.
    ASSERT_EQ(tth.size(), 39);
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(startSharing(ncdc, home, url)) << ncdc.screen().toStdString();

    QTemporaryDir dir;
    UserDefaults hubDefaults(dir.filePath(QStringLiteral("hub-settings")));
    // Keeps a reference to each session the store asks for, so the end of the test can still shut
    // them down. Declared before the store, the list also outlives the factory that appends to it.
    std::vector<std::shared_ptr<HubSessionPort>> made;
    PeerInbox inbox;
    auto hubStore = std::make_unique<HubBrowserStore>(hubDefaults, nullptr, nullptr, [&] {
        made.push_back(HubSessionAdapter::make(helper));
        return made.back();
    });
    hubStore->users().viewers = 1;
    hubStore->peerInbox = &inbox;
    // Reads the snapshot when asked, not now: the store has no CID of its own until it is logged
    // in, and until then the answer is nullopt.
    inbox.adcIdentity = [&]() -> std::optional<QString> {
        return hubStore->snapshot() ? hubStore->snapshot()->ownCID : std::nullopt;
    };
    ASSERT_TRUE(hubStore->connect(url, QStringLiteral("kxlive"), QString(), HubTextEncoding::utf8, false, true,
                                  HubCounts{1, 0, 0}, 0)
                    .ok());
    // An accepted connect call is not yet a login. Both conditions matter: the source counts as
    // reachable further down only when its nickname is in the user directory.
    ASSERT_TRUE(waitFor([&] {
        return hubStore->isConnected() && hubStore->users().directory().users.contains(QStringLiteral("kxseed"));
    }, 40000)) << ncdc.screen().toStdString();
    // The lambdas below compare addresses as plain strings, so the job must carry the store's
    // canonical spelling and not the URL typed above.
    const QString address = hubStore->activeAddress()->canonicalURL();

    PeerSessionPool pool;
    opsfixtures::Rig rig;
    HubBrowserStore *const only = hubStore.get();
    // Maps a source to our only store, or to null for another address. The raw pointer is copied
    // into the queue's and scheduler's callbacks, which is why the store is declared before both.
    auto resolve = [only, address](const RemoteFileListSource &s) -> HubBrowserStore * {
        return s.address == address ? only : nullptr;
    };
    auto o = rig.options();
    o.connected = [resolve](const RemoteFileListSource &s) {
        return HubFileListService::requireConnection(s, resolve(s)).ok();
    };
    o.reachable = [only, address](const DownloadSource &s) {
        return s.hubAddress == address && only->users().directory().users.contains(s.nickname);
    };
    auto queue = rig.make(o);
    DownloadQueueScheduler::Options so;
    // Gives the id of the live connection, and nullopt for a foreign address or while the hub is
    // disconnected, so a stale id is not handed out.
    so.hubConnection = [only, address](const QString &at) -> std::optional<QUuid> {
        if (at == address && only->isConnected())
            return only->connectionID();
        return std::nullopt;
    };
    // The runner takes its hash trees from the queue, so the queue has to exist before the
    // scheduler's options are filled.
    so.makeDownload = DownloadQueueScheduler::runnerDownloads(
        DownloadQueueScheduler::productionDependencies(pool, resolve, queue->trees()));
    auto scheduler = std::make_unique<DownloadQueueScheduler>(queue.get(), so);
    // Overwritten by each run that ends, so after a restart it holds the last outcome. `watching`
    // is declared later and destroyed earlier, which cuts the connection before this variable goes
    // away.
    std::optional<SingleDownloadJob> ended;
    QObject watching;
    QObject::connect(scheduler.get(), &DownloadQueueScheduler::downloadEnded,
                     &watching, [&](QUuid, const SingleDownloadJob &final) { ended = final; });
    UploadServer server(UploadShare{}, std::nullopt, rig.defaults.get());

    auto view = std::make_unique<TransfersSectionView>(*queue, server, scheduler.get(), *rig.defaults, false);
    view->resize(1200, 520);
    view->show();

    SingleDownloadJob j;
    j.id = QUuid::createUuid();
    j.selection.source = RemoteFileListSource{hubStore->connectionID(), address, QStringLiteral("kxseed")};
    j.selection.remotePath = QStringLiteral("files/movie.mkv");
    j.selection.remoteName = QStringLiteral("movie.mkv");
    j.selection.size = kSize;
    j.selection.tth = *TigerTreeRoot::validating(tth);
    QDir().mkpath(rig.downloads());
    j.destination = SingleDownloadDestination{rig.downloads(), QStringLiteral("movie.mkv")};
    j.state = SingleDownloadState::authorized();
    ASSERT_TRUE(queue->add(j));

    // Mid-transfer: the file row has moved on, has a speed and its connection under it.
    const auto moving = [&] {
        // The window is 1,258,368 to 10,066,952 bytes: more than a tenth done, with over a fifth
        // left. That remainder takes about 2.4 seconds at 1 MiB/s, time enough for both pictures.
        // A missing speed counts as zero and keeps the wait going.
        const auto rows = view->visibleRows();
        return !rows.empty() && rows.front().isFile() && rows.front().speed.value_or(0) > 0
               && rows.front().done > kSize / 10 && rows.front().done < kSize - kSize / 5 && rows.front().children;
    };
    // Describes the rows for a failed wait; -1 stands for a speed or a child list that is absent,
    // as distinct from zero.
    const auto seen = [&] {
        QString text;
        for (const auto &r : view->visibleRows())
            text += r.id + QStringLiteral(" status=") + r.status + QStringLiteral(" done=") + QString::number(r.done) + QStringLiteral(" speed=")
                    + QString::number(r.speed.value_or(-1)) + QStringLiteral(" children=")
                    + QString::number(r.children ? qsizetype(r.children->size()) : -1) + QLatin1Char('\n');
        return text.toStdString();
    };
    ASSERT_TRUE(waitFor(moving, 90000)) << seen();
    // A copy, so the checks that follow look at one moment while the transfer keeps moving.
    const TransferRow file = view->visibleRows().front();
    EXPECT_EQ(file.name, QStringLiteral("movie.mkv"));
    EXPECT_EQ(file.user, QStringLiteral("kxseed"));
    EXPECT_EQ(file.total, kSize);
    EXPECT_NE(TransferFormat::speed(file.speed), QStringLiteral("—"));
    // Expanding adds the connection's row under the file's, which makes two rows in the model.
    view->toggleExpanded(file.id);
    EXPECT_EQ(view->model()->rowCount(), 2);
    EXPECT_TRUE(view->footerText().contains(QStringLiteral("↓")));
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        LanguageSelection::shared().select(language);
        // Runs the event loop briefly so that the language change reaches the widgets before they
        // are grabbed.
        QTest::qWait(50);
        const QString tag = language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en");
        EXPECT_TRUE(view->grab().save(shotPath(QStringLiteral("transfers-live-") + tag)));
    }
    // The selection is shared by the process, and the loop leaves it on English; later tests would
    // otherwise start from that.
    LanguageSelection::shared().select(AppLanguage::russian);

    // A run the scheduler ends early (a source it drops, say) is started again: wait for the file
    // to leave the queue finished.
    ASSERT_TRUE(waitFor([&] { return !queue->queue().entry(j.id); }, 150000)) << ncdc.screen().toStdString();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->state.kind(), SingleDownloadState::Kind::completed);
    EXPECT_EQ(kxtest::sha256(j.destination->path()), kxtest::sha256(home + QStringLiteral("/share/movie.mkv")));
    // Once the file is done the table empties.
    EXPECT_TRUE(waitFor([&] { return view->visibleRows().empty(); }, 5000));

    // The view goes first because it was given the queue, the server and the scheduler. The queue
    // is stopped while its scheduler still exists, and the peer and hub processes end only after
    // our sessions have.
    view.reset();
    opsfixtures::stop(*queue);
    scheduler.reset();
    hubtest::endRealHubSessions(made);
    ncdc.stop();
    hub.stop();
}
