#pragma once
// The line of connect calls waiting to be dialled, and the budget of dials they share. Calls wait
// per hub session and address: one call per address (its newest), an address that called again
// while it waited before one that called once (a stream of one-shot calls to made-up addresses
// cannot stand ahead of a caller that calls again), then the address that waited longest (since
// its first call not yet dialled) first. The dial budget goes round the hub sessions in turn, so
// a flood on one hub, or from one address, neither spends every dial nor pushes an honest caller
// out. No sockets and no timers: the owner dials what `dialWaiting` hands it and looks again
// when `untilRoom` says. Main thread only.
#include "BrindleApp/hublink/HubPeerCall.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

class ConnectCallDials {
public:
    using Clock = std::chrono::steady_clock;

    // 30 dials a minute, spent as 5 per 10 s: a flood that takes every dial it can still
    // leaves one within seconds for a caller that waited longer.
    static constexpr int dialsPerWindow = 5;
    static constexpr std::chrono::seconds dialWindow{10};
    // Of a window's dials, addresses heard from once spend at most this many: the rest are kept
    // for callers that call again, so a stream of one-shot calls spending the budget as it frees
    // cannot make an honest caller that calls again wait for the next window.
    static constexpr int onceDialsPerWindow = 2;
    // A connect call waits this long at most for the dial budget, and the line holds this many
    // waiting addresses per hub session (the one whose call came longest ago gives way when it
    // is full). An address that called again while it waits goes before every address that
    // called once: made-up addresses cost a flood nothing, an honest caller calls again.
    static constexpr std::chrono::seconds dialWaits{20};
    // Calls of an address this close together make one wait, counted from its first call; one
    // after a longer silence waits afresh, as if it called once. Honest clients call every 5 to
    // 15 s while they wait (our own every 15 s); a stream going round a few hundred made-up
    // addresses must not pass for callers that keep calling.
    static constexpr std::chrono::seconds keepsCallingWithin{17};
    static constexpr int dialPlacesKept = 1024;

    struct Dial {
        QUuid session;
        HubPeerCall call;
    };

    // A connect call on `session` at `at` naming `address`; it replaces the address's earlier call.
    void called(const QUuid &session, const QString &address, const HubPeerCall &call, Clock::time_point at);
    // The calls to dial now, as far as the budget allows, round the sessions in turn; each is
    // counted in the budget from `at` and leaves the line.
    std::vector<Dial> dialWaiting(Clock::time_point at);
    // The session's line goes (its hub connection ended).
    void forget(const QUuid &session);

    QList<QUuid> sessions() const { return m_lines.keys(); }
    // The addresses waiting on `session` (calls past `dialWaits` included until the line next looks).
    QStringList waiting(const QUuid &session) const;
    // How long until the budget has room for a call that waits; none when nothing waits.
    std::optional<Clock::duration> untilRoom(Clock::time_point at) const;

private:
    struct Place {
        Clock::time_point since;
        Clock::time_point lastCall;
        int calls = 0; // read while it waits
    };
    struct Waiting {
        HubPeerCall call;
        Clock::time_point calledAt;
    };
    struct Line {
        QHash<QString, Place> places;     // by address
        QHash<QString, Waiting> waiting;  // by address
    };
    void forgetExpired(Line &line, Clock::time_point at);

    QHash<QUuid, Line> m_lines;
    struct Dialled {
        Clock::time_point at;
        bool once; // its address was heard from once
    };
    std::deque<Dialled> m_dials;
    QUuid m_lastSession;
};
