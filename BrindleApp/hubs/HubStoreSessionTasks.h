#pragma once
// The session of one hub store and the work running on it: the factory of new sessions, the
// session of the current run, its epoch token, and the tasks (status poll, foreground commands,
// peer-connection cancellation) that apply their results only while their epoch is current.
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/hubs/StoreTask.h"

#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A status poll on its way: the run and session it belongs to.
struct HubPendingStatus {
    QUuid epoch;
    std::shared_ptr<HubSessionPort> session;
    StoreTaskRef task;
};

// A foreground command of one run.
struct HubForegroundRun {
    QUuid epoch;
    StoreTaskRef task;
};

struct HubStoreSessionTasks {
    std::function<std::shared_ptr<HubSessionPort>()> makeSession;
    std::shared_ptr<HubSessionPort> session;
    StoreTaskRef operation;
    StoreTaskRef peerCancellation;
    std::optional<QUuid> submittedPeerIntent;
    StoreTaskRef polling;
    std::optional<HubPendingStatus> pendingStatus;
    // Renewed by connect, disconnect and shutdown.
    QUuid epoch = QUuid::createUuid();
    std::vector<HubForegroundRun> foreground;
};
