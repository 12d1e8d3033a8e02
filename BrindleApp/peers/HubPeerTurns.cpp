/*
 * Hands out one turn per hub key and queues whoever comes while it is taken. enter grants the turn
 * at once when the hub has neither holder nor line; otherwise the coroutine sleeps until leave
 * passes the turn on or cancel takes it out of the line. A line exists only while the hub has a
 * holder, and an emptied line is erased, so the contains checks in enter are enough to tell a free
 * hub.
 */
#include "BrindleApp/peers/HubPeerTurns.h"

#include <algorithm>

HubPeerTurn::HubPeerTurn(HubPeerTurn &&other) noexcept
    : m_turns(std::exchange(other.m_turns, nullptr)), m_hub(other.m_hub), m_token(other.m_token)
{
}

HubPeerTurn &HubPeerTurn::operator=(HubPeerTurn &&other) noexcept
{
    if (this != &other) {
        // The turn held so far is given back first; overwritten without that, its hub would keep a
        // holder nobody releases.
        leave();
        m_turns = std::exchange(other.m_turns, nullptr);
        m_hub = other.m_hub;
        m_token = other.m_token;
    }
    return *this;
}

void HubPeerTurn::leave()
{
    if (auto *turns = m_turns.data())
        turns->leave(m_hub, m_token);
    m_turns = nullptr;
}

HubPeerTurns &HubPeerTurns::shared()
{
    static auto *instance = new HubPeerTurns;
    return *instance;
}

QCoro::Task<std::optional<HubPeerTurn>> HubPeerTurns::enter(const void *hub, bool urgent, const TaskCancel *cancel)
{
    const QUuid token = QUuid::createUuid();
    if (cancel && cancel->isCancelled())
        co_return std::nullopt;
    if (!m_holders.contains(hub) && !m_lines.contains(hub)) {
        m_holders.insert(hub, token);
        co_return HubPeerTurn(this, hub, token);
    }
    Waiter waiter{token, urgent, {}};
    // This copy shares its state with the one moved into the line, so the answer still reaches
    // this coroutine after the waiter has been erased.
    OneShot<bool> resume = waiter.resume;
    std::deque<Waiter> &line = m_lines[hub];
    // Arrival order is kept within each group: with urgent A and B before ordinary C, a new urgent
    // caller lands between B and C, an ordinary one after C.
    auto at = line.end();
    if (urgent)
        at = std::find_if(line.begin(), line.end(), [](const Waiter &w) { return !w.urgent; });
    line.insert(at, std::move(waiter));

    // The cancellation may come from any thread; it only schedules the removal here.
    TaskCancelScope scope(cancel, postTo(this, [this, token, hub] { this->cancel(token, hub); }));
    const bool holds = co_await resume;
    if (!holds)
        co_return std::nullopt;
    co_return HubPeerTurn(this, hub, token);
}

void HubPeerTurns::leave(const void *hub, const QUuid &token)
{
    auto holder = m_holders.find(hub);
    // A token that no longer matches is ignored, so a late or repeated leave cannot free somebody
    // else's turn.
    if (holder == m_holders.end() || *holder != token)
        return;
    m_holders.erase(holder);
    auto line = m_lines.find(hub);
    if (line == m_lines.end())
        return;
    Waiter next = std::move(line->front());
    line->pop_front();
    if (line->empty())
        m_lines.erase(line);
    // The next holder is recorded before it is woken. The wake-up comes later from the event loop,
    // and a newcomer in between must find the hub taken.
    m_holders.insert(hub, next.id);
    next.resume.answer(true);
}

void HubPeerTurns::cancel(const QUuid &token, const void *hub)
{
    auto line = m_lines.find(hub);
    if (line == m_lines.end())
        return;
    auto it = std::find_if(line->begin(), line->end(), [&](const Waiter &w) { return w.id == token; });
    if (it == line->end())
        return;
    OneShot<bool> resume = it->resume;
    line->erase(it);
    if (line->empty())
        m_lines.erase(line);
    resume.answer(false);
}

std::optional<QUuid> HubPeerTurns::holder(const void *hub) const
{
    auto it = m_holders.find(hub);
    if (it == m_holders.end())
        return std::nullopt;
    return *it;
}

std::vector<QUuid> HubPeerTurns::line(const void *hub) const
{
    std::vector<QUuid> ids;
    for (const Waiter &w : m_lines.value(hub))
        ids.push_back(w.id);
    return ids;
}
