#pragma once
// Finds the folder of a search answer in the answering user's fetched file list, although the
// answer's path may have lost letters to a wrong text encoding ("?") or the list may start at a
// base path. Every lookup answers none rather than guess.
#include "BrindleApp/hublink/HubSearchResult.h"
#include "QueueCore/DCFileList.h"

#include <QStringList>

#include <optional>

namespace SearchResultFolder {
// The answer's folder: its path split at "\" and "/" without empty pieces, the file name dropped
// for a file answer.
QStringList path(const HubSearchResult &result);
// The folder at exactly this path (base path included), never the root.
std::optional<qint64> node(const QStringList &atPath, const DCFileList &list);
// The one folder holding a file with the answer's TTH and size; with several, the one whose path
// fits the answer's folder.
std::optional<qint64> folder(const HubSearchResult &holding, const QStringList &named, const DCFileList &list);
// The folder whose path fits the components level by level; an exact name settles a tie.
std::optional<qint64> nodeFitting(const QStringList &components, const DCFileList &list);
// The above in their order of preference; none for an empty folder path.
std::optional<qint64> locate(const HubSearchResult &result, const DCFileList &list);
// The list's path of a node split at "/", empty pieces left out.
QStringList listComponents(const DCFileList &list, qint64 id);
} // namespace SearchResultFolder
