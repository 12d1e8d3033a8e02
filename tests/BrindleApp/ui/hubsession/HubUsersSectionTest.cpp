// The users section over a scripted hub session: it counts itself a viewer of the hub's list
// only while shown, its status bar sums up the hub, friends and ignoring report in its notice,
// slot grants go only to users who may have one, a hub command with prompts asks first, and the
// new-conversation form says why a nick cannot be opened.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "BrindleApp/hubs/HubUserTable.h"
#include "BrindleApp/ui/app/PendingEdits.h"
#include "BrindleApp/ui/hubsession/FavoriteUsersModel.h"
#include "BrindleApp/ui/hubsession/FavoriteUsersView.h"
#include "BrindleApp/ui/hubsession/HubNewConversationForm.h"
#include "BrindleApp/ui/hubsession/HubUserCommandSheet.h"
#include "BrindleApp/ui/hubsession/HubUsersBars.h"
#include "BrindleApp/ui/hubsession/HubUsersSectionView.h"

#include <QApplication>
#include <QDir>
#include <QTabBar>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace {

using hubstoretest::HubStoreFixture;
using peers::waitUntil;

struct UsersSectionTest : HubStoreFixture {
    void addUsers(std::vector<HubUser> users)
    {
        HubUserPage page;
        // The page's number is one past the directory's current revision, so the helper can be
        // called at any point in a test.
        page.next = store->users().directory().revision + 1;
        for (const HubUser &u : users)
            page.changes.push_back({u.nick, u});
        // The connection id is dereferenced without a check, so a test must be connected before it
        // adds users.
        store->users().apply({page}, *store->users().connectionID());
    }
    static HubUser person(const QString &nick, qint64 share = 0, bool op = false, bool bot = false)
    {
        HubUser u;
        u.nick = nick;
        u.share = share;
        u.isOperator = op;
        u.isBot = bot;
        return u;
    }
};

TEST_F(UsersSectionTest, ViewerCountFollowsShowingAndTheStatusBarSumsUpTheHub)
{
    ASSERT_TRUE(connected());
    addUsers({person("amy", 1000, true), person("ben", 2000)});
    // The count is compared with its value before the section exists, so the test holds whatever
    // number of viewers there was already.
    const int before = store->users().viewers;
    {
        HubUsersSectionView section(*store, *defaults, {}, {}, false);
        section.show();
        EXPECT_EQ(store->users().viewers, before + 1);
        section.hide();
        // Each show must be matched by exactly one give-back: before + 1, then before, then before
        // + 1 again.
        EXPECT_EQ(store->users().viewers, before);
        section.show();
        EXPECT_EQ(store->users().viewers, before + 1);
        // The rows are filled in after the section is shown, so they have to be waited for.
        ASSERT_TRUE(waitUntil([&] { return section.table().rows().size() == 2; }, 5000));
        const QString summary = HubUsersStatusBar::summary(*store, true);
        EXPECT_TRUE(summary.startsWith(L10n::tr(ru("Подключён к «{0}»", store->title()))));
        // The count stands between a middle dot and the word for users, in the form Russian takes
        // after 2.
        EXPECT_TRUE(summary.contains(QStringLiteral(" \u00B7 2 ") + L10n::tr(ru("пользователя"))));
        // Of the two users only amy was added as an operator.
        EXPECT_TRUE(summary.contains(L10n::tr(ru("операторов: {0}", QStringLiteral("1")))));
        // The flag decides whether the hub is named; with false its title must not appear anywhere
        // in the line.
        EXPECT_FALSE(HubUsersStatusBar::summary(*store, false).contains(store->title()));
        EXPECT_FALSE(section.scopeTabs()->isVisible()); // no friends store

        // A filter that matches nobody shows the no-results placeholder once the table is done.
        section.setFilter(QStringLiteral("zzz"));
        // Empty rows alone could be a passing state, so the test also waits for the refresh to end
        // before it asks for the placeholder.
        ASSERT_TRUE(waitUntil([&] { return section.table().rows().isEmpty() && !section.table().isRefreshing(); }, 5000));
        EXPECT_EQ(HubUsersSectionView::placeholderTitle(*store, section.table(), QStringLiteral("zzz")),
                  L10n::tr(ru("Нет результатов для «{0}»", QStringLiteral("zzz"))));
        section.statusBar()->refresh();
        EXPECT_EQ(section.statusBar()->trailing(), L10n::tr(ru("Показано: {0}", QStringLiteral("0"))));
        section.setNotice(QStringLiteral("done"));
        // A notice takes the place of the "shown" count at the end of the bar.
        EXPECT_EQ(section.statusBar()->trailing(), QStringLiteral("done"));
    }
    // The section was still visible when its scope ended, so destroying it must also give back its
    // place in the count.
    EXPECT_EQ(store->users().viewers, before);
}

