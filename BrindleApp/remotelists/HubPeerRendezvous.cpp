#include "BrindleApp/remotelists/HubPeerRendezvous.h"

#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/peers/HubPeerTurns.h"
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/remotelists/HubFileListService.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

#include <memory>
#include <optional>

namespace {
using Outcome = HubPeerRendezvous::Outcome;
using Clock = std::chrono::steady_clock;

Outcome failed(FileListFailure failure) { return Outcome::failure(std::move(failure)); }

// An absent user is the hub's own refusal, which a list load waits out and asks again; every
// other helper text is mapped as the error type says. The store hands refusals of its command
// on as their shown text, the snapshot as the helper wrote them: either form is recognised.
Outcome helperFailed(const std::optional<QString> &text)
{
    const HubError absent = HubError::rejected(QStringLiteral("No such user on this hub"));
    if (text && (*text == absent.payload() || *text == absent.errorDescription()))
        return failed(absent);
    return failed(HubFileListError::peerFailure(text));
}

// Everything a rendezvous holds once its request went out, given back in this order on every
// path: the helper's request slot, the inbox expectation, then (as the turn is destroyed after
// this) the hub's turn.
struct Held {
    QPointer<HubBrowserStore> hub;
    QPointer<PeerInbox> inbox;
    QUuid intent;
    QUuid connection;
    QString token;
    bool adc = false;
    bool requested = false;
    std::shared_ptr<PeerInbox::Expectation> expectation;

    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held()
    {
        if (requested && hub)
            hub->cancelPeerConnection(intent, connection);
        if (!inbox || !expectation)
            return;
        if (adc)
            inbox->forgetADC(token);
        // Also closes a peer that arrived after we stopped looking.
        inbox->forget(expectation);
    }
};
}

QCoro::Task<Outcome> HubPeerRendezvous::offer(RemoteFileListSource source, HubBrowserStore *store, QUuid intent,
                                              std::chrono::milliseconds wait, bool urgent, HubPeerTurns &turns,
                                              std::stop_token stop, Pace pace)
{
    const QPointer<HubBrowserStore> hub(store);
    auto connected = [&] { return hub && HubFileListService::requireConnection(source, hub.data()).ok(); };
    if (!connected())
        co_return failed(HubFileListError::Kind::sourceDisconnected);

    TaskCancel cancel;
    std::stop_callback forward(stop, [cancel] { cancel.cancel(); });
    auto entering = turns.enter(store, urgent, &cancel);
    std::optional<HubPeerTurn> turn = co_await std::move(entering);
    if (!turn)
        co_return failed(FileListFailure::cancelled());

    // The hub store may still be busy or show the previous request for a while.
    const Clock::time_point turnDeadline = Clock::now() + pace.hubReady;
    for (;;) {
        if (!hub)
            co_return failed(HubFileListError::Kind::sourceDisconnected);
        if (hub->canRequestPeer())
            break;
        if (stop.stop_requested())
            co_return failed(FileListFailure::cancelled());
        if (!connected())
            co_return failed(HubFileListError::Kind::sourceDisconnected);
        if (Clock::now() >= turnDeadline)
            co_return failed(HubFileListError::Kind::busy);
        co_await QCoro::sleepFor(pace.poll);
    }

    const std::optional<HubFavorite> identity = hub->favoriteForCurrentConnection();
    const std::optional<HubTextEncoding> encoding =
        identity ? hubTextEncodingFromRawValue(identity->encoding) : std::nullopt;
    if (!identity || !encoding || !hub->activeAddress())
        co_return failed(HubFileListError::Kind::sourceDisconnected);

    Held held;
    held.hub = hub;
    held.inbox = hub->peerInbox;
    held.intent = intent;
    held.connection = source.connectionID;
    held.token = HubPeerRequest::intentText(intent);
    held.adc = isADC(hub->activeAddress()->scheme());
    const bool localHub = hub->activeAddress()->host() == QLatin1String("127.0.0.1");
    const HubTextEncoding peerEncoding = hub->peerEncoding(source.nickname);
    if (held.inbox) {
        if (held.adc) {
            held.expectation = held.inbox->expectADC(held.token);
        } else if (auto wire = PeerFileListProtocol::nickname(source.nickname, peerEncoding, 128)) {
            // A stranger who knows the source's nickname must not take its connection: where
            // the hub told us the source's address, only a greeting from there is the source's.
            const std::optional<HubSnapshot> &snapshot = hub->snapshot();
            const QString own = snapshot && snapshot->activeEndpoint ? snapshot->activeEndpoint->ip : QString();
            held.expectation = held.inbox->expect(wire.value(), {},
                                                  PeerInbox::greetingAddress(hub->toldAddress(source.nickname), own));
        }
    }

    // The helper's refusal arrives through this box; the loop below reads it.
    auto refusal = std::make_shared<std::optional<QString>>();
    if (!hub->requestPeerConnection(source.nickname, intent, [refusal](const QString &text) { *refusal = text; }))
        co_return failed(HubFileListError::Kind::busy);
    held.requested = true;

    std::optional<AdcIntroduction> introduction;
    auto offerAt = [&](HubEndpoint endpoint) {
        PeerOffer offer{std::move(endpoint), identity->nickname};
        offer.encoding = *encoding;
        offer.peerEncoding = peerEncoding;
        offer.adc = introduction;
        return offer;
    };

    const Clock::time_point answerDeadline = Clock::now() + wait;
    for (;;) {
        if (stop.stop_requested())
            co_return failed(FileListFailure::cancelled());
        if (!connected())
            co_return failed(HubFileListError::Kind::sourceDisconnected);
        if (*refusal)
            co_return helperFailed(*refusal);
        const std::optional<HubSnapshot> &snapshot = hub->snapshot();
        if (snapshot && snapshot->peerRequest && snapshot->peerRequest->id == held.token) {
            const HubPeerRequest &request = *snapshot->peerRequest;
            // Nicknames compare as the hub wrote them: byte for byte.
            if (request.nick.toUtf8() != source.nickname.toUtf8())
                co_return failed(HubFileListError::Kind::invalidOffer);
            if (held.adc) {
                if (!snapshot->ownCID || !request.cid)
                    co_return failed(HubFileListError::Kind::invalidOffer);
                introduction = AdcIntroduction{*snapshot->ownCID, *request.cid, std::nullopt};
                if (request.phase == HubPeerRequest::Phase::offered)
                    introduction->token = held.token;
            }
            switch (request.phase) {
            case HubPeerRequest::Phase::waiting:
                break;
            case HubPeerRequest::Phase::expecting:
                if (!held.expectation)
                    co_return failed(HubFileListError::Kind::invalidOffer);
                if (auto arrived = std::exchange(held.expectation->peer, nullptr)) {
                    PeerOffer offer = offerAt(arrived->remote);
                    offer.secure = arrived->secure;
                    offer.inbound = std::move(arrived);
                    co_return offer;
                }
                break;
            case HubPeerRequest::Phase::offered: {
                if (!request.endpoint)
                    co_return failed(HubFileListError::Kind::invalidOffer);
                PeerOffer offer = offerAt(*request.endpoint);
                offer.allowLoopback = localHub;
                offer.secure = request.secure;
                offer.tls = hub->tlsIdentity;
                co_return offer;
            }
            case HubPeerRequest::Phase::failed:
                co_return helperFailed(request.error);
            case HubPeerRequest::Phase::cancelled:
                co_return failed(FileListFailure::cancelled());
            }
        }
        if (Clock::now() >= answerDeadline)
            co_return failed(HubFileListError::Kind::noOffer);
        co_await QCoro::sleepFor(pace.poll);
    }
}
