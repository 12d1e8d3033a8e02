/*
 * Turns the path of a search answer into folder names and finds the matching directory node in a
 * fetched file list, returning a node id or none. Three lookups run from strictest to loosest:
 * exact names, then the file's TTH and size, then names that merely fit. The two path walks first
 * match the list's base path and then descend from node 0, the root. None of the lookups ever
 * returns the root.
 */
#include "BrindleApp/search/center/SearchResultFolder.h"

#include "BrindleApp/filelists/RemoteFileListReveal.h"
#include "BrindleApp/foundation/RemotePath.h"

namespace {
QStringList baseComponents(const DCFileList &list)
{
    return RemotePath::components(list.basePath(), RemotePath::Dots::kept);
}

// Both path walks end here, so a path that stops at the base path, leaving the walk at node 0,
// gives none instead of the root.
std::optional<qint64> reached(const DCFileList &list, qint64 id)
{
    if (id == 0 || !list.isDirectory(id))
        return std::nullopt;
    return id;
}
} // namespace

QStringList SearchResultFolder::path(const HubSearchResult &result)
{
    return RemotePath::folders(result.path, result.isDirectory, RemotePath::Dots::kept);
}

QStringList SearchResultFolder::listComponents(const DCFileList &list, qint64 id)
{
    return RemotePath::components(list.path(id), RemotePath::Dots::kept);
}

std::optional<qint64> SearchResultFolder::node(const QStringList &atPath, const DCFileList &list)
{
    if (atPath.isEmpty() || list.nodeCount() == 0)
        return std::nullopt;
    // The answer's path includes the base path, but the nodes start below it. With base {Share}
    // and path {Share, Music, Live}, Share is only compared, and the descent from the root looks
    // for Music, then Live.
    const QStringList base = baseComponents(list);
    if (atPath.size() < base.size())
        return std::nullopt;
    for (qsizetype i = 0; i < base.size(); ++i) {
        if (atPath[i] != base[i])
            return std::nullopt;
    }
    qint64 at = 0;
    for (qsizetype i = base.size(); i < atPath.size(); ++i) {
        std::optional<qint64> next;
        for (const std::int32_t child : list.children(at)) {
            if (list.isDirectory(child) && list.name(child) == atPath[i]) {
                next = child;
                break;
            }
        }
        if (!next)
            return std::nullopt;
        at = *next;
    }
    return reached(list, at);
}

std::optional<qint64> SearchResultFolder::folder(const HubSearchResult &holding, const QStringList &named,
                                                 const DCFileList &list)
{
    // Only a file with a TTH can be searched by content; this check also makes the later
    // dereference of the TTH valid.
    if (holding.isDirectory || !holding.tth)
        return std::nullopt;
    std::vector<qint64> parents;
    // Scans the whole list. The size comparison comes first, so the TTH is read only for files of
    // the right size.
    for (qint64 id = 0; id < list.nodeCount(); ++id) {
        if (list.isDirectory(id) || list.size(id) != holding.size)
            continue;
        const auto tth = list.tth(id);
        if (!tth || *tth != *holding.tth)
            continue;
        const auto parent = list.parentID(id);
        // A parent is kept once even if it holds several copies of the file, so copies in one
        // folder don't count as a tie. Files directly under the root are passed over.
        if (parent && *parent != 0 && std::find(parents.begin(), parents.end(), *parent) == parents.end())
            parents.push_back(*parent);
    }
    if (parents.empty())
        return std::nullopt;
    // A single holding folder is accepted without comparing its path with the answer's.
    if (parents.size() == 1)
        return parents.front();
    std::optional<qint64> kept;
    for (const qint64 parent : parents) {
        const QStringList parts = listComponents(list, parent);
        if (parts.size() != named.size())
            continue;
        bool all = true;
        for (qsizetype i = 0; all && i < parts.size(); ++i)
            all = RemoteFileListReveal::fits(parts[i], named[i]);
        if (!all)
            continue;
        // A second folder that fits makes the choice ambiguous, so the result is none.
        if (kept)
            return std::nullopt;
        kept = parent;
    }
    return kept;
}

std::optional<qint64> SearchResultFolder::nodeFitting(const QStringList &components, const DCFileList &list)
{
    if (components.isEmpty() || list.nodeCount() == 0)
        return std::nullopt;
    const QStringList base = baseComponents(list);
    if (components.size() < base.size())
        return std::nullopt;
    for (qsizetype i = 0; i < base.size(); ++i) {
        if (!RemoteFileListReveal::fits(base[i], components[i]))
            return std::nullopt;
    }
    qint64 at = 0;
    for (qsizetype i = base.size(); i < components.size(); ++i) {
        std::vector<qint64> fitting;
        for (const std::int32_t child : list.children(at)) {
            if (list.isDirectory(child) && RemoteFileListReveal::fits(list.name(child), components[i]))
                fitting.push_back(child);
        }
        // A lone fitting child is taken even if its name differs from the component. The walk
        // never goes back to try another branch, so each level must be settled before the next.
        if (fitting.size() == 1) {
            at = fitting.front();
            continue;
        }
        // With several fitting children only an identical name decides; with no fitting child the
        // search also ends at the end iterator and gives none.
        const auto exact = std::find_if(fitting.begin(), fitting.end(),
                                        [&](qint64 id) { return list.name(id) == components[i]; });
        if (exact == fitting.end())
            return std::nullopt;
        at = *exact;
    }
    return reached(list, at);
}

std::optional<qint64> SearchResultFolder::locate(const HubSearchResult &result, const DCFileList &list)
{
    const QStringList components = path(result);
    // An empty folder path stops here, so the lookup by TTH isn't tried either.
    if (components.isEmpty())
        return std::nullopt;
    if (auto found = node(components, list))
        return found;
    if (auto found = folder(result, components, list))
        return found;
    return nodeFitting(components, list);
}
