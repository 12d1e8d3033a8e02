// The real Hubwarden against a real uhub: every command line the application writes is
// accepted by the helper, and every reply the helper writes passes the application's
// acceptance, page merging and part checks.
#include "Hubwarden/support/HelperDriver.h"
#include "Hubwarden/support/HubRelay.h"
#include "Hubwarden/support/TestProfileFolder.h"
#include "Hubwarden/support/UhubProcess.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubCommand.h"
#include "BrindleApp/hublink/HubHelperText.h"
#include "BrindleApp/hublink/HubReplyAcceptance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace hubtest;

namespace {

struct HelperConformance : ::testing::Test {
    UhubProcess hub;
    TestProfileFolder folder;
    std::unique_ptr<HubRelay> relay;
    HelperDriver helper;
    HubReplyAcceptance::Session session;
    qint64 nextId = 0;

    void SetUp() override
    {
        if (!UhubProcess::available())
            GTEST_SKIP() << "uhub is not installed";
        ASSERT_TRUE(folder.valid());
        ASSERT_TRUE(hub.start({{"other", "secret", "user"}}));
        relay = std::make_unique<HubRelay>(TestProfileFolder::token(), hub.port());
        ASSERT_TRUE(helper.start(HelperDriver::arguments(folder.path(), folder.identity(), relay->port(), "utf8", "adc")));
        session.profilePath = QString::fromStdString(folder.path());
        session.address = *HubAddress::validating(QStringLiteral("adc://hub.example.org:411"));
        session.endpointIP = QStringLiteral("127.0.0.1");
        session.relayPort = relay->port();
        session.encoding = HubTextEncoding::utf8;
        session.pid = helper.pid();
        // The ready reply carries id 0.
        session.pendingId = 0;
        const auto ready = accept(helper.readLine());
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->state.phase, HubSnapshot::Phase::disconnected);
    }
    void TearDown() override
    {
        helper.closeInput();
        helper.wait();
        if (relay)
            relay->stop();
        hub.stop();
    }

    std::optional<HubReply> accept(const std::string &line)
    {
        const auto verdict = HubReplyAcceptance::accept(
            session, HubReplyAcceptance::Incoming::fromLine(QByteArray::fromStdString(line)));
        EXPECT_EQ(verdict.outcome, HubReplyAcceptance::Outcome::accepted)
            << "stage " << verdict.stage.toStdString() << ": " << line.substr(0, 2000);
        if (!verdict.reply)
            return std::nullopt;
        session.receivedSearch = verdict.reply->state.search;
        session.pendingId.reset();
        return verdict.reply;
    }

    // Writes one command as the application would and accepts its reply.
    std::optional<HubReply> send(const HubCommand &command)
    {
        const auto bytes = command.encoded(++nextId);
        EXPECT_TRUE(bytes);
        if (!bytes)
            return std::nullopt;
        session.pendingId = nextId;
        const std::string line = bytes->toStdString();
        return accept(helper.request(line.substr(0, line.size() - 1)));
    }

    std::optional<HubReply> waitForPhase(HubSnapshot::Phase phase)
    {
        std::optional<HubReply> r;
        for (int i = 0; i < 100; ++i) {
            r = send(HubCommand::status());
            if (!r || r->state.phase == phase || r->state.phase == HubSnapshot::Phase::error)
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return r;
    }
};

} // namespace

TEST_F(HelperConformance, EveryCommandLineIsAcceptedAndEveryReplyPasses)
{
    // Settings before the connection, as the session sends them.
    for (const HubCommand &c : {HubCommand::hubCounts({1, 0, 0}), HubCommand::hubCount(2),
                                HubCommand::searchInterval(15000), HubCommand::tagPace({0, 0}),
                                HubCommand::share(HubShareAdvert{2, 1048576, 10}), HubCommand::uploadLimit(100),
                                HubCommand::tls({false, false, {}}), HubCommand::listen(0),
                                HubCommand::watchProtocol(true)}) {
        const auto r = send(c);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->ok) << (r->error ? r->error->toStdString() : std::string());
    }
    const auto connected = send(HubCommand::connect("visitor", "", QString(39, u'A').replace(38, 1, u'Q')));
    ASSERT_TRUE(connected);
    EXPECT_TRUE(connected->ok) << (connected->error ? connected->error->toStdString() : std::string());
    const auto state = waitForPhase(HubSnapshot::Phase::connected);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->state.phase, HubSnapshot::Phase::connected) << hub.log();
    EXPECT_EQ(state->state.share->slotCount, 2);

    const auto search = send(HubCommand::search(*HubSearchRequest::make(
        QStringLiteral("nothing here"), HubSearchFileType::any, HubSearchSizeMode::atLeast, 1, false)));
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->ok);
    ASSERT_TRUE(search->state.search);
    EXPECT_EQ(search->state.search->request.query, QStringLiteral("nothing here"));

    const auto chat = send(HubCommand::say(QStringLiteral("hello all\nsecond line $|")));
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->ok) << (chat->error ? chat->error->toStdString() : std::string());
    // ADC text cannot carry a tab: the helper refuses it with a text the application translates.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const auto tab = send(HubCommand::say(QStringLiteral("a\tb")));
    ASSERT_TRUE(tab);
    EXPECT_FALSE(tab->ok);
    ASSERT_TRUE(tab->error);
    EXPECT_TRUE(HubHelperText::isKnown(*tab->error)) << tab->error->toStdString();

    const auto users = send(HubCommand::users(0, 0));
    ASSERT_TRUE(users);
    ASSERT_TRUE(users->users);
    EXPECT_TRUE(users->users->validate(0, 0, users->state.userRevision)) << "users page";

    for (const HubCommand &c : {HubCommand::userCommands(), HubCommand::searches(), HubCommand::takeProtocol()}) {
        const auto r = send(c);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->ok);
    }
    const auto trace = send(HubCommand::takeProtocol());
    ASSERT_TRUE(trace && trace->trace);

    // Refusals come back as ok false with a helper text the application translates.
    const auto nobody = send(HubCommand::requestPeer(QStringLiteral("nobody"), QUuid::createUuid()));
    ASSERT_TRUE(nobody);
    EXPECT_FALSE(nobody->ok);
    ASSERT_TRUE(nobody->error);
    EXPECT_TRUE(HubHelperText::isKnown(*nobody->error)) << nobody->error->toStdString();
    const auto pm = send(HubCommand::privateMessage(QStringLiteral("nobody"), QStringLiteral("hi")));
    ASSERT_TRUE(pm);
    if (!pm->ok) {
        ASSERT_TRUE(pm->error);
        EXPECT_TRUE(HubHelperText::isKnown(*pm->error)) << pm->error->toStdString();
    }
    const auto password = send(HubCommand::password(QStringLiteral("unasked")));
    ASSERT_TRUE(password);
    EXPECT_FALSE(password->ok);
    EXPECT_EQ(HubError::rejected(*password->error).errorDescription(), L10n::tr(ru("Хаб сейчас не просит пароль.")));

    // A datagram gets no reply; the next command's reply is the next line.
    const auto datagram = HubCommand::datagram(QByteArray("$SR x|")).encoded(++nextId);
    ASSERT_TRUE(datagram);
    ASSERT_TRUE(helper.write(datagram->toStdString()));
    const auto after = send(HubCommand::status());
    ASSERT_TRUE(after);

    const auto bye = send(HubCommand::disconnect());
    ASSERT_TRUE(bye);
    const auto quit = send(HubCommand::quit());
    ASSERT_TRUE(quit);
    EXPECT_EQ(helper.wait(), 0);
}
