#pragma once
// The current search of one hub connection as the helper reports it, and the merge that turns
// a paged answer into one growing result list per search.
#include "BrindleApp/hublink/HubSearchRequest.h"
#include "BrindleApp/hublink/HubSearchResults.h"

#include <QSet>

#include <memory>
#include <vector>

struct HubSearchSnapshot {
    enum class Phase { searching, complete };
    enum class LegacyPass { planned, sent };

    static constexpr int maximumPageResults = 100;
    static constexpr int maximumMergedResults = 20000;

    qint64 generation = 0;
    HubSearchRequest request;
    Phase phase = Phase::searching;
    qint64 remainingCooldownMs = 0;
    HubSearchResults results;
    std::optional<qint64> resultOffset;
    std::optional<qint64> resultCount;
    bool truncated = false;
    std::optional<LegacyPass> legacyPass;

    // The ids of a merged list, shared along the chain of merges so that each page is checked
    // against the kept ids without hashing the whole list again. It belongs to the list whose
    // result count equals its size; any other holder rebuilds it. Only mergingPage touches it,
    // on the one thread that merges. Never part of a snapshot's value.
    struct IdIndex {
        std::shared_ptr<QSet<QString>> ids;
        friend bool operator==(const IdIndex &, const IdIndex &) { return true; }
    };
    IdIndex idIndex;

    // Decoding with the request rebuilt and checked. Throws HubJson::Malformed, or HubError
    // (invalidQuery, invalidSize, or invalidReply for a query that is not in normalized form).
    static HubSearchSnapshot decode(const HubJson &json);
    Result<Unit, HubError> validate() const;
    // The snapshot to keep in place of this one, given the one kept from the previous reply.
    Result<HubSearchSnapshot, HubError> mergingPage(const std::optional<HubSearchSnapshot> &previous) const;

    friend bool operator==(const HubSearchSnapshot &, const HubSearchSnapshot &) = default;
};
