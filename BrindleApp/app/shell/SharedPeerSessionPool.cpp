#include "BrindleApp/app/shell/SharedPeerSessionPool.h"

#include "BrindleApp/peers/PeerSessionPool.h"

SharedPeerSessionPool::SharedPeerSessionPool(PeerSessionPool &pool) : m_pool(pool), m_maximum(pool.maximum) {}

void SharedPeerSessionPool::setSamePerson(std::function<bool(const DownloadSource &, const DownloadSource &)> rule)
{
    m_pool.samePerson = std::move(rule);
}

QCoro::Task<> SharedPeerSessionPool::closeAll()
{
    co_await m_pool.closeAll();
}
