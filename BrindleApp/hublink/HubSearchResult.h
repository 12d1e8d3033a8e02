#pragma once
// One answer to the user's search as the helper reports it.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubJson.h"
#include "BrindleApp/platform/Result.h"

#include <QString>

#include <optional>

struct HubSearchResult {
    QString id;
    QString nick;
    QString path;
    qint64 size = 0;
    std::optional<QString> tth;
    qint64 freeSlots = 0;
    qint64 totalSlots = 0;
    bool isDirectory = false;
    std::optional<QString> reading;
    std::optional<bool> nickLegacy;

    // Plain decoding, no checks; throws HubJson::Malformed.
    static HubSearchResult decode(const HubJson &json);
    Result<Unit, HubError> validate() const;
    // 39 characters of A-Z and 2-7, any last character.
    static bool validTTH(const QString &text);
    // The last backslash-separated component of the path (the path itself when it has none).
    QString name() const;

    friend bool operator==(const HubSearchResult &, const HubSearchResult &) = default;
};
