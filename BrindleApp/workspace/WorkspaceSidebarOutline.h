#pragma once
// The sidebar's rows and folds: the ten section rows with the child rows of connected hubs,
// open searches, private conversations and open file lists, the folded sections and collapsed
// groups kept in two user-defaults strings shared by every window, the arrow keys that fold,
// unfold and climb to a section, and revealing whatever becomes selected.
#include "BrindleApp/workspace/WorkspaceHubFacts.h"
#include "BrindleApp/workspace/WorkspaceSection.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>

class UserDefaults;
class WorkspaceTabs;

// What the child rows are made of; an absent source gives no child rows of its kind.
struct WorkspaceSidebarChildSources {
    std::optional<QList<WorkspaceHubFacts>> hubs; // the registry's connected stores, in order
    std::optional<QList<QUuid>> searches;         // the search center's documents, in order
    std::optional<QList<QUuid>> lists;            // the tab model's open lists, in order
};

namespace WorkspaceSidebarFolds {
inline constexpr const char *sectionsKey = "workspaceSidebar.foldedSections";
inline constexpr const char *groupsKey = "workspaceSidebar.foldedGroups";
// Lenient: empty pieces, unknown names and names in the wrong case are skipped.
QSet<WorkspaceSection> readSections(const QString &text);
QSet<WorkspaceSidebarGroup> readGroups(const QString &text);
// Raw values sorted ascending and joined with ",".
QString write(const QSet<WorkspaceSection> &sections);
QString write(const QSet<WorkspaceSidebarGroup> &groups);
}

namespace WorkspaceSidebarRows {
QList<WorkspaceSidebarItem> children(WorkspaceSection section, const WorkspaceSidebarChildSources &sources);
// Every section row with its children (unless folded); an item met twice keeps its first place.
QList<WorkspaceSidebarEntry> entries(const WorkspaceSidebarChildSources &sources, const QSet<WorkspaceSection> &folded = {});
QList<WorkspaceSidebarEntry> fold(const QList<WorkspaceSidebarEntry> &entries, const QSet<WorkspaceSection> &sections);
// The sections that have at least one child row.
QSet<WorkspaceSection> parents(const QList<WorkspaceSidebarEntry> &entries);
// Canonical address to the first connected store with it.
QHash<QString, WorkspaceHubFacts> storesByAddress(const std::optional<QList<WorkspaceHubFacts>> &hubs);
// Nicks that have more than one conversation row: those rows name their hub too.
QSet<QString> sharedNames(const QList<WorkspaceSidebarEntry> &entries);
}

// The fold memory and the keys of one sidebar, over the user defaults and the tab model.
class WorkspaceSidebarOutline {
public:
    WorkspaceSidebarOutline(UserDefaults &defaults, WorkspaceTabs *tabs);

    QSet<WorkspaceSection> foldedSections() const;
    QSet<WorkspaceSidebarGroup> collapsedGroups() const;
    // The section's disclosure: folding moves a selected child row's selection to the section.
    void toggle(WorkspaceSection section);
    bool shows(WorkspaceSidebarGroup group) const;
    void setShows(WorkspaceSidebarGroup group, bool shows);
    // Left (true) or right arrow on the current selection; false leaves the key to the list.
    // `entries` are the current unfolded entries.
    bool arrow(bool left, const QList<WorkspaceSidebarEntry> &entries);
    // Unfolds the group and, for a child row, the section that hide the item.
    void reveal(const WorkspaceSidebarItem &item);

private:
    void store(const QSet<WorkspaceSection> &sections);
    void store(const QSet<WorkspaceSidebarGroup> &groups);

    UserDefaults &m_defaults;
    WorkspaceTabs *m_tabs;
};
