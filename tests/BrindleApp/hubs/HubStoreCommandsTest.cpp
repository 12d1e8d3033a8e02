// What is asked of a hub through its store: the search queue, settings reports, chat, and peer
// requests, against scripted sessions.
#include "HubStoreTestSupport.h"

#include "AppLocalization/L10n.h"

using namespace hubstoretest;
using namespace std::chrono_literals;

using HubStoreCommandsTest = HubStoreFixture;

namespace {
// Signed seconds from now until the given time, with fractions kept by dividing as double. An
// empty optional gives -1, which lies outside the ranges checked below (the smallest is 5.5 ±
// 0.5), so a document without an expected start fails its check instead of being dereferenced.
double secondsFromNow(const std::optional<QDateTime> &at)
{
    return at ? double(QDateTime::currentDateTimeUtc().msecsTo(*at)) / 1000.0 : -1;
}
}

// Nothing is running or cooling down here, so the request passes straight through the queue inside
// queueSearch itself. The checks follow with no turn of the event loop between, and so see the
// state before any reply.
TEST_F(HubStoreCommandsTest, AnIdleHubStartsAQueuedSearchAtOnce)
{
    ASSERT_TRUE(connected());
    auto document = store->searches().open();
    ASSERT_TRUE(store->queueSearch(request(QStringLiteral("ubuntu")), document->id()));
    EXPECT_EQ(document->state(), HubSearchDocument::State::submitting);
    // The count covers waiting entries only; a search handed over to the hub has already left it.
    EXPECT_EQ(store->queuedSearchCount(), 0);
    // The second time the document is already under way.
    EXPECT_FALSE(store->queueSearch(request(QStringLiteral("ubuntu")), document->id()));
}

TEST_F(HubStoreCommandsTest, TheQueueHoldsThirtyTwoSearchesWithTheirExpectedStarts)
{
    // Set before connecting, so that the hub is already searching when the first request is
    // queued. On an idle hub the first entry would start at once and the positions below would all
    // shift by one.
    configure = [](FakeHubSession &f) {
        HubSearchSnapshot running;
        running.generation = 3;
        running.phase = HubSearchSnapshot::Phase::searching;
        running.request = request(QStringLiteral("earlier"));
        f.state.search = running;
    };
    ASSERT_TRUE(connected());
    std::vector<std::shared_ptr<HubSearchDocument>> documents;
    // The loop is bound by the store's constant while the check after it names 32, so changing the
    // limit shows up here and has to be made on purpose.
    for (int i = 0; i < HubBrowserStore::maximumQueuedSearches; ++i) {
        documents.push_back(store->searches().open());
        ASSERT_TRUE(store->queueSearch(request(QStringLiteral("q%1").arg(i)), documents.back()->id())) << i;
    }
    EXPECT_EQ(store->queuedSearchCount(), 32);
    // While the hub's own search runs: now + position x 15 s + 1 s + 15 s.
    EXPECT_NEAR(secondsFromNow(documents[0]->queuedUntil()), 16, 0.5);
    // Position counts from 0: the first entry gives 0 x 15 + 1 + 15 = 16, the second 15 + 1 + 15 =
    // 31, the third 30 + 1 + 15 = 46. The half second of tolerance takes up the time the test
    // itself spends.
    EXPECT_NEAR(secondsFromNow(documents[1]->queuedUntil()), 31, 0.5);
    EXPECT_NEAR(secondsFromNow(documents[2]->queuedUntil()), 46, 0.5);
    // A full queue refuses without side effects: the call returns false, the document stays idle
    // and may be used again, and the entries already waiting are untouched.
    auto refused = store->searches().open();
    EXPECT_FALSE(store->queueSearch(request(QStringLiteral("one too many")), refused->id()));
    EXPECT_EQ(refused->state(), HubSearchDocument::State::idle);
    EXPECT_EQ(store->queuedSearchCount(), 32);

    // Removing the head moves every later entry up one place, and the expected starts follow at
    // once: documents[1] goes from position 1 to position 0, from 31 seconds to 16.
    store->cancelQueuedSearch(documents[0]->id());
    EXPECT_EQ(store->queuedSearchCount(), 31);
    EXPECT_NEAR(secondsFromNow(documents[1]->queuedUntil()), 16, 0.5);

    // The hub finishes its search with a cool-down: entries wait for it, then one starts.
    HubSearchSnapshot done = *fake().state.search;
    done.phase = HubSearchSnapshot::Phase::complete;
    // With the search over, the known cool-down takes the place of the 15 seconds allowed for a
    // running search. The first entry then expects 4.5 + 1 = 5.5 seconds, and the next one 15
    // more, 20.5.
    done.remainingCooldownMs = 4500;
    fake().state.search = done;
    // The fake's state was changed behind the store's back, so the test waits until the store has
    // looked at the hub again. Cancelling earlier would compute the starts from the old, still
    // running search.
    ASSERT_TRUE(waitUntil([this] { return store->snapshot()->search->remainingCooldownMs == 4500; }, 3000));
    // documents[2] becomes the head by this and documents[3] the second, which are positions 0 and
    // 1 in the sums below.
    store->cancelQueuedSearch(documents[1]->id());
    EXPECT_NEAR(secondsFromNow(documents[2]->queuedUntil()), 5.5, 0.5);
    EXPECT_NEAR(secondsFromNow(documents[3]->queuedUntil()), 20.5, 0.5);
}

