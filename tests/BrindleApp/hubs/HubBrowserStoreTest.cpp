// The hub store's connection life against scripted sessions: connect, polling, snapshots,
// command ordering, stopping and the one reported ending.
#include "HubStoreTestSupport.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/StoreOwners.h"

#include <QDebug>

using namespace hubstoretest;
using namespace std::chrono_literals;

using HubBrowserStoreTest = HubStoreFixture;

// The quiet 600 ms and the later wait together bracket the first poll: it must not come with the
// connect reply, yet must come without any prompting.
TEST_F(HubBrowserStoreTest, ConnectInstallsTheFirstSnapshotAndPollsOneSecondLater)
{
    ASSERT_TRUE(connected());
    EXPECT_EQ(store->title(), QStringLiteral("Test hub"));
    EXPECT_EQ(fake().count(QStringLiteral("status")), 0);
    // Nothing is asked at once: the first poll waits its second.
    spin(600);
    EXPECT_EQ(fake().count(QStringLiteral("status")), 0);
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("status")) == 1; }, 3000));
    EXPECT_EQ(fake().connectedWith->address().canonicalURL(), QStringLiteral("adc://127.0.0.1:4111/"));
    ASSERT_TRUE(fake().connectOptions.hubCounts.has_value());
    EXPECT_EQ(fake().connectOptions.hubCounts->normal, 1);
    // The address is remembered in its canonical form, with the trailing slash.
    EXPECT_EQ(store->recentAddresses(), QStringList{QStringLiteral("adc://127.0.0.1:4111/")});
}

TEST_F(HubBrowserStoreTest, ConnectRefusesWhileBusyAndForcesUtf8OnAdc)
{
    // The slow connect keeps the store busy long enough for the second attempt to meet it.
    configure = [](FakeHubSession &f) { f.delays[QStringLiteral("connect")] = 200ms; };
    ASSERT_TRUE(store->connect(QStringLiteral("adcs://127.0.0.1:4112"), QStringLiteral("tester"), QString(),
                               HubTextEncoding::windows1251, false, true, {}, 0)
                    .ok());
    const QUuid connection = store->connectionID();
    // The refusal must leave the running attempt alone: the same connection ID, and no second
    // session created.
    const auto again = start();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), HubError(HubError::Kind::busy));
    EXPECT_EQ(store->connectionID(), connection);
    EXPECT_EQ(sessions.size(), 1u);
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    // The connection itself is made in UTF-8 because the address is ADC, while the store goes on
    // reporting the encoding that was picked.
    EXPECT_EQ(fake().connectedWith->encoding(), HubTextEncoding::utf8);
    EXPECT_EQ(store->activeEncoding(), HubTextEncoding::windows1251);
}

TEST_F(HubBrowserStoreTest, SnapshotsOnlyMoveForwardByRevision)
{
    // Revision 7 after 8 is refused, but a second 8 is taken, so the rule is "not older" rather
    // than "strictly newer". Content changed under the same revision still gets through.
    HubSnapshot eight = connectedState();
    eight.revision = 8;
    ASSERT_TRUE(store->install(eight));
    HubSnapshot seven = eight;
    seven.revision = 7;
    seven.hubName = QStringLiteral("older");
    EXPECT_FALSE(store->install(seven));
    EXPECT_EQ(store->snapshot()->hubName, eight.hubName);
    HubSnapshot eightAgain = eight;
    eightAgain.hubName = QStringLiteral("renamed");
    EXPECT_TRUE(store->install(eightAgain));
    EXPECT_EQ(store->snapshot()->hubName, QStringLiteral("renamed"));
}

TEST_F(HubBrowserStoreTest, ABackgroundReportWaitsForThePollInFlight)
{
    // A 300 ms poll leaves a window in which the report surely arrives while the poll is out.
    configure = [](FakeHubSession &f) { f.delays[QStringLiteral("status")] = 300ms; };
    ASSERT_TRUE(connected());
    ASSERT_TRUE(waitUntil([this] { return fake().events.contains(QStringLiteral("begin:status")); }, 3000));
    store->reportUploadLimit(512);
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("uploadLimit")) == 1; }, 3000));
    const QStringList &events = fake().events;
    EXPECT_LT(events.indexOf(QStringLiteral("end:status")), events.indexOf(QStringLiteral("begin:uploadLimit")));
    // The fake logs a refusal whenever two commands overlap, so its absence shows the report was
    // held back rather than sent and retried.
    EXPECT_FALSE(events.join(',').contains(QStringLiteral("refused")));
}

