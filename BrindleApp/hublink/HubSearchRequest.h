#pragma once
// A search as the user asks it: a normalized query, a type and size filter, and the free-slot
// flag. Built by `make`, which applies the query and size rules.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QString>

#include <optional>

enum class HubSearchFileType { any, images, video, audio, archives, documents, directory, tth };
enum class HubSearchSizeMode { any, atLeast, atMost };

QString rawValue(HubSearchFileType type);
QString rawValue(HubSearchSizeMode mode);
std::optional<HubSearchFileType> hubSearchFileTypeFromRawValue(QStringView text);
std::optional<HubSearchSizeMode> hubSearchSizeModeFromRawValue(QStringView text);

struct HubSearchFilter {
    static constexpr qint64 maximumBytes = 8796093022208; // 8 TiB

    HubSearchFileType type = HubSearchFileType::any;
    HubSearchSizeMode sizeMode = HubSearchSizeMode::any;
    qint64 sizeBytes = 0;

    // invalidSize unless 0 <= sizeBytes <= 8 TiB, and 0 whenever the size mode is any.
    static Result<HubSearchFilter, HubError> make(HubSearchFileType type, HubSearchSizeMode sizeMode, qint64 sizeBytes);

    friend bool operator==(const HubSearchFilter &, const HubSearchFilter &) = default;
};

struct HubSearchRequest {
    static constexpr int maximumQueryBytes = 64;

    QString query;
    HubSearchFilter filter;
    bool onlyFree = false;

    // Refuses forbidden characters (invalidQuery), joins the words with single blanks, checks
    // the length and, for a TTH search, the root form (invalidQuery), then the size filter.
    static Result<HubSearchRequest, HubError> make(const QString &query, HubSearchFileType type,
                                                   HubSearchSizeMode sizeMode, qint64 sizeBytes, bool onlyFree);

    friend bool operator==(const HubSearchRequest &, const HubSearchRequest &) = default;
};