TEST_F(HubStoreCommandsTest, APumpDropsClosedDocumentsAndStartsTheNext)
{
    configure = [](FakeHubSession &f) {
        HubSearchSnapshot cooling;
        cooling.generation = 1;
        cooling.phase = HubSearchSnapshot::Phase::complete;
        // The cool-down keeps all four requests waiting while they are queued and three of them
        // are closed. Without it the first would start at once and would not be in the queue to be
        // dropped.
        cooling.remainingCooldownMs = 500;
        cooling.request = request(QStringLiteral("earlier"));
        f.state.search = cooling;
        // The reply binds the next generation for whatever was asked.
        f.onCommand = [&f](const QString &name) {
            // This is what confirms a search to the store: the generation moves on, here from 1 to
            // 2, and the state carries the very request that was sent. A test without such a
            // script gets a failed document, as the next one shows.
            if (name == QStringLiteral("search")) {
                f.state.search->generation += 1;
                f.state.search->request = *f.lastSearch;
                f.state.search->phase = HubSearchSnapshot::Phase::searching;
            }
            // The first status look ends the cool-down, so the store learns that the hub is free
            // through its ordinary poll and not from the test.
            if (name == QStringLiteral("status") && f.state.search)
                f.state.search->remainingCooldownMs = 0;
        };
    };
    ASSERT_TRUE(connected());
    std::vector<std::shared_ptr<HubSearchDocument>> documents;
    for (int i = 0; i < 4; ++i) {
        documents.push_back(store->searches().open());
        ASSERT_TRUE(store->queueSearch(request(QStringLiteral("q%1").arg(i)), documents.back()->id()));
    }
    // Closing does not go through cancelQueuedSearch: the entries are left for the pump to find.
    // The vector still shares ownership of the documents, so documents[3] and its neighbours stay
    // valid to read.
    for (int i = 0; i < 3; ++i)
        store->searches().close(documents[std::size_t(i)]->id());
    ASSERT_TRUE(waitUntil([&documents] { return documents[3]->state() == HubSearchDocument::State::searching; }, 4000));
    // One search in all: the three closed documents were skipped without costing the hub a
    // request, and without a cool-down between them.
    EXPECT_EQ(fake().count(QStringLiteral("search")), 1);
    EXPECT_EQ(fake().lastSearch, request(QStringLiteral("q3")));
    EXPECT_EQ(store->queuedSearchCount(), 0);
}

// No onCommand is scripted, so the search command ends normally while the hub's state shows no new
// search. Success of the command alone is not enough: the document must fail instead of waiting
// for results that belong to nothing.
TEST_F(HubStoreCommandsTest, AnUnconfirmedSearchGenerationFailsTheDocument)
{
    ASSERT_TRUE(connected());
    auto document = store->searches().open();
    ASSERT_TRUE(store->queueSearch(request(QStringLiteral("ubuntu")), document->id()));
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    EXPECT_EQ(document->state(), HubSearchDocument::State::failed);
    EXPECT_EQ(document->error(), L10n::tr(ru("Не удалось подтвердить новый поиск.")));
}

