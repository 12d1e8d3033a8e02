/*
 * Finds the place in a file list that agrees with the longest leading part of a path. resolve
 * starts walk at the root and again in each top-level folder; walk goes down one component at a
 * time and lets match choose the child. match tries looser comparisons in turn and ends with fits.
 */
#include "BrindleApp/filelists/RemoteFileListReveal.h"

#include "BrindleApp/foundation/RemotePath.h"

#include <QTextBoundaryFinder>

#include <vector>

namespace RemoteFileListReveal {
namespace {

// The views point into the caller's text, which must outlive them.
std::vector<QStringView> graphemes(QStringView text)
{
    std::vector<QStringView> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        out.push_back(text.sliced(start, at - start));
        start = at;
    }
    return out;
}

std::optional<qint64> match(const QString &component, qint64 directory, const DCFileList &list)
{
    const auto children = list.children(directory);
    const QByteArray exact = component.toUtf8();
    for (const auto child : children)
        if (list.nameUtf8(child) == std::string_view(exact.constData(), size_t(exact.size())))
            return child;
    const QString lower = component.toLower();
    for (const auto child : children)
        if (list.name(child).toLower() == lower)
            return child;
    if (!component.contains(QLatin1Char('?')))
        return std::nullopt;
    // A pattern must fit exactly one child: with "a1" and "a2" present, "a?" finds nothing. Letter
    // case counts in this pass.
    std::optional<qint64> found;
    for (const auto child : children) {
        if (!fits(list.name(child), component))
            continue;
        if (found)
            return std::nullopt; // ambiguous
        found = child;
    }
    return found;
}

// The second value is the number of components matched, by which resolve ranks the walks. On a
// miss the deepest folder reached is still returned.
std::pair<Target, qsizetype> walk(const QStringList &parts, qint64 start, const DCFileList &list)
{
    qint64 current = start;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (current < 0 || current >= list.nodeCount() || !list.isDirectory(current))
            return {Target{current, std::nullopt}, i};
        const auto child = match(parts[i], current, list);
        if (!child)
            return {Target{current, std::nullopt}, i};
        if (list.isDirectory(*child)) {
            current = *child;
            continue;
        }
        // A file can only end a path; met earlier, it stops the walk uncounted.
        if (i + 1 == parts.size())
            return {Target{current, child}, parts.size()};
        return {Target{current, std::nullopt}, i};
    }
    return {Target{current, std::nullopt}, parts.size()};
}
}

Target resolve(const QString &path, const DCFileList &list)
{
    const QStringList parts = RemotePath::components(path);
    if (parts.isEmpty() || list.nodeCount() == 0 || !list.isDirectory(0))
        return Target{};
    auto kept = walk(parts, 0, list);
    for (const auto child : list.children(0)) {
        if (!list.isDirectory(child))
            continue;
        auto next = walk(parts, child, list);
        // For "Music/a.mp3" with Music inside the top-level folder Share, the root walk scores 0
        // and Share's scores 2. A tie keeps the earlier start.
        if (next.second > kept.second)
            kept = next;
    }
    return kept.first;
}

bool fits(QStringView name, QStringView pattern)
{
    if (name == pattern)
        return true;
    const auto n = graphemes(name);
    const auto p = graphemes(pattern);
    // An "e" with a combining accent is two code units but one element here, so "caf?" fits that
    // spelling of "café" too.
    if (n.size() != p.size())
        return false;
    for (std::size_t i = 0; i < n.size(); ++i) {
        if (p[i] != u"?" && p[i] != n[i])
            return false;
    }
    return true;
}
}
