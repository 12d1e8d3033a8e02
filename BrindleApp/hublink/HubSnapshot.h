#pragma once
// The whole state of one hub connection as the helper reports it with every reply.
#include "AppLocalization/LocalizedMessage.h"
#include "BrindleApp/hublink/HubChatSnapshot.h"
#include "BrindleApp/hublink/HubPeerCall.h"
#include "BrindleApp/hublink/HubPeerRequest.h"
#include "BrindleApp/hublink/HubSearchSnapshot.h"
#include "BrindleApp/hublink/HubSnapshotParts.h"

#include <optional>

struct HubSnapshot {
    enum class Phase { connecting, connected, passwordRequired, disconnected, error };

    qint64 revision = 0;
    Phase phase = Phase::disconnected;
    QString hubName;
    QString message;
    std::optional<qint64> userCount;
    std::optional<qint64> userRevision;
    std::optional<qint64> commandRevision;
    std::optional<QString> externalIP;
    std::optional<QString> ownCID;
    std::optional<bool> registered;
    std::optional<bool> op;
    std::optional<HubConnectivityMode> mode;
    std::optional<HubActiveEndpoint> activeEndpoint;
    std::optional<HubSearchSnapshot> search;
    std::optional<HubPeerRequest> peerRequest;
    std::optional<HubShareAdvert> share;
    std::optional<qint64> uploadLimit;
    std::optional<HubPeerCalls> peerCalls;
    std::optional<HubChatSnapshot> chat;
    std::optional<HubTLSState> tls;
    std::optional<QString> failure;
    std::optional<QString> redirect;

    // Throws HubJson::Malformed or the HubError of a nested part.
    static HubSnapshot decode(const HubJson &json);
    Result<Unit, HubError> validate() const;

    // The status text in the interface language.
    QString displayMessage() const;
    // Whether anything shown on screen changed; revisions and new chat lines do not count.
    static bool differsOnScreen(const std::optional<HubSnapshot> &previous, const std::optional<HubSnapshot> &next);

    static LocalizedMessage phaseTitle(Phase phase);

    // The checks of the share, TLS and active endpoint parts alone.
    static bool validShare(const HubShareAdvert &share);
    static bool validTLS(const HubTLSState &tls);
    static bool validActiveEndpoint(const HubActiveEndpoint &endpoint);

    friend bool operator==(const HubSnapshot &, const HubSnapshot &) = default;
};