TEST_F(HubStoreCommandsTest, AReportThatFailedIsSentAgain)
{
    ASSERT_TRUE(connected());
    // Only the first uploadLimit is refused: 1 > 0 holds, then the counter is 0 and below, and
    // later ones pass. The name is compared first, so other commands do not use up the refusal.
    // The lambda holds the counter by reference, so it has to be declared outside it.
    int refusals = 1;
    fake().refuse = [&refusals](const QString &name) -> std::optional<HubError> {
        if (name == QStringLiteral("uploadLimit") && refusals-- > 0)
            return HubError(HubError::Kind::timeout);
        return std::nullopt;
    };
    store->reportUploadLimit(100);
    store->reportUploadLimit(100); // already on its way: not sent twice
    ASSERT_TRUE(waitUntil([this] { return fake().events.contains(QStringLiteral("end:uploadLimit")); }));
    // The end is logged by the session; a few turns of the event loop let the store take the
    // failure in before the same value is offered again.
    spin(20);
    EXPECT_EQ(fake().count(QStringLiteral("uploadLimit")), 1);
    // A value counts as reported only once the hub has accepted it. The failed 100 is therefore
    // sent a second time, while the third offer, after the success, changes nothing and the count
    // stays at 2.
    store->reportUploadLimit(100);
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("uploadLimit")) == 2; }));
    spin(20);
    store->reportUploadLimit(100);
    spin(20);
    EXPECT_EQ(fake().count(QStringLiteral("uploadLimit")), 2);
}

TEST_F(HubStoreCommandsTest, ReportsSendOnlyWhatChangedWhileConnectedAndIdle)
{
    // Not connected: the value is only kept for the next connect.
    store->reportUploadLimit(64);
    store->reportShare(HubShareAdvert{0, 1000, 3}); // no slots: no advert
    ASSERT_TRUE(connected());
    // The limit reported before connecting travels in the connect options, so no separate
    // uploadLimit command is needed for it.
    EXPECT_EQ(fake().connectOptions.uploadLimit, 64);
    EXPECT_FALSE(fake().connectOptions.share.has_value());
    // The same rule holds on a live connection: an advert with no slots is not sent, which the
    // count of 0 share commands below confirms.
    store->reportShare(HubShareAdvert{0, 5, 1});
    store->reportTLS(HubTLSState{true, false, QString()});
    store->reportTLS(HubTLSState{true, false, QString()});
    // Waiting for nothing outstanding as well means the first report has ended; a second tls
    // command held back behind it would then show up during the spin.
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("tls")) == 1 && !fake().outstanding; }));
    spin(30);
    EXPECT_EQ(fake().count(QStringLiteral("share")), 0);
    EXPECT_EQ(fake().count(QStringLiteral("tls")), 1);

    // Busy: not sent and offered again afterwards.
    fake().delays[QStringLiteral("sendChat")] = 200ms;
    // The 200 ms delay keeps this command running well past the 30 ms spin below, so the upload
    // limit is certainly offered while the store is busy.
    store->send(QStringLiteral("hi"), QString());
    store->reportUploadLimit(128);
    spin(30);
    EXPECT_EQ(fake().count(QStringLiteral("uploadLimit")), 0);
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    // The caller has to offer the value again: a report made during another command is passed
    // over, and it is this second call that brings 128 to the hub.
    store->reportUploadLimit(128);
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("uploadLimit")) == 1; }));
}

TEST_F(HubStoreCommandsTest, AFailedChatLineReturnsToItsDraft)
{
    ASSERT_TRUE(connected());
    fake().refuse = [](const QString &name) -> std::optional<HubError> {
        // Only chat is refused, so connecting and the status looks go on as usual and the failure
        // can come from the sent line alone.
        if (name == QStringLiteral("sendChat"))
            return HubError::rejected(QStringLiteral("flood"));
        return std::nullopt;
    };
    store->openConversation(QStringLiteral("alice"));
    store->drafts().set(QStringLiteral("hello alice"), QStringLiteral("alice"));
    store->send(QStringLiteral("hello alice"), QStringLiteral("alice"));
    // The draft is emptied as soon as the line is handed over, before the hub has answered. When
    // the refusal arrives, the text is put back under the same nick, so nothing typed is lost.
    EXPECT_TRUE(store->drafts().draft(QStringLiteral("alice")).isEmpty());
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    EXPECT_EQ(fake().lastChat.second, QStringLiteral("alice"));
    EXPECT_EQ(store->drafts().draft(QStringLiteral("alice")), QStringLiteral("hello alice"));
    EXPECT_EQ(store->chatError(), QStringLiteral("flood"));
    EXPECT_EQ(store->error(), QStringLiteral("flood"));
    // A rejected command is reported in both error fields but does not end the session; only the
    // line failed, not the connection.
    EXPECT_TRUE(store->hasSession());
}

