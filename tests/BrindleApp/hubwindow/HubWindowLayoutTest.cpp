// What a window shows around its section pane: the pane per section with and without the
// registry, the status bar, notices, inspector, bottom pane, titles, prompts and toolbar.
#include "BrindleApp/hubwindow/HubWindowLayout.h"
#include "support/InterfaceLanguageTest.h"

#include <gtest/gtest.h>

namespace {
using S = WorkspaceSection;
using P = HubWindowPane;
using Bar = HubWindowStatusBar;

// Fills in plain HubWindowInputs values, hands them to HubWindowLayout and checks the answers it
// gives, so no real window is needed. Most tests start from window(), change a few fields and
// build a fresh layout for the next question, because an answer depends on the inputs the layout
// was built with. The fixture-based tests choose Russian first, since they compare visible
// strings. The HubWindowState test stands apart and checks parsing and equality of values.
const QString hubA = QStringLiteral("adc://a.example:411/");

// Baseline for the tests: one section, with downloads, sharing and history present. Fields not set
// here keep their HubWindowInputs defaults, and the expectations lean on those, for example that
// the store has no session and that no search is shown.
HubWindowInputs window(S section, bool registry)
{
    HubWindowInputs in;
    in.section = section;
    in.hasRegistry = registry;
    // Public hubs follow the registry flag, so a test that needs one without the other has to
    // change the field afterwards.
    in.hasPublicHubs = registry;
    in.hasDownloads = true;
    in.hasSharing = true;
    in.hasHistory = true;
    in.storeTitle = QStringLiteral("Alpha");
    in.storeAddress = hubA;
    return in;
}

using HubWindowTexts = kxtest::InterfaceLanguageTest;
}

// The table covers the panes of the baseline inputs. The steps after it change single inputs to
// reach the session, search and unavailable panes.
TEST(HubWindowLayout, SectionPanesWithAndWithoutTheRegistry)
{
    struct Case {
        S section;
        P withRegistry;
        P without;
    };
    // Only hubs, search, messages and users depend on the registry. The other six sections give
    // the same pane in both columns.
    const Case cases[] = {
        {S::hubs, P::hubsTabs, P::hubList},        {S::search, P::searchHome, P::searchUnavailable},
        {S::messages, P::messagesDetail, P::hubChat}, {S::users, P::favoriteUsers, P::hubUsers},
        {S::fileLists, P::fileList, P::fileList},  {S::downloads, P::downloadQueue, P::downloadQueue},
        {S::queuePeople, P::queuePeople, P::queuePeople}, {S::transfers, P::transfers, P::transfers},
        {S::finished, P::finished, P::finished},   {S::sharing, P::sharing, P::sharing},
    };
    for (const Case &c : cases) {
        // The section number is streamed because a failure inside the loop would not otherwise
        // tell which row it came from.
        EXPECT_EQ(HubWindowLayout(window(c.section, true)).pane(), c.withRegistry) << int(c.section);
        EXPECT_EQ(HubWindowLayout(window(c.section, false)).pane(), c.without) << int(c.section);
    }
    // Selecting a hub is not enough: the pane stays on the tabs until the store, which holds the
    // same address, has a session.
    HubWindowInputs in = window(S::hubs, true);
    in.selectedHub = hubA;
    EXPECT_EQ(HubWindowLayout(in).pane(), P::hubsTabs) << "the hub has no session";
    in.storeHasSession = true;
    EXPECT_EQ(HubWindowLayout(in).pane(), P::hubSession);
    // The registry is still present here, so this shows that the tabs also need the public hubs.
    // Without them and without a session the plain hub list remains.
    in.hasPublicHubs = false;
    in.storeHasSession = false;
    EXPECT_EQ(HubWindowLayout(in).pane(), P::hubList);

    in = window(S::search, true);
    in.searchShown = true;
    EXPECT_EQ(HubWindowLayout(in).pane(), P::searchPane);
    in = window(S::transfers, true);
    in.hasSharing = false;
    EXPECT_EQ(HubWindowLayout(in).pane(), P::transfersUnavailable);
    in = window(S::finished, true);
    in.hasHistory = false;
    EXPECT_EQ(HubWindowLayout(in).pane(), P::historyUnavailable);
    in = window(S::queuePeople, true);
    in.hasDownloads = false;
    EXPECT_EQ(HubWindowLayout(in).pane(), P::queuePeopleUnavailable);
    EXPECT_EQ(HubWindowLayout::placeholderSymbol(P::queuePeopleUnavailable), QStringLiteral("person.crop.rectangle.stack"));
}

