#pragma once
// The process-wide peer-session pool as the download queue sees it.
#include "BrindleApp/queuestore/DownloadQueueStore.h"

class PeerSessionPool;

class SharedPeerSessionPool final : public QueueStoreSessionPool {
public:
    explicit SharedPeerSessionPool(PeerSessionPool &pool);

    // The files-at-once setting sizes the shared pool itself.
    int maximum() const override;
    void setMaximum(int count) override;
    void setSamePerson(std::function<bool(const DownloadSource &, const DownloadSource &)> rule) override;
    QCoro::Task<> closeAll() override;
    // The pool's own answers: a place can be had for the person now, and the person has an
    // idle session no one else uses.
    bool isAvailable(const DownloadSource &source) const override;
    bool hasIdleConnection(const DownloadSource &source) const override;

private:
    PeerSessionPool &m_pool;
};
