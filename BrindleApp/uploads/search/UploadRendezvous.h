#pragma once
// Joins the hub connections to the upload side: tells every hub what we share (the share
// advert), keeps the search responder attached to the hub stores, takes over inbound ADC peers
// the peer inbox greeted, and turns the peer calls the hubs relay into upload connections: we
// dial a caller that named its address (in its address's turn, within a per-minute budget) or
// invite one that asked for ours. Lives for the whole run; main thread only.
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/hublink/HubPeerCall.h"
#include "BrindleApp/hublink/HubSnapshotParts.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/peers/UploadOrigin.h"
#include "BrindleApp/uploads/search/CallerAnswering.h"
#include "BrindleApp/uploads/search/CallerAnswers.h"
#include "BrindleApp/uploads/search/CallerTurns.h"
#include "BrindleApp/uploads/search/ConnectCallDials.h"
#include "BrindleApp/uploads/search/ShareSearchResponder.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class HubBrowserStore;
class HubRegistry;
class ShareStore;
class UploadServer;
struct HubSnapshot;

class UploadRendezvous : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int dialsPerWindow = ConnectCallDials::dialsPerWindow;
    static constexpr std::chrono::seconds dialWindow = ConnectCallDials::dialWindow;
    static constexpr std::chrono::seconds dialWaits = ConnectCallDials::dialWaits;
    static constexpr int dialPlacesKept = ConnectCallDials::dialPlacesKept;
    static constexpr std::chrono::seconds expectationLifetime{30};
    // A caller is not answered again while what its last answer opened waits for it, and for
    // no longer than this after that answer (the hub helper may hold an answer back a while
    // for callers that waited longer).
    static constexpr std::chrono::seconds turnClosedFor{15};
    static constexpr int idleMilliseconds = 60000;
    // The soonest the dial and answer timers wake again: what they wait for is seconds away.
    static constexpr std::chrono::milliseconds minimumWake{10};
    static constexpr qint64 advertCeiling = 8796093022208LL; // 8 TiB

    UploadRendezvous(HubRegistry &registry, ShareStore &share, UploadServer &server, QObject *parent = nullptr);
    ~UploadRendezvous() override;

    std::optional<HubShareAdvert> advert() const;
    bool hasToldHubsItsShare() const;
    ShareSearchResponder &searches() { return *m_searches; }

    // NMDC reverse connection: have the hub send `nickname` our address, expecting it at our
    // listener from the moment the answer goes out. True when it is answered now or waits in
    // line to be answered (`CallerAnswers`). A nickname is not answered again on a hub session
    // while it is still expected, for at most `turnClosedFor`. `address`: where the hub told us
    // the caller is (empty where it told none); its greeting is then expected from there.
    // `waited`: how long it had waited by this call, as the hub helper counts it.
    bool invite(const QString &nickname, HubBrowserStore *store, const QString &address = QString(),
                std::chrono::milliseconds waited = {});
    // A caller that named its endpoint: dialled in its address's turn, within the dial budget.
    void queueDial(HubBrowserStore *store, const HubPeerCall &call, bool loopbackHub);
    // Where a reverse caller's greeting must come from: the address the hub told, unless that is
    // our own (the caller is behind our router, and reaches us from inside it); empty for anywhere.
    // `own`: the address the session tells the hub as ours.
    static QString greetingAddress(const QString &told, const QString &own);
    // Whether a connect call's endpoint may be dialled at all (a public address, no system port).
    static bool dialable(const HubEndpoint &endpoint, bool loopbackHub);
    // How long the answer timer waits when the line of answers next has room `untilRoom` from
    // now: never sooner than `minimumWake`, and a second at most while callers wait for room for
    // what an answer opens.
    static std::chrono::milliseconds answerWake(Clock::duration untilRoom)
    {
        return std::clamp<std::chrono::milliseconds>(std::chrono::ceil<std::chrono::milliseconds>(untilRoom),
                                                     minimumWake, std::chrono::seconds(1));
    }
    // How long the dial timer waits when the dial budget next has room `untilRoom` from now.
    static std::chrono::milliseconds dialWake(Clock::duration untilRoom)
    {
        return std::max<std::chrono::milliseconds>(std::chrono::ceil<std::chrono::milliseconds>(untilRoom), minimumWake);
    }
    // The monotonic clock of the dial budgets and of the callers' answer pauses; tests set their own.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // What a due dial of the dial line does: the upload server dials the caller (`dial`). A test
    // of the call path without sockets puts its own here.
    std::function<void(HubBrowserStore *store, const HubPeerCall &call)> dialer = [this](HubBrowserStore *store,
                                                                                          const HubPeerCall &call) {
        dial(store, call);
    };

    void update();
    // Updates run so far (bursts of change signals coalesce into one).
    qint64 updates() const { return m_updates; }

private:
    void schedule();
    void watch(HubBrowserStore *store);
    void answer(HubBrowserStore *store);
    void dialWaiting();
    // Answers the NMDC reverse callers waiting in line, on every hub session, as far as the
    // helper's budget and the room for expectations allow.
    void answerWaiting();
    CallerAnswers::Outcome answerCaller(HubBrowserStore *store, const QString &nickname, quint64 serial);
    // The ADC caller `cid` waiting in line, invited under the token of its newest call as its
    // answer goes out; none when the invitations have no room for it now.
    CallerAnswers::Outcome answerAdc(HubBrowserStore *store, const QString &cid, quint64 serial);
    // The session's hub helper, as what hands an answer over.
    static CallerAnswering::Send answerThrough(HubBrowserStore *store);
    void dial(HubBrowserStore *store, const HubPeerCall &call);
    bool adcDial(const HubPeerCall &call, const HubSnapshot &snapshot, const UploadOrigin &origin);
    // ADC reverse connection: the caller's client id waits in the session's line of answers; as
    // its answer goes out it is invited under its token for `expectationLifetime`. True when it
    // is answered now or waits in line. A client id is not answered again on a hub session
    // while its invitation is live, for at most `turnClosedFor`; an invitation whose answer the
    // hub helper refused is dropped at once.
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
    ConnectCallDials m_dials;
    QHash<QUuid, QPointer<HubBrowserStore>> m_dialStores;
    QTimer m_dialTimer;
    CallerTurns m_turns{turnClosedFor};
    CallerAnswers m_answers;
    CallerAnswering m_answering{m_turns, m_answers, expectationLifetime, [this] { return now(); }};
    QHash<QUuid, QPointer<HubBrowserStore>> m_answerStores;
    QTimer m_answerTimer;
    QSet<HubBrowserStore *> m_watched;
    bool m_pending = false;
    qint64 m_updates = 0;
};
