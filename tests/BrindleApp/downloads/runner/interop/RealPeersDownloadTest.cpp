// The runner with its production wiring downloads one random file by its TTH from real peers:
// ncdc and eiskaltdcpp-daemon share the same 64 MiB file on the scripted NMDC hub, which brokers
// our "$RevConnectToMe" and their "$ConnectToMe"; the runner's offers come from that exchange.
// Trees are fetched from the peers and every block is checked by the real tree helper; the
// finished file's SHA-256 must equal the shared file's. (64 MiB keeps the run short; segments
// are capped at 4 MiB so both peers get work.)
#include "BrindleApp/downloads/runner/LocalSources.h"
#include "BrindleApp/peers/PeerSessionPool.h"

#include "BrindleApp/peers/interop/EiskaltPeer.h"
#include "BrindleApp/peers/interop/NmdcCalls.h"
#include "BrindleApp/peers/interop/PeerShare.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "NmdcOfferBroker.h"
#include "support/SyncWait.h"
#include "support/FileDigests.h"
#include "support/TestEnv.h"

#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

// GCC 12 sees the text inside an inactive error alternative as possibly uninitialized whenever
// an error variant is moved.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

using Runner = SingleDownloadRunner;
const QString kHub = kxtest::kLocalHub;
constexpr qint64 kSize = 64 << 20;

using kxtest::rhashRoot;
using kxtest::sha256;

class RealPeersDownload : public ::testing::Test {
protected:
    hubtest::NmdcFixtureHub hub;
    interop::NcdcPeer ncdc;
    interop::EiskaltPeer eiskalt;
    interop::HubLogin us;
    QString home = kxtest::testHome() + QStringLiteral("/runner-peers-") + QUuid::createUuid().toString(QUuid::Id128);
    QString shared = home + QStringLiteral("/share");
    QString file = shared + QStringLiteral("/random.bin");

    void SetUp() override
    {
        for (const char *tool : {"ncdc", "tmux", "python3", "eiskaltdcpp-daemon", "rhash"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(hub.start(R"({"hub_name": "Fixture", "broker": true, "users": [{"nick": "kxdl", "share": "1000",
                                  "flag": 1, "tag": "<kx V:1,M:A,H:1/0/0,S:1>"}]})"));
        // ncdc makes the share folder with two small files; the random file joins them.
        ASSERT_FALSE(interop::startActiveNcdc(ncdc, home + QStringLiteral("/ncdc"), QStringLiteral("disabled")).isEmpty());
        shared = home + QStringLiteral("/ncdc/share");
        file = shared + QStringLiteral("/random.bin");
        ASSERT_TRUE(kxtest::writeRandomFile(file, kSize, QRandomGenerator::global()->generate()));
        ncdc.type(QStringLiteral("/refresh"));
        ASSERT_TRUE(ncdc.openHub(QStringLiteral("fixture"), QStringLiteral("dchub://127.0.0.1:") + QString::number(hub.port()),
                                 [&] { return !hub.waitForCommand("$MyINFO $ALL kxpeer", 100).empty(); }))
            << ncdc.screen().toStdString();
        ASSERT_TRUE(eiskalt.start(home + QStringLiteral("/eiskalt"), QStringLiteral("ekpeer"), false));
        ASSERT_TRUE(eiskalt.call(QStringLiteral("share.add"), {{QStringLiteral("directory"), shared + QLatin1Char('/')},
                                                             {QStringLiteral("virtname"), QStringLiteral("files")}}));
        ASSERT_TRUE(eiskalt.call(QStringLiteral("hub.add"), {{QStringLiteral("huburl"), QStringLiteral("dchub://127.0.0.1:%1").arg(hub.port())},
                                                           {QStringLiteral("enc"), QStringLiteral("UTF-8")}}));
        ASSERT_FALSE(hub.waitForCommand("$MyINFO $ALL ekpeer", 20000).empty());
        ASSERT_TRUE(us.login(hub.port()));
    }
    void TearDown() override
    {
        eiskalt.stop();
        ncdc.stop();
        hub.stop();
    }