TEST_F(HubBrowserStoreTest, AForegroundCommandWaitsForThePollAndInstallsItFirst)
{
    configure = [](FakeHubSession &f) { f.delays[QStringLiteral("status")] = 300ms; };
    ASSERT_TRUE(connected());
    ASSERT_TRUE(waitUntil([this] { return fake().events.contains(QStringLiteral("begin:status")); }, 3000));
    // The poll has begun but not yet bumped the revision. If the state is at 5, the poll returns 6
    // and the chat reply 7, so the strict comparison below passes only once the chat reply itself
    // is installed.
    const qint64 polled = fake().state.revision + 1;
    store->send(QStringLiteral("hello"), QString());
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("sendChat")) == 1 && !store->isBusy(); }));
    const QStringList &events = fake().events;
    EXPECT_LT(events.indexOf(QStringLiteral("end:status")), events.indexOf(QStringLiteral("begin:sendChat")));
    EXPECT_GT(store->snapshot()->revision, polled);
}

TEST_F(HubBrowserStoreTest, DisconnectMidCommandInstallsNothingAndClearsBusyWhenStopped)
{
    // The chat reply is due at 200 ms and the stop ends at 300 ms, so the fake answers with a
    // valid newer state while the store is disconnecting. That is the reply which must be ignored.
    configure = [](FakeHubSession &f) {
        f.delays[QStringLiteral("sendChat")] = 200ms;
        f.stopDelay = 300ms;
    };
    ASSERT_TRUE(connected());
    const qint64 before = store->snapshot()->revision;
    store->drafts().set(QStringLiteral("hello"), QString());
    store->send(QStringLiteral("hello"), QString());
    ASSERT_TRUE(store->isBusy());
    store->disconnect();
    EXPECT_FALSE(store->isConnected());
    // A session being stopped still counts as pending work, although the store already reports
    // itself disconnected.
    EXPECT_TRUE(HubBrowserStore::hasPendingWork());
    EXPECT_FALSE(store->queueSearch(request(QStringLiteral("x")), store->searches().open()->id()));
    ASSERT_TRUE(waitUntil([this] { return fake().events.contains(QStringLiteral("end:sendChat")); }));
    // The end event is logged before the reply is returned, so the store needs a moment to receive
    // it before the checks mean anything.
    spin(20);
    EXPECT_EQ(store->snapshot()->revision, before);
    EXPECT_TRUE(store->isBusy()); // the stop task, not the command, clears it
    ASSERT_TRUE(waitUntil([this] { return !store->hasSession(); }));
    EXPECT_FALSE(store->isBusy());
    // The command's failure handler never ran: the sent line did not come back as a draft.
    EXPECT_TRUE(store->drafts().draft(QString()).isEmpty());
    EXPECT_FALSE(store->chatError().has_value());
    // A disconnect the user asked for is not reported as an ending.
    EXPECT_TRUE(endings.empty());
    EXPECT_TRUE(store->canConnect());
}

