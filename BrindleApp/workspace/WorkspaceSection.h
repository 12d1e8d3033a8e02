#pragma once
// The section vocabulary every workspace window shares: the ten sections in sidebar order, the
// two sidebar groups, one selectable sidebar row and one row of the outline.
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

enum class WorkspaceSection { hubs, search, messages, users, fileLists, downloads, queuePeople, transfers, finished, sharing };
enum class WorkspaceSidebarGroup { network, files };

namespace WorkspaceSections {
const QList<WorkspaceSection> &allCases();
QString rawValue(WorkspaceSection section);
// Exactly one of the ten raw values, compared case-sensitively.
std::optional<WorkspaceSection> fromRawValue(QStringView text);
// Looked up in the interface language each time.
QString title(WorkspaceSection section);
QString systemImage(WorkspaceSection section);
// The sections about hubs and people: hubs, search, messages, users.
bool isHubSection(WorkspaceSection section);
// The sections that bring their own bars: downloads to sharing.
bool hasOwnBars(WorkspaceSection section);
WorkspaceSidebarGroup group(WorkspaceSection section);
}

namespace WorkspaceSidebarGroups {
const QList<WorkspaceSidebarGroup> &allCases();
QString rawValue(WorkspaceSidebarGroup group);
std::optional<WorkspaceSidebarGroup> fromRawValue(QStringView text);
QString title(WorkspaceSidebarGroup group);
QList<WorkspaceSection> sections(WorkspaceSidebarGroup group);
}

inline size_t qHash(WorkspaceSection s, size_t seed = 0) { return qHash(int(s), seed); }
inline size_t qHash(WorkspaceSidebarGroup g, size_t seed = 0) { return qHash(int(g), seed); }

// The key of one private conversation: the hub's canonical address and the other user's nick.
struct WorkspaceConversation {
    QString hub;
    QString nick;
    friend bool operator==(const WorkspaceConversation &, const WorkspaceConversation &) = default;
};
inline size_t qHash(const WorkspaceConversation &c, size_t seed = 0) { return qHashMulti(seed, c.hub, c.nick); }

// One selectable sidebar row: a section's own row or a child row under it.
struct WorkspaceSidebarItem {
    struct Hub {
        QString address;
        friend bool operator==(const Hub &, const Hub &) = default;
    };
    struct Search {
        QUuid id;
        friend bool operator==(const Search &, const Search &) = default;
    };
    struct List {
        QUuid id;
        friend bool operator==(const List &, const List &) = default;
    };
    std::variant<WorkspaceSection, Hub, WorkspaceConversation, Search, List> value;

    static WorkspaceSidebarItem section(WorkspaceSection s) { return {s}; }
    static WorkspaceSidebarItem hub(const QString &address) { return {Hub{address}}; }
    static WorkspaceSidebarItem conversation(const WorkspaceConversation &c) { return {c}; }
    static WorkspaceSidebarItem search(const QUuid &id) { return {Search{id}}; }
    static WorkspaceSidebarItem list(const QUuid &id) { return {List{id}}; }

    bool isSectionRow() const { return value.index() == 0; }
    WorkspaceSection owningSection() const;
    WorkspaceSidebarGroup group() const { return WorkspaceSections::group(owningSection()); }

    friend bool operator==(const WorkspaceSidebarItem &, const WorkspaceSidebarItem &) = default;
};
size_t qHash(const WorkspaceSidebarItem &item, size_t seed = 0);

struct WorkspaceSidebarEntry {
    WorkspaceSidebarItem id;
    bool isChild = false;
    friend bool operator==(const WorkspaceSidebarEntry &, const WorkspaceSidebarEntry &) = default;
};
