#pragma once
// One peer connection to open, as the hub rendezvous arranged it: dialled, or the inbound
// connection the peer opened to us. `keyprint` is the peer's certificate keyprint when the hub
// told us one (ADC "KP", the peer call's keyprint): a TLS session then accepts exactly that
// certificate. `lease` is set only when the offer describes a session lent by the pool.
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/hublink/HubKeyprint.h"
#include "BrindleApp/hublink/HubTextEncoding.h"
#include "BrindleApp/peers/InboundPeer.h"
#include "BrindleApp/peers/PeerTLS.h"

#include <QString>

#include <memory>
#include <optional>

class PeerLease;

// Who is who on an ADC connection: our CID on the hub, the one the peer must present, and the
// token when we dial (the inbox already matched it when the peer dialled us).
struct AdcIntroduction {
    QString ownCID;
    QString expectedCID;
    std::optional<QString> token;

    friend bool operator==(const AdcIntroduction &, const AdcIntroduction &) = default;
};

struct PeerOffer {
    HubEndpoint endpoint;
    QString ownNickname;
    HubTextEncoding encoding = HubTextEncoding::utf8;
    bool allowLoopback = false;
    std::shared_ptr<InboundPeer> inbound;
    bool secure = false;
    std::shared_ptr<const PeerTLSIdentity> tls;
    std::optional<HubKeyprint> keyprint;
    HubTextEncoding peerEncoding = HubTextEncoding::utf8;
    std::optional<AdcIntroduction> adc;
    // The pooled session this offer stands for, when the session pool lent one.
    std::shared_ptr<PeerLease> lease;
};