// Covers the parts around the pane that depend on both the section and the registry. With a
// registry the hubs and messages sections have no status bar, while search changes from the hub
// status to its own.
TEST(HubWindowLayout, StatusBarNoticesAndInspector)
{
    EXPECT_EQ(HubWindowLayout(window(S::hubs, true)).statusBar(), Bar::none);
    EXPECT_EQ(HubWindowLayout(window(S::hubs, false)).statusBar(), Bar::hubStatus);
    EXPECT_EQ(HubWindowLayout(window(S::messages, false)).statusBar(), Bar::chatStatus);
    EXPECT_EQ(HubWindowLayout(window(S::messages, true)).statusBar(), Bar::none);
    EXPECT_EQ(HubWindowLayout(window(S::search, true)).statusBar(), Bar::searchHome);
    EXPECT_EQ(HubWindowLayout(window(S::search, false)).statusBar(), Bar::hubStatus);
    EXPECT_EQ(HubWindowLayout(window(S::users, false)).statusBar(), Bar::none);
    EXPECT_EQ(HubWindowLayout(window(S::downloads, false)).statusBar(), Bar::none);

    EXPECT_FALSE(HubWindowLayout(window(S::search, false)).showsHubNotices());
    EXPECT_TRUE(HubWindowLayout(window(S::users, true)).showsHubNotices());
    EXPECT_TRUE(HubWindowLayout(window(S::hubs, false)).showsHubNotices());
    EXPECT_FALSE(HubWindowLayout(window(S::hubs, true)).showsHubNotices());

    HubWindowInputs in = window(S::hubs, true);
    // The input field holds the user's wish, and the method of the same name says whether the
    // inspector can appear now. The public list hides it although the wish is true.
    in.showsInspector = true;
    in.hubsScope = HubsScope::publicList;
    EXPECT_FALSE(HubWindowLayout(in).showsInspector());
    // The write of false returns true, the stored wish. Hiding the inspector for the public list
    // therefore does not lose it, and it is back once the scope is mine.
    EXPECT_TRUE(HubWindowLayout(in).inspectorAfterWrite(false)) << "a write while unavailable is ignored";
    in.hubsScope = HubsScope::mine;
    EXPECT_TRUE(HubWindowLayout(in).showsInspector());
    in.section = S::downloads;
    EXPECT_FALSE(HubWindowLayout(in).showsInspector());
}

// The figures fit a maximum of the given height less 248, kept between 120 and 600. So 600 gives
// 352, 300 would give 52 and is raised to 120, and 2000 would give 1752 and is cut to 600.
TEST(HubWindowLayout, TheBottomTransfersPane)
{
    EXPECT_EQ(HubWindowLayout::transfersPaneMaximumFor(600), 352);
    // A wished height is held between 120 and that maximum: 400 falls to 352, while 50 and even a
    // negative value rise to 120.
    EXPECT_EQ(HubWindowLayout::transfersPaneHeight(400, 600), 352);
    EXPECT_EQ(HubWindowLayout::transfersPaneHeight(50, 600), 120);
    EXPECT_EQ(HubWindowLayout::transfersPaneHeight(-3, 600), 120);
    EXPECT_EQ(HubWindowLayout::transfersPaneMaximumFor(300), 120);
    EXPECT_EQ(HubWindowLayout::transfersPaneMaximumFor(2000), 600);
    EXPECT_TRUE(HubWindowLayout(window(S::hubs, true)).showsTransfersPane());
    // The transfers section already shows transfers as its main pane, so the bottom one is left
    // out there.
    EXPECT_FALSE(HubWindowLayout(window(S::transfers, true)).showsTransfersPane());
    HubWindowInputs in = window(S::hubs, true);
    in.hasSharing = false;
    EXPECT_FALSE(HubWindowLayout(in).showsTransfersPane());
}