// Several signals can announce the same loss: the helper's failure handler, a failed command, a
// failed poll or an error snapshot. Whichever comes first decides the reported kind, and later
// ones must add nothing.
TEST_F(HubBrowserStoreTest, EveryConnectionEndsOnceHoweverManyWaysItFails)
{
    struct Case {
        const char *name;
        std::function<void(HubStoreFixture &)> fail;
        HubFailure kind;
    };
    const std::vector<Case> cases = {
        {"helper dies, then its poll fails",
         [](HubStoreFixture &t) {
             // Calls the failure handler straight away; the wait then outlasts the one-second poll
             // interval, so a leftover poll would have had time to fail and report a second
             // ending.
             t.fake().die(QStringLiteral("helper gone"));
             spin(1500);
         },
         HubFailure::helper},
        {"hub error snapshot, then the helper dies",
         [](HubStoreFixture &t) {
             // Nothing is pushed to the store: the next poll brings this phase in. The failure
             // text selects the banned kind, and the cleared message makes the store supply its
             // own wording, checked at the end of the loop.
             t.fake().state.phase = HubSnapshot::Phase::error;
             t.fake().state.failure = QStringLiteral("banned");
             t.fake().state.message.clear();
             waitUntil([&t] { return !t.store->hasSession(); }, 3000);
             // Arrives after the store has let go of the session, so the ending already reported
             // must stand alone.
             t.fake().die(QStringLiteral("late death"));
         },
         HubFailure::banned},
        {"a failed command with the helper gone, then a failed poll",
         [](HubStoreFixture &t) {
             // Clearing running inside the refusal lets the chat line fail with its own timeout,
             // as the fake has already passed its running check. Later commands get "stopped". The
             // ending is expected to name the helper, not the timeout, because the session is no
             // longer running.
             t.fake().refuse = [&t](const QString &name) -> std::optional<HubError> {
                 t.fake().running = false;
                 return name == QStringLiteral("sendChat") ? std::optional(HubError(HubError::Kind::timeout)) : std::nullopt;
             };
             t.store->send(QStringLiteral("hi"), QString());
             spin(1500);
         },
         HubFailure::helper},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        endings.clear();
        // A new store for each case, so that no session or error carries over from the one before.
        store = make();
        ASSERT_TRUE(connected());
        c.fail(*this);
        spin(50);
        // Stops the test here on an empty list, since the lines below read its first element.
        ASSERT_EQ(endings.size(), 1u);
        EXPECT_EQ(endings.front().failure, c.kind);
        // The ID remains readable after the session is gone, which lets an ending be matched to
        // its connection.
        EXPECT_EQ(endings.front().connectionID, store->connectionID());
        EXPECT_TRUE(endings.front().connectedFor.has_value());
        EXPECT_FALSE(store->hasSession());
        if (c.kind == HubFailure::banned) {
            EXPECT_EQ(endings.front().message, L10n::tr(ru("Хаб закрыл соединение.")));
        }
    }
}

TEST_F(HubBrowserStoreTest, AFailedConnectEndsAsTransportUnlessTheHelperCouldNotRun)
{
    // A connect that times out is reported as an ending, but with no connected time because the
    // connection was never up.
    configure = [](FakeHubSession &f) { f.connectError = HubError(HubError::Kind::timeout); };
    ASSERT_TRUE(start().ok());
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings.front().failure, HubFailure::transport);
    EXPECT_FALSE(endings.front().connectedFor.has_value());
    EXPECT_EQ(store->error(), HubError(HubError::Kind::timeout).errorDescription());

    endings.clear();
    // The same store can start again after a failure. This time the helper could not run at all,
    // and that produces no ending.
    configure = [](FakeHubSession &f) { f.connectError = HubError::unavailable(QStringLiteral("no sandbox")); };
    ASSERT_TRUE(start().ok());
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    EXPECT_TRUE(endings.empty());
}

TEST_F(HubBrowserStoreTest, AnUntrustedCertificateBecomesAQuestionAndATrustedPin)
{
    const HubKeyprint keyprint = HubKeyprint::fromCertificate(QByteArray(1, 'k'));
    const HubCertificate certificate(keyprint, QStringLiteral("CN=hub"), std::nullopt, std::nullopt);
    configure = [&certificate](FakeHubSession &f) {
        // The connect error says only "stopped"; the reason lies in the transport report. The
        // store has to read the report for the ending to become a certificate failure instead of a
        // transport one.
        f.connectError = HubError(HubError::Kind::stopped);
        f.report->failed(HubTransportFailure::untrusted(certificate, true));
    };
    ASSERT_TRUE(start(QStringLiteral("adcs://127.0.0.1:4113")).ok());
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings.front().failure, HubFailure::certificate);
    ASSERT_TRUE(store->certificateQuestion().has_value());
    EXPECT_TRUE(store->certificateQuestion()->wrongName);
    // Empty because no certificate was pinned for this address before.
    EXPECT_FALSE(store->certificateQuestion()->replacing.has_value());
    EXPECT_EQ(store->error(), endings.front().message);

    const auto trusted = store->trustCertificate();
    ASSERT_TRUE(trusted.ok());
    // Two layers: the result says whether trusting worked, and the optional inside holds the
    // configuration, which is empty when there was no question to answer.
    ASSERT_TRUE(trusted.value().has_value());
    EXPECT_EQ(trusted.value()->address().canonicalURL(), QStringLiteral("adcs://127.0.0.1:4113/"));
    EXPECT_FALSE(store->certificateQuestion().has_value());
    ASSERT_TRUE(store->pins().pin(trusted.value()->address()).has_value());
    // The pin is looked up by the address from the returned configuration, and must hold the
    // keyprint the question was about.
    EXPECT_EQ(store->pins().pin(trusted.value()->address())->keyprint, keyprint);
}