TEST_F(HubStoreCommandsTest, ChatLinesAreCheckedAndPacedBeforeSending)
{
    ASSERT_TRUE(connected());
    // Spaces and line breaks alone count as empty. The line is stopped before any command starts,
    // which leaves the store free for the sends below.
    store->send(QStringLiteral(" \n "), QString());
    EXPECT_EQ(store->chatError(), L10n::tr(ru("Сообщение пустое.")));
    fake().delays[QStringLiteral("sendChat")] = 200ms;
    store->send(QStringLiteral("first"), QString());
    store->drafts().set(QStringLiteral("second"), QString());
    // The first line is still on its way, so this one is turned down with a notice. It is not
    // queued behind the first: its draft stays in place for the user to send again.
    store->send(QStringLiteral("second"), QString());
    EXPECT_EQ(store->chatError(), L10n::tr(ru("Подождите интервал между сообщениями.")));
    EXPECT_EQ(store->drafts().draft(QString()), QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    EXPECT_EQ(fake().lastChat.first, QStringLiteral("first"));
    // A line for the main chat goes out with no recipient at all, not with an empty nick; a
    // private line carries the nick in this second field.
    EXPECT_FALSE(fake().lastChat.second.has_value());
}

TEST_F(HubStoreCommandsTest, APrivateMessageTypedWhileBusyKeepsItsDraftAndSaysWhy)
{
    ASSERT_TRUE(connected());
    fake().delays[QStringLiteral("sendChat")] = 200ms;
    store->send(QStringLiteral("first"), QString());
    store->drafts().set(QStringLiteral("/pm bob see you"), QString());
    // run returns the text to show the user. While busy it is the same pacing notice that send
    // gives through chatError, and the draft of the conversation it was typed in, here the main
    // chat, keeps the whole command and not just the message.
    const QString notice = store->run(ChatCommand::privateMessage(QStringLiteral("bob"), QStringLiteral("see you")),
                                      QString());
    EXPECT_EQ(notice, L10n::tr(ru("Подождите интервал между сообщениями.")));
    EXPECT_EQ(store->drafts().draft(QString()), QStringLiteral("/pm bob see you"));
    // The conversation is opened even though the message did not go out, so opening it must not be
    // taken as a sign of sending.
    EXPECT_TRUE(store->chat().conversations.contains(QStringLiteral("bob")));
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    EXPECT_EQ(fake().count(QStringLiteral("sendChat")), 1);

    // Once idle the same line goes out privately and the draft is cleared.
    const QString sent = store->run(ChatCommand::privateMessage(QStringLiteral("bob"), QStringLiteral("see you")),
                                    QString());
    EXPECT_EQ(sent, L10n::tr(ru("Переписка с {0} открыта в «Сообщениях».", QStringLiteral("bob"))));
    // The command was typed in the main chat, so that is the draft cleared, although the message
    // itself goes to bob.
    EXPECT_TRUE(store->drafts().draft(QString()).isEmpty());
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("sendChat")) == 2; }));
    EXPECT_EQ(fake().lastChat.second, QStringLiteral("bob"));
}

