#pragma once
// One client-to-client connection arranged through the hub where both users are: wait for the
// hub's set-up turn, let the hub helper ask the other client, and watch the hub store's snapshot
// until the client either dials us (it arrives in the peer inbox) or names an address to dial.
// Whatever happens, the helper's request, the inbox expectation and the turn are released
// before the call returns. File lists and downloads both come through here. Main thread only.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/peers/PeerOffer.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/remotelists/FileListFailure.h"

#include <QCoro/QCoroTask>
#include <QUuid>

#include <chrono>
#include <stop_token>

class HubBrowserStore;
class HubPeerTurns;

// How often a rendezvous looks at the hub store, and how long the hub may stay unready for a
// request once the turn is ours; tests shorten the latter.
struct HubPeerPace {
    std::chrono::milliseconds poll{100};
    std::chrono::milliseconds hubReady{60000};
};

class HubPeerRendezvous {
public:
    using Outcome = Result<PeerOffer, FileListFailure>;
    using Pace = HubPeerPace;

    // Fails with a HubFileListError, or cancelled when `stop` fires or the request was cancelled.
    // `wait` bounds the time from sending the request to a usable answer; `urgent` callers
    // (file lists) go before the others in the hub's line.
    static QCoro::Task<Outcome> offer(RemoteFileListSource source, HubBrowserStore *hub, QUuid intent,
                                      std::chrono::milliseconds wait, bool urgent, HubPeerTurns &turns,
                                      std::stop_token stop = {}, Pace pace = {});
};