TEST_F(HubBrowserStoreTest, ADismissedCertificateQuestionLeavesTheStoreAndPinsNothing)
{
    const HubCertificate certificate(HubKeyprint::fromCertificate(QByteArray(1, 'd')), QStringLiteral("CN=hub"), std::nullopt,
                                     std::nullopt);
    configure = [&certificate](FakeHubSession &f) {
        f.connectError = HubError(HubError::Kind::stopped);
        f.report->failed(HubTransportFailure::untrusted(certificate, false));
    };
    ASSERT_TRUE(start(QStringLiteral("adcs://127.0.0.1:4114")).ok());
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    ASSERT_TRUE(store->certificateQuestion().has_value());
    int changes = 0;
    // The counting ends with this test body: the store lives on into TearDown, which runs its
    // timers, and a change then must not write to a counter that is gone.
    QObject counting;
    QObject::connect(store.get(), &HubBrowserStore::aboutToChange, &counting, [&changes] { ++changes; });
    store->dismissCertificateQuestion();
    EXPECT_FALSE(store->certificateQuestion().has_value());
    // One dismissal announces one change; the repeat at the end must leave the count at 1, so
    // observers are not woken for nothing.
    EXPECT_EQ(changes, 1);
    // Nothing left to trust, and nothing was pinned.
    const auto trusted = store->trustCertificate();
    ASSERT_TRUE(trusted.ok());
    EXPECT_FALSE(trusted.value().has_value());
    EXPECT_FALSE(store->pins().pin(*HubAddress::validating(QStringLiteral("adcs://127.0.0.1:4114"))).has_value());
    // Dismissing again changes nothing.
    store->dismissCertificateQuestion();
    EXPECT_EQ(changes, 1);
}

TEST_F(HubBrowserStoreTest, NoQuestionWhenTheConnectionWasToldNotToAsk)
{
    configure = [](FakeHubSession &f) {
        f.connectError = HubError(HubError::Kind::stopped);
        f.report->failed(HubTransportFailure::untrusted(
            HubCertificate(HubKeyprint::fromCertificate(QByteArray(1, 'q')), QString(), std::nullopt, std::nullopt), false));
    };
    // The second false is what turns the question off; the other connects in these tests pass true
    // there. The ending is still reported, only the question is missing.
    ASSERT_TRUE(store->connect(QStringLiteral("adcs://127.0.0.1:4113"), QStringLiteral("tester"), QString(),
                               HubTextEncoding::utf8, false, false, {}, 0)
                    .ok());
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    EXPECT_EQ(endings.size(), 1u);
    EXPECT_FALSE(store->certificateQuestion().has_value());
}

TEST_F(HubBrowserStoreTest, PasswordQuestionTakesTheAnswerOnceForTheCurrentConnection)
{
    configure = [](FakeHubSession &f) {
        f.state.phase = HubSnapshot::Phase::passwordRequired;
        // Holds the first password command open so that the second submission finds the store
        // busy.
        f.delays[QStringLiteral("password")] = 100ms;
    };
    ASSERT_TRUE(store->connect(QStringLiteral("adc://127.0.0.1:4114"), QStringLiteral("tester"), QStringLiteral("old"),
                               HubTextEncoding::windows1251, false, true, {}, 0)
                    .ok());
    ASSERT_TRUE(waitUntil([this] { return store->needsPassword() && !store->isBusy(); }));
    // An answer meant for another connection is refused by its ID, so a late dialog cannot feed a
    // password to the wrong hub.
    EXPECT_EQ(store->submitPassword(QStringLiteral("new"), QUuid::createUuid()).error(),
              HubError(HubError::Kind::stopped));
    // The pipe is refused even though this address is ADC.
    EXPECT_EQ(store->submitPassword(QStringLiteral("bad|pipe"), store->connectionID()).error().kind(),
              HubError::Kind::invalidPassword);
    ASSERT_TRUE(store->submitPassword(QStringLiteral("new"), store->connectionID()).ok());
    EXPECT_EQ(store->submitPassword(QStringLiteral("new"), store->connectionID()).error(),
              HubError(HubError::Kind::busy));
    // The configuration takes the new password as soon as it is accepted, before the hub has
    // replied.
    EXPECT_EQ(store->activeConfiguration()->password(), QStringLiteral("new"));
    EXPECT_EQ(store->activeConfiguration()->encoding(), HubTextEncoding::utf8);
    ASSERT_TRUE(waitUntil([this] { return fake().lastPassword == QStringLiteral("new") && !store->isBusy(); }));
    // A session being taken down listens no more: that is what an answer is told, not to wait.
    store->disconnect();
    EXPECT_EQ(store->submitPassword(QStringLiteral("new"), store->connectionID()).error(), HubError(HubError::Kind::stopped));
}

