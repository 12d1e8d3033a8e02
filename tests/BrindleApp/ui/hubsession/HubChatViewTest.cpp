// The chat pane over a scripted hub session: nick completion with Tab, the line a draft sends,
// typed commands answered in the status line, private conversations with unread badges marked
// read only while shown, links followed (hub and magnet links at once, web addresses after
// asking, only http and https), and message rows (actions, copying, addressing a sender).
#include "AppLocalization/L10n.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "BrindleApp/ui/hubsession/FavoriteUsersView.h"
#include "BrindleApp/ui/hubsession/HubChatComposer.h"
#include "BrindleApp/ui/hubsession/HubChatLine.h"
#include "BrindleApp/ui/hubsession/HubChatView.h"
#include "tests/BrindleApp/workspace/IdleHubRegistry.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <QCoro/QCoroTimer>

#include <chrono>

namespace {

using hubstoretest::HubStoreFixture;
using peers::waitUntil;

// Checks the chat pane at two levels. The first cases call the text functions alone, with no hub;
// the ChatPaneTest cases put panes over a store with a scripted session, deliver lines with
// receive() and read the rows, the status line and the drafts. Drafts and conversations live in
// the store under the other side's nick, with an empty string for the main chat, so typing in a
// pane can be checked from outside it. connected() has to come first in each pane case, and
// waitUntil() bridges work that ends on a later turn of the event loop.
TEST(ChatCompletion, TabCompletesTheLastWordToTheFirstNickInNaturalOrder)
{
    // Not in sorted order, so taking the first match of the list fails: "he" must give hector
    // before Helga (c before l, ignoring case), and "fi" file9 before file10, as digits compare as
    // numbers.
    const QStringList online{"Helga", "hector", "Ben", "file10", "file9"};
    struct Case {
        const char *draft;
        // No value means there is nothing to complete, as opposed to a draft completed to the same
        // text.
        std::optional<const char *> completed;
    };
    // A nick that is the whole draft gets ": " as an address, one after other words only a blank.
    // "he " ends in a blank, so it has no last word to complete. In "hi\tBE" the tab separates
    // words and is kept, and the result takes the nick's own spelling, Ben.
    const Case cases[] = {
        {"he", "hector: "},
        {"hi he", "hi hector "},
        {"he ", std::nullopt},
        {"", std::nullopt},
        {"fi", "file9: "},
        {"Helga", "Helga: "},
        {"zz", std::nullopt},
        {"hi\tBE", "hi\tBen "},
    };
    for (const Case &c : cases) {
        const auto got = ChatText::completingNick(QString::fromUtf8(c.draft), online);
        // Stops the test on a mismatch, because the values are dereferenced next.
        ASSERT_EQ(got.has_value(), c.completed.has_value()) << c.draft;
        if (got) {
            EXPECT_EQ(*got, QString::fromUtf8(*c.completed)) << c.draft;
        }
    }
}

TEST(ChatCompletion, ADraftIsSentAsOneTrimmedLineWithSingleLineFeeds)
{
    // A CR LF pair becomes one line feed, not two; the blanks and the line feed at the end are
    // then trimmed.
    EXPECT_EQ(HubChatComposer::normalized(QStringLiteral("one\r\ntwo  \n")), QStringLiteral("one\ntwo"));
    // A lone CR, the line separator U+2028 and the next-line character U+0085 each count as a line
    // break.
    EXPECT_EQ(HubChatComposer::normalized(QStringLiteral("a\rb\u2028c\u0085d")), QStringLiteral("a\nb\nc\nd"));
    // Only the two ends are trimmed: the empty line in the middle and the blank before y stay.
    EXPECT_EQ(HubChatComposer::normalized(QStringLiteral("  x\n\n y ")), QStringLiteral("x\n\n y"));
}

TEST(ChatLineText, APeersMarkupIsShownAsTextAndOnlyParsableLinksAreClickable)
{
    // Indices 0 to 3. The links are 1 and 3, and the last one holds "<b>", so it is a link piece
    // that must not become clickable.
    const std::vector<ChatText::Piece> pieces{ChatText::Piece::plain(QStringLiteral("<img src=x> & ")),
                                              ChatText::Piece::link(QStringLiteral("https://example.org/?a=1&b=2")),
                                              ChatText::Piece::plain(QStringLiteral(" ")),
                                              ChatText::Piece::link(QStringLiteral("https://x.org/<b>"))};
    const QString html = HubChatLine::paragraph(pieces, QColor(Qt::blue));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;img src=x&gt; &amp; ")));
    // The href is the piece's index, never the peer's text: following asks the pane with the piece.
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"1\">https://example.org/?a=1&amp;b=2</a>")));
    // The closing span shows that the piece is still set apart as a link, escaped, but without an
    // anchor.
    EXPECT_TRUE(html.contains(QStringLiteral("https://x.org/&lt;b&gt;</span>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<a href=\"3\"")));
    // links() lists both link pieces with their raw text, including the one that is not clickable
    // in the paragraph.
    EXPECT_EQ(HubChatLine::links(pieces), (QStringList{"https://example.org/?a=1&b=2", "https://x.org/<b>"}));
}

