// A real client's list the way the application fetches it: our hub store drives the sandboxed
// Hubwarden on a real uhub (127.0.0.1), or on the scripted NMDC hub, the rendezvous asks the
// other client through the hub, the client (ncdc or eiskaltdcpp-daemon) names where to dial,
// and the file-list service takes the list over its own ADC or NMDC connection. The list is kept as "<nick>.xml.bz2" with its origin
// record and holds exactly what the client shares; the connection stays with the session pool
// and carries the next list without a new peer request.
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/peers/HubPeerTurns.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"

#include "BrindleApp/peers/inbox/InboxDoor.h"
#include "BrindleApp/peers/interop/EiskaltPeer.h"
#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/TestEnv.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {
using interop::waitFor;

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// What the client shares, as the list must show it: path below the list's root → size.
const std::map<QString, qint64> shared{{QStringLiteral("files/hello.txt"), 6},
                                       {QStringLiteral("files/Music/song.mp3"), 3000}};

void makeShare(const QString &folder)
{
    writeFile(folder + QStringLiteral("/hello.txt"), "hello\n");
    writeFile(folder + QStringLiteral("/Music/song.mp3"), QByteArray(3000, 's'));
}

std::map<QString, qint64> filesOf(const DCFileList &list)
{
    std::map<QString, qint64> out;
    std::function<void(qint64, const QString &)> walk = [&](qint64 id, const QString &prefix) {
        for (const std::int32_t child : list.children(id)) {
            const QString path = prefix.isEmpty() ? list.name(child) : prefix + QLatin1Char('/') + list.name(child);
            if (list.isDirectory(child))
                walk(child, path);
            else
                out.emplace(path, list.size(child));
        }
    };
    walk(0, QString());
    return out;
}

// Counts the peers that dialled us.
class CountingDoor : public InboxDoor {
public:
    using InboxDoor::InboxDoor;
    int accepted = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++accepted;
        InboxDoor::incomingConnection(descriptor);
    }
};

struct HubListFetch : ::testing::TestWithParam<const char *> {
    hubtest::UhubProcess hub;
    hubtest::NmdcFixtureHub nmdcHub;
    interop::NcdcPeer ncdc;
    interop::EiskaltPeer eiskalt;
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::vector<std::shared_ptr<HubSessionPort>> made;
    PeerInbox inbox;
    std::unique_ptr<CountingDoor> door;
    std::unique_ptr<HubBrowserStore> store;
    QString nick;
    // Asks the client to take a fresh look at its share.
    std::function<void()> nudge;

    void SetUp() override
    {
        const QString kind = QString::fromLatin1(GetParam());
        // "ncdc-inbound": we listen, so the hub asks ncdc to dial us and it arrives in our inbox.
        const bool inbound = kind == QLatin1String("ncdc-inbound");
        const bool isNcdc = kind == QLatin1String("ncdc") || inbound;
        // On NMDC the scripted hub passes connection requests between its clients and lists
        // both of them to each, as its scenario says.
        const bool onNmdc = kind == QLatin1String("eiskalt-nmdc");
        QStringList programs = isNcdc ? QStringList{QStringLiteral("ncdc"), QStringLiteral("tmux")}
                                      : QStringList{QStringLiteral("eiskaltdcpp-daemon")};
        if (onNmdc)
            programs.append(QStringLiteral("python3"));
        for (const QString &program : programs)
            if (QStandardPaths::findExecutable(program).isEmpty())
                GTEST_SKIP() << program.toStdString() << " is not installed";
        if (!onNmdc && !hubtest::UhubProcess::available())
            GTEST_SKIP() << "uhub is not installed";
        if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
            GTEST_SKIP() << "the sandbox launcher does not work here";
        const QString helper = kxtest::binDir() + QStringLiteral("/Hubwarden");
        ASSERT_TRUE(QFileInfo(helper).isExecutable()) << "Hubwarden is not built";
        QString url;
        if (onNmdc) {
            ASSERT_TRUE(nmdcHub.start(
                R"({"hub_name": "Fixture", "broker": true, "users": [)"
                R"({"nick": "kxlists", "share": "1000", "flag": 1, "tag": "<kx V:1,M:P,H:1/0/0,S:1>"},)"
                R"({"nick": "ekpeer", "share": "1000", "flag": 1, "tag": "<++ V:1,M:A,H:1/0/0,S:5>"}]})"));
            url = QStringLiteral("dchub://127.0.0.1:") + QString::number(nmdcHub.port());
        } else {
            ASSERT_TRUE(hub.start({}));
            url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());
        }
        const QString home = kxtest::testHome() + QStringLiteral("/lists-") + QUuid::createUuid().toString(QUuid::Id128);
        makeShare(home + QStringLiteral("/share"));