TEST_F(HubStoreCommandsTest, LocalChatCommandsAnswerWithTheirNotices)
{
    ASSERT_TRUE(connected());
    store->openConversation(QStringLiteral("carol"));
    store->openConversation(QStringLiteral("tester")); // oneself: no conversation
    EXPECT_FALSE(store->chat().conversations.contains(QStringLiteral("tester")));
    // The same command depends on where it is typed: in the main chat it only explains itself, in
    // a private conversation it closes that conversation.
    EXPECT_EQ(store->run(ChatCommand::of(ChatCommand::Kind::close), QString()),
              L10n::tr(ru("/close закрывает личную переписку; хаб отключается в меню «Хаб».")));
    EXPECT_EQ(store->run(ChatCommand::of(ChatCommand::Kind::close), QStringLiteral("carol")),
              L10n::tr(ru("Переписка закрыта.")));
    EXPECT_FALSE(store->chat().conversations.contains(QStringLiteral("carol")));
    EXPECT_EQ(store->run(ChatCommand::unsupported(QStringLiteral("away")), QString()),
              L10n::tr(ru("Команды /{0} в KestrixDC++ пока нет. Строка не отправлена.", QStringLiteral("away"))));
    EXPECT_EQ(store->run(ChatCommand::of(ChatCommand::Kind::favorite), QString()), L10n::tr(ru("Хаб в избранном.")));
    EXPECT_TRUE(store->favoriteHubs().hub(QStringLiteral("adc://127.0.0.1:4111/")).has_value());
    // A private message needs a nick and a text. With neither, the line is still recognised as a
    // command and answered as unsupported, so a mistyped /pm is not taken for ordinary chat.
    EXPECT_EQ(ChatText::command(QStringLiteral("/pm")), ChatCommand::unsupported(QStringLiteral("pm")));
    // No command at all, which differs from an unsupported one: there is nothing for run to
    // answer.
    EXPECT_EQ(ChatText::command(QStringLiteral("/me waves")), std::nullopt);
    // The command name is matched without regard to case, the first word after it is the nick, and
    // the rest is the message with its trailing space removed: "dave" and "hi there".
    EXPECT_EQ(ChatText::command(QStringLiteral("/PM dave hi there ")),
              ChatCommand::privateMessage(QStringLiteral("dave"), QStringLiteral("hi there")));
}

TEST_F(HubStoreCommandsTest, IncomingChatIsLoggedFilteredAndForwarded)
{
    ChatFilterStore filter;
    // The ignored nick is written "Spammer" and the line comes from "spammer ": case and
    // surrounding spaces must not let a line past the filter.
    filter.ignore({QStringLiteral("Spammer")});
    store->chatFilter = &filter;
    std::vector<HubChatMessage> forwarded;
    store->onChatLines = [&forwarded](const QString &, const std::vector<HubChatMessage> &lines) {
        forwarded.insert(forwarded.end(), lines.begin(), lines.end());
    };
    ASSERT_TRUE(connected());
    HubChatSnapshot chat;
    chat.firstSeq = 1;
    // nextSeq is one past the last message: numbers 1 and 2 are present, so it is 3.
    chat.nextSeq = 3;
    // The second field is the private conversation, empty for the main chat. The ignored line is
    // public and the one from alice is private, so only hers can raise an unread count.
    chat.messages = {HubChatMessage{1, std::nullopt, QStringLiteral("spammer "), QStringLiteral("buy"), false},
                     HubChatMessage{2, QStringLiteral("alice"), QStringLiteral("alice"), QStringLiteral("hi"), false}};
    fake().state.chat = chat;
    ASSERT_TRUE(waitUntil([&forwarded] { return !forwarded.empty(); }, 3000));
    // Both lines arrive in one part, so a hidden line that was forwarded after all would be here
    // already, beside the one from alice.
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded.front().from, QStringLiteral("alice"));
    EXPECT_EQ(filter.hidden(), 1);
    EXPECT_EQ(store->chat().conversations.value(QStringLiteral("alice")).unread, 1);
    store->markChatRead(QStringLiteral("alice"));
    EXPECT_EQ(store->chat().conversations.value(QStringLiteral("alice")).unread, 0);
    // The same chat part again brings nothing new.
    spin(1200);
    // The fake goes on showing messages 1 and 2 at each look, and 1200 ms is longer than the
    // one-second poll. Lines already taken must be recognised, or each look would forward them
    // again.
    EXPECT_EQ(forwarded.size(), 1u);
}

