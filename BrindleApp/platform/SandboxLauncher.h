#pragma once
// Builds the bubblewrap command line that confines a helper program. Each profile says what
// its helper may see; adding a profile means one more case in profileArguments().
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
    // The tree-hash helper indexing one shared folder: no network, nothing writable, the
    // shared folder (parameter "SHARE_ROOT", an absolute real path other than "/") read-only.
    shareIndex,
};

class SandboxLauncher {
public:
    static QString launcherPath(); // "/usr/bin/bwrap"
    // The launcher is executable and confines a trivial program; probed once per process.
    static bool isAvailable();

    // The launcher's arguments: the profile's confinement, then the helper and its arguments.
    static QStringList arguments(SandboxProfile profile, const QString &helperPath,
                                 const QMap<QString, QString> &parameters, const QStringList &helperArguments);
    // The launcher's own environment; the sandbox is cleared and gets PATH only.
    static QStringList environment();

private:
    static QStringList profileArguments(SandboxProfile profile, const QString &helperPath,
                                        const QMap<QString, QString> &parameters);
};