TEST_F(UsersSectionTest, FriendsIgnoringAndSlotsReportTheirOutcome)
{
    ASSERT_TRUE(connected());
    addUsers({person("amy"), person("bot", 0, false, true)});
    FavoriteUserStore favorites(*defaults);
    ChatFilterStore filter;
    store->chatFilter = &filter;
    QList<FavoriteUserKey> granted;
    HubUsersSharing sharing;
    sharing.grantExpiry = [](const FavoriteUserKey &, const QDateTime &) { return std::nullopt; };
    sharing.grant = [&](const FavoriteUserKey &key, const QDateTime &, const QDateTime &) { granted.append(key); };
    sharing.revoke = [](const FavoriteUserKey &) {};
    sharing.invite = [](const QString &, HubBrowserStore *) { return false; };
    sharing.hasAdvert = [] { return true; };
    HubUsersSectionView::Stores stores;
    stores.favorites = &favorites;
    stores.sharing = sharing;
    HubUsersSectionView section(*store, *defaults, stores, {}, true);
    section.show();
    const HubUser amy = person("amy");
    const HubUser bot = person("bot", 0, false, true);

    section.setFavorite({amy}, true);
    EXPECT_EQ(section.notice(), L10n::tr(ru("{0} теперь в друзьях.", QStringLiteral("amy"))));
    section.setFavorite({amy}, true); // already a friend: said again, stored once
    // Adding amy a second time must repeat the notice without storing a second entry.
    EXPECT_EQ(favorites.users().size(), 1u);
    EXPECT_TRUE(section.actions().isFavorite(amy));
    section.setFavorite({amy}, false);
    EXPECT_EQ(section.notice(), L10n::tr(ru("{0} больше не в друзьях.", QStringLiteral("amy"))));
    EXPECT_TRUE(favorites.users().empty());

    section.setIgnored({amy, bot}, true);
    // The counted phrase, "2 users", is translated on its own and then placed into the sentence.
    EXPECT_EQ(section.notice(), L10n::tr(ru("{0} в игноре: их строки не показываются.", L10n::tr(ru("{0} пользователей", QStringLiteral("2"))))));
    // Ignoring matches a nick regardless of case and surrounding spaces, so " AMY " counts as amy.
    EXPECT_TRUE(section.actions().isIgnored(person(" AMY ")));

    // Only users who may browse get a slot: the bot and the own nick are left out.
    section.setNotice(std::nullopt);
    // "tester" is the nick this session uses itself. With nobody left to grant to, no key is
    // recorded and the notice stays unset.
    section.grant({bot, person("tester")}, SlotGrant::hour);
    EXPECT_FALSE(section.notice());
    EXPECT_TRUE(granted.isEmpty());
    section.grant({amy, bot}, SlotGrant::hour);
    // From the pair only amy gets through, and the size is asserted before the first entry is
    // read.
    ASSERT_EQ(granted.size(), 1);
    EXPECT_EQ(granted.front().nick, QStringLiteral("amy"));
    EXPECT_EQ(section.notice(), L10n::tr(ru("Слот дан: {0}, {1}. Он будет занят, когда пользователь сам попросит файл.",
                                            QStringLiteral("amy"), SlotGrants::title(SlotGrant::hour).toLower())));
    section.revoke({amy, bot});
    // Revoking ends in one notice for the whole call, even with the bot among the users.
    EXPECT_EQ(section.notice(), L10n::tr(ru("Слоты забраны.")));

    // The friends scope shows the friends table, sharing the notice line.
    section.setFavorite({amy}, true);
    // Amy was taken out of the friends earlier in this test, so she has been added again for the
    // friends table to have a row.
    section.setScope(UsersScope::favorites);
    ASSERT_NE(section.friends(), nullptr);
    EXPECT_TRUE(section.scopeTabs()->isVisible());
    EXPECT_EQ(section.friends()->model().rows().size(), 1);
    EXPECT_EQ(section.friends()->trailingText(), section.notice().value_or(QString()));
    // Amy is on the connected hub too, so she counts both as a friend and as online.
    EXPECT_EQ(section.friends()->statusText(), L10n::tr(ru("Друзей: {0}, в сети: {1}", QStringLiteral("1"), QStringLiteral("1"))));
    section.friends()->setFilter(QStringLiteral("nobody"));
    EXPECT_EQ(section.friends()->model().rows().size(), 0);
    EXPECT_EQ(section.friends()->placeholderText(), L10n::tr(ru("Нет результатов для «{0}»", QStringLiteral("nobody"))));
    section.friends()->setFilter(QStringLiteral("   "));
    // A filter made only of spaces counts as no filter, so amy is listed again.
    EXPECT_EQ(section.friends()->model().rows().size(), 1);
}