TEST_F(HubStoreCommandsTest, OurPeerAnswerWaitsForTheRunningCommand)
{
    configure = [](FakeHubSession &f) {
        f.state.activeEndpoint = HubActiveEndpoint{QStringLiteral("127.0.0.1"), 4000};
        f.state.share = HubShareAdvert{2, 1000, 5};
        f.delays[QStringLiteral("sendChat")] = 200ms;
    };
    ASSERT_TRUE(connected());
    store->send(QStringLiteral("busy now"), QString());
    // Unlike a chat line or a report, an answer to a peer is held while another command runs and
    // sent afterwards, so the caller need not offer it again.
    store->answerPeer(QStringLiteral("dave"));
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("answerPeer")) == 1; }));
    const QStringList &events = fake().events;
    EXPECT_LT(events.indexOf(QStringLiteral("end:sendChat")), events.indexOf(QStringLiteral("begin:answerPeer")));
    // The entries are joined so that the word is found inside any of them, whatever command it is
    // attached to.
    EXPECT_FALSE(events.join(',').contains(QStringLiteral("refused")));
    EXPECT_EQ(fake().lastPeer, QStringLiteral("dave"));
}

// Answers in the background, one after another, stand in for the store's poll only while the
// store takes the state their replies carry. The helper's refusals carry none it takes: the
// poll then goes between them, and what changed at the hub (its calls among it) still reaches the
// store within a poll or two.
TEST_F(HubStoreCommandsTest, AnswersTheHelperRefusesOneAfterAnotherKeepNoStateFromTheStore)
{
    const struct {
        const char *name;
        bool refused;
    } cases[] = {{"answers done", false}, {"answers refused", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The first case finds the store not yet connected. The second has to end that connection
        // and build a new store, since configure applies to a session as it is set up.
        if (store->isConnected()) {
            store->disconnect();
            spin(20);
            store = make();
        }
        // The flag is copied into both lambdas: the session calls the inner one long after
        // configure has returned.
        configure = [refused = c.refused](FakeHubSession &f) {
            f.state.activeEndpoint = HubActiveEndpoint{QStringLiteral("127.0.0.1"), 4000};
            f.state.share = HubShareAdvert{2, 1000, 5};
            f.delays[QStringLiteral("answerPeer")] = 20ms;
            f.refuse = [refused](const QString &name) -> std::optional<HubError> {
                if (refused && name == QStringLiteral("answerPeer"))
                    return HubError::rejected(QStringLiteral("No such user"));
                return std::nullopt;
            };
        };
        ASSERT_TRUE(connected());
        // Each answer's end hands over the next: one is always under way.
        bool answering = true;
        int answered = 0;
        // A std::function and not auto, because the callback has to name itself to start the next
        // answer. It ignores its argument, so the chain goes on after a refusal just as after a
        // success. It refers to locals of this round and so must have stopped before the round
        // ends.
        std::function<void(bool)> next = [&](bool) {
            ++answered;
            if (answering)
                store->answerPeer(QStringLiteral("gone"), QString(), next);
        };
        store->answerPeer(QStringLiteral("gone"), QString(), next);
        // Three answers show that the chain keeps itself going before the hub's name is changed.
        ASSERT_TRUE(waitUntil([&] { return answered >= 3; }));
        fake().state.hubName = QStringLiteral("Renamed hub");
        EXPECT_TRUE(waitUntil([&] { return store->snapshot()->hubName == QStringLiteral("Renamed hub"); }, 5000));
        // The answer under way ends before what it reports to goes.
        const int before = answered;
        answering = false;
        // With answering false the answer under way still counts itself but starts no other, so
        // one more count means that the chain is over.
        ASSERT_TRUE(waitUntil([&] { return answered > before; }));
    }
}

TEST_F(HubStoreCommandsTest, APassiveStoreAnswersOnlySearchersThatListen)
{
    // Slots to offer but no active endpoint: the store shares files, yet nobody can connect to it.
    configure = [](FakeHubSession &f) { f.state.share = HubShareAdvert{2, 1000, 5}; };
    ASSERT_TRUE(connected());
    ASSERT_FALSE(store->snapshot()->activeEndpoint);
    const HubSearchAnswer answer{100, 1, 2, QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"),
                                 QStringLiteral("share\\file.avi")};
    // Two passive users could never connect: that answer is not sent at all, and says so.
    EXPECT_FALSE(store->answerSearch(QStringLiteral("bob"), {answer}, false, false));
    // The last argument says whether the searcher can be connected to. It is the only thing that
    // matters to the outcome here, since the answer is the same for both.
    EXPECT_TRUE(store->answerSearch(QStringLiteral("carol"), {answer}, false, true));
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("searchResults")) >= 1; }));
    // Time for a late answer to bob to appear; the list below must hold carol alone.
    spin(50);
    EXPECT_EQ(fake().answeredSearchers, QStringList{QStringLiteral("carol")});
}

