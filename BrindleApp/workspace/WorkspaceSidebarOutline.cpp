/*
 * Builds the sidebar's rows from the hub, search and list sources, and keeps the folded sections
 * and collapsed groups in two strings of the user defaults. The row functions are pure: they take
 * sources or entries and return new lists. The outline class holds no fold state of its own; each
 * action reads the stored set, changes the copy and writes the whole set back. Selection lives in
 * the tab model, which may be absent, and then toggling still folds but the arrow keys do nothing.
 */
#include "BrindleApp/workspace/WorkspaceSidebarOutline.h"

#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <algorithm>

namespace {
template <typename T, typename Parse>
QSet<T> readSet(const QString &text, Parse parse)
{
    // With the section parser, "hubs,,Users,search" gives hubs and search: the empty piece is
    // skipped and "Users" has the wrong case. Pieces aren't trimmed, so a space after a comma
    // makes a name unknown. Unknown names also vanish from the defaults at the next store, which
    // writes only what was parsed.
    QSet<T> out;
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const auto value = parse(piece))
            out.insert(*value);
    return out;
}

template <typename T, typename Raw>
QString writeSet(const QSet<T> &set, Raw raw)
{
    QStringList names;
    for (const T &v : set)
        names.append(raw(v));
    // A QSet iterates in no fixed order; sorting makes equal sets produce the same string.
    std::sort(names.begin(), names.end());
    return names.join(QLatin1Char(','));
}
}

namespace WorkspaceSidebarFolds {
QSet<WorkspaceSection> readSections(const QString &text)
{
    return readSet<WorkspaceSection>(text, [](const QString &p) { return WorkspaceSections::fromRawValue(p); });
}
QSet<WorkspaceSidebarGroup> readGroups(const QString &text)
{
    return readSet<WorkspaceSidebarGroup>(text, [](const QString &p) { return WorkspaceSidebarGroups::fromRawValue(p); });
}
QString write(const QSet<WorkspaceSection> &sections) { return writeSet(sections, WorkspaceSections::rawValue); }
QString write(const QSet<WorkspaceSidebarGroup> &groups) { return writeSet(groups, WorkspaceSidebarGroups::rawValue); }
}

namespace WorkspaceSidebarRows {
QList<WorkspaceSidebarItem> children(WorkspaceSection section, const WorkspaceSidebarChildSources &sources)
{
    QList<WorkspaceSidebarItem> out;
    switch (section) {
    case WorkspaceSection::hubs:
        // A hub without an active address has no key to identify its row, so it gets none.
        if (sources.hubs)
            for (const WorkspaceHubFacts &h : *sources.hubs)
                if (!h.address.isEmpty())
                    out.append(WorkspaceSidebarItem::hub(h.address));
        break;
    case WorkspaceSection::search:
        if (sources.searches)
            for (const QUuid &id : *sources.searches)
                out.append(WorkspaceSidebarItem::search(id));
        break;
    case WorkspaceSection::messages:
        if (sources.hubs)
            for (const WorkspaceHubFacts &h : *sources.hubs) {
                // The address is half of the conversation's key, so a hub without one contributes
                // no conversations either.
                if (h.address.isEmpty())
                    continue;
                for (const WorkspaceHubFacts::Conversation &c : h.conversations)
                    if (!c.scope.isEmpty())
                        out.append(WorkspaceSidebarItem::conversation({h.address, c.scope}));
            }
        break;
    case WorkspaceSection::fileLists:
        if (sources.lists)
            for (const QUuid &id : *sources.lists)
                out.append(WorkspaceSidebarItem::list(id));
        break;
    // Users, downloads, queue, transfers, finished and sharing never have child rows.
    default: break;
    }
    return out;
}

QList<WorkspaceSidebarEntry> entries(const WorkspaceSidebarChildSources &sources, const QSet<WorkspaceSection> &folded)
{
    QList<WorkspaceSidebarEntry> out;
    // Guards against duplicates, such as two stores with the same canonical address: the first
    // gives the hub row and the second is skipped. Selection identifies rows by item, so an item
    // may occur only once.
    QSet<WorkspaceSidebarItem> placed;
    for (WorkspaceSection s : WorkspaceSections::allCases()) {
        const WorkspaceSidebarItem row = WorkspaceSidebarItem::section(s);
        if (!placed.contains(row)) {
            placed.insert(row);
            out.append({row, false});
        }
        if (folded.contains(s))
            continue;
        for (const WorkspaceSidebarItem &child : children(s, sources)) {
            if (placed.contains(child))
                continue;
            placed.insert(child);
            out.append({child, true});
        }
    }
    return out;
}

QList<WorkspaceSidebarEntry> fold(const QList<WorkspaceSidebarEntry> &entries, const QSet<WorkspaceSection> &sections)
{
    if (sections.isEmpty())
        return entries;
    // Section rows stay even when folded; just their children are left out.
    QList<WorkspaceSidebarEntry> out;
    for (const WorkspaceSidebarEntry &e : entries)
        if (!e.isChild || !sections.contains(e.id.owningSection()))
            out.append(e);
    return out;
}

QSet<WorkspaceSection> parents(const QList<WorkspaceSidebarEntry> &entries)
{
    QSet<WorkspaceSection> out;
    for (const WorkspaceSidebarEntry &e : entries)
        if (e.isChild)
            out.insert(e.id.owningSection());
    return out;
}

QHash<QString, WorkspaceHubFacts> storesByAddress(const std::optional<QList<WorkspaceHubFacts>> &hubs)
{
    QHash<QString, WorkspaceHubFacts> out;
    // The explicit check keeps the first store of an address, because QHash::insert would replace
    // it with the later one.
    if (hubs)
        for (const WorkspaceHubFacts &h : *hubs)
            if (!h.address.isEmpty() && !out.contains(h.address))
                out.insert(h.address, h);
    return out;
}

QSet<QString> sharedNames(const QList<WorkspaceSidebarEntry> &entries)
{
    // Counts conversation rows per nick. Rows for "anna" on two hubs and "boris" on one give 2 and
    // 1, so only "anna" is returned. Entries built with messages folded hold no such rows and give
    // an empty set.
    QHash<QString, int> seen;
    for (const WorkspaceSidebarEntry &e : entries)
        if (const auto *c = std::get_if<WorkspaceConversation>(&e.id.value))
            ++seen[c->nick];
    QSet<QString> out;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (it.value() > 1)
            out.insert(it.key());
    return out;
}
}