TEST_F(HubBrowserStoreTest, ANmdcPasswordMustFitTheHubEncoding)
{
    configure = [](FakeHubSession &f) { f.state.phase = HubSnapshot::Phase::passwordRequired; };
    ASSERT_TRUE(store->connect(QStringLiteral("nmdc://127.0.0.1:4115"), QStringLiteral("tester"), QString(),
                               HubTextEncoding::windows1251, false, true, {}, 0)
                    .ok());
    ASSERT_TRUE(waitUntil([this] { return store->needsPassword() && !store->isBusy(); }));
    // Windows-1251 covers the Cyrillic letters but has no code for the last character, so the
    // whole password is refused. The attempt sends nothing that would block the next one.
    EXPECT_EQ(store->submitPassword(QStringLiteral("пароль\u4e2d"), store->connectionID()).error().kind(),
              HubError::Kind::unsupportedEncoding);
    ASSERT_TRUE(store->submitPassword(QStringLiteral("пароль"), store->connectionID()).ok());
    // Unlike ADC, an NMDC connection keeps the encoding that was chosen.
    EXPECT_EQ(store->activeConfiguration()->encoding(), HubTextEncoding::windows1251);
}

TEST_F(HubBrowserStoreTest, ASecondForegroundCommandRefusedAsBusyLeavesTheFirstBusy)
{
    configure = [](FakeHubSession &f) { f.delays[QStringLiteral("sendChat")] = 300ms; };
    ASSERT_TRUE(connected());
    HubUserCommandSnapshot entry{1, 1, QStringLiteral("Kick"), QStringLiteral("<%[mynick]> kick|")};
    // Puts the entry into the store directly, without a session reply, so there is something to
    // run.
    store->apply({entry}, 1);
    ASSERT_EQ(store->userCommands().size(), 1u);
    store->send(QStringLiteral("first"), QString());
    ASSERT_TRUE(waitUntil([this] { return fake().events.contains(QStringLiteral("begin:sendChat")); }));
    // Unlike a poll, a foreground command already out is not waited for: this one reaches the
    // session and is turned away there.
    store->run(store->userCommands().front(), HubUserCommandSubject{});
    ASSERT_TRUE(waitUntil([this] { return fake().events.join(',').contains(QStringLiteral("refused:userCommand")); }));
    spin(10);
    EXPECT_EQ(store->error(), HubError(HubError::Kind::busy).errorDescription());
    // The chat line is still on its way; polls and settings keep waiting for it.
    EXPECT_TRUE(store->isBusy());
    // Busy clears only when the chat line itself finishes, not when the refused command returns.
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    EXPECT_TRUE(fake().events.contains(QStringLiteral("end:sendChat")));
}

