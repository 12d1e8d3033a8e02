/*
 * Gives the sidebar's sections and groups their stored names, titles, icons and order, and maps
 * each selectable row back to a section. The enum's numeric values carry much of this: they index
 * the facts table and are compared with fixed limits to sort sections into groups. A new or moved
 * section therefore has to be changed in the enum, the table, the case list, the title switch and
 * those limits together. The row functions depend in the same way on the order of the alternatives
 * in the item's variant.
 */
#include "BrindleApp/workspace/WorkspaceSection.h"

#include "AppLocalization/L10n.h"

#include <array>

namespace {
struct SectionFacts {
    const char *raw;
    const char *image;
};
// Indexed by the enum's numeric value, so row order must equal declaration order: downloads is
// value 5 and reads the sixth row. The raw names are also what the fold memory writes to the user
// defaults, so renaming one makes a stored fold of that section unreadable.
constexpr std::array<SectionFacts, 10> facts{{
    {"hubs", "network"},
    {"search", "magnifyingglass"},
    {"messages", "bubble.left.and.bubble.right"},
    {"users", "person.2"},
    {"fileLists", "folder.badge.person.crop"},
    {"downloads", "tray.and.arrow.down"},
    {"queuePeople", "person.crop.rectangle.stack"},
    {"transfers", "arrow.up.arrow.down"},
    {"finished", "checkmark.circle"},
    {"sharing", "tray.and.arrow.up"},
}};
}

namespace WorkspaceSections {
const QList<WorkspaceSection> &allCases()
{
    // This order is the sidebar's order, since the row builder walks this list. Built on first use
    // and then shared by reference.
    static const QList<WorkspaceSection> all{WorkspaceSection::hubs,      WorkspaceSection::search,
                                             WorkspaceSection::messages,  WorkspaceSection::users,
                                             WorkspaceSection::fileLists, WorkspaceSection::downloads,
                                             WorkspaceSection::queuePeople, WorkspaceSection::transfers,
                                             WorkspaceSection::finished,  WorkspaceSection::sharing};
    return all;
}

QString rawValue(WorkspaceSection section) { return QString::fromLatin1(facts[size_t(section)].raw); }

std::optional<WorkspaceSection> fromRawValue(QStringView text)
{
    // A linear scan over the ten names; an empty or unknown text falls through to no value.
    for (WorkspaceSection s : allCases())
        if (text == QLatin1String(facts[size_t(s)].raw))
            return s;
    return std::nullopt;
}

QString title(WorkspaceSection section)
{
    switch (section) {
    case WorkspaceSection::hubs: return L10n::tr(ru("Хабы"));
    case WorkspaceSection::search: return L10n::tr(ru("Поиск"));
    case WorkspaceSection::messages: return L10n::tr(ru("Сообщения"));
    case WorkspaceSection::users: return L10n::tr(ru("Друзья"));
    case WorkspaceSection::fileLists: return L10n::tr(ru("Списки файлов"));
    case WorkspaceSection::downloads: return L10n::tr(ru("Загрузки"));
    case WorkspaceSection::queuePeople: return L10n::tr(ru("Очередь людей"));
    case WorkspaceSection::transfers: return L10n::tr(ru("Передачи"));
    case WorkspaceSection::finished: return L10n::tr(ru("Завершённые"));
    case WorkspaceSection::sharing: return L10n::tr(ru("Раздача"));
    }
    // Reached only by a value outside the enum, as each section returns from the switch.
    return {};
}

QString systemImage(WorkspaceSection section) { return QString::fromLatin1(facts[size_t(section)].image); }
// Values 0 to 3 are hubs to users. The file lists section, value 4, passes neither this test nor
// the next one, which starts at 5.
bool isHubSection(WorkspaceSection section) { return int(section) < 4; }
bool hasOwnBars(WorkspaceSection section) { return int(section) >= 5; }
WorkspaceSidebarGroup group(WorkspaceSection section)
{
    return isHubSection(section) ? WorkspaceSidebarGroup::network : WorkspaceSidebarGroup::files;
}
}

namespace WorkspaceSidebarGroups {
const QList<WorkspaceSidebarGroup> &allCases()
{
    static const QList<WorkspaceSidebarGroup> all{WorkspaceSidebarGroup::network, WorkspaceSidebarGroup::files};
    return all;
}
QString rawValue(WorkspaceSidebarGroup group)
{
    return group == WorkspaceSidebarGroup::network ? QStringLiteral("network") : QStringLiteral("files");
}
std::optional<WorkspaceSidebarGroup> fromRawValue(QStringView text)
{
    if (text == QLatin1String("network"))
        return WorkspaceSidebarGroup::network;
    if (text == QLatin1String("files"))
        return WorkspaceSidebarGroup::files;
    return std::nullopt;
}
QString title(WorkspaceSidebarGroup group)
{
    return group == WorkspaceSidebarGroup::network ? L10n::tr(ru("Сеть")) : L10n::tr(ru("Файлы"));
}
QList<WorkspaceSection> sections(WorkspaceSidebarGroup group)
{
    QList<WorkspaceSection> out;
    // Filtering the full list keeps sidebar order: the network group gets hubs, search, messages
    // and users, the files group the other six.
    for (WorkspaceSection s : WorkspaceSections::allCases())
        if (WorkspaceSections::group(s) == group)
            out.append(s);
    return out;
}
}

WorkspaceSection WorkspaceSidebarItem::owningSection() const
{
    // The numbers are positions in the variant: section, hub, conversation, search, list.
    // Reordering the alternatives would silently send rows to the wrong section.
    switch (value.index()) {
    case 0: return std::get<WorkspaceSection>(value);
    case 1: return WorkspaceSection::hubs;
    case 2: return WorkspaceSection::messages;
    case 3: return WorkspaceSection::search;
    default: return WorkspaceSection::fileLists;
    }
}

size_t qHash(const WorkspaceSidebarItem &item, size_t seed)
{
    // The kind goes into the hash because a search and a list may carry the same id and still be
    // different rows. Each case hashes the fields that equality compares, so equal items get equal
    // hashes.
    const size_t kind = item.value.index();
    switch (kind) {
    case 0: return qHashMulti(seed, kind, WorkspaceSections::rawValue(std::get<WorkspaceSection>(item.value)));
    case 1: return qHashMulti(seed, kind, std::get<WorkspaceSidebarItem::Hub>(item.value).address);
    case 2: {
        const auto &c = std::get<WorkspaceConversation>(item.value);
        return qHashMulti(seed, kind, c.hub, c.nick);
    }
    case 3: return qHashMulti(seed, kind, std::get<WorkspaceSidebarItem::Search>(item.value).id);
    default: return qHashMulti(seed, kind, std::get<WorkspaceSidebarItem::List>(item.value).id);
    }
}
