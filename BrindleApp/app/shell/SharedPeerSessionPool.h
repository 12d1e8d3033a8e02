#pragma once
// The process-wide peer-session pool as the download queue sees it.
#include "BrindleApp/queuestore/DownloadQueueStore.h"

class PeerSessionPool;

class SharedPeerSessionPool final : public QueueStoreSessionPool {
public:
    explicit SharedPeerSessionPool(PeerSessionPool &pool);

    // The shared pool's size is fixed when it is made; the queue's wish is kept for it to read.
    int maximum() const override { return m_maximum; }
    void setMaximum(int count) override { m_maximum = count; }
    void setSamePerson(std::function<bool(const DownloadSource &, const DownloadSource &)> rule) override;
    QCoro::Task<> closeAll() override;

private:
    PeerSessionPool &m_pool;
    int m_maximum;
};