        if (isNcdc) {
            nick = QStringLiteral("kxpeer");
            const QString session = home + QStringLiteral("/session");
            ASSERT_TRUE(QDir().mkpath(session));
            ASSERT_TRUE(ncdc.start(session));
            ncdc.type(interop::activePortLine());
            for (const char *line : {"/set nick kxpeer", "/set local_address 127.0.0.1", "/set active_ip 127.0.0.1",
                                     "/set active true", "/set tls_policy disabled"})
                ncdc.type(QString::fromLatin1(line));
            ncdc.type(QStringLiteral("/share files ") + home + QStringLiteral("/share"));
            ncdc.type(QStringLiteral("/refresh"));
            // Its list is written in the background after hashing; nudged again now and then.
            int rounds = 0;
            const bool listed = waitFor(
                [&] {
                    if (++rounds % 250 == 0)
                        ncdc.type(QStringLiteral("/refresh"));
                    return interop::ncdcLists(session, {QStringLiteral("hello.txt"), QStringLiteral("song.mp3")});
                },
                90000);
            ASSERT_TRUE(listed) << ncdc.screen().toStdString();
            nudge = [this] { ncdc.type(QStringLiteral("/refresh")); };
            ncdc.type(QStringLiteral("/open test ") + url);
        } else {
            nick = QStringLiteral("ekpeer");
            ASSERT_TRUE(eiskalt.start(home + QStringLiteral("/config"), nick, false));
            ASSERT_TRUE(eiskalt.call(QStringLiteral("share.add"),
                                     {{QStringLiteral("directory"), home + QStringLiteral("/share/")},
                                      {QStringLiteral("virtname"), QStringLiteral("files")}}));
            // The daemon starts with its hasher paused and offers only hashed files: let it hash
            // (bounded) and refresh once more before it logs in.
            nudge = [this] { eiskalt.refreshShare(); };
            nudge();
            waitFor([&] { return eiskalt.hashingIdle(); }, 15000);
            nudge();
            eiskalt.call(QStringLiteral("hub.add"), {{QStringLiteral("huburl"), url},
                                                     {QStringLiteral("enc"), onNmdc ? QStringLiteral("UTF-8") : QString()}});
            if (onNmdc) {
                ASSERT_FALSE(nmdcHub.waitForCommand("$MyINFO $ALL ekpeer", 20000).empty());
            }
        }

        defaults = std::make_unique<UserDefaults>(dir.path());
        store = std::make_unique<HubBrowserStore>(*defaults, nullptr, nullptr, [this, helper] {
            made.push_back(HubSessionAdapter::make(helper));
            return made.back();
        });
        // The user list arrives at a window's pace, not the background bucket's.
        store->users().viewers = 1;
        store->peerInbox = &inbox;
        // The inbox greets an ADC peer with our identity on the hub.
        inbox.adcIdentity = [this]() -> std::optional<QString> {
            return store && store->snapshot() ? store->snapshot()->ownCID : std::nullopt;
        };
        if (inbound) {
            door = std::make_unique<CountingDoor>(inbox);
            store->reportListening(door->serverPort());
        }
        ASSERT_TRUE(store->connect(url, QStringLiteral("kxlists"), QString(), HubTextEncoding::utf8, false, true,
                                   HubCounts{1, 0, 0}, 0)
                        .ok());
        int rounds = 0;
        int passiveRounds = 0;
        const bool seen = waitFor(
            [&] {
                // eiskaltdcpp-daemon sometimes misses its first hub connection.
                if (!isNcdc && !onNmdc && ++rounds % 500 == 0)
                    eiskalt.call(QStringLiteral("hub.add"),
                                 {{QStringLiteral("huburl"), url}, {QStringLiteral("enc"), QString()}});
                if (!store->isConnected())
                    return false;
                const auto &users = store->users().directory().users;
                const auto peer = users.constFind(nick);
                if (peer == users.cend())
                    return false;
                // Listening, we are dialled whatever the client's mode; otherwise we dial, and the
                // hub must list the client as active.
                if (inbound)
                    return store->snapshot()->mode == HubConnectivityMode::active;
                if (!peer->isPassive)
                    return true;
                // ncdc picks its listening port at random; on a busy machine the port may be taken,
                // and ncdc then joins as passive for good. It is told to listen again (on another
                // port) and to log in anew, and is given time to do so before the next try.
                if (isNcdc && passiveRounds++ % 250 == 0) {
                    ncdc.listenAgain();
                }
                return false;
            },
            40000);
        ASSERT_TRUE(seen) << store->status().toStdString() << (isNcdc ? ncdc.screen().toStdString() : std::string());
    }
    void TearDown() override
    {
        hubtest::endRealHubSessions(made);
        ncdc.stop();
        eiskalt.stop();
        hub.stop();
        nmdcHub.stop();
    }
};

