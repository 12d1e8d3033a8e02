#pragma once
// Another user's search, handed over by the helper for the application to answer.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubJson.h"
#include "BrindleApp/hublink/HubSearchRequest.h"
#include "BrindleApp/platform/Result.h"

#include <QStringList>

#include <optional>

struct HubIncomingSearch {
    using SizeMode = HubSearchSizeMode;

    static constexpr int maximumTerms = 16;
    static constexpr int maximumTermBytes = 512;

    bool passive = false;
    std::optional<QString> nick;
    std::optional<QString> ip;
    qint64 port = 0;
    SizeMode sizeMode = SizeMode::any;
    qint64 size = 0;
    qint64 type = 1;
    QStringList terms;
    std::optional<QString> tth;
    std::optional<bool> legacy;
    // A searcher answered through the hub (`passive`) that the hub's user list shows listening,
    // so a passive session of ours may still answer it; only ever present as true.
    std::optional<bool> reachable;

    // Plain decoding, no checks; throws HubJson::Malformed.
    static HubIncomingSearch decode(const HubJson &json);
    Result<Unit, HubError> validate() const;
    // Whether the searcher can open connections to a passive user (us, when we are passive).
    bool searcherListens() const { return !passive || reachable.value_or(false); }

    friend bool operator==(const HubIncomingSearch &, const HubIncomingSearch &) = default;
};
