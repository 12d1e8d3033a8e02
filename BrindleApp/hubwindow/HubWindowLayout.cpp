/*
 * Turns one set of window inputs, held in m, into the decisions the window needs about its pane,
 * bars, titles, search field and toolbar. The methods here are const or static and change nothing,
 * so answers taken from one object describe the same moment. Much of the logic rests on
 * showsHubSession, which separates a live hub from the table of hubs; a change there moves the
 * pane, status bar, title, prompt and field together. The search prompt and the field are chosen
 * by separate switches over the section, so the two must be kept in step.
 */
#include "BrindleApp/hubwindow/HubWindowLayout.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TrimBlanks.h"

#include <algorithm>

using S = WorkspaceSection;
using P = HubWindowPane;

// The session shows only when the window's store is on the very hub that is selected. With hub A
// selected while the store is still on hub B the answer is false and the table stays. The
// addresses are compared as exact text, so selectedHub has to be in the same canonical form as
// storeAddress.
bool HubWindowLayout::showsHubSession() const
{
    return m.section == S::hubs && m.selectedHub && m.storeHasSession && m.storeAddress && *m.storeAddress == *m.selectedHub;
}

HubWindowPane HubWindowLayout::pane() const
{
    switch (m.section) {
    case S::hubs:
        if (showsHubSession())
            return P::hubSession;
        // The condition groups as (no registry or no public hubs), so the tabs need both stores
        // and the plain list covers the other three combinations.
        return !m.hasRegistry || !m.hasPublicHubs ? P::hubList : P::hubsTabs;
    case S::search:
        if (!m.hasRegistry)
            return P::searchUnavailable;
        return m.searchShown ? P::searchPane : P::searchHome;
    case S::messages: return m.hasRegistry ? P::messagesDetail : P::hubChat;
    case S::users: return m.hasRegistry ? P::favoriteUsers : P::hubUsers;
    case S::fileLists: return P::fileList;
    case S::downloads: return m.hasDownloads ? P::downloadQueue : P::queueUnavailable;
    case S::queuePeople: return m.hasDownloads ? P::queuePeople : P::queuePeopleUnavailable;
    case S::transfers: return m.hasDownloads && m.hasSharing ? P::transfers : P::transfersUnavailable;
    case S::finished: return m.hasHistory ? P::finished : P::historyUnavailable;
    case S::sharing: return m.hasSharing ? P::sharing : P::sharingUnavailable;
    }
    // The switch has no default, which lets a compiler warn when a new section is not handled.
    // This line serves only a value outside the enum.
    return P::fileList;
}

QString HubWindowLayout::placeholderTitle(HubWindowPane pane)
{
    switch (pane) {
    case P::searchUnavailable: return L10n::tr(ru("Поиск недоступен"));
    case P::queueUnavailable:
    // Both queue panes share one text, though placeholderSymbol gives each its own image.
    case P::queuePeopleUnavailable: return L10n::tr(ru("Очередь недоступна"));
    case P::transfersUnavailable: return L10n::tr(ru("Передачи недоступны"));
    case P::historyUnavailable: return L10n::tr(ru("История недоступна"));
    case P::sharingUnavailable: return L10n::tr(ru("Раздача недоступна"));
    default: return {};
    }
}

// A placeholder borrows the image of the section it stands in for, so the two cannot drift apart.
QString HubWindowLayout::placeholderSymbol(HubWindowPane pane)
{
    switch (pane) {
    case P::searchUnavailable: return WorkspaceSections::systemImage(S::search);
    case P::queueUnavailable: return WorkspaceSections::systemImage(S::downloads);
    case P::queuePeopleUnavailable: return WorkspaceSections::systemImage(S::queuePeople);
    case P::transfersUnavailable: return WorkspaceSections::systemImage(S::transfers);
    case P::historyUnavailable: return WorkspaceSections::systemImage(S::finished);
    case P::sharingUnavailable: return WorkspaceSections::systemImage(S::sharing);
    default: return {};
    }
}

bool HubWindowLayout::showsHubNotices() const
{
    // Search is turned away first, whatever isHubSection says of it.
    if (m.section == S::search || !WorkspaceSections::isHubSection(m.section))
        return false;
    if (m.section == S::messages || m.section == S::users)
        return true;
    // What remains is a hub section such as the hubs table. With a registry it needs the session
    // in front; without one the window has a single store, whose notices belong here even beside
    // the list.
    return showsHubSession() || !m.hasRegistry;
}

