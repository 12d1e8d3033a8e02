#pragma once
// The checks before a new download may start at a destination: the folder exists or can be
// made, is a real folder, neither the final nor the partial file exists, the partial file's
// folder is on the same file system, and there is room. They look at one moment only; the
// partial file itself guards the rest.
#include "BrindleApp/downloads/SingleDownloadDestination.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"

#include <functional>
#include <optional>

class SingleDownloadDestinationCheck {
public:
    using FreeSpace = std::function<std::optional<qint64>(const QString &)>;

    static SingleDownloadPartialFile::Outcome<Unit> authorize(const SingleDownloadDestination &destination, qint64 size,
                                                              const QUuid &jobID, const SingleDownloadPolicy &policy,
                                                              qint64 reserved, const FreeSpace &freeSpace = {});
    // Creates the folder with its parents; reports only missing rights and lack of space. A
    // folder on a removable volume that is not mounted is never made on the root file system.
    static Result<Unit, SingleDownloadError> makeFolder(const QString &folder);
    static std::optional<qint64> freeSpace(const QString &path);

    // True when no folder on the way from the download root that holds `folder` down to it is
    // a symbolic link, as far as those folders exist. Each is opened without following links,
    // so a link planted above the last folder cannot lead a download elsewhere. The root itself
    // and what lies above it are the user's own; a folder below no root is looked at in its
    // last part only (the caller checks that).
    static bool noLinkBelowRoot(const QString &folder);
    // Opens the absolute `path` one name at a time from "/" with `flags`, following a symbolic
    // link at none of them: a descriptor, or -1 with errno set (ELOOP for a link on the way,
    // EINVAL for a relative path or one with "." or "..").
    static int openWithoutLinks(const QString &path, int flags);
    // The download roots that check walks down from (the application's own folder, and the one
    // the user chose). Any thread.
    static void setDownloadRoots(const QStringList &roots);
    static QStringList downloadRoots();
};
