#pragma once
// The window's value snapshot of its hub store: the window is laid out again only when one of
// these seventeen fields changed, not for every chat line or user page.
#include "BrindleApp/hubs/HubCertificateQuestion.h"
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/hubs/HubUserCommand.h"
#include "BrindleApp/hublink/HubTLSReport.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

class HubBrowserStore;

// The two tabs of the hubs section.
enum class HubsScope { mine, publicList };

namespace HubsScopes {
const QList<HubsScope> &allCases();
QString rawValue(HubsScope scope);
std::optional<HubsScope> fromRawValue(QStringView text);
QString title(HubsScope scope);
}

struct HubWindowState {
    QUuid connectionID;
    QString title;
    std::optional<QString> address;
    QString nickname;
    bool connected = false;
    bool hasSession = false;
    bool busy = false;
    bool needsPassword = false;
    bool canConnect = false;
    bool canDisconnect = false;
    std::optional<QString> error;
    std::optional<QString> preferencesError;
    std::optional<QDateTime> retry;
    std::optional<HubCertificateQuestion> certificate;
    std::optional<HubTLSReport> tls;
    std::vector<HubUserCommand> commands;
    std::vector<HubFavorite> favorites;

    static HubWindowState of(HubBrowserStore &store);
    // The window's redraw gate: takes a fresh snapshot and answers whether the window must be
    // laid out again (the first snapshot always, then only when a field changed).
    static bool refresh(std::optional<HubWindowState> &held, HubBrowserStore &store);
    friend bool operator==(const HubWindowState &, const HubWindowState &) = default;
};