// Adds to the store fixture a way to fill the user list and a short way to write chat lines.
struct ChatPaneTest : HubStoreFixture {
    // Puts the nicks into the directory as one page of changes, applied straight to the store
    // without the scripted session.
    void addUsers(const QStringList &nicks)
    {
        HubUserPage page;
        // One past the current revision, so the page follows on from what the directory already
        // holds and the helper can be called again.
        page.next = store->users().directory().revision + 1;
        for (const QString &nick : nicks) {
            HubUser u;
            u.nick = nick;
            page.changes.push_back({nick, u});
        }
        // Dereferences the connection id, so a test has to be connected before it calls this.
        store->users().apply({page}, *store->users().connectionID());
    }
    // Without a scope the line belongs to the main chat; with one, to the private conversation
    // with that nick. own marks a line the user sent.
    static HubChatMessage line(qint64 seq, std::optional<QString> scope, QString from, QString text, bool own = false)
    {
        return {seq, std::move(scope), std::move(from), std::move(text), own};
    }
};

TEST_F(ChatPaneTest, TabInTheDraftCompletesFromTheHubsUsers)
{
    ASSERT_TRUE(connected());
    addUsers({"Helga", "hector", "Ben"});
    HubChatView pane(*store, std::nullopt, {});
    pane.show();
    HubChatDraftEdit *field = pane.composer()->field();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("hi he"));
    QTest::keyClick(field, Qt::Key_Tab);
    // Read from the store, not from the field, so this also shows that typing and completion both
    // reach the saved draft.
    EXPECT_EQ(store->drafts().draft(QString()), QStringLiteral("hi hector "));
    // The draft ends in a space now: a second Tab moves the focus on instead.
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(store->drafts().draft(QString()), QStringLiteral("hi hector "));
}

TEST_F(ChatPaneTest, CommandsAnswerInTheStatusLineAndLinesGoToTheHub)
{
    ASSERT_TRUE(connected());
    HubChatView pane(*store, std::nullopt, {});
    pane.show();
    HubChatComposer *composer = pane.composer();
    EXPECT_EQ(composer->prompt(), L10n::tr(ru("Сообщение в общий чат")));

    // Set in the store rather than typed; send() takes the line from there.
    store->drafts().set(QStringLiteral("/close"), QString());
    composer->send();
    EXPECT_EQ(composer->statusText(), L10n::tr(ru("/close закрывает личную переписку; хаб отключается в меню «Хаб».")));
    // A command that was only answered stays in the draft, so nothing typed is lost.
    EXPECT_EQ(store->drafts().draft(QString()), QStringLiteral("/close"));

    store->drafts().set(QStringLiteral("/away"), QString());
    composer->send();
    EXPECT_EQ(composer->statusText(), L10n::tr(ru("Команды /{0} в KestrixDC++ пока нет. Строка не отправлена.", QStringLiteral("away"))));

    store->drafts().set(QStringLiteral("hello\r\nthere  \n"), QString());
    // The draft was set in the store directly, so the composer is told to look again before its
    // button is tested.
    composer->refresh();
    ASSERT_TRUE(composer->sendButton()->isEnabled());
    composer->sendButton()->click();
    ASSERT_TRUE(waitUntil([this] { return fake().count(QStringLiteral("sendChat")) == 1; }));
    // The line went out normalized, with one line feed and no trailing blanks. As the count is 1
    // and this is the last chat sent, neither command above went to the hub.
    EXPECT_EQ(fake().lastChat.first, QStringLiteral("hello\nthere"));

    // Three spaces: the button lets it through and the store says why nothing went.
    ASSERT_TRUE(waitUntil([this] { return !store->isBusy(); }));
    store->drafts().set(QStringLiteral("   "), QString());
    composer->refresh();
    EXPECT_TRUE(composer->sendButton()->isEnabled());
    composer->send();
    QApplication::processEvents();
    EXPECT_EQ(composer->statusText(), L10n::tr(ru("Сообщение пустое.")));
}