    // Until the peer's file list names the file with its root (each peer hashes at its own pace,
    // slowly on a busy machine). The share is refreshed now and then, not at every look: a refresh
    // asked for while one runs can hold back the list the peer writes once hashing ends.
    bool listed(const QByteArray &nick, const TigerTreeRoot &root, const std::function<void()> &refresh)
    {
        QElapsedTimer since;
        since.start();
        for (int attempt = 0; since.elapsed() < 120000; ++attempt) {
            if (attempt > 0) {
                if (attempt % 10 == 0)
                    refresh();
                QThread::msleep(1000);
            }
            const auto call = us.reverse(nick);
            if (!call || call->first <= 0)
                continue;
            PeerOffer offer{HubEndpoint::make(QStringLiteral("127.0.0.1"), call->first).value(), QStringLiteral("kxdl")};
            offer.allowLoopback = true;
            auto session = PeerSession::make(offer, QString::fromUtf8(nick), TransferThrottle::make()).value();
            if (!syncwait::wait(session->open(15))) {
                QCoro::waitFor(session->close());
                continue;
            }
            auto list = syncwait::wait(PeerFileClient::fileList(*session, 45, PeerFileListRequest::automatic));
            QCoro::waitFor(session->close());
            if (!list)
                continue;
            const QByteArray xml = list.value().startsWith("BZh") ? interop::bunzip(list.value()) : list.value();
            const auto found = interop::rootIn(xml, QStringLiteral("random.bin"));
            if (found && *found == root)
                return true;
        }
        return false;
    }
};

} // namespace

TEST_F(RealPeersDownload, BothPeersDeliverSegmentsAndTheFileMatches)
{
    const auto root = TigerTreeRoot::validating(rhashRoot(file));
    ASSERT_TRUE(root.has_value());
    ASSERT_TRUE(listed("kxpeer", *root, [&] { ncdc.type(QStringLiteral("/refresh")); })) << ncdc.screen().toStdString();
    ASSERT_TRUE(listed("ekpeer", *root, [&] { eiskalt.refreshShare(); }));

    PeerSessionPool pool;
    interop::NmdcOfferBroker broker{&us};
    auto deps = SingleDownloadWiring::sessionDependencies(
        pool, 30, [&broker](RemoteFileListSource source, QUuid) { return interop::NmdcOfferBroker::offer(&broker, source.nickname); },
        [](const RemoteFileListSource &) { return true; });
    deps.trees = SingleDownloadWiring::productionTrees(HashTreeStore(home + QStringLiteral("/trees")), HashTreeChecker(), 30);
    deps.failover = true;
    deps.segments.maximumBytes = 4 << 20;
    std::vector<std::pair<QString, Runner::SourceReport>> reports;
    deps.sources = kxtest::namedSources({QStringLiteral("kxpeer"), QStringLiteral("ekpeer")}, QStringLiteral("/files/random.bin"),
                                        [&](const DownloadSource &s, const Runner::SourceReport &r) {
                                            reports.emplace_back(s.nickname, r);
                                        });

    const QString folder = home + QStringLiteral("/downloaded");
    auto selection = SingleDownloadSelection::make(RemoteFileListSource{QUuid(), kHub, QStringLiteral("kxpeer")},
                                                   QStringLiteral("/files/random.bin"), QStringLiteral("random.bin"), kSize,
                                                   root->base32());
    ASSERT_TRUE(selection.ok());
    const SingleDownloadJob job = SingleDownloadJob::make(selection.value())
                                      .authorizedFor(SingleDownloadDestination{folder, QStringLiteral("random.bin")});
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    QCoro::waitFor(pool.closeAll());

    std::string told;
    for (const auto &[nick, r] : reports)
        told += nick.toStdString() + ":" + std::to_string(int(r.kind)) + (r.detail ? " " + r.detail->toStdString() : "") + " ";
    ASSERT_EQ(end.state.kind(), SingleDownloadState::Kind::completed) << told;
    EXPECT_EQ(sha256(folder + QStringLiteral("/random.bin")), sha256(file));
    ASSERT_TRUE(runner.tree().has_value()) << "the peers' tree leaves were not adopted";
    const auto &served = runner.servedBy();
    EXPECT_EQ(served.size(), 2u) << told;
    EXPECT_FALSE(QFileInfo::exists(job.destination->partialPath(job.id)));
}