// The helper takes a peer request as pending, and a cancellation as cancelled.
void takePeerRequests(FakeHubSession &f, qint64 remainingMs = 0)
{
    // This replaces any earlier onCommand. The pending request takes its id from pendingIntent, so
    // a test has to set that before it asks, and cancelPeer changes the request in place, so one
    // must have been made first.
    f.onCommand = [&f, remainingMs](const QString &name) {
        if (name == QStringLiteral("requestPeer")) {
            HubPeerRequest pending;
            pending.nick = f.lastPeer;
            pending.id = f.pendingIntent;
            pending.phase = HubPeerRequest::Phase::waiting;
            pending.remainingMs = remainingMs;
            f.state.peerRequest = pending;
        }
        if (name == QStringLiteral("cancelPeer"))
            f.state.peerRequest->phase = HubPeerRequest::Phase::cancelled;
    };
}

TEST_F(HubStoreCommandsTest, PeerRequestsAndTheirCancellation)
{
    configure = [](FakeHubSession &f) { takePeerRequests(f); };
    ASSERT_TRUE(connected());
    QStringList failures;
    auto onFailure = [&failures](const QString &text) { failures.append(text); };
    // A nick with a space is turned down before anything is sent: the call returns false and the
    // callback has already run when it does.
    EXPECT_FALSE(store->requestPeerConnection(QStringLiteral("bad nick"), QUuid::createUuid(), onFailure));
    EXPECT_EQ(failures.size(), 1);
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // The helper's request must carry the same intent, in its text form, for the store to know it
    // as its own and to let it be cancelled by that id.
    fake().pendingIntent = HubPeerRequest::intentText(a);
    ASSERT_TRUE(store->requestPeerConnection(QStringLiteral("erin"), a, onFailure));
    // Turned down by the return value alone: the callback is not called, and the count of failures
    // is still 1 at the end.
    EXPECT_FALSE(store->requestPeerConnection(QStringLiteral("erin"), b, onFailure)); // busy
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    EXPECT_FALSE(store->canRequestPeer()); // the helper's request is pending
    store->cancelPeerConnection(a, QUuid::createUuid()); // an older connection: nothing
    EXPECT_FALSE(store->isBusy());
    store->cancelPeerConnection(a, store->connectionID());
    store->cancelPeerConnection(a, store->connectionID()); // dropped while the first runs
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("cancelPeer")) == 1 && !store->isBusy(); }));
    spin(50);
    EXPECT_EQ(fake().count(QStringLiteral("cancelPeer")), 1);
    EXPECT_EQ(failures.size(), 1);
    // A cancelled request no longer stands in the way, though it is still present in the hub's
    // state: the phase decides.
    EXPECT_TRUE(store->canRequestPeer());
}

TEST_F(HubStoreCommandsTest, ThePeersAnswerIsLookedForOftenWhileOurRequestWaitsAndOncePerSecondAfter)
{
    // The 5000 ms left to the request outlast the 1500 ms of watching below, so it is still
    // waiting for the whole of that time.
    configure = [](FakeHubSession &f) { takePeerRequests(f, 5000); };
    ASSERT_TRUE(connected());
    const QUuid intent = QUuid::createUuid();
    fake().pendingIntent = HubPeerRequest::intentText(intent);
    ASSERT_TRUE(store->requestPeerConnection(QStringLiteral("erin"), intent, {}));
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy() && store->awaitsPeer(); }));
    // Once a second would make at most two looks in this time; the request's answer is looked
    // for every tenth of a second (a loaded machine makes fewer, never as few).
    const int before = fake().count(QStringLiteral("status"));
    spin(1500);
    // Ten looks a second would make about 15 in 1.5 seconds and one a second at most 2; 5 lies
    // clear of both.
    EXPECT_GE(fake().count(QStringLiteral("status")) - before, 5);
    // Ended: the helper is looked at once a second again.
    fake().state.peerRequest->phase = HubPeerRequest::Phase::failed;
    fake().state.peerRequest->remainingMs = 0;
    fake().state.peerRequest->error = QStringLiteral("The user did not answer.");
    ASSERT_TRUE(waitUntil([this] { return !store->awaitsPeer(); }));
    const int offered = fake().count(QStringLiteral("status"));
    spin(1500);
    EXPECT_LE(fake().count(QStringLiteral("status")) - offered, 2);
}