TEST_F(ChatPaneTest, APrivateConversationIsReadOnlyInItsOwnPaneWhileThatIsShown)
{
    ASSERT_TRUE(connected());
    HubChatView main(*store, std::nullopt, {});
    main.resize(900, 500);
    main.show();
    receive({line(1, std::nullopt, "carol", "hello all"), line(2, QStringLiteral("bob"), "bob", "psst"),
             line(3, QStringLiteral("bob"), "bob", "are you there?")});
    ASSERT_TRUE(waitUntil([&] { return store->chat().conversations.contains(QStringLiteral("bob")); }, 5000));
    QApplication::processEvents();
    // The main chat's pane shows the main chat alone and reads only it.
    EXPECT_EQ(main.lines().size(), 1);
    EXPECT_EQ(store->chat().conversations.value(QString()).unread, 0);
    EXPECT_EQ(store->chat().conversations.value(QStringLiteral("bob")).unread, 2);

    // The false says that the pane is not on screen, although the widget itself is shown below, as
    // a tab behind another might be.
    HubChatView bob(*store, QStringLiteral("bob"), false, std::nullopt, {});
    bob.resize(900, 500);
    bob.show();
    QApplication::processEvents();
    // The rows are made even while the pane is off screen; only marking them read waits.
    EXPECT_EQ(bob.lines().size(), 2);
    EXPECT_EQ(store->chat().conversations.value(QStringLiteral("bob")).unread, 2); // not on screen
    // Marks the conversation read within the call, so the count is checked without waiting.
    bob.setOnScreen(true);
    EXPECT_EQ(store->chat().conversations.value(QStringLiteral("bob")).unread, 0);
}

TEST_F(ChatPaneTest, LinksFollowedFromRows)
{
    ASSERT_TRUE(connected());
    QStringList opened;
    HubChatView pane(*store, std::nullopt, [&](const QString &link) { opened.append(link); });
    QList<QUrl> browsed;
    // Replaces the hook that opens web addresses, so no browser starts and each address let
    // through is recorded.
    pane.openWeb = [&](const QUrl &url) { browsed.append(url); };
    pane.show();

    // 39 characters is the length of a Tiger tree root in base32: 192 bits at five a character,
    // rounded up.
    const QString magnet = QStringLiteral("magnet:?xt=urn:tree:tiger:") + QString(39, QLatin1Char('A')) + QStringLiteral("&dn=a.txt&xl=5");
    pane.follow(magnet);
    pane.follow(QStringLiteral("adcs://hub.example:411"));
    // Neither link leaves a question pending; both have gone straight to the callback.
    EXPECT_FALSE(pane.following());
    EXPECT_EQ(opened, (QStringList{magnet, QStringLiteral("adcs://hub.example:411")}));

    pane.follow(QStringLiteral("https://example.org/a"));
    // The address is held until answerFollowing(); nothing reaches openWeb before that.
    ASSERT_EQ(pane.following(), QStringLiteral("https://example.org/a"));
    pane.answerFollowing(false);
    // A "no" drops the address, so the same link has to be followed again to be asked about a
    // second time.
    EXPECT_TRUE(browsed.isEmpty());
    pane.follow(QStringLiteral("https://example.org/a"));
    pane.answerFollowing(true);
    ASSERT_EQ(browsed.size(), 1);
    pane.follow(QStringLiteral("HTTP://example.org/b"));
    pane.answerFollowing(true);
    EXPECT_EQ(browsed.size(), 1);
}

