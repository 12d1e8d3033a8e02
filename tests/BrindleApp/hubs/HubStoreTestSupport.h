#pragma once
// A hub store over scripted fake sessions, in a temporary user-defaults folder.
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/hubsession/HubTestPeers.h"
#include "FakeHubSession.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace hubstoretest {

using peers::waitUntil;
inline void spin(int ms) { waitUntil([] { return false; }, ms); }

// Runs an asynchronous operation to its end; false when it has not ended within `ms`.
inline bool completes(std::function<QCoro::Task<>()> operation, int ms = 10000)
{
    auto done = std::make_shared<bool>(false);
    [](std::function<QCoro::Task<>()> run, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await run();
        *flag = true;
    }(std::move(operation), done);
    return waitUntil([done] { return *done; }, ms);
}

inline HubSnapshot connectedState()
{
    HubSnapshot s;
    s.phase = HubSnapshot::Phase::connected;
    s.hubName = QStringLiteral("Test hub - all welcome");
    s.mode = HubConnectivityMode::passive;
    // A real helper always reports the user count; search replies are checked as a whole.
    s.userCount = 1;
    return s;
}

inline HubSearchRequest request(const QString &query)
{
    return HubSearchRequest::make(query, HubSearchFileType::any, HubSearchSizeMode::any, 0, false).value();
}

struct HubStoreFixture : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::vector<std::shared_ptr<FakeHubSession>> sessions;
    std::function<void(FakeHubSession &)> configure = [](FakeHubSession &) {};
    std::vector<HubSessionEnding> endings;
    std::unique_ptr<HubBrowserStore> store;

    void SetUp() override
    {
        defaults = std::make_unique<UserDefaults>(dir.path());
        store = make();
    }
    void TearDown() override
    {
        // Let detached coroutines of the test run out before the fakes go.
        if (store)
            store->disconnect();
        spin(20);
    }

    std::unique_ptr<HubBrowserStore> make()
    {
        auto s = std::make_unique<HubBrowserStore>(*defaults, nullptr, nullptr, [this] {
            auto f = std::make_shared<FakeHubSession>();
            f->state = connectedState();
            configure(*f);
            sessions.push_back(f);
            return std::shared_ptr<HubSessionPort>(f);
        });
        s->onSessionEnded = [this](HubBrowserStore *, const HubSessionEnding &e) { endings.push_back(e); };
        return s;
    }
    FakeHubSession &fake() { return *sessions.back(); }
    // The session's chat from now on: these lines, in sequence.
    void receive(std::vector<HubChatMessage> messages)
    {
        HubChatSnapshot chat;
        chat.firstSeq = messages.front().seq;
        chat.nextSeq = messages.back().seq + 1;
        chat.messages = std::move(messages);
        fake().state.chat = chat;
    }

    Result<Unit, HubError> start(const QString &address = QStringLiteral("adc://127.0.0.1:4111"),
                                 const QString &password = QString())
    {
        return store->connect(address, QStringLiteral("tester"), password, HubTextEncoding::utf8, false, true,
                              HubCounts{1, 0, 0}, 0);
    }
    // Connects and waits until the first snapshot is installed.
    bool connected(const QString &address = QStringLiteral("adc://127.0.0.1:4111"))
    {
        return start(address).ok() && waitUntil([this] { return !store->isBusy() && store->isConnected(); });
    }
};

}