// The tests run from the cases without a bar to the general one, and the order carries meaning:
// each later line relies on what the earlier ones have ruled out.
HubWindowStatusBar HubWindowLayout::statusBar() const
{
    const S s = m.section;
    if (WorkspaceSections::hasOwnBars(s) || s == S::users || s == S::fileLists || m.searchShown)
        return HubWindowStatusBar::none;
    if (s == S::messages && m.hasRegistry)
        return HubWindowStatusBar::none;
    if (showsHubSession())
        return HubWindowStatusBar::none;
    // These are the conditions under which pane() picks the tabs, the session having been ruled
    // out just above.
    if (s == S::hubs && m.hasRegistry && m.hasPublicHubs)
        return HubWindowStatusBar::none;
    // Only a window without a registry gets this far in the messages section.
    if (s == S::messages)
        return HubWindowStatusBar::chatStatus;
    if (s == S::search && m.hasRegistry)
        return HubWindowStatusBar::searchHome;
    return HubWindowStatusBar::hubStatus;
}

// Within the hubs section, the public list is the one view without an inspector. A session in
// front brings it back even if the scope is still publicList.
bool HubWindowLayout::inspectorAvailable() const
{
    return WorkspaceSections::isHubSection(m.section) && !m.searchShown &&
           (m.section != S::hubs || showsHubSession() || m.hubsScope != HubsScope::publicList);
}

// The bottom pane would repeat the transfers section, so it is hidden there whatever the flag
// says. It needs the same two stores as the full transfers pane.
bool HubWindowLayout::showsTransfersPane() const
{
    return m.showsTransfersPane && m.section != S::transfers && m.hasDownloads && m.hasSharing;
}

double HubWindowLayout::transfersPaneMaximumFor(double available)
{
    // The minimum is applied last and so wins over the reserve. For 1000 available, 752 is cut to
    // 600; for 500 the answer is 252; for 300 the 52 left is raised to 120.
    return std::max(transfersPaneMinimum, std::min(available - transfersPaneReserve, transfersPaneMaximum));
}

double HubWindowLayout::transfersPaneHeight(double stored, double available)
{
    // The upper bound is never below the minimum, so the two limits cannot conflict. A stored 700
    // in an area of 500 shows as 252, and a stored 50 shows as 120.
    return std::min(std::max(stored, transfersPaneMinimum), transfersPaneMaximumFor(available));
}

// The most specific name wins: an open list, a shown search, the conversation, the hub, and last
// the section's own title, which also serves a file list section with no entry.
QString HubWindowLayout::detailTitle() const
{
    if (m.section == S::fileLists && m.shownListEntry)
        return m.shownListEntry->shownTitle();
    if (m.searchShown)
        return m.shownSearchIsTTH ? L10n::tr(ru("Поиск по TTH")) : L10n::tr(ru("Поиск"));
    if (m.section == S::messages && m.hasRegistry && m.selectedConversation)
        return m.selectedConversation->nick;
    if (showsHubSession())
        return m.storeTitle;
    return WorkspaceSections::title(m.section);
}

QString HubWindowLayout::detailSubtitle() const
{
    // Same condition as the nick in detailTitle, so a hub title appears only beneath a
    // conversation. An unknown hub title gives an empty subtitle.
    if (m.section == S::messages && m.hasRegistry && m.selectedConversation)
        return m.conversationHubTitle.value_or(QString());
    return {};
}

QString HubWindowLayout::searchPrompt() const
{
    switch (m.section) {
    case S::hubs: return showsHubSession() ? L10n::tr(ru("Ник, описание, тег")) : L10n::tr(ru("Фильтр хабов"));
    case S::search: return m.draftIsTTH ? L10n::tr(ru("Хеш TTH")) : L10n::tr(ru("Поиск файлов"));
    case S::messages: return L10n::tr(ru("Сообщения"));
    case S::users:
        // A registry forces the friends prompt whatever the scope, just as pane() then shows the
        // favourite users.
        return m.hasRegistry || m.usersScope == UsersScope::favorites ? L10n::tr(ru("Фильтр друзей"))
                                                                       : L10n::tr(ru("Ник, описание, тег"));
    case S::fileLists: return L10n::tr(ru("Фильтр в папке"));
    case S::downloads: return L10n::tr(ru("Фильтр загрузок"));
    case S::queuePeople: return L10n::tr(ru("Имя или хаб"));
    case S::transfers: return L10n::tr(ru("Фильтр передач"));
    case S::finished: return L10n::tr(ru("Фильтр истории"));
    case S::sharing: return L10n::tr(ru("Фильтр раздачи"));
    }
    return {};
}