TEST_F(ChatPaneTest, TheOpenLinkAlertShowsThePeersAddressAsPlainText)
{
    ASSERT_TRUE(connected());
    HubChatView pane(*store, std::nullopt, {});
    pane.openWeb = [](const QUrl &) {};
    pane.show();
    // A peer's link runs up to the next blank, markup and entities included.
    const QStringList links{QStringLiteral("http://x.example/<h1>big</h1>"), QStringLiteral("https://y.example/&lt;b&gt;")};
    for (const QString &link : links) {
        // Only asks; the alert is then found as a child of the pane and answered through the pane.
        pane.follow(link);
        auto *alert = pane.findChild<QMessageBox *>(QStringLiteral("chat.followAlert"));
        ASSERT_TRUE(alert) << link.toStdString();
        EXPECT_EQ(alert->textFormat(), Qt::PlainText) << link.toStdString();
        // The name Qt gives the label holding a message box's text. Checking it tests what is
        // really displayed, not only the box's property.
        auto *label = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        // The address comes first and unchanged, with "&lt;" still written out; the question's own
        // words may follow it.
        EXPECT_TRUE(label->text().startsWith(link));
        pane.answerFollowing(false);
        // Runs pending deleteLater() calls now, as no event loop does it here. Otherwise the next
        // round's findChild() could return the alert just answered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ChatPaneTest, RowsShowActionsAndMentionsAndOfferCopyAndAddress)
{
    ASSERT_TRUE(connected());
    HubChatView pane(*store, std::nullopt, {});
    pane.show();
    receive({line(1, std::nullopt, "bob", "/me waves"), line(2, std::nullopt, "carol", "see https://example.org now"),
             line(3, std::nullopt, "tester", "tester here", true)});
    ASSERT_TRUE(waitUntil([&] { return pane.lines().size() == 3; }, 5000));
    HubChatLine *action = pane.lines().at(0);
    // "/me waves" is split up: the star and nick go to the sender label, the rest is shown in
    // italics.
    EXPECT_EQ(action->sender()->text(), QStringLiteral("* bob"));
    EXPECT_EQ(action->text()->text(), QStringLiteral("waves"));
    EXPECT_TRUE(action->text()->font().italic());
    QMenu copyMenu;
    action->fillTextMenu(copyMenu);
    // A row without links offers only to copy the message.
    ASSERT_EQ(copyMenu.actions().size(), 1);
    copyMenu.actions().front()->trigger();
    // The copy is the line as received, with "/me", not the text shown in the row.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("/me waves"));

    QMenu linkMenu;
    pane.lines().at(1)->fillTextMenu(linkMenu);
    QStringList titles;
    // Separators have no text, so they are noted as "-" to check their place too.
    for (QAction *a : linkMenu.actions())
        titles.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(titles, (QStringList{L10n::tr(ru("Открыть {0}", QStringLiteral("https://example.org"))),
                                   L10n::tr(ru("Скопировать {0}", QStringLiteral("https://example.org"))), "-",
                                   L10n::tr(ru("Скопировать сообщение"))}));

    // Own lines are never mentions and their sender menu only inserts or copies the nick.
    EXPECT_FALSE(HubChatLine::isMention(pane.lines().at(2)->value()));
    QMenu own;
    pane.lines().at(2)->fillSenderMenu(own);
    ASSERT_EQ(own.actions().size(), 2);
    EXPECT_EQ(own.actions().at(1)->text(), L10n::tr(ru("Скопировать ник")));
    EXPECT_TRUE(HubChatLine::isMention({line(9, std::nullopt, "x", "hey tester!"), {}, QStringLiteral("tester"), {}}));

    // Clicking a sender follows the completion's rule: in the empty draft the nick becomes "bob:
    // ", and the next one is added with only a blank after it.
    QTest::mouseClick(action->sender(), Qt::LeftButton);
    EXPECT_EQ(store->drafts().draft(QString()), QStringLiteral("bob: "));
    QTest::mouseClick(pane.lines().at(1)->sender(), Qt::LeftButton);
    EXPECT_EQ(store->drafts().draft(QString()), QStringLiteral("bob: carol "));
}

TEST_F(ChatPaneTest, ALongConversationMakesRowsFromItsEndAndMoreWhenScrolledUp)
{
    ASSERT_TRUE(connected());
    std::vector<HubChatMessage> lines;
    for (qint64 seq = 1; seq <= 250; ++seq)
        lines.push_back(line(seq, std::nullopt, "carol", QStringLiteral("line %1").arg(seq)));
    receive(std::move(lines));
    // All lines are in the store before the pane is built, so the pane starts on a long
    // conversation instead of growing with it.
    ASSERT_TRUE(waitUntil([&] { return store->chat().conversations.value(QString()).entries.size() == 250; }, 5000));
    HubChatView pane(*store, std::nullopt, {});
    pane.resize(700, 400);
    pane.show();
    QApplication::processEvents();
    // The newest rows only, the last line at the end.
    ASSERT_EQ(pane.rowsMade(), HubChatView::rowsAtOnce);
    EXPECT_TRUE(pane.lines().back()->text()->text().contains(QStringLiteral("line 250")));
    EXPECT_TRUE(pane.lines().front()->text()->text().contains(QStringLiteral("line 151")));
    QScrollBar *bar = pane.transcript()->verticalScrollBar();
    // The view reaches the end only after layout has given the bar a range, so both are waited
    // for; a maximum of 0 would equal the value at once.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 5000));

    // At the oldest row made, the next older ones are made, and the row read stays in view.
    const struct {
        qsizetype made;
        const char *first;
    } steps[] = {{200, "line 51"}, {250, "line 1"}};
    for (const auto &step : steps) {
        // The row at the top before scrolling. It must survive the new rows being put in front of
        // it, as its position is checked afterwards.
        HubChatLine *reading = pane.lines().front();
        bar->setValue(bar->minimum());
        ASSERT_TRUE(waitUntil([&] { return pane.rowsMade() == step.made; }, 5000)) << pane.rowsMade();
        EXPECT_TRUE(pane.lines().front()->text()->text().contains(QString::fromLatin1(step.first)));
        // The new rows are laid out on a later turn of the event loop; the view then moves with them.
        ASSERT_TRUE(waitUntil([&] { return bar->value() > bar->minimum(); }, 5000)) << step.made;
        // The part of the transcript now in view, in the content's coordinates, with the bar's
        // value as its top edge.
        const QRect shown(QPoint(0, bar->value()), pane.transcript()->viewport()->size());
        EXPECT_TRUE(shown.intersects(reading->geometry())) << step.made;
    }
    // Everything is made: the top is the top.
    bar->setValue(bar->minimum());
    QApplication::processEvents();
    // Scrolling to the top again makes no more rows once all lines have one.
    EXPECT_EQ(pane.rowsMade(), 250);
}

// The one hub of the test, where every nick is found.
class OneHub : public workspacetest::IdleHubRegistry {
public:
    explicit OneHub(HubBrowserStore &store) : m_store(store) {}
    // Answers with the same store whatever hub and nick are asked for.
    QList<HubBrowserStore *> stores(const QString &, const std::optional<QString> &) const override { return {&m_store}; }

private:
    // Held by reference, so the store has to outlive the registry.
    HubBrowserStore &m_store;
};

// A comparison with the queue whose list fetches are held until the test releases them.
struct HeldMatch {
    // Looked at by the waiting fetches every few milliseconds; setting it lets all of them finish.
    bool released = false;
    // Counts fetches begun, so a test can tell that one is under way before it goes on.
    int started = 0;

    // Static, with the object passed as a pointer: the coroutine's frame keeps its own copy of the
    // parameter and does not depend on the lambda that started it. The HeldMatch itself has to
    // outlive the fetch.
    static QCoro::Task<Result<UserQueueCommands::Matched, UserQueueCommands::Failure>> fetch(HeldMatch *self)
    {
        ++self->started;
        // Each sleep gives control back to the event loop, so the test goes on in the same thread
        // while the fetch hangs.
        while (!self->released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return UserQueueCommands::Matched{1, 1, 0};
    }
    UserMenuContext::Queue queue()
    {
        UserMenuContext::Queue out;
        // Two steps: the outer function is given the hub's store and returns the one that fetches
        // for a single user.
        out.matchOn = [this](HubBrowserStore *, std::stop_token) -> UserQueueCommands::MatchOne {
            return [this](const QString &) { return fetch(this); };
        };
        return out;
    }
};

// "Сравнить с очередью" from a chat line or from the friends table, then the view goes (another
// conversation chosen, the window closed) while the list is fetched: the comparison still ends,
// and its report touches nothing of the view.
TEST_F(ChatPaneTest, AComparisonWithTheQueueEndsWithoutItsViewOnceThatIsGone)
{
    ASSERT_TRUE(connected());
    addUsers({"bob"});
    receive({line(1, std::nullopt, "bob", "hello")});
    // The favourite is stored under the hub's canonical address, the form in which the store gives
    // its own.
    const QString hub = store->activeAddress()->canonicalURL();
    FavoriteUserStore favorites(*defaults);
    ASSERT_TRUE(favorites.add(QStringLiteral("bob"), hub, QStringLiteral("Test hub"), true, QDateTime::currentDateTimeUtc()).ok());
    OneHub hubs(*store);
    HeldMatch held;
    // Raised by queueChanged. It belongs to the test, not to a view, so the report has somewhere
    // to go after the view is deleted.
    int ended = 0;
    UserMenuContext context;
    context.registry = &hubs;
    context.queue = held.queue();
    context.queueChanged = [&ended] { ++ended; };

    struct Case {
        const char *view;
        // Each view is made with new and no parent, because the test deletes it in the middle of
        // the work.
        std::function<QWidget *(QMenu &)> open; // the view, with its user menu filled in
    };
    const Case cases[] = {
        {"chat line",
         [&](QMenu &menu) -> QWidget * {
             auto *pane = new HubChatView(*store, context, {});
             pane->show();
             // If the row never comes, the menu stays empty and the check for the entry below ends
             // the test.
             if (!waitUntil([&] { return pane->lines().size() == 1; }, 5000))
                 return pane;
             pane->lines().front()->fillSenderMenu(menu);
             return pane;
         }},
        {"friends table",
         [&](QMenu &menu) -> QWidget * {
             auto *view = new FavoriteUsersView(favorites, nullptr, *defaults, context, {});
             view->show();
             // Row 0 is the only favourite there is, bob.
             view->fillMenu(menu, 0);
             return view;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.view);
        // The counters run on through both cases, and each case adds one to each of them, so one
        // starting value serves for both comparisons.
        const int before = held.started;
        held.released = false;
        QMenu menu;
        QWidget *view = c.open(menu);
        QAction *match = nullptr;
        for (QAction *action : menu.actions())
            if (action->text() == L10n::tr(ru("Сравнить с очередью")))
                match = action;
        ASSERT_TRUE(match);
        ASSERT_TRUE(match->isEnabled());
        match->trigger();
        // Waits until the fetch has really begun; deleting the view earlier would not catch the
        // comparison halfway.
        ASSERT_TRUE(waitUntil([&] { return held.started == before + 1; }, 5000));
        // Must come before the release: the fetch is still held, so everything after it runs
        // without the view.
        delete view;
        held.released = true;
        // The end is still reported exactly once, though the view that started the comparison no
        // longer exists.
        EXPECT_TRUE(waitUntil([&] { return ended == before + 1; }, 5000));
    }
}

}
