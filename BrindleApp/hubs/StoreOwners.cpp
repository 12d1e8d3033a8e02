#include "BrindleApp/hubs/StoreOwners.h"

#include "BrindleApp/hubs/HubBrowserStore.h"

#include <utility>

namespace {
// Insertion order matters (the table is read in order), so a vector of pairs rather than a hash.
std::vector<std::pair<QUuid, QPointer<HubBrowserStore>>> &table()
{
    static std::vector<std::pair<QUuid, QPointer<HubBrowserStore>>> owners;
    return owners;
}
}

void StoreOwners::add(const QUuid &identity, HubBrowserStore *store) { table().emplace_back(identity, store); }

std::vector<HubBrowserStore *> StoreOwners::live()
{
    std::vector<HubBrowserStore *> out;
    for (const auto &entry : table()) {
        if (entry.second)
            out.push_back(entry.second.data());
    }
    return out;
}

void StoreOwners::prune()
{
    std::erase_if(table(), [](const auto &entry) { return entry.second.isNull(); });
}

qsizetype StoreOwners::count() { return qsizetype(table().size()); }