TEST_F(UsersSectionTest, ACommandWithPromptsAsksFirstAndOneWithoutRunsAtOnce)
{
    ASSERT_TRUE(connected());
    HubUsersSectionView section(*store, *defaults, {}, {}, false);
    QDialog *asked = nullptr;
    // The hook receives the dialog instead of having it shown, so the test can inspect the sheet
    // without an event loop waiting for the user.
    section.presentSheet = [&](QDialog *sheet) { asked = sheet; };
    HubUserCommand plain;
    plain.context = 2;
    plain.path = QStringList{QStringLiteral("Info")};
    plain.text = QStringLiteral("<%[mynick]> !info %[nick]|");
    section.run(plain, QStringLiteral("amy"));
    // %[mynick] and %[nick] are filled in without asking, so this command has no prompts and no
    // sheet appears.
    EXPECT_EQ(asked, nullptr);

    HubUserCommand prompted = plain;
    prompted.text = QStringLiteral("<%[mynick]> !kick %[nick] %[line:Reason]|");
    section.run(prompted, QStringLiteral("amy"));
    // The cast gives null both when no sheet was presented and when it was of another type, so the
    // assert below covers both cases.
    auto *sheet = qobject_cast<HubUserCommandSheet *>(asked);
    ASSERT_NE(sheet, nullptr);
    // A missing key also reads as a null string here, so the line checks that Reason has no
    // answer, not that it is listed.
    EXPECT_EQ(sheet->request().subject.answers.value(QStringLiteral("Reason")), QString());
    EXPECT_EQ(sheet->request().mynick, QStringLiteral("tester"));
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    // The hook only took a bare pointer, so the test frees the sheet itself.
    delete sheet;
}

TEST_F(UsersSectionTest, TheNewConversationFormSaysWhyANickCannotBeOpened)
{
    HubNewConversationForm form(*store, {store.get()}, {});
    form.nicknameField()->setText(QStringLiteral("  bob  "));
    // Checked before the hub is connected. The same form is used after the connection, so the
    // problem has to be worked out anew and not fixed when the form is built.
    EXPECT_EQ(form.problem(), L10n::tr(ru("Хаб не подключён.")));
    ASSERT_TRUE(connected());
    // With a single hub there is nothing to choose from, so no picker is made.
    EXPECT_EQ(form.hubPicker(), nullptr);
    struct Case {
        const char *typed;
        std::optional<QString> problem;
    };
    const QString bad = L10n::tr(ru("Такого ника не бывает: пробел или знак | $ < >."));
    // A blank field is no problem to report. "TESTER" differs from the own nick by case and so
    // passes as another user. Spaces around a nick are tolerated, but one inside it is refused.
    const Case cases[] = {
        {"   ", std::nullopt},
        {"tester", L10n::tr(ru("Это ваш ник."))},
        {"TESTER", std::nullopt},
        {"bo b", bad},
        {"bo$b", bad},
        {"a|b", bad},
        {"<b>", bad},
    };
    for (const Case &c : cases) {
        form.nicknameField()->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(form.problem(), c.problem) << c.typed;
    }
    // The letters are all allowed, so 129 of them can only be refused for their length.
    form.nicknameField()->setText(QString(129, QLatin1Char('x')));
    EXPECT_EQ(form.problem(), bad);

    QList<QPair<HubBrowserStore *, QString>> opened;
    HubNewConversationForm good(*store, {store.get()}, [&](HubBrowserStore *hub, const QString &nick) { opened.append({hub, nick}); });
    good.nicknameField()->setText(QStringLiteral("  bob "));
    ASSERT_TRUE(good.openButton()->isEnabled());
    // Called directly instead of clicking the button, after the line above has checked that the
    // button would allow it.
    good.openConversation();
    ASSERT_EQ(opened.size(), 1);
    // The nick is trimmed before use: "  bob " reaches the callback as "bob".
    EXPECT_EQ(opened.front().second, QStringLiteral("bob"));
    // The conversation must exist in the store itself, besides the callback being told about it.
    EXPECT_TRUE(store->chat().conversations.contains(QStringLiteral("bob")));
    EXPECT_EQ(good.result(), QDialog::Accepted);
}

}

