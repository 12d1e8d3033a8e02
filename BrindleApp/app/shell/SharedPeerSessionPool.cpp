/*
 * Forwards the download queue's session calls to a PeerSessionPool held by reference, which must
 * therefore outlive this object. It keeps no state of its own: the limit and the same-person rule
 * are stored in the pool.
 */
#include "BrindleApp/app/shell/SharedPeerSessionPool.h"

#include "BrindleApp/peers/PeerSessionPool.h"

SharedPeerSessionPool::SharedPeerSessionPool(PeerSessionPool &pool) : m_pool(pool) {}

int SharedPeerSessionPool::maximum() const
{
    return m_pool.maximum;
}

void SharedPeerSessionPool::setMaximum(int count)
{
    m_pool.setMaximum(count);
}

void SharedPeerSessionPool::setSamePerson(std::function<bool(const DownloadSource &, const DownloadSource &)> rule)
{
    m_pool.samePerson = std::move(rule);
}

QCoro::Task<> SharedPeerSessionPool::closeAll()
{
    co_await m_pool.closeAll();
}

bool SharedPeerSessionPool::isAvailable(const DownloadSource &source) const
{
    return m_pool.isAvailable(source);
}

bool SharedPeerSessionPool::hasIdleConnection(const DownloadSource &source) const
{
    return m_pool.hasIdleLease(source);
}
