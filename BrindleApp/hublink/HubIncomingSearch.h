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

    // Plain decoding, no checks; throws HubJson::Malformed.
    static HubIncomingSearch decode(const HubJson &json);
    Result<Unit, HubError> validate() const;

    friend bool operator==(const HubIncomingSearch &, const HubIncomingSearch &) = default;
};
