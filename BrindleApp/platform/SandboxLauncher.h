#pragma once
// Builds the bubblewrap command line that confines a helper program. Each profile says what
// its helper may see; adding a profile means one more case in profileArguments().
#include "BrindleApp/platform/HelperProcessHandle.h"
#include "BrindleApp/platform/Result.h"

#include <QMap>
#include <QString>
#include <QStringList>

enum class SandboxProfile {
    // The tree-hash helper: no network, nothing writable, read-only access to the folder of
    // the one file it works on (parameter "FILE"; "/dev/null" or absent for none).
    tigerTree,
    // The hub helper: its profile folder (parameter "PROFILE") read-write and its working and
    // temporary folder, the host's network shared so it reaches the loopback relay
    // ("HUB_ENDPOINT", "localhost:<port>"), nothing else of the home folder.
    hubBrowser,
};

class SandboxLauncher {
public:
    static QString launcherPath(); // "/usr/bin/bwrap"
    // The launcher is executable and confines a trivial program; probed once per process.
    static bool isAvailable();

    // The launcher's arguments: the profile's confinement, then the helper and its arguments.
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
