#pragma once
// The XDG base folders and the application's folders inside them. Relative or empty variables
// are ignored, as the XDG base directory rules ask.
#include <QString>

class XdgPaths {
public:
    // The folder name the application uses inside each base folder.
    static QString appFolderName() { return QStringLiteral("KestrixDC++"); }

    static QString home();
    static QString configHome(); // $XDG_CONFIG_HOME or ~/.config
    static QString dataHome();   // $XDG_DATA_HOME or ~/.local/share
    static QString cacheHome();  // $XDG_CACHE_HOME or ~/.cache
    static QString stateHome();  // $XDG_STATE_HOME or ~/.local/state

    static QString appConfigDir(); // configHome()/KestrixDC++
    static QString appDataDir();   // dataHome()/KestrixDC++

    // A folder only this user can reach, for sockets and lock files: $XDG_RUNTIME_DIR/KestrixDC++
    // when the runtime folder is usable (ours, no access for others), else a per-user folder in
    // `temporaryBase` ("KestrixDC++-<uid>"). Created on demand; empty when no such folder can be
    // made safely.
    static QString privateRuntimeDir(const QString &temporaryBase = QStringLiteral("/tmp"));

    // Creates `path` (and missing parents, each flushed into its parent) and makes sure the last
    // folder is a real folder owned by this user with no access for group and others (0700),
    // tightening its mode if needed. False also when a folder made could not be flushed.
    static bool makePrivateFolder(const QString &path);
};
