#pragma once
// One peer connection to open, as the hub rendezvous arranged it. `keyprint` is the peer's
// certificate keyprint when the hub told us one (ADC "KP", the peer call's keyprint): a TLS
// session then accepts exactly that certificate.
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/hublink/HubKeyprint.h"
#include "BrindleApp/hublink/HubTextEncoding.h"
#include "BrindleApp/peers/InboundPeer.h"
#include "BrindleApp/peers/PeerTLS.h"

#include <QString>

#include <memory>
#include <optional>

class PeerLease;

struct AdcIntroduction {
    QString ownCID;
    QString expectedCID;
    std::optional<QString> token;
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
