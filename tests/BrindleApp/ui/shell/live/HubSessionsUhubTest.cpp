// Hub sessions of the whole application against a real uhub on 127.0.0.1 with the real
// sandboxed Hubwarden: however many sessions are joined and end (the user leaves, or the hub goes
// away under it), each lets go of what it held, and a hub is listed as connected only while its
// helper runs.
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/SyncWait.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// Descriptors this process holds now.
int openDescriptors()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count - 1; // the listing's own
}

// What this process's descriptors lead to ("pipe:[…]", "anon_inode:[pidfd]", a path), sorted.
std::vector<std::string> descriptorTargets()
{
    std::vector<std::string> targets;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return targets;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        targets.push_back(n > 0 ? std::string(target, std::size_t(n)) : std::string("?"));
    }
    ::closedir(dir);
    std::sort(targets.begin(), targets.end());
    return targets;
}

// The kinds of descriptor held now and not before: "pipe", "anon_inode:[pidfd]", "socket", ...
std::string kindsAdded(const std::vector<std::string> &before, const std::vector<std::string> &after)
{
    std::map<std::string, int> count;
    const auto kind = [](const std::string &target) {
        if (target.rfind("anon_inode:", 0) == 0)
            return target;
        return target.substr(0, target.find(":["));
    };
    for (const std::string &t : after)
        ++count[kind(t)];
    for (const std::string &t : before)
        --count[kind(t)];
    std::string out;
    for (const auto &[name, n] : count)
        if (n != 0)
            out += name + " " + std::to_string(n) + "; ";
    return out;
}

bool helperRuns(const std::shared_ptr<HubSessionPort> &port)
{
    const auto &session = static_cast<HubSessionAdapter *>(port.get())->session();
    const qint64 pid = session->launcherPid();
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

// Twenty sessions, each joined and then ended: by the user leaving the hub, or by the hub going
// away under it (it comes back, and the user reconnects). While the hub is listed as connected its helper runs; once
// the sessions are over the application holds as many descriptors as after its first session.
TEST(HubSessionsUhub, SessionsJoinedAndEndedLeaveNoDescriptorBehind)
{
    if (!hubtest::UhubProcess::available())
        GTEST_SKIP() << "uhub is not installed";
    if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
        GTEST_SKIP() << "the sandbox launcher does not work here";
    ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    shelllive::LiveApp app(shelllive::hubHelper());
    HubRegistry &hubs = app.root->hubs();

    int connectedWithoutHelper = 0;
    HubBrowserStore *store = nullptr;
    bool dropped = false; // the last session ended by the hub going away: the user reconnects
    // One session joined and then ended, by the user leaving or by the hub going away; false
    // when it did not connect.
    const auto session = [&](bool hubGoesAway) {
        if (dropped) {
            if (!hubs.reconnect(store).ok())
                return false;
        } else {
            const auto opened = hubs.connect(url, QStringLiteral("kxfd"), QString(), HubTextEncoding::utf8, false, true);
            if (!opened.ok())
                return false;
            store = opened.value();
        }
        if (!syncwait::waitUntil([&] { return store->isConnected(); }, 40000))
            return false;
        const std::shared_ptr<HubSessionPort> port = app.made.back();
        connectedWithoutHelper += !helperRuns(port);
        dropped = hubGoesAway;
        if (hubGoesAway) {
            hub.stop();
            // Listed as connected only while the helper still runs.
            syncwait::waitUntil([&] {
                connectedWithoutHelper += store->isConnected() && !helperRuns(port);
                return !store->isConnected() && !helperRuns(port);
            }, 20000);
            EXPECT_FALSE(store->isConnected());
            EXPECT_NE(hubs.status(url), HubRegistry::Status::connected);
            if (!hub.resume())
                return false;
        } else {
            hubs.disconnect(store);
        }
        EXPECT_TRUE(syncwait::waitUntil([&] { return !store->isConnected() && !helperRuns(port); }, 20000));
        // What the test itself keeps of the sessions goes too, as the application keeps nothing.
        syncwait::waitUntil([] { return false; }, 200);
        hubtest::removeHelperProfiles(app.made);
        app.made.clear();
        return true;
    };
    // The first session makes what the application keeps for all of them (threads, watches).
    ASSERT_TRUE(session(false)) << hub.log();
    syncwait::waitUntil([] { return false; }, 1500);
    const int before = openDescriptors();
    const std::vector<std::string> targetsBefore = descriptorTargets();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(session(i % 2 == 1)) << "session " << i << "\n" << hub.log();
    syncwait::waitUntil([&] { return openDescriptors() <= before; }, 10000);
    const int after = openDescriptors();
    std::cout << "descriptors after one session " << before << ", after 20 more " << after << "\n";
    EXPECT_LE(after, before) << "held now and not after the first session: " << kindsAdded(targetsBefore, descriptorTargets());
    EXPECT_EQ(connectedWithoutHelper, 0);
    app.close();
}
