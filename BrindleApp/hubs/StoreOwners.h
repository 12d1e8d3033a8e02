#pragma once
// The process-wide table of live hub stores, read when the application quits. Main thread only.
#include <QHash>
#include <QPointer>
#include <QUuid>

#include <vector>

class HubBrowserStore;

namespace StoreOwners {
// A store enters at set-up and is never removed one by one; a released store leaves an empty entry.
void add(const QUuid &identity, HubBrowserStore *store);
// The stores that still exist, in the table's order.
std::vector<HubBrowserStore *> live();
// Drops the entries of released stores.
void prune();
qsizetype count();
}
