#pragma once
// The line of connect calls waiting to be dialled, and the budget of dials they share. Calls wait
// per hub session and address, one call per address (its newest). A session's dials are shared
// between the sources of its calls (`sourceOf`): each caller the hub names, each user at an address
// the hub told, and all other nameless calls together, so that a stream naming made-up addresses
// spends only its own share; the source dialled least in the window goes first. Within a source,
// calls go in the order their addresses began to wait: an address's wait begins with its first call
// since it was last dialled, and calls close together make one wait, whoever else called meanwhile.
// Calling again gains no place over a caller that waits: it only keeps the call fresh. A call is
// dialled while its caller still takes a dial (`dialWaits`); an older one leaves the line, its
// address keeping its place for its next call, so a repeat caller never stands behind a backlog of
// calls nobody takes any more. The dial budget goes round the hub sessions in turn, and one address
// is dialled only so often, whoever names it. No sockets and no timers: the owner dials what
// `dialWaiting` hands it and looks again when `untilRoom` says. Main thread only.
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

    // 120 dials a minute, spent as 20 per 10 s: above what a stream of made-up addresses within
    // the stated budget (one new address a second over every hub) takes, with room for the
    // honest callers beside it.
    static constexpr int dialsPerWindow = 20;
    static constexpr std::chrono::seconds dialWindow{10};
    // The budget is spent evenly: after `dialsAtOnce` dials together, one each `dialSpacing`.
    // Spent all at once as it frees, its room would come back all at once too, and a caller that
    // called a moment after a stream took it would wait for the whole window.
    static constexpr int dialsAtOnce = 4;
    static constexpr std::chrono::milliseconds dialSpacing = std::chrono::milliseconds(dialWindow) / dialsPerWindow;
    // One address, whoever names it and on whichever hub, is dialled at most this many times a
    // window (the users behind one router among them, the last to the one waiting longest): a stream
    // naming someone else's address makes us knock there only now and then.
    static constexpr int dialsPerAddressPerWindow = 5;
    // Every client measured still takes a dial 10 s after its call (not all of them 30 s later):
    // a call waits this long at most for the dial budget.
    static constexpr std::chrono::seconds dialWaits{10};
    // Calls of an address this close together make one wait, counted from its first call; one
    // after a longer silence waits afresh. Honest clients waiting for us call every 5 to 15 s or
    // a minute and more apart (our own client at most once per 15 s on a hub); a call may be
    // read a second or two late.
    static constexpr std::chrono::seconds keepsCallingWithin{17};
    // Places (addresses waiting or remembered) held per hub session; when full, the address
    // silent longest gives up its place.
    static constexpr int dialPlacesKept = 1024;

    struct Dial {
        QUuid session;
        HubPeerCall call;
    };

    // A connect call on `session` at `at` naming `address`; it replaces the address's earlier
    // call. The hub helper's `call.waited` (how long its caller has waited by then) counts in the
    // address's wait.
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
    // Who a call comes from, as far as the hub helper can tell: the caller it names, or the user at
    // the address the hub told (a nameless call the helper marks with its endpoint's address); one
    // source, empty, for every other nameless call (on a hub that tells no addresses, all of them).
    static QString sourceOf(const HubPeerCall &call);

    struct Place {
        Clock::time_point since;
        Clock::time_point lastCall;
    };
    struct Waiting {
        HubPeerCall call;
        Clock::time_point calledAt;
        QString source;
    };
    struct Line {
        QHash<QString, Place> places;     // by address
        QHash<QString, Waiting> waiting;  // by address
    };
    void forgetExpired(Line &line, Clock::time_point at);
    int dialledTo(const QString &address) const;
    bool waitsLongerElsewhere(const QUuid &session, const QString &address, Clock::time_point since) const;

    QHash<QUuid, Line> m_lines;
    struct Dialled {
        Clock::time_point at;
        QString address;
        QUuid session;
        QString source;
    };
    std::deque<Dialled> m_dials;
    // When the dials so far would all have gone out one each `dialSpacing`.
    std::optional<Clock::time_point> m_evenUntil;
    std::optional<Clock::time_point> evenRoom() const;
    QUuid m_lastSession;
};
