#pragma once
// Builds the bubblewrap command line that confines a helper program. Each profile says what
// its helper may see; adding a profile means one more case in profileArguments().
#include "BrindleApp/platform/HelperProcessHandle.h"
#include "BrindleApp/platform/Result.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>

// Every profile also gets a system-call filter (no namespaces, no new processes), Landlock
// scoping of abstract sockets and signals where the kernel has it, and resource limits.
enum class SandboxProfile {
    // The tree-hash helper: no network and no sockets at all, nothing writable, read-only access
    // to the folder of the one file it works on (parameter "FILE"; "/dev/null" or absent for none)
    // or, for a run that checks files of one folder, to that folder (parameter "FOLDER", an
    // absolute real path other than "/").
    tigerTree,
    // The hub helper: its profile folder (parameter "PROFILE") read-write and its working and
    // temporary folder, nothing else of the home folder. It shares the host's network so that it
    // reaches the relay on the host's loopback ("HUB_ENDPOINT", "localhost:<port>"), with IPv4
    // TCP connections as its only sockets and, where Landlock has network rules, the relay's
    // port as its only destination.
    hubBrowser,
    // The tree-hash helper indexing one shared folder: no network, nothing writable, the
    // shared folder (parameter "SHARE_ROOT", an absolute real path other than "/") read-only.
    shareIndex,
};

class SandboxLauncher {
public:
    static QString launcherPath(); // "/usr/bin/bwrap"
    enum class Readiness {
        ready,   // it confined a trivial program
        missing, // there is no launcher to run: not part of this system
        failed,  // the probe ran and failed; a launch failure, probed again later
    };
    // Whether the launcher confines a trivial program. Success is remembered for the process; a
    // failed probe (no descriptor left, no process to spare) only for `probeRetryDelay`, after
    // which the next ask probes again.
    static Readiness readiness();
    static constexpr std::chrono::milliseconds probeRetryDelay{3000};

    // The launcher's arguments: the profile's confinement, then the helper and its arguments.
    // They expect the system-call filter as descriptor 3, which spec() arranges.
    static QStringList arguments(SandboxProfile profile, const QString &helperPath,
                                 const QMap<QString, QString> &parameters, const QStringList &helperArguments);
    // Everything to start `helperPath` confined by `profile` through `launcher`: its arguments
    // and environment, the system-call filter (handed over as descriptor 3), the Landlock domain
    // and the resource limits. The caller adds the streams and the working folder. Fails, with
    // the reason, when the filter cannot be made; Landlock parts the kernel lacks are logged.
    static Result<HelperProcessSpec, QString> spec(SandboxProfile profile, const QString &launcher,
                                                   const QString &helperPath, const QMap<QString, QString> &parameters,
                                                   const QStringList &helperArguments);
    // The launcher's own environment; the sandbox is cleared and gets PATH only.
    static QStringList environment();

private:
    static QStringList profileArguments(SandboxProfile profile, const QString &helperPath,
                                        const QMap<QString, QString> &parameters);
};
