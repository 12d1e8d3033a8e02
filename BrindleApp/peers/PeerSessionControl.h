#pragma once
// What the session pool needs of a peer session: whether it may be lent again, and shutting it
// down. The peer session implements it; pool tests use scripted stand-ins.
#include <QCoroTask>

struct PeerSessionState {
    bool open = false;  // connected, handshake complete, not failed, not still opening
    bool quiet = true;  // no transfer running or queued
    friend bool operator==(const PeerSessionState &, const PeerSessionState &) = default;
};

class PeerSessionControl {
public:
    virtual ~PeerSessionControl() = default;
    virtual QCoro::Task<PeerSessionState> state() = 0;
    // Returns once the session has stopped.
    virtual QCoro::Task<> close() = 0;
    // Starts the shutdown and returns at once.
    virtual void cancel() = 0;
};
