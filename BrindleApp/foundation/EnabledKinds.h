#pragma once
// A set of switched-on kinds kept in the user defaults as the sorted list of their raw values.
// Shared by the switches for session logs and for notifications; `rawValue(kind)` names a kind.
#include "BrindleApp/platform/UserDefaults.h"

#include <QString>
#include <QStringList>

#include <set>

namespace EnabledKinds {
// The stored kinds; values no kind answers to are skipped.
template <typename Kind, typename FromRaw>
std::set<Kind> load(const UserDefaults &defaults, const QString &key, FromRaw fromRaw)
{
    std::set<Kind> enabled;
    for (const QString &raw : defaults.stringList(key).value_or(QStringList{}))
        if (auto kind = fromRaw(raw))
            enabled.insert(*kind);
    return enabled;
}

// Switches `kind` in `enabled` and stores the whole set. False, and `enabled` unchanged, when the
// set could not be saved.
template <typename Kind>
bool set(UserDefaults &defaults, const QString &key, std::set<Kind> &enabled, Kind kind, bool on)
{
    std::set<Kind> next = enabled;
    if (on)
        next.insert(kind);
    else
        next.erase(kind);
    QStringList raw;
    for (Kind k : next)
        raw.append(rawValue(k));
    raw.sort();
    if (!defaults.set(key, raw))
        return false;
    enabled = std::move(next);
    return true;
}
}