TEST_F(HubBrowserStoreTest, QuittingStopsEveryHubAtOnce)
{
    std::vector<std::unique_ptr<HubBrowserStore>> stores;
    auto stopLog = std::make_shared<QStringList>();
    // The log is captured by value, so each session shares ownership of the one list.
    configure = [stopLog](FakeHubSession &f) {
        f.stopDelay = 200ms;
        f.stopLog = stopLog;
    };
    for (int i = 0; i < 4; ++i) {
        stores.push_back(make());
        ASSERT_TRUE(stores.back()
                        ->connect(QStringLiteral("adc://127.0.0.1:%1").arg(4200 + i), QStringLiteral("tester"), QString(),
                                  HubTextEncoding::utf8, false, true, {}, 0)
                        .ok());
    }
    ASSERT_TRUE(waitUntil([&stores] {
        return std::all_of(stores.begin(), stores.end(), [](const auto &s) { return s->isConnected(); });
    }));
    // Leaves three live stores, hence the three begins and three ends expected below.
    stores.pop_back(); // a released store leaves an empty entry that is pruned
    const qsizetype before = StoreOwners::count();
    bool done = false;
    // The flag is a parameter because parameters are copied into the coroutine's frame, while
    // captures stay in the lambda object.
    auto quitting = [](bool *flag) -> QCoro::Task<> {
        co_await HubBrowserStore::prepareAllForTermination();
        *flag = true;
    };
    // The returned task is dropped on purpose: a QCoro task starts at once and keeps running
    // without its handle.
    quitting(&done);
    ASSERT_TRUE(waitUntil([&done] { return done; }, 5000));
    EXPECT_LT(StoreOwners::count(), before);
    // Every stop began before the first one ended.
    EXPECT_EQ(stopLog->count(QStringLiteral("begin")), 3);
    EXPECT_EQ(stopLog->count(QStringLiteral("end")), 3);
    // Stopping one hub after another would log begin, end, begin, end, and the last begin would
    // then follow the first end.
    EXPECT_LT(stopLog->lastIndexOf(QStringLiteral("begin")), stopLog->indexOf(QStringLiteral("end")));
    for (const auto &s : stores) {
        EXPECT_FALSE(s->hasSession());
        EXPECT_FALSE(s->isConnected());
        // After termination a store refuses new connections, whereas an ordinary disconnect leaves
        // it able to connect again.
        EXPECT_FALSE(s->canConnect());
    }
    EXPECT_FALSE(HubBrowserStore::hasPendingWork());
    EXPECT_TRUE(endings.empty());
}

TEST_F(HubBrowserStoreTest, AnEndingNeverPrintsItsPassword)
{
    const HubSessionEnding ending{
        HubConnectionConfiguration(HubAddress::validating(QStringLiteral("adc://127.0.0.1:4111")).value(),
                                   QStringLiteral("tester"), QStringLiteral("s3cr3t-pass"), HubTextEncoding::utf8),
        QUuid::createUuid(), HubFailure::password, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("bad password")};
    QString text;
    // The temporary QDebug writes its buffer out when destroyed at the end of this statement, so
    // the text is complete on the next line.
    QDebug(&text) << ending;
    EXPECT_FALSE(text.contains(QStringLiteral("s3cr3t-pass")));
    EXPECT_TRUE(text.contains(QStringLiteral("tester")));
}

TEST_F(HubBrowserStoreTest, SplitAndTitleFollowTheHubName)
{
    struct Case {
        QString text;
        QString name;
        std::optional<QString> topic;
    };
    // The text is cut at the first " - ", so "Hub - a - b" keeps "a - b" as its topic. Spaces and
    // tabs around the parts are trimmed, but a newline stays. A blank topic becomes none, and when
    // nothing precedes the separator the whole text remains the name.
    const std::vector<Case> cases = {
        {QStringLiteral("Hub - topic"), QStringLiteral("Hub"), QStringLiteral("topic")},
        {QStringLiteral("Hub - a - b"), QStringLiteral("Hub"), QStringLiteral("a - b")},
        {QStringLiteral("Hub -   "), QStringLiteral("Hub"), std::nullopt},
        {QStringLiteral(" - topic"), QStringLiteral(" - topic"), std::nullopt},
        {QStringLiteral("Hub-topic"), QStringLiteral("Hub-topic"), std::nullopt},
        {QStringLiteral("Hub\t - \ttopic"), QStringLiteral("Hub"), QStringLiteral("topic")},
        {QStringLiteral("Hub\n - topic"), QStringLiteral("Hub\n"), QStringLiteral("topic")},
    };
    for (const Case &c : cases) {
        const auto split = HubBrowserStore::split(c.text);
        EXPECT_EQ(split.name, c.name) << c.text.toStdString();
        EXPECT_EQ(split.topic, c.topic) << c.text.toStdString();
    }
    // A store that has never connected falls back to these general texts.
    EXPECT_EQ(store->title(), L10n::tr(ru("Хабы")));
    EXPECT_EQ(store->status(), L10n::tr(ru("Нет подключения")));
}