TEST_F(HubStoreCommandsTest, ACommandWithPromptsAsksForTheMissingAnswers)
{
    HubUserCommand command;
    command.text = QStringLiteral("$Kick %[line:Name] %[line:Size] %[line:Name]|");
    HubUserCommandSubject subject;
    subject.answers.insert(QStringLiteral("Size"), QStringLiteral("12"));
    const auto request = store->runOrAsk(command, subject);
    ASSERT_TRUE(request);
    // The default "?" tells a missing key from an empty answer: Name must be in the map, with
    // nothing filled in yet.
    EXPECT_EQ(request->subject.answers.value(QStringLiteral("Name"), QStringLiteral("?")), QString());
    EXPECT_EQ(request->subject.answers.value(QStringLiteral("Size")), QStringLiteral("12"));
    // Name stands twice in the text but is asked for once, and Size keeps the answer it came with.
    EXPECT_EQ(request->subject.answers.size(), 2);
    command.text = QStringLiteral("$Plain|");
    // With no prompts there is nothing to ask, so no request comes back.
    EXPECT_FALSE(store->runOrAsk(command, {}));
}

TEST_F(HubStoreCommandsTest, AHubUserCommandRunsOnlyWhileListedAndExpandable)
{
    ASSERT_TRUE(connected());
    store->apply({HubUserCommandSnapshot{2, 1, QStringLiteral("Ops\\Kick"),
                                         QStringLiteral("<%[mynick]> kick %[nick] %[line:Reason]|")},
                  HubUserCommandSnapshot{1, 1, QStringLiteral("Who"), QStringLiteral("<%[mynick]> who|")}},
                 1);
    ASSERT_EQ(store->userCommands().size(), 2u);
    // A copy, because the store's list loses this entry once the command has run, while the test
    // goes on using it.
    const HubUserCommand kick = store->userCommands()[0];
    HubUserCommandSubject subject;
    subject.nickname = QStringLiteral("bob");
    // The prompt for the reason has no answer, so the command is not sent. The error names the
    // command by the last part of its path, Kick, and the prompt that is missing.
    store->run(kick, subject);
    EXPECT_EQ(store->error(), L10n::tr(ru("Команда хаба «{0}» требует того, чего нет: {1}", QStringLiteral("Kick"),
                                          QStringLiteral("Reason"))));
    subject.answers.insert(QStringLiteral("Reason"), QStringLiteral("spam"));
    // A nick from another user that would add hub messages of its own is refused, and said so.
    HubUserCommandSubject hostile = subject;
    // In this protocol "|" ends a message and "$" begins a command. Put into the text, this nick
    // would give "<tester> kick eve|" followed by a second message, "$Kick admin spam|".
    hostile.nickname = QStringLiteral("eve|$Kick admin");
    store->run(kick, hostile);
    EXPECT_FALSE(store->isBusy());
    EXPECT_EQ(store->error(), L10n::tr(ru("Команда хаба «{0}» не отправлена: ник или путь другого пользователя "
                                          "содержит «|» или «$».",
                                          QStringLiteral("Kick"))));
    HubUserCommand changed = kick;
    changed.text += QStringLiteral(" again");
    // The command is compared with the current list by its text when it is run, so a menu left
    // open cannot send what the hub has since changed.
    store->run(changed, subject); // the hub no longer lists this text
    EXPECT_FALSE(store->isBusy());
    store->run(kick, subject);
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    // The placeholders become tester, bob and spam. A single entry also shows that none of the
    // three earlier runs reached the hub.
    EXPECT_EQ(fake().begun().filter(QStringLiteral("userCommand:")),
              QStringList{QStringLiteral("userCommand:<tester> kick bob spam|")});
    // Run once: gone from the menus until the hub sends it again.
    ASSERT_EQ(store->userCommands().size(), 1u);
    EXPECT_EQ(store->userCommands().front().path, QStringList{QStringLiteral("Who")});
}
