/*
 * Turns the values read from the stores into the numbers on the sidebar's section rows, and a
 * number into its badge text. With a registry, hubs and messages are summed over its stores;
 * without one, the window's own hub supplies them together with its user count.
 */
#include "BrindleApp/workspace/WorkspaceSidebarCounts.h"

#include <QLocale>

std::optional<QString> WorkspaceSidebarCounts::text(WorkspaceSection section) const
{
    qint64 n = 0;
    switch (section) {
    case WorkspaceSection::hubs: n = hubs; break;
    case WorkspaceSection::messages: n = messages; break;
    case WorkspaceSection::users: n = users; break;
    case WorkspaceSection::transfers: n = transfers; break;
    case WorkspaceSection::finished: n = finished; break;
    // The remaining sections have no badge, downloads included, although their number is held and
    // feeds the transfers.
    default: return std::nullopt;
    }
    if (n < 1)
        return std::nullopt;
    return QLocale().toString(n);
}

namespace WorkspaceSidebarCounting {
WorkspaceSidebarCounts counts(const WorkspaceSidebarSources &sources)
{
    WorkspaceSidebarCounts c;
    c.downloads = sources.downloads.value_or(0);
    if (sources.registry) {
        QList<WorkspaceHubFacts> withSession;
        // Connected hubs are counted with or without a session, while unread lines come only from
        // stores with one. The user count stays 0 on this path, so that row has no badge.
        for (const WorkspaceHubFacts &h : *sources.registry) {
            c.hubs += h.connected ? 1 : 0;
            if (h.hasSession)
                withSession.append(h);
        }
        c.messages = WorkspacePrivateMessages::unread(withSession);
    } else if (sources.hub) {
        // Here the main chat's unread lines count too, unlike on the registry path.
        for (const WorkspaceHubFacts::Conversation &k : sources.hub->conversations)
            c.messages += k.unread;
        c.users = sources.hub->connected ? sources.hub->users : 0;
        c.hubs = sources.hub->connected ? 1 : 0;
    }
    qint64 uploads = 0;
    if (sources.uploads)
        for (const WorkspaceSidebarSources::Upload &u : *sources.uploads)
            uploads += u.running && u.speed > 0 ? 1 : 0;
    // Two downloads plus uploads of running at 10, running at 0 and stopped at 5 give 1 + 2 = 3.
    c.transfers = uploads + c.downloads;
    c.finished = sources.finished.value_or(0);
    return c;
}
}
