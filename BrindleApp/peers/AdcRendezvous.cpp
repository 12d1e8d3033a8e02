#include "BrindleApp/peers/AdcRendezvous.h"

#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/peers/AdcText.h"
#include "BrindleApp/peers/PeerGiveWay.h"

#include <algorithm>

AdcRendezvous::AdcRendezvous(Clock now) : m_now(std::move(now)) {}

void AdcRendezvous::setClock(Clock now)
{
    std::lock_guard lock(m_lock);
    m_now = std::move(now);
}

void AdcRendezvous::prune()
{
    const QDateTime now = m_now();
    for (auto it = m_invitations.begin(); it != m_invitations.end();) {
        if (it->expires > now)
            ++it;
        else
            it = m_invitations.erase(it);
    }
}

bool AdcRendezvous::makeRoomFor(const QString &holder, const QString &cid)
{
    QHash<QString, int> held;
    QHash<QString, int> heldByPeer;
    for (const Invitation &i : std::as_const(m_invitations)) {
        ++held[i.holder];
        ++heldByPeer[i.cid];
    }
    // The holder holding the most gives way to one holding fewer. When the newcomer's own
    // address holds as much as anyone, each login of that address counts alone inside its
    // share: one login asking again and again cannot spend what its neighbours behind the same
    // address would get, and the address as a whole holds no more than before.
    const QDateTime cameDue = m_now().addSecs(-comesWithinSeconds);
    const auto pick = [&](bool inside) {
        const int newcomer = inside ? heldByPeer.value(cid) : held.value(holder);
        auto victim = m_invitations.end();
        int most = 0;
        for (auto it = m_invitations.begin(); it != m_invitations.end(); ++it) {
            if ((inside && it->holder != holder) || it->made > cameDue)
                continue;
            const int count = inside ? heldByPeer.value(it->cid) : held.value(it->holder);
            // Inside an address only a login holding two more than the newcomer gives way: many
            // fresh client ids from one address, holding one each, do not push each other out
            // in turn (each would be answered through the hub again).
            if (inside ? count <= newcomer + 1 : !PeerGiveWay::gives(count, newcomer))
                continue;
            if (victim == m_invitations.end() || count > most || (count == most && it->serial < victim->serial)) {
                victim = it;
                most = count;
            }
        }
        return victim;
    };
    auto victim = pick(false);
    if (victim == m_invitations.end() && holder != cid)
        victim = pick(true);
    if (victim == m_invitations.end())
        return false;
    m_invitations.erase(victim);
    return true;
}

bool AdcRendezvous::invite(const QString &token, const QString &cid, const UploadOrigin &origin, double lifetime,
                           const QString &address)
{
    const std::lock_guard guard(m_lock);
    prune();
    // The token goes back to the peer in our info line; only plain tokens are taken.
    if (!AdcText::isToken(token) || !AdcText::isCID(cid) || m_invitations.contains(token))
        return false;
    if (std::count_if(m_invitations.cbegin(), m_invitations.cend(), [&cid](const Invitation &i) { return i.cid == cid; })
        >= perPeer)
        return false;
    // The address is the hub's word: only a plain IPv4 address groups. A CID has no dots, so
    // the two kinds of holder never meet.
    const QString holder = HubEndpoint::make(address, 1).ok() ? address : cid;
    if (m_invitations.size() >= capacity && !makeRoomFor(holder, cid))
        return false;
    const QDateTime made = m_now();
    m_invitations.insert(token, Invitation{cid, holder, ++m_serial, made.addMSecs(qint64(lifetime * 1000.0)), origin, made});
    return true;
}

std::optional<UploadOrigin> AdcRendezvous::take(const QString &cid, const std::optional<QString> &token)
{
    const std::lock_guard guard(m_lock);
    prune();
    if (!token)
        return std::nullopt;
    const auto it = m_invitations.find(*token);
    if (it == m_invitations.end() || it->cid != cid)
        return std::nullopt;
    UploadOrigin origin = it->origin;
    m_invitations.erase(it);
    return origin;
}

bool AdcRendezvous::holds(const QString &token)
{
    const std::lock_guard guard(m_lock);
    prune();
    return m_invitations.contains(token);
}

void AdcRendezvous::withdraw(const QString &token, const QString &cid)
{
    const std::lock_guard guard(m_lock);
    const auto it = m_invitations.find(token);
    if (it != m_invitations.end() && it->cid == cid)
        m_invitations.erase(it);
}

int AdcRendezvous::awaitedFrom(const QString &address)
{
    const std::lock_guard guard(m_lock);
    prune();
    return int(std::count_if(m_invitations.cbegin(), m_invitations.cend(),
                             [&](const Invitation &i) { return i.holder == address; }));
}

int AdcRendezvous::count()
{
    const std::lock_guard guard(m_lock);
    prune();
    return int(m_invitations.size());
}
