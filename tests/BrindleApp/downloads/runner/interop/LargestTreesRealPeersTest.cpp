// Each real peer's largest tree, and the file that gets it, downloaded by the runner with its
// production wiring from one peer at a time: ncdc over ADC on a real uhub, ncdc and
// eiskaltdcpp-daemon over NMDC on the scripted hub. The tree is asked of the peer and adopted,
// every block is checked by the sandboxed tree helper, then the whole file; the file must equal
// the shared one, and each run must end within its bound (a run that stalls between its last
// segment and its checks fails here instead of hanging).
//
// How many leaves a peer sends depends on the block size it keeps, 64 KiB at the least. Measured
// over "ADCGET tthl": ncdc sends at most 128 leaves (4 MiB: 64, 8 MiB and more: 128), and
// eiskaltdcpp-daemon at most 512 (16 MiB: 256, 32 MiB and more: 512); their blocks grow with
// the file beyond that. So neither sends more leaves than a pipe holds (12 KiB at the most);
// trees of thousands of leaves come from our own uploads (the own-path benchmark's smoke run).
#include "BrindleApp/downloads/runner/LocalSources.h"
#include "BrindleApp/peers/PeerSessionPool.h"

#include "BrindleApp/peers/interop/AdcCalls.h"
#include "BrindleApp/peers/interop/EiskaltPeer.h"
#include "BrindleApp/peers/interop/NmdcCalls.h"
#include "BrindleApp/peers/interop/PeerShare.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "NmdcOfferBroker.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/FileDigests.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sstream>

// GCC 12 sees the text inside an inactive error alternative as possibly uninitialized whenever
// an error variant is moved.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

using Runner = SingleDownloadRunner;
using Offers = std::function<QCoro::Task<Runner::Outcome<PeerOffer>>(RemoteFileListSource, QUuid)>;

// From the first request to the file in place: far more than a loaded machine needs for these
// sizes over loopback, far less than the test's own time limit.
constexpr int kRunBoundMs = 90000;

// Each peer's largest tree and the smallest file that gets it (64 KiB blocks at the least).
constexpr qint64 kNcdcLeaves = 128;
constexpr qint64 kNcdcSize = kNcdcLeaves << 16;
constexpr qint64 kEiskaltLeaves = 512;
constexpr qint64 kEiskaltSize = kEiskaltLeaves << 16;

// Offers over ADC: "DRCM" to the peer through our test user on uhub, its "DCTM" port dialled
// with the token and both CIDs the session must present and see.
struct AdcBroker {
    hubtest::AdcTestClient *us = nullptr;
    interop::AdcPair pair;
    int next = 0;
    bool busy = false;

    static QCoro::Task<Runner::Outcome<PeerOffer>> offer(AdcBroker *b)
    {
        while (b->busy)
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        b->busy = true;
        const std::string &own = b->pair.own.first;
        const std::string &peer = b->pair.peer.first;
        const std::string call = "DCTM " + peer + " " + own + " ADC/1.0 ";
        std::optional<int> port;
        std::string token;
        for (int attempt = 0; attempt < 3 && !port; ++attempt) {
            token = "kxleaves" + std::to_string(b->next++);
            const std::size_t from = b->us->received().size();
            b->us->send("DRCM " + own + " " + peer + " ADC/1.0 " + token);
            for (int i = 0; i < 250 && !port; ++i) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
                const std::string text = b->us->received();
                for (auto at = text.find(call, from); at != std::string::npos && !port; at = text.find(call, at + 1)) {
                    std::istringstream rest(text.substr(at + call.size()));
                    int p = 0;
                    std::string t;
                    rest >> p >> t;
                    if (t == token && p > 0)
                        port = p;
                }
            }
        }
        b->busy = false;
        if (!port)
            co_return Runner::Outcome<PeerOffer>::failure(HubFileListError(HubFileListError::Kind::noOffer));
        PeerOffer o{HubEndpoint::make(QStringLiteral("127.0.0.1"), *port).value(), QStringLiteral("kxdownloader")};
        o.allowLoopback = true;
        o.adc = AdcIntroduction{QString::fromStdString(b->pair.own.second), QString::fromStdString(b->pair.peer.second),
                                QString::fromStdString(token)};
        co_return o;
    }
};

// What one download showed: how it ended, the tree bytes the peer sent, the tree the runner
// kept and how many blocks the tree helper checked.
struct Fetched {
    std::optional<SingleDownloadJob> end;
    qint64 treeBytes = 0;
    std::optional<HashTree> tree;
    qint64 blocksChecked = 0;
    qint64 milliseconds = 0;
    std::string told;
};

class LargestTreesRealPeers : public ::testing::Test {
protected:
    QString home = kxtest::testHome() + QStringLiteral("/largest-trees-") + QUuid::createUuid().toString(QUuid::Id128);

