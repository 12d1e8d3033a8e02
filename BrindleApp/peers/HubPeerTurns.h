#pragma once
// One client-to-client connection set-up at a time per hub connection: the caller that holds a
// hub's turn asks the hub to broker a peer and waits for it; everybody else for that hub waits
// in its line, urgent callers (file lists) before the others. Main thread only.
#include "BrindleApp/peers/OneShot.h"
#include "BrindleApp/peers/TaskCancel.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <deque>
#include <optional>

class HubPeerTurns;

// The held turn of one hub. Leaves on destruction, so every path out of a set-up, failures and
// cancellation included, gives the turn back.
class HubPeerTurn {
public:
    HubPeerTurn(HubPeerTurns *turns, const void *hub, QUuid token) : m_turns(turns), m_hub(hub), m_token(token) {}
    HubPeerTurn(HubPeerTurn &&other) noexcept;
    HubPeerTurn &operator=(HubPeerTurn &&other) noexcept;
    HubPeerTurn(const HubPeerTurn &) = delete;
    HubPeerTurn &operator=(const HubPeerTurn &) = delete;
    ~HubPeerTurn() { leave(); }

    const QUuid &token() const { return m_token; }
    void leave();

private:
    QPointer<HubPeerTurns> m_turns;
    const void *m_hub;
    QUuid m_token;
};

class HubPeerTurns : public QObject {
    Q_OBJECT
public:
    static HubPeerTurns &shared();

    // The hub key is the identity of one hub connection's store object; it is never read.
    // Without a turn (nothing) only when `cancel` fired before or while waiting.
    QCoro::Task<std::optional<HubPeerTurn>> enter(const void *hub, bool urgent, const TaskCancel *cancel = nullptr);
    void leave(const void *hub, const QUuid &token);

    // For tests.
    std::optional<QUuid> holder(const void *hub) const;
    std::vector<QUuid> line(const void *hub) const;

private:
    struct Waiter {
        QUuid id;
        bool urgent;
        OneShot<bool> resume; // true: holds the turn; false: taken out of the line
    };
    void cancel(const QUuid &token, const void *hub);

    QHash<const void *, QUuid> m_holders;
    QHash<const void *, std::deque<Waiter>> m_lines;
};
