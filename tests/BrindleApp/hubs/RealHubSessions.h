#pragma once
// The end of the real hub helper sessions a test made: every hub store ends its session within
// the quit path's deadline, then each helper's private profile folder is removed.
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "support/SyncWait.h"

#include <QCoro/QCoroTask>
#include <QDir>

#include <memory>
#include <vector>

namespace hubtest {

// Removes the private profile folder of every hub helper session a test made.
inline void removeHelperProfiles(const std::vector<std::shared_ptr<HubSessionPort>> &made)
{
    for (const auto &s : made) {
        const auto &profile = static_cast<HubSessionAdapter *>(s.get())->session()->profile();
        if (profile)
            QDir(profile->path()).removeRecursively();
    }
}

inline void endRealHubSessions(const std::vector<std::shared_ptr<HubSessionPort>> &made)
{
    bool done = false;
    [](bool *flag) -> QCoro::Task<> {
        co_await HubBrowserStore::prepareAllForTermination();
        *flag = true;
    }(&done);
    syncwait::waitUntil([&done] { return done; }, 15000);
    removeHelperProfiles(made);
}

} // namespace hubtest