namespace {

// The pictures are only written, not compared with earlier ones; the test fails if a file cannot
// be saved or the rows never arrive.
TEST_F(UsersSectionTest, ScreenshotsOfTheFriendsTableAndTheSheets)
{
    ASSERT_TRUE(connected());
    addUsers({person("amy", 5'000'000'000, true), person("ben", 120'000'000), person("hubbot", 0, false, true)});
    FavoriteUserStore favorites(*defaults);
    const QString hub = store->activeAddress()->canonicalURL();
    ASSERT_TRUE(favorites.add(QStringLiteral("amy"), hub, QStringLiteral("Test hub"), true, QDateTime::currentDateTimeUtc()).ok());
    // Zoe is not among the hub's users, so the picture shows one friend who is on the hub and one
    // who is not.
    ASSERT_TRUE(favorites.add(QStringLiteral("zoe"), hub, QStringLiteral("Test hub"), false, QDateTime::currentDateTimeUtc()).ok());
    favorites.setDescription(QStringLiteral("lossless rips"), {QStringLiteral("zoe"), hub});
    // The directory macro must be a string literal, since it is joined to the rest of the path at
    // compile time.
    const QString shots = QStringLiteral(KX_BINARY_DIR "/screenshots/");
    // Saving does not create folders, so the path has to exist before the first picture.
    QDir().mkpath(shots);
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        // The language is selected before any widget of this round is built, so their texts are
        // made in it.
        LanguageSelection::shared().select(language);
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png");
        HubUsersSectionView::Stores stores;
        stores.favorites = &favorites;
        HubUsersSectionView section(*store, *defaults, stores, {}, true);
        section.resize(760, 420);
        section.show();
        // Grabbing earlier could catch the table before its three rows are in.
        ASSERT_TRUE(waitUntil([&] { return section.table().rows().size() == 3; }, 5000));
        EXPECT_TRUE(section.grab().save(shots + QStringLiteral("hub-users") + suffix));
        section.setScope(UsersScope::favorites);
        // Lets the pending layout work of the new scope run before the picture is taken.
        QApplication::processEvents();
        EXPECT_TRUE(section.grab().save(shots + QStringLiteral("friends") + suffix));

        HubNewConversationForm form(*store, {store.get()}, {});
        // The session's own nick is typed on purpose, so the picture includes the line that
        // explains the problem.
        form.nicknameField()->setText(QStringLiteral("tester"));
        form.show();
        EXPECT_TRUE(form.grab().save(shots + QStringLiteral("new-conversation") + suffix));

        HubUserCommand command;
        command.context = 2;
        command.path = QStringList{QStringLiteral("Ops"), QStringLiteral("Ban")};
        command.text = QStringLiteral("<%[mynick]> !ban %[nick] %[line:Reason] %[line:Days]|");
        HubUserCommandRequest request{QUuid::createUuid(), command, {}, store->title(), store->activeNickname(), std::nullopt};
        request.subject.nickname = QStringLiteral("ben");
        HubUserCommandSheet sheet(request, {});
        // Both prompts are answered, so the picture shows the preview of a full line and not the
        // dash.
        sheet.fields().at(0)->setText(QStringLiteral("flood"));
        sheet.fields().at(1)->setText(QStringLiteral("3"));
        sheet.show();
        EXPECT_TRUE(sheet.grab().save(shots + QStringLiteral("hub-command-sheet") + suffix));
    }
    // The language selection is shared by the whole process, so it is set back to Russian for the
    // tests that run after this one.
    LanguageSelection::shared().select(AppLanguage::russian);
}

}

// The friends table: a friend added or removed leaves the others selected, and a note is saved
// while it is typed, before the editor closes.
TEST_F(UsersSectionTest, FriendsKeepTheirSelectionAndNotesAreSavedAsTyped)
{
    FavoriteUserStore favorites(*defaults);
    const QString hub = QStringLiteral("adc://127.0.0.1:1511");
    for (const char *nick : {"amy", "ben", "cat"})
        ASSERT_TRUE(favorites.add(QString::fromLatin1(nick), hub, QStringLiteral("Test hub"), false, QDateTime::currentDateTimeUtc()).ok());
    // The view gets no hub store, and the test never connects: the friends table works from the
    // favorites alone.
    FavoriteUsersView view(favorites, nullptr, *defaults, {}, {});
    view.resize(760, 360);
    view.show();
    QApplication::processEvents();
    QTableView *table = view.table();
    ASSERT_EQ(view.model().rows().size(), 3);
    const auto nickAt = [&](int row) { return view.model().rows().at(row).nick; };
    const auto selectedNicks = [&] {
        QStringList nicks;
        for (const QModelIndex &index : table->selectionModel()->selectedRows())
            nicks << nickAt(index.row());
        // Sorted, because the selection model promises no order for the rows it returns.
        nicks.sort();
        return nicks;
    };
    table->selectRow(0);
    // Select without Clear adds row 2 to the choice; a second selectRow could replace row 0.
    table->selectionModel()->select(view.model().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(selectedNicks(), (QStringList{QStringLiteral("amy"), QStringLiteral("cat")}));

    ASSERT_TRUE(favorites.add(QStringLiteral("abe"), hub, QStringLiteral("Test hub"), false, QDateTime::currentDateTimeUtc()).ok());
    ASSERT_TRUE(waitUntil([&] { return view.model().rows().size() == 4; }, 5000));
    // The check goes by nick and not by row number, because a new friend listed above the chosen
    // ones shifts them down.
    EXPECT_EQ(selectedNicks(), (QStringList{QStringLiteral("amy"), QStringLiteral("cat")})) << "a new friend keeps the chosen ones";
    // The store keeps the hub's canonical address: remove by the key it keeps.
    QSet<FavoriteUserKey> amy;
    for (const FavoriteUser &u : favorites.users())
        if (u.nick == QStringLiteral("amy"))
            amy.insert(u.key());
    // Makes sure the key was really found; removing an empty set would change nothing and the wait
    // below would time out.
    ASSERT_EQ(amy.size(), 1);
    favorites.remove(amy);
    ASSERT_TRUE(waitUntil([&] { return view.model().rows().size() == 3; }, 5000));
    EXPECT_EQ(selectedNicks(), QStringList{QStringLiteral("cat")}) << "a friend gone leaves the one still listed";

    // A note typed into the table reaches the store with each letter.
    int row = -1;
    // The row is looked up by nick, since adding and removing friends has changed the positions.
    for (int r = 0; r < view.model().rows().size(); ++r)
        if (nickAt(r) == QStringLiteral("ben"))
            row = r;
    ASSERT_GE(row, 0);
    const QModelIndex note = view.model().index(row, FavoriteUsersModel::note);
    table->setCurrentIndex(note);
    table->edit(note);
    QApplication::processEvents();
    // An item view makes its editor a child of the viewport, which is why it is searched for
    // there.
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    // One key event is sent for each letter, so the store is updated while the editor already
    // holds part of the word.
    QTest::keyClicks(editor, QStringLiteral("flac"));
    QApplication::processEvents();
    // This reads the store and not the table's model, so it proves that the note has left the
    // view.
    const auto stored = [&] {
        for (const FavoriteUser &u : favorites.users())
            if (u.nick == QStringLiteral("ben"))
                return u.description;
        return QString();
    };
    EXPECT_EQ(stored(), QStringLiteral("flac")) << "saved while the editor is still open";
    // The condition is true at once; its purpose is to run the event loop again, so that any
    // reaction to the saved note reaches the editor before the next checks.
    ASSERT_TRUE(waitUntil([&] { QApplication::processEvents(); return true; }, 100));
    EXPECT_EQ(editor->text(), QStringLiteral("flac"));
    // Four letters were typed, so the cursor must still be at their end. Had the editor been
    // refilled by the save, the cursor or the text could have changed under the user's hands.
    EXPECT_EQ(editor->cursorPosition(), 4);
}

// The friends view, a window of its own here, goes while a note is typed. Closed, it commits the
// note while it is whole; torn down without a close, it drops the note and nothing reaches the
// half-destroyed view.
TEST_F(UsersSectionTest, AFriendsNoteIsKeptWhenItsWindowClosesAndDroppedWhenTornDown)
{
    PendingEdits::install();
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "torn down");
        FavoriteUserStore favorites(*defaults);
        const QString hub = QStringLiteral("adc://127.0.0.1:1511");
        // Both rounds share the fixture's defaults, so the second one may find ben already stored
        // by the first.
        if (favorites.users().empty()) {
            ASSERT_TRUE(favorites.add(QStringLiteral("ben"), hub, QStringLiteral("Test hub"), false, QDateTime::currentDateTimeUtc()).ok());
        }
        // Clears the note that the closed round left behind; otherwise "flac" would still be there
        // in the second round and look like a commit.
        favorites.setDescription(QString(), favorites.users().front().key());
        // Held by a pointer so that the test decides the exact moment of destruction.
        auto view = std::make_unique<FavoriteUsersView>(favorites, nullptr, *defaults, UserMenuContext{}, FavoriteUsersView::StoreNick{});
        view->resize(760, 360);
        view->show();
        // A line edit has focus only in the active window, and the focus is asserted below.
        QApplication::setActiveWindow(view.get());
        QApplication::processEvents();
        const QModelIndex note = view->model().index(0, FavoriteUsersModel::note);
        view->table()->setCurrentIndex(note);
        view->table()->edit(note);
        QApplication::processEvents();
        auto *editor = view->table()->viewport()->findChild<QLineEdit *>();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->hasFocus());
        // Kept as a plain QObject pointer so that the cast below can tell how much of the view is
        // left. Once its own destructor has finished, the object is only its base class and the
        // cast gives null.
        QObject *const holder = view.get();
        int commits = 0;
        int whileBroken = 0;
        // No context object is given, so the connection lasts as long as the model does and still
        // counts commits made while the view is being destroyed.
        QObject::connect(&view->model(), &QAbstractItemModel::dataChanged, [&] {
            ++commits;
            whileBroken += qobject_cast<FavoriteUsersView *>(holder) ? 0 : 1;
        });
        // Set without the hand-over each typed letter makes, so only the last hand-over counts.
        editor->setText(QStringLiteral("flac"));
        // Closing happens while the view is still whole, so the note can be committed before the
        // destruction below.
        if (closed)
            view->close();
        // In the second round this is the first sign that the view is going, with the editor still
        // open and focused.
        view.reset();
        EXPECT_EQ(whileBroken, 0) << "the note was committed into a view already half destroyed";
        ASSERT_EQ(favorites.users().size(), 1u);
        EXPECT_EQ(favorites.users().front().description, closed ? QStringLiteral("flac") : QString());
        // The counter must be above zero after a close and exactly zero after a bare teardown, so
        // a dropped note may not touch the model at all.
        EXPECT_EQ(commits > 0, closed);
    }
}

