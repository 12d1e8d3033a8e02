#pragma once
// Joins the hub connections to the upload side: tells every hub what we share (the share
// advert), keeps the search responder attached to the hub stores, takes over inbound ADC peers
// the peer inbox greeted, and turns the peer calls the hubs relay into upload connections: we
// dial a caller that named its address (within a per-minute and a per-endpoint budget) or
// invite one that asked for ours. Lives for the whole run; main thread only.
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/hublink/HubSnapshotParts.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/peers/UploadOrigin.h"
#include "BrindleApp/uploads/search/CallerTurns.h"
#include "BrindleApp/uploads/search/ShareSearchResponder.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class HubBrowserStore;
class HubRegistry;
class ShareStore;
class UploadServer;
struct HubPeerCall;
struct HubSnapshot;

class UploadRendezvous : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int dialsPerMinute = 30;
    static constexpr std::chrono::seconds dialWindow{60};
    static constexpr std::chrono::seconds endpointPause{5};
    static constexpr std::chrono::seconds expectationLifetime{30};
    // A caller calling at this pace on a hub session is answered every time; one calling faster
    // is not answered more often than every `answerPause`. We read the calls once a second from
    // the hub helper, so a call may be read a reading (or, on a busy machine, a second more)
    // late and the next one on time: two calls 5 s apart may be read less than 4 s apart. The
    // pause between two answers, measured between those readings, leaves two readings' room.
    static constexpr std::chrono::seconds answerPace{5};
    static constexpr std::chrono::seconds answerPause = answerPace - std::chrono::seconds(2);
    static constexpr int invitationSeconds = 120;
    static constexpr int idleMilliseconds = 60000;
    static constexpr qint64 advertCeiling = 8796093022208LL; // 8 TiB

    UploadRendezvous(HubRegistry &registry, ShareStore &share, UploadServer &server, QObject *parent = nullptr);
    ~UploadRendezvous() override;

    std::optional<HubShareAdvert> advert() const;
    bool hasToldHubsItsShare() const;
    ShareSearchResponder &searches() { return *m_searches; }

    // NMDC reverse connection: expect `nickname` at our listener and have the hub send it our
    // address. True when the hub was asked. A nickname is answered at most once per
    // `answerPause` on a hub session, and not while it is still expected.
    bool invite(const QString &nickname, HubBrowserStore *store);
    // Whether a dial to this endpoint is admitted now; an admitted dial is counted.
    bool mayDial(const HubEndpoint &endpoint, bool loopbackHub);
    // The monotonic clock of the dial budgets and of the callers' answer pauses; tests set their own.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    void update();
    // Updates run so far (bursts of change signals coalesce into one).
    qint64 updates() const { return m_updates; }

private:
    void schedule();
    void watch(HubBrowserStore *store);
    void answer(HubBrowserStore *store);
    bool adcDial(const HubPeerCall &call, const HubSnapshot &snapshot, const UploadOrigin &origin);
    // ADC reverse connection: invite the caller's client id under its token and have the hub
    // send it our address. True when the hub was asked. A client id is answered at most once per
    // `answerPause` on a hub session, and not while one of its invitations is live; an
    // invitation whose answer the hub helper refused is dropped at once.
    bool adcInvite(const HubPeerCall &call, HubBrowserStore *store);
    bool sharesOn(const HubBrowserStore *store) const;
    // Hub sessions on which reverse calls are answered now.
    int hubsAnswering() const;
    static UploadOrigin originOf(const HubBrowserStore *store, HubTextEncoding encoding,
                                 const std::optional<QString> &peer);

    QPointer<HubRegistry> m_registry;
    ShareStore &m_share;
    UploadServer &m_server;
    std::unique_ptr<ShareSearchResponder> m_searches;
    QHash<QUuid, qint64> m_seen;
    std::deque<Clock::time_point> m_dials;
    QHash<QString, Clock::time_point> m_lastDial;
    CallerTurns m_turns{answerPause};
    QSet<HubBrowserStore *> m_watched;
    bool m_pending = false;
    qint64 m_updates = 0;
};
