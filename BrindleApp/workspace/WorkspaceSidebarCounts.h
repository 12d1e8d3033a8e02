#pragma once
// The live numbers on five section rows: connected hubs, unread messages, the hub's users,
// files moving data now and downloads finished in this run.
#include "BrindleApp/workspace/WorkspaceHubFacts.h"
#include "BrindleApp/workspace/WorkspaceSection.h"

#include <QList>
#include <QString>

#include <optional>

// What the counts are made of, read from the stores at one moment; absent stores count 0.
struct WorkspaceSidebarSources {
    struct Upload {
        bool running = false;
        double speed = 0;
    };

    std::optional<WorkspaceHubFacts> hub;             // the window's own store (counted without a registry)
    std::optional<QList<WorkspaceHubFacts>> registry; // every store of the registry, in order
    std::optional<qint64> downloads; // running downloads with a connection moving data now
    std::optional<QList<Upload>> uploads;
    std::optional<qint64> finished; // downloads finished in this run

};

struct WorkspaceSidebarCounts {
    qint64 hubs = 0;
    qint64 messages = 0;
    qint64 users = 0;
    qint64 downloads = 0;
    qint64 transfers = 0;
    qint64 finished = 0;

    // The badge of a section's row: none below 1, else the number grouped as the locale groups.
    std::optional<QString> text(WorkspaceSection section) const;

    friend bool operator==(const WorkspaceSidebarCounts &, const WorkspaceSidebarCounts &) = default;
};

namespace WorkspaceSidebarCounting {
WorkspaceSidebarCounts counts(const WorkspaceSidebarSources &sources);
}
