#pragma once
// Where a remote path lies inside a received list: the folder holding it and, when the path
// names a file there, that file. Paths from search results may or may not begin with a top-level
// folder's name, may differ in letter case, or carry "?" where the sender's characters were lost.
#include "QueueCore/DCFileList.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace RemoteFileListReveal {
struct Target {
    qint64 folder = 0;
    std::optional<qint64> item;
    friend bool operator==(const Target &, const Target &) = default;
};

Target resolve(const QString &path, const DCFileList &list);
// Whether a name fits a pattern whose "?" each stand for one character the sender lost: the same
// number of characters as the user sees them (a letter with its accents is one), each equal or "?".
bool fits(QStringView name, QStringView pattern);
}
