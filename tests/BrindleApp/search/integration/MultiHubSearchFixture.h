/*
 * Sets up the whole two-hub scene and takes it down again. `SetUp` starts the hubs, then the peers
 * with their shares, then one store per hub, and last the search centre, which looks the stores up
 * through a callback. A test creates a document from the centre and passes it to
 * `searchUntilMerged`, which repeats the search until `mergedGroup` finds a group with two
 * sources. `TearDown` goes the other way round, since the centre uses the stores and their
 * sessions use the hubs.
 */
#pragma once
// Two real uhub instances on 127.0.0.1: ncdc on one and eiskaltdcpp-daemon on the other share
// the same file, and our two hub stores (the real Hubwarden in its sandbox) sign in to both. A
// search centre over the two stores is ready once both can search. Everything is bounded.
#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "EiskaltPeer.h"
#include "Hubwarden/support/AdcTestClient.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/FreePort.h"
#include "support/TestEnv.h"
#include "BrindleApp/hubs/RealHubChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace multihubsearch {
using namespace hubstoretest;

inline QString helperPath() { return kxtest::binDir() + QStringLiteral("/Hubwarden"); }

// True only if the whole content was taken, so a short write fails the setup rather than giving
// the peers different files.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

struct MultiHubSearch : ::testing::Test {
    hubtest::UhubProcess hubA;
    hubtest::UhubProcess hubB;
    interop::NcdcPeer ncdc;
    searchinterop::EiskaltPeer eiskalt;
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    // Keeps each session the stores had made, so that `TearDown` can end them all; the stores
    // share ownership.
    std::vector<std::shared_ptr<HubSessionPort>> made;
    std::vector<std::unique_ptr<HubBrowserStore>> stores;
    std::unique_ptr<SearchCenter> center;
    // Both peers share exactly these bytes, which gives the same root and size and so one group.
    // Tests compare result sizes with its length.
    const QByteArray content = QByteArray("the same bytes on two hubs, for the merge by root and size\n").repeated(40);

    void SetUp() override
    {
        // Comes before anything is started. GoogleTest still runs `TearDown` after a skip or a
        // failed assertion here, so the teardown has to cope with a scene that is only partly
        // built.
        if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux", "eiskaltdcpp-daemon"}))
            GTEST_SKIP() << why->toStdString();
        ASSERT_TRUE(QFileInfo(helperPath()).isExecutable()) << "Hubwarden is not built";
        ASSERT_TRUE(hubA.start({}));
        ASSERT_TRUE(hubB.start({}));

        const QString home = kxtest::testHome();
        const QString ncdcHome = home + QStringLiteral("/ncdc");
        ASSERT_TRUE(QDir().mkpath(ncdcHome + QStringLiteral("/session")));
        ASSERT_TRUE(QDir().mkpath(ncdcHome + QStringLiteral("/share")));
        ASSERT_TRUE(writeFile(ncdcHome + QStringLiteral("/share/overlap-film.txt"), content));
        // Shared on one hub only, for a query that has nothing to merge.
        ASSERT_TRUE(writeFile(ncdcHome + QStringLiteral("/share/overlap-only-ncdc.txt"), "only here\n"));
        const quint16 ncdcPort = kxtest::freePort(true);
        ASSERT_TRUE(ncdc.start(ncdcHome + QStringLiteral("/session")));
        // Gives the client time to come up before commands are typed into its session.
        QThread::msleep(500);
        ncdc.type(QStringLiteral("/set nick kxncdc"));
        ncdc.type(QStringLiteral("/set active_ip 127.0.0.1"));
        ncdc.type(QStringLiteral("/set active_port ") + QString::number(ncdcPort));
        ncdc.type(QStringLiteral("/set active true"));
        ncdc.type(QStringLiteral("/share files ") + ncdcHome + QStringLiteral("/share"));
        // Typed last, so the nick, the active mode and the share are set before it enters the hub.
        ncdc.type(QStringLiteral("/open hubA adc://127.0.0.1:") + QString::number(hubA.port()));

        const QString eiskaltHome = home + QStringLiteral("/eiskalt");
        ASSERT_TRUE(QDir().mkpath(eiskaltHome + QStringLiteral("/share")));
        ASSERT_TRUE(writeFile(eiskaltHome + QStringLiteral("/share/overlap-film.txt"), content));
        ASSERT_TRUE(eiskalt.start(eiskaltHome, QStringLiteral("kxeisk"))) << "eiskaltdcpp-daemon did not start";
        ASSERT_TRUE(eiskalt.call(QStringLiteral("share.add"),
                                 {{QStringLiteral("directory"), eiskaltHome + QStringLiteral("/share/")},
                                  {QStringLiteral("virtname"), QStringLiteral("kx")}}));
        eiskalt.call(QStringLiteral("share.refresh"), {});
        // Its share only offers a file once hashed: wait for the hasher (bounded), then refresh
        // once more so the hashed file is in the share before it logs in.
        bool hashing = false;
        waitUntil(
            [this, &hashing] {
                // An idle hasher looks the same before it begins as after it ends. Work must
                // therefore have been seen once before "nothing left" counts as done. If hashing
                // fits between two polls it is never seen, and the setup goes on after the 10
                // seconds.
                const auto status = eiskalt.call(QStringLiteral("hash.status"), {});
                if (!status)
                    return false;
                const QJsonObject s = status->toObject();
                hashing = hashing || s.value(QStringLiteral("filesleft")).toInt() > 0 ||
                          !s.value(QStringLiteral("currentfile")).toString().isEmpty();
                // A missing `filesleft` reads as -1 here, so an incomplete status does not pass
                // for finished.
                return hashing && s.value(QStringLiteral("filesleft")).toInt(-1) == 0 &&
                       s.value(QStringLiteral("currentfile")).toString().isEmpty();
            },
            10000);
        eiskalt.call(QStringLiteral("share.refresh"), {});
        QThread::msleep(1000);
        ASSERT_TRUE(eiskalt.call(QStringLiteral("hub.add"),
                                 {{QStringLiteral("huburl"), QStringLiteral("adc://127.0.0.1:%1").arg(hubB.port())},
                                  {QStringLiteral("enc"), QString()}}));

        defaults = std::make_unique<UserDefaults>(dir.path());
        for (const auto *hub : {&hubA, &hubB}) {
            // The store calls this whenever it wants a session, possibly more than once, so `made`
            // can outgrow the number of stores.
            auto store = std::make_unique<HubBrowserStore>(*defaults, nullptr, nullptr, [this] {
                made.push_back(HubSessionAdapter::make(helperPath()));
                return made.back();
            });
            ASSERT_TRUE(store
                            ->connect(QStringLiteral("adc://127.0.0.1:%1").arg(hub->port()), QStringLiteral("kxsearcher"),
                                      QString(), HubTextEncoding::utf8, false, true, HubCounts{1, 0, 0}, 0)
                            .ok());
            stores.push_back(std::move(store));
        }
        // The centre gets raw pointers to stores owned by the fixture, so it must be gone before
        // they are. Declaring `center` after `stores` ensures this in the destructor too.
        center = std::make_unique<SearchCenter>(
            [this] {
                std::vector<HubBrowserStore *> list;
                for (const auto &s : stores)
                    list.push_back(s.get());
                return list;
            },
            [](const QString &) { return std::optional<QString>(); }, SearchDocument::Timing{},
            QPointer<UserDefaults>(defaults.get()));
        // `searchUntilMerged` expects exactly two legs, so both stores must be able to search
        // before a test begins.
        ASSERT_TRUE(waitUntil(
            [this] {
                return std::all_of(stores.begin(), stores.end(), [](const auto &s) { return s->canSearch(); });
            },
            20000));
    }
    void TearDown() override
    {
        center.reset();
        // Sessions end while their hubs are still running, and only then are the peers and hubs
        // stopped.
        hubtest::endRealHubSessions(made);
        eiskalt.stop();
        ncdc.stop();
        hubA.stop();
        hubB.stop();
    }