// Large user counts are written in the interface language's grouping.
TEST_F(UsersSectionTest, CountsUseTheDigitGrouping)
{
    ASSERT_TRUE(connected());
    std::vector<HubUser> many;
    // Each nick is different, u0 to u12344, because changes are keyed by nick and a repeated one
    // would lower the count.
    for (int i = 0; i < 12345; ++i)
        many.push_back(person(QStringLiteral("u%1").arg(i)));
    addUsers(std::move(many));
    LanguageSelection::shared().select(AppLanguage::english);
    const QString summary = HubUsersStatusBar::summary(*store, false);
    // Put back before the checks, which is possible because the English text has already been
    // stored.
    LanguageSelection::shared().select(AppLanguage::russian);
    EXPECT_TRUE(summary.startsWith(QStringLiteral("12,345 "))) << summary.toStdString();
    const QString russian = HubUsersStatusBar::summary(*store, false);
    // The expected text comes from the locale itself, so the test does not have to spell out which
    // character Russian uses between groups.
    EXPECT_TRUE(russian.startsWith(L10n::locale().toString(qint64(12345)) + QLatin1Char(' '))) << russian.toStdString();
    // Makes sure the Russian locale groups digits at all; without this, the check above would also
    // pass for a plain 12345.
    EXPECT_NE(L10n::locale().toString(qint64(12345)), QStringLiteral("12345"));
}