// Marks left in selectedHubs do not count while the public list is the chosen scope.
bool HubWindowLayout::hubsChosen() const
{
    return m.hasRegistry && m.hubsScope == HubsScope::mine && !m.selectedHubs.isEmpty();
}

HubWindowToolbar HubWindowLayout::toolbar() const
{
    HubWindowToolbar t;
    // These views get the default toolbar, with every button off.
    if (m.section == S::fileLists || m.searchShown || WorkspaceSections::hasOwnBars(m.section))
        return t;
    // True while a table of hubs is in front, be it the own one or the public one.
    const bool ownTable = m.section == S::hubs && !showsHubSession();
    t.connect = ownTable && m.hubsScope == HubsScope::mine;
    // The enabled flags are worked out even when their button is hidden, so they mean something
    // only together with connect and newMessage.
    t.connectEnabled = m.hasRegistry || hubsChosen() || m.storeCanConnect;
    t.connectHelp = hubsChosen() ? L10n::tr(ru("Подключить выбранные хабы")) : L10n::tr(ru("Подключиться к хабу (Ctrl+K)"));
    t.newMessage = m.section == S::messages;
    t.newMessageEnabled = m.anyHubConnected;
    t.inspector = !(ownTable && m.hubsScope == HubsScope::publicList);
    return t;
}

std::optional<WorkspaceSection> HubWindowLayout::findSection() const
{
    if (WorkspaceSections::isHubSection(m.section))
        return S::search;
    return std::nullopt;
}

std::optional<HubFavorite> HubWindowLayout::inspectedFavorite(const std::vector<HubFavorite> &favorites,
                                                              const std::optional<HubFavorite> &currentConnection) const
{
    if (m.section != S::hubs)
        return std::nullopt;
    std::optional<QString> selected;
    if (m.hasRegistry) {
        // Only a single mark names a hub. With two or more marked, or none, there is nothing
        // definite to inspect.
        if (m.selectedHubs.size() == 1)
            selected = *m.selectedHubs.cbegin();
    } else {
        selected = m.selectedHub;
    }
    if (!selected)
        return std::nullopt;
    // A saved favourite takes precedence over the connection's own record, and the first match in
    // list order wins.
    for (const HubFavorite &f : favorites)
        if (f.address == *selected)
            return f;
    // A hub that is not among the favourites can still be inspected while the store is on it. The
    // result stays empty if currentConnection is.
    if (m.storeAddress && *m.storeAddress == *selected)
        return currentConnection;
    return std::nullopt;
}

HubWindowLayout::Submit HubWindowLayout::submit(const QString &text) const
{
    if (m.section != S::search)
        return Submit::nothing;
    // Spaces and tabs only; a line break is text the user meant.
    if (TrimBlanks::spacesAndTabs(text).isEmpty())
        return Submit::nothing;
    return m.searchShown ? Submit::searchAgain : Submit::newSearch;
}

// Several fields depend on the same state as the pane, so typed text reaches the view in front:
// with a session it filters users, otherwise hubs.
HubWindowLayout::Field HubWindowLayout::field() const
{
    switch (m.section) {
    case S::hubs:
        if (showsHubSession())
            return Field::usersFilter;
        // The public list has its filter in its own store, so without that store there is nothing
        // to read or write.
        if (m.hubsScope == HubsScope::publicList)
            return m.hasPublicHubs ? Field::publicHubsFilter : Field::none;
        return Field::hubFilter;
    case S::search: return m.searchShown ? Field::searchQuery : Field::draftQuery;
    case S::messages: return Field::none;
    case S::users: return Field::usersFilter;
    case S::fileLists: return m.listShown ? Field::listQuery : Field::none;
    case S::downloads: return m.hasDownloads ? Field::downloadsSearch : Field::none;
    case S::queuePeople: return Field::peopleFilter;
    case S::transfers: return Field::transfersFilter;
    case S::finished: return Field::finishedFilter;
    case S::sharing: return Field::sharingFilter;
    }
    return Field::none;
}