TEST_F(HubWindowTexts, TitlesAndPrompts)
{
    // The language must be set before any title or prompt is asked for, as the expected strings
    // are Russian.
    use(AppLanguage::russian);
    HubWindowInputs in = window(S::search, true);
    in.searchShown = true;
    EXPECT_EQ(HubWindowLayout(in).detailTitle(), u8("Поиск"));
    // This flag belongs to the search being shown and changes the title. The draft's own flag,
    // used further down, changes the prompt.
    in.shownSearchIsTTH = true;
    EXPECT_EQ(HubWindowLayout(in).detailTitle(), u8("Поиск по TTH"));
    in = window(S::messages, true);
    // The title is the nickname from the conversation, while the subtitle comes from a separate
    // input, so both have to be filled in.
    in.selectedConversation = WorkspaceConversation{hubA, QStringLiteral("bob")};
    in.conversationHubTitle = QStringLiteral("Alpha");
    EXPECT_EQ(HubWindowLayout(in).detailTitle(), QStringLiteral("bob"));
    EXPECT_EQ(HubWindowLayout(in).detailSubtitle(), QStringLiteral("Alpha"));
    in = window(S::hubs, true);
    // With an open session the hubs section takes the hub's name as title and filters its users,
    // hence the same prompt as the users section below.
    in.selectedHub = hubA;
    in.storeHasSession = true;
    EXPECT_EQ(HubWindowLayout(in).detailTitle(), QStringLiteral("Alpha"));
    EXPECT_EQ(HubWindowLayout(in).searchPrompt(), u8("Ник, описание, тег"));
    EXPECT_EQ(HubWindowLayout(window(S::finished, true)).detailTitle(), u8("Завершённые"));

    in = window(S::users, false);
    EXPECT_EQ(HubWindowLayout(in).searchPrompt(), u8("Ник, описание, тег"));
    in.usersScope = UsersScope::favorites;
    EXPECT_EQ(HubWindowLayout(in).searchPrompt(), u8("Фильтр друзей"));
    in = window(S::search, true);
    in.draftIsTTH = true;
    EXPECT_EQ(HubWindowLayout(in).searchPrompt(), u8("Хеш TTH"));
    EXPECT_EQ(HubWindowLayout(window(S::queuePeople, true)).searchPrompt(), u8("Имя или хаб"));
}

TEST_F(HubWindowTexts, ToolbarButtons)
{
    use(AppLanguage::russian);
    for (S s : {S::fileLists, S::downloads, S::sharing}) {
        const HubWindowToolbar t = HubWindowLayout(window(s, true)).toolbar();
        EXPECT_FALSE(t.connect || t.newMessage || t.inspector) << int(s);
    }
    HubWindowInputs in = window(S::hubs, true);
    // Several marked hubs still allow connecting, and the help text then speaks of the chosen hubs
    // in the plural.
    in.selectedHubs = {hubA, QStringLiteral("adc://b:411/"), QStringLiteral("adc://c:411/")};
    HubWindowToolbar t = HubWindowLayout(in).toolbar();
    EXPECT_TRUE(t.connect && t.connectEnabled && t.inspector);
    EXPECT_EQ(t.connectHelp, u8("Подключить выбранные хабы"));
    in.hubsScope = HubsScope::publicList;
    t = HubWindowLayout(in).toolbar();
    EXPECT_FALSE(t.connect || t.inspector);

    in = window(S::hubs, false);
    t = HubWindowLayout(in).toolbar();
    // Shown and enabled are separate answers: the button keeps its place here but cannot be
    // pressed.
    EXPECT_TRUE(t.connect);
    EXPECT_FALSE(t.connectEnabled) << "no registry and a store that cannot connect";
    in = window(S::messages, true);
    EXPECT_FALSE(HubWindowLayout(in).toolbar().newMessageEnabled);
    in.anyHubConnected = true;
    EXPECT_TRUE(HubWindowLayout(in).toolbar().newMessageEnabled);

    // The result is optional: the users section leads to search, while downloads names no section
    // at all.
    EXPECT_EQ(HubWindowLayout(window(S::users, true)).findSection(), S::search);
    EXPECT_FALSE(HubWindowLayout(window(S::downloads, true)).findSection());
}

TEST(HubWindowState, ScopesAndSnapshotEquality)
{
    EXPECT_EQ(HubsScopes::fromRawValue(QStringLiteral("publicList")), HubsScope::publicList);
    // Raw values are matched with their case, and an unknown or empty one gives no scope instead
    // of a default.
    EXPECT_FALSE(HubsScopes::fromRawValue(QStringLiteral("PublicList")));
    EXPECT_FALSE(HubsScopes::fromRawValue(QString()));
    HubWindowState a;
    a.favorites = {HubFavorite{QStringLiteral("adc://a:411/")}, HubFavorite{QStringLiteral("adc://b:411/")}};
    HubWindowState b = a;
    EXPECT_EQ(a, b);
    std::swap(b.favorites[0], b.favorites[1]);
    EXPECT_NE(a, b) << "the favourites' order counts";
    // The copy is restored first, so that the retry time is the only difference left to make the
    // two unequal.
    b = a;
    b.retry = QDateTime::currentDateTimeUtc();
    EXPECT_NE(a, b);
}