    // Downloads `remotePath` of `size` bytes and root `root` from `nick`, offers made by `offers`.
    Fetched download(const Offers &offers, const QString &nick, const QString &remotePath, qint64 size,
                     const TigerTreeRoot &root)
    {
        Fetched f;
        PeerSessionPool pool;
        auto deps = SingleDownloadWiring::sessionDependencies(pool, 30, offers, [](const RemoteFileListSource &) { return true; });
        deps.trees = SingleDownloadWiring::productionTrees(HashTreeStore(home + QStringLiteral("/trees")), HashTreeChecker(), 30);
        deps.failover = true;
        // The tree as the peer sent it, and the blocks the helper found good.
        const auto fetch = deps.trees->fetch;
        deps.trees->fetch = [fetch, &f](PeerOffer offer, SingleDownloadSelection selection,
                                        const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<QByteArray>> {
            auto got = co_await fetch(std::move(offer), std::move(selection), cancel);
            if (got)
                f.treeBytes = got.value().size();
            co_return got;
        };
        const auto check = deps.trees->check;
        deps.trees->check = [check, &f](QString file, HashTree tree, HashTree::Range blocks,
                                        const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<HashTreeChecker::BlockCheck>> {
            auto checked = co_await check(std::move(file), std::move(tree), blocks, cancel);
            if (checked && checked.value().kind == HashTreeChecker::BlockCheck::Kind::ok)
                f.blocksChecked += blocks.count();
            co_return checked;
        };
        deps.sources = kxtest::namedSources({nick}, remotePath, [&f](const DownloadSource &s, const Runner::SourceReport &r) {
            f.told += s.nickname.toStdString() + ":" + std::to_string(int(r.kind)) + (r.detail ? " " + r.detail->toStdString() : "") + " ";
        });
        auto selection = SingleDownloadSelection::make(RemoteFileListSource{QUuid(), kxtest::kLocalHub, nick}, remotePath,
                                                       QStringLiteral("big.bin"), size, root.base32());
        if (!selection.ok())
            return f;
        const SingleDownloadJob job = SingleDownloadJob::make(selection.value())
                                          .authorizedFor(SingleDownloadDestination{folder(), QStringLiteral("big.bin")});
        Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
        QElapsedTimer clock;
        clock.start();
        [](Runner &r, std::optional<SingleDownloadJob> &end) -> QCoro::Task<> { end = co_await r.run(); }(runner, f.end);
        if (!syncwait::waitUntil([&] { return f.end.has_value(); }, kRunBoundMs)) {
            f.told += "no end within the bound; ";
            runner.pause();
            syncwait::waitUntil([&] { return f.end.has_value(); }, 30000);
            f.end.reset();
        }
        f.milliseconds = clock.elapsed();
        f.tree = runner.tree();
        QCoro::waitFor(pool.closeAll());
        return f;
    }
    QString folder() const { return home + QStringLiteral("/downloaded"); }

    // The file arrived whole within its bound, with the peer's tree of `leaves` leaves checked
    // block by block.
    void expectWholeWithTree(const Fetched &f, const QString &shared, const TigerTreeRoot &root, qint64 leaves)
    {
        std::printf("%lld bytes of leaves from the peer, %lld leaves kept, %lld blocks checked, %.2f s to the file in "
                    "place\n",
                    static_cast<long long>(f.treeBytes), f.tree ? static_cast<long long>(f.tree->leaves.size()) : -1LL,
                    static_cast<long long>(f.blocksChecked), double(f.milliseconds) / 1000);
        ASSERT_TRUE(f.end.has_value()) << f.told;
        ASSERT_EQ(f.end->state.kind(), SingleDownloadState::Kind::completed) << f.told;
        EXPECT_EQ(kxtest::sha256(folder() + QStringLiteral("/big.bin")), kxtest::sha256(shared));
        EXPECT_EQ(f.treeBytes, leaves * HashTree::kLeafBytes) << "the tree the peer sent";
        ASSERT_TRUE(f.tree.has_value()) << "the peer's tree was not adopted";
        EXPECT_EQ(f.tree->root, root);
        EXPECT_EQ(f.tree->leaves.size(), leaves);
        EXPECT_TRUE(interop::leavesFoldTo(f.tree->data(), root));
        EXPECT_EQ(f.blocksChecked, leaves) << "every block checked against the tree";
    }
};

} // namespace

// One ncdc on both hubs and eiskaltdcpp-daemon on the NMDC hub; one download from each in turn.
TEST_F(LargestTreesRealPeers, PeersServeTheirLargestTreesAndEveryFileArrivesWholeWithItsBlocksChecked)
{
    for (const char *tool : {"ncdc", "tmux", "python3", "eiskaltdcpp-daemon", "rhash"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    if (!hubtest::UhubProcess::available())
        GTEST_SKIP() << "uhub is not installed";
    const QString ncdcShare = home + QStringLiteral("/ncdc-share");
    const QString eiskaltShare = home + QStringLiteral("/eiskalt-share");
    const auto ncdcRoot = TigerTreeRoot::validating(kxtest::writeRandomFile(ncdcShare + QStringLiteral("/big.bin"), kNcdcSize));
    const auto eiskaltRoot =
        TigerTreeRoot::validating(kxtest::writeRandomFile(eiskaltShare + QStringLiteral("/big.bin"), kEiskaltSize));
    ASSERT_TRUE(ncdcRoot && eiskaltRoot);

    hubtest::UhubProcess uhub;
    ASSERT_TRUE(uhub.start({}));
    hubtest::NmdcFixtureHub nmdcHub;
    ASSERT_TRUE(nmdcHub.start(R"({"hub_name": "Fixture", "broker": true, "users": [{"nick": "kxdl", "share": "1000",
                                  "flag": 1, "tag": "<kx V:1,M:A,H:1/0/0,S:1>"}]})"));
    interop::NcdcPeer ncdc;
    interop::EiskaltPeer eiskalt;
    QElapsedTimer setUp;
    setUp.start();
    ASSERT_TRUE(interop::startSharingFolder(ncdc, home + QStringLiteral("/session"), ncdcShare, QStringLiteral("kxpeer"),
                                            {QStringLiteral("big.bin")}))
        << ncdc.screen().toStdString();
    const double ncdcHashed = double(setUp.elapsed()) / 1000;
    hubtest::AdcTestClient adcUs;
    const auto joined = interop::ncdcJoins(ncdc, adcUs, uhub.port(), true);
    ASSERT_TRUE(joined) << adcUs.received();
    ASSERT_TRUE(ncdc.openHub(QStringLiteral("fixture"), QStringLiteral("dchub://127.0.0.1:") + QString::number(nmdcHub.port()),
                             [&] { return !nmdcHub.waitForCommand("$MyINFO $ALL kxpeer", 100).empty(); }))
        << ncdc.screen().toStdString();
    setUp.restart();
    ASSERT_TRUE(eiskalt.start(home + QStringLiteral("/eiskalt"), QStringLiteral("ekpeer"), false));
    ASSERT_TRUE(eiskalt.shareHashed(eiskaltShare + u'/', QStringLiteral("files")));
    const double eiskaltHashed = double(setUp.elapsed()) / 1000;
    ASSERT_TRUE(eiskalt.call(QStringLiteral("hub.add"), {{QStringLiteral("huburl"), QStringLiteral("dchub://127.0.0.1:%1").arg(nmdcHub.port())},
                                                       {QStringLiteral("enc"), QStringLiteral("UTF-8")}}));
    ASSERT_FALSE(nmdcHub.waitForCommand("$MyINFO $ALL ekpeer", 20000).empty());
    interop::HubLogin nmdcUs;
    ASSERT_TRUE(nmdcUs.login(nmdcHub.port()));
    std::printf("ncdc shared %lld MiB in %.1f s, eiskaltdcpp-daemon %lld MiB in %.1f s\n",
                static_cast<long long>(kNcdcSize >> 20), ncdcHashed, static_cast<long long>(kEiskaltSize >> 20),
                eiskaltHashed);

    AdcBroker adc{&adcUs, *joined};
    interop::NmdcOfferBroker nmdc{&nmdcUs};
    const Offers overAdc = [&adc](RemoteFileListSource, QUuid) { return AdcBroker::offer(&adc); };
    const Offers overNmdc = [&nmdc](RemoteFileListSource source, QUuid) { return interop::NmdcOfferBroker::offer(&nmdc, source.nickname); };
    struct Case {
        const char *name;
        const Offers &offers;
        QString nick;
        QString shared;
        qint64 size;
        TigerTreeRoot root;
        qint64 leaves;
    };
    const Case cases[] = {
        {"ncdc over ADC", overAdc, QStringLiteral("kxpeer"), ncdcShare, kNcdcSize, *ncdcRoot, kNcdcLeaves},
        {"ncdc over NMDC", overNmdc, QStringLiteral("kxpeer"), ncdcShare, kNcdcSize, *ncdcRoot, kNcdcLeaves},
        {"eiskaltdcpp-daemon over NMDC", overNmdc, QStringLiteral("ekpeer"), eiskaltShare, kEiskaltSize, *eiskaltRoot,
         kEiskaltLeaves},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::printf("%s: ", c.name);
        QDir(folder()).removeRecursively();
        const Fetched f = download(c.offers, c.nick, QStringLiteral("/files/big.bin"), c.size, c.root);
        expectWholeWithTree(f, c.shared + QStringLiteral("/big.bin"), c.root, c.leaves);
    }
    adcUs.leave();
    eiskalt.stop();
    ncdc.stop();
    nmdcHub.stop();
    uhub.stop();
}