    // Text for failure messages: each answer with its nick, path and whether it has a root, then
    // the state and error of each leg.
    static std::string describe(const SearchDocument &document)
    {
        std::string out;
        for (const SearchGroup &g : document.results().groups) {
            for (const SearchSource &s : g.sources)
                out += s.result.nick.toStdString() + " " + s.result.path.toStdString() + " tth " +
                       (s.result.tth ? "yes" : "no") + "; ";
        }
        for (const auto &leg : document.legs())
            out += "leg " + std::to_string(int(leg.document->state())) + " " +
                   leg.document->error().value_or(QString()).toStdString() + "; ";
        return out;
    }
    // The "tth:" prefix marks a group made by root and not by user and path. Two sources may still
    // come from one hub, so the test compares the addresses itself. The pointer leads into the
    // document's results and should not be kept while these can change.
    const SearchGroup *mergedGroup(const SearchDocument &document) const
    {
        for (const SearchGroup &g : document.results().groups) {
            if (g.id.startsWith(QStringLiteral("tth:")) && g.sources.size() >= 2)
                return &g;
        }
        return nullptr;
    }
    // Both peers hash their share before they answer; the search is sent again (bounded) until
    // both have answered with a root. On failure the hub's view of the searcher is reported.
    const SearchGroup *searchUntilMerged(SearchDocument &document)
    {
        const SearchGroup *group = nullptr;
        // Six rounds of up to 6 seconds each. The wait's condition assigns `group`, so a hit also
        // ends this loop.
        for (int attempt = 0; attempt < 6 && !group; ++attempt) {
            const auto sent = center->search(document);
            EXPECT_TRUE(sent.ok());
            if (!sent.ok())
                return nullptr;
            // One leg for each of the two hubs.
            EXPECT_EQ(*sent, 2);
            waitUntil([&] { return (group = mergedGroup(document)) != nullptr; }, 6000);
        }
        if (!group) {
            // A separate client logs in to hub B just to record what that hub tells a newcomer,
            // which goes into the failure text.
            hubtest::AdcTestClient watcher;
            watcher.login(hubB.port(), "kxwatch", {"SUTCP4,UDP4", "I4127.0.0.1"});
            QThread::msleep(1000);
            ADD_FAILURE() << watcher.received() << describe(document);
        }
        return group;
    }
};

} // namespace multihubsearch