TEST(HubWindowLayout, TheInspectedFavouriteAndTheSearchField)
{
    // The hub looked for stands second, so taking the first favourite by mistake would fail the
    // test.
    const std::vector<HubFavorite> favorites{HubFavorite{QStringLiteral("adc://b:411/")}, HubFavorite{hubA}};
    const HubFavorite current{QStringLiteral("adc://live:411/"), QStringLiteral("me")};
    HubWindowInputs in = window(S::hubs, true);
    in.selectedHubs = {hubA, QStringLiteral("adc://b:411/")};
    EXPECT_FALSE(HubWindowLayout(in).inspectedFavorite(favorites, current)) << "two marked hubs";
    in.selectedHubs = {hubA};
    EXPECT_EQ(HubWindowLayout(in).inspectedFavorite(favorites, current)->address, hubA);
    // This address is in no favourite but equals the store's, so the current hub is returned. The
    // nickname proves which object it was.
    in.selectedHubs = {QStringLiteral("adc://live:411/")};
    in.storeAddress = QStringLiteral("adc://live:411/");
    EXPECT_EQ(HubWindowLayout(in).inspectedFavorite(favorites, current)->nickname, QStringLiteral("me"));
    in = window(S::hubs, false);
    // Without a registry the single selected hub decides, not the set of marked ones.
    in.selectedHub = QStringLiteral("adc://b:411/");
    EXPECT_TRUE(HubWindowLayout(in).inspectedFavorite(favorites, current));
    in.section = S::users;
    EXPECT_FALSE(HubWindowLayout(in).inspectedFavorite(favorites, current));

    using Submit = HubWindowLayout::Submit;
    in = window(S::search, true);
    // A query of blanks counts as empty. Otherwise the same text starts a new search or repeats
    // the shown one, depending on searchShown.
    EXPECT_EQ(HubWindowLayout(in).submit(QStringLiteral(" \t ")), Submit::nothing);
    EXPECT_EQ(HubWindowLayout(in).submit(QStringLiteral("abba")), Submit::newSearch);
    in.searchShown = true;
    EXPECT_EQ(HubWindowLayout(in).submit(QStringLiteral("abba")), Submit::searchAgain);
    EXPECT_EQ(HubWindowLayout(window(S::hubs, true)).submit(QStringLiteral("abba")), Submit::nothing);
    EXPECT_TRUE(HubWindowLayout(window(S::search, true)).offersRecentSearches());
    EXPECT_FALSE(HubWindowLayout(window(S::search, false)).offersRecentSearches());
}

// Each field value names the text that typing would change, and none means there is nothing to
// filter. The steps on one input build on each other, so their order matters.
TEST(HubWindowLayout, WhatTheSearchFieldEdits)
{
    using F = HubWindowLayout::Field;
    HubWindowInputs in = window(S::hubs, true);
    EXPECT_EQ(HubWindowLayout(in).field(), F::hubFilter);
    in.hubsScope = HubsScope::publicList;
    EXPECT_EQ(HubWindowLayout(in).field(), F::publicHubsFilter);
    in.hasPublicHubs = false;
    EXPECT_EQ(HubWindowLayout(in).field(), F::none);
    // The scope is still the public list here. An open session wins over it, and the field filters
    // that hub's users.
    in.selectedHub = hubA;
    in.storeHasSession = true;
    EXPECT_EQ(HubWindowLayout(in).field(), F::usersFilter);
    EXPECT_EQ(HubWindowLayout(window(S::messages, true)).field(), F::none);
    EXPECT_EQ(HubWindowLayout(window(S::fileLists, true)).field(), F::none) << "no list shown";
    in = window(S::search, true);
    EXPECT_EQ(HubWindowLayout(in).field(), F::draftQuery);
    in.searchShown = true;
    EXPECT_EQ(HubWindowLayout(in).field(), F::searchQuery);
    in = window(S::downloads, true);
    in.hasDownloads = false;
    EXPECT_EQ(HubWindowLayout(in).field(), F::none);
    EXPECT_EQ(HubWindowLayout(window(S::transfers, true)).field(), F::transfersFilter);
}
