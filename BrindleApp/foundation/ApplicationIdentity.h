#pragma once
// Start-up chores that run once, before any store exists: keep a single running copy, place the
// data folder and bring an older one into it, and carry the settings of the application's
// earlier identities over into its own defaults. No state is kept between calls.
#include "BrindleApp/platform/SingleInstance.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/platform/XdgPaths.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace ApplicationIdentity {
// The application's identifier (also its defaults domain) and the identifiers it had before, in
// the order their settings are carried over.
inline QString currentIdentifier() { return UserDefaults::standardDomain(); }
inline QStringList earlierIdentifiers()
{
    return {QStringLiteral("local.orrery.Kestrixhub"), QStringLiteral("local.orrery.BrindlePrototype")};
}
// Set once the earlier settings were carried over; keys with the prefix are never carried.
inline QString carriedMarkerKey() { return QStringLiteral("identity.carriedFromPrevious.v2"); }
inline QString neverCarriedPrefix() { return QStringLiteral("identity.carried"); }
// The data folder's name and the older one's, both inside the XDG data folder.
inline QString dataFolderName() { return XdgPaths::appFolderName(); }
inline QString olderDataFolderName() { return QStringLiteral("BrindlePrototype"); }

// The data folder (dataHome/KestrixDC++), or the folder `name` inside it when `name` is not empty.
// Nothing is created.
QString dataURL(const QString &name = {}, const QString &dataHome = XdgPaths::dataHome());

// Brings the older data folder into the current one; returns how many items were moved.
int moveDataFolder(const QString &dataHome = XdgPaths::dataHome());

// Moves into `target` whatever it lacks, recursively, never overwriting anything; returns the
// number of items moved. Symbolic links are moved as links, never followed.
int merge(const QString &source, const QString &target);

// Copies the settings of the earlier identities into `defaults` once; returns how many keys were
// copied. Without `sources` the earlier identities' persistent domains are read.
int carryPreferences(UserDefaults &defaults, const std::optional<QString> &current,
                     const std::optional<QList<QVariantMap>> &sources = std::nullopt);

// Ends the process with status 0 when another copy runs (current or earlier identity), after
// handing it `arguments`. Otherwise returns the guard the running copy keeps for its lifetime
// (it reports arguments of later copies).
std::unique_ptr<SingleInstance> leaveIfAnotherCopyRuns(const QStringList &arguments);
}