WorkspaceSidebarOutline::WorkspaceSidebarOutline(UserDefaults &defaults, WorkspaceTabs *tabs)
    : m_defaults(defaults)
    , m_tabs(tabs)
{
}

QSet<WorkspaceSection> WorkspaceSidebarOutline::foldedSections() const
{
    // A missing default reads as an empty string and so as nothing folded. Reading it anew on each
    // call picks up folds made in another window.
    return WorkspaceSidebarFolds::readSections(m_defaults.string(QLatin1String(WorkspaceSidebarFolds::sectionsKey)).value_or(QString()));
}

QSet<WorkspaceSidebarGroup> WorkspaceSidebarOutline::collapsedGroups() const
{
    return WorkspaceSidebarFolds::readGroups(m_defaults.string(QLatin1String(WorkspaceSidebarFolds::groupsKey)).value_or(QString()));
}

void WorkspaceSidebarOutline::store(const QSet<WorkspaceSection> &sections)
{
    m_defaults.set(QLatin1String(WorkspaceSidebarFolds::sectionsKey), WorkspaceSidebarFolds::write(sections));
}

void WorkspaceSidebarOutline::store(const QSet<WorkspaceSidebarGroup> &groups)
{
    m_defaults.set(QLatin1String(WorkspaceSidebarFolds::groupsKey), WorkspaceSidebarFolds::write(groups));
}

void WorkspaceSidebarOutline::toggle(WorkspaceSection section)
{
    QSet<WorkspaceSection> folded = foldedSections();
    // QSet::remove returns true only if the section was folded, so this one call both tests and
    // unfolds. Unfolding leaves the selection alone.
    if (folded.remove(section)) {
        store(folded);
        return;
    }
    folded.insert(section);
    if (m_tabs) {
        // Folding would hide a selected child, so the selection climbs to the section row first. A
        // selected section row, or a child of another section, stays as it is.
        const WorkspaceSidebarItem selected = m_tabs->sidebarItem();
        if (!selected.isSectionRow() && selected.owningSection() == section)
            m_tabs->setSidebarItem(WorkspaceSidebarItem::section(section));
    }
    // Written after the selection has moved, so this set has the last word over any fold change
    // stored during the move.
    store(folded);
}

bool WorkspaceSidebarOutline::shows(WorkspaceSidebarGroup group) const { return !collapsedGroups().contains(group); }

void WorkspaceSidebarOutline::setShows(WorkspaceSidebarGroup group, bool shows)
{
    QSet<WorkspaceSidebarGroup> groups = collapsedGroups();
    if (shows)
        groups.remove(group);
    else
        groups.insert(group);
    store(groups);
}

bool WorkspaceSidebarOutline::arrow(bool left, const QList<WorkspaceSidebarEntry> &entries)
{
    if (!m_tabs)
        return false;
    const WorkspaceSidebarItem selected = m_tabs->sidebarItem();
    const WorkspaceSection p = selected.owningSection();
    // On a child row, left climbs to the section without folding it; a second left then folds.
    // Right has nothing to open here and is left to the list.
    if (!selected.isSectionRow()) {
        if (!left)
            return false;
        m_tabs->setSidebarItem(WorkspaceSidebarItem::section(p));
        return true;
    }
    QSet<WorkspaceSection> folded = foldedSections();
    // The parents are computed from the entries passed in, so a section without children can't be
    // folded by key.
    const bool hasChildren = WorkspaceSidebarRows::parents(entries).contains(p);
    if (left) {
        // Nothing would change, so the key is passed on and the defaults stay untouched.
        if (!hasChildren || folded.contains(p))
            return false;
        folded.insert(p);
    } else if (!folded.remove(p)) {
        // Right arrow on a section without a stale fold, with or without children.
        return false;
    }
    store(folded);
    return true;
}

void WorkspaceSidebarOutline::reveal(const WorkspaceSidebarItem &item)
{
    // The group is opened first and for section rows too, since a collapsed group hides both
    // kinds. Each set is written back only if something was removed from it.
    QSet<WorkspaceSidebarGroup> groups = collapsedGroups();
    if (groups.remove(item.group()))
        store(groups);
    if (item.isSectionRow())
        return;
    QSet<WorkspaceSection> folded = foldedSections();
    if (folded.remove(item.owningSection()))
        store(folded);
}
