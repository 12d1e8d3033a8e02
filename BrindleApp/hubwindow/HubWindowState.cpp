/*
 * Gathers what the window shows of its hub store into one comparable value and reports a redraw
 * only when that value differs from the held one. It also gives the hubs tabs their order, stored
 * names and titles.
 */
#include "BrindleApp/hubwindow/HubWindowState.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubBrowserStore.h"

namespace HubsScopes {
const QList<HubsScope> &allCases()
{
    static const QList<HubsScope> all{HubsScope::mine, HubsScope::publicList};
    return all;
}
QString rawValue(HubsScope scope) { return scope == HubsScope::mine ? QStringLiteral("mine") : QStringLiteral("publicList"); }
// Inverse of rawValue, so both must change together. The match is exact: "Mine" gives nothing.
std::optional<HubsScope> fromRawValue(QStringView text)
{
    if (text == QLatin1String("mine"))
        return HubsScope::mine;
    if (text == QLatin1String("publicList"))
        return HubsScope::publicList;
    return std::nullopt;
}
QString title(HubsScope scope) { return scope == HubsScope::mine ? L10n::tr(ru("Мои хабы")) : L10n::tr(ru("Публичные")); }
}

HubWindowState HubWindowState::of(HubBrowserStore &store)
{
    HubWindowState s;
    s.connectionID = store.connectionID();
    s.title = store.title();
    // Without an active address the field stays empty.
    if (store.activeAddress())
        s.address = store.activeAddress()->canonicalURL();
    s.nickname = store.activeNickname();
    s.connected = store.isConnected();
    s.hasSession = store.hasSession();
    s.busy = store.isBusy();
    s.needsPassword = store.needsPassword();
    s.canConnect = store.canConnect();
    // A session that is already stopping cannot be disconnected again.
    s.canDisconnect = store.hasSession() && !store.isStopping();
    s.error = store.error();
    s.preferencesError = store.preferencesError();
    s.retry = store.retryAt();
    s.certificate = store.certificateQuestion();
    s.tls = store.tls();
    s.commands = store.userCommands();
    s.favorites = store.favoriteHubs().hubs();
    return s;
}

bool HubWindowState::refresh(std::optional<HubWindowState> &held, HubBrowserStore &store)
{
    HubWindowState fresh = of(store);
    // When equal, held is left alone; an empty held always counts as changed.
    if (held && *held == fresh)
        return false;
    held = std::move(fresh);
    return true;
}