TEST_P(HubListFetch, TheClientsListIsKeptAndHoldsItsShare)
{
    PeerSessionPool pool;
    HubPeerTurns turns;
    HubFileListService service(HubFileListService::liveTransport(pool, turns));
    const RemoteFileListSource source{QUuid::createUuid(), store->activeAddress()->canonicalURL(), nick};
    const QString folder = dir.path() + QStringLiteral("/File Lists");
    QDir().mkpath(folder);

    std::vector<FileListProgress::State> progress;
    std::optional<Result<DCFileList, FileListFailure>> result;
    // A client still hashing sends a short list; it is asked again (over the connection kept from
    // the first round) a few times.
    for (int round = 0; round < 4; ++round) {
        result.reset();
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            auto fetching = service.downloadRecovering(source, store.get(), folder, true, {},
                                                       [&progress](const FileListProgress::State &s) { progress.push_back(s); });
            result.emplace(co_await std::move(fetching));
        }());
        ASSERT_TRUE(result);
        ASSERT_TRUE(*result) << result->error().errorDescription().toStdString();
        if (filesOf(result->value()) == shared)
            break;
        nudge();
    }
    EXPECT_EQ(filesOf(result->value()), shared);
    // Listening, we were dialled; otherwise we dialled.
    if (door) {
        EXPECT_GE(door->accepted, 1);
    }
    EXPECT_TRUE(service.isIdle());
    ASSERT_FALSE(progress.empty());
    EXPECT_GT(progress.back().received, 0);

    // The connection the list came over stays open in the pool for the user's next transfer: the
    // list asked again comes over it, with no new peer request through the hub (whose helper
    // would hold a new one back until fifteen seconds after the last).
    const DownloadSource user{source.address, nick, {}};
    EXPECT_EQ(pool.slotState(user), QStringLiteral("idle"));
    ASSERT_TRUE(store->snapshot() && store->snapshot()->peerRequest);
    const QString asked = store->snapshot()->peerRequest->id;
    result.reset();
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        auto fetching = service.downloadRecovering(source, store.get(), folder, true, {}, {});
        result.emplace(co_await std::move(fetching));
    }());
    ASSERT_TRUE(result && *result) << (result ? result->error().errorDescription().toStdString() : std::string());
    EXPECT_EQ(filesOf(result->value()), shared);
    ASSERT_TRUE(store->snapshot() && store->snapshot()->peerRequest);
    EXPECT_EQ(store->snapshot()->peerRequest->id, asked);
    EXPECT_EQ(pool.slotState(user), QStringLiteral("idle"));
    QCoro::waitFor(pool.closeAll());
    EXPECT_EQ(pool.slotState(user), QString());

    const QString kept = QDir(folder).filePath(nick + QStringLiteral(".xml.bz2"));
    QFile keptFile(kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(keptFile.read(3) == "BZh");
    const auto origin = ReceivedFileLists::origin(kept, folder);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->nickname, nick);
    EXPECT_EQ(origin->address, source.address);

    // Browsing the kept list shows the same tree.
    SavedFileListStore browser;
    browser.open(kept, source);
    // Read and indexed in the background: bounded by time, not by a count of short sleeps.
    waitFor([&] { return !browser.isLoading(); }, 20000);
    ASSERT_TRUE(browser.document()) << browser.error().value_or(QString()).toStdString();
    EXPECT_EQ(filesOf(*browser.document()), shared);
}

INSTANTIATE_TEST_SUITE_P(RealClients, HubListFetch, ::testing::Values("ncdc", "ncdc-inbound", "eiskalt", "eiskalt-nmdc"),
                         [](const auto &info) {
                             std::string name(info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
}
