#pragma once
// A search as the user asks it: a normalized query, a type and size filter, and the free-slot
// flag. Built by `make`, which applies the query and size rules.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QString>

#include <optional>

enum class HubSearchFileType { any, images, video, audio, archives, documents, directory, tth };
enum class HubSearchSizeMode { any, atLeast, atMost };
// Decimal multiples, as users read sizes on a hub.
enum class HubSearchSizeUnit { bytes, kilobytes, megabytes, gigabytes };

QString rawValue(HubSearchFileType type);
QString rawValue(HubSearchSizeMode mode);
std::optional<HubSearchFileType> hubSearchFileTypeFromRawValue(QStringView text);
std::optional<HubSearchSizeMode> hubSearchSizeModeFromRawValue(QStringView text);
QString rawValue(HubSearchSizeUnit unit);
std::optional<HubSearchSizeUnit> hubSearchSizeUnitFromRawValue(QStringView text);
qint64 factor(HubSearchSizeUnit unit);

struct HubSearchFilter {
    static constexpr qint64 maximumBytes = 8796093022208; // 8 TiB

    HubSearchFileType type = HubSearchFileType::any;
    HubSearchSizeMode sizeMode = HubSearchSizeMode::any;
    qint64 sizeBytes = 0;

    // invalidSize unless 0 <= sizeBytes <= 8 TiB, and 0 whenever the size mode is any.
    static Result<HubSearchFilter, HubError> make(HubSearchFileType type, HubSearchSizeMode sizeMode, qint64 sizeBytes);
    // The bound as the user typed it: a plain decimal amount ("1,5" or "1.5", at most 30 digits)
    // times the unit. invalidSize for anything else or beyond 8 TiB, fractionalByte when the
    // product is not a whole number of bytes. With the mode any the amount is not read.
    static Result<HubSearchFilter, HubError> parse(HubSearchFileType type, HubSearchSizeMode sizeMode,
                                                   QStringView amount, HubSearchSizeUnit unit);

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

    // Byte-for-byte equality of the UTF-8 queries: what binds the helper's reported search to
    // the one sent.
    friend bool operator==(const HubSearchRequest &, const HubSearchRequest &) = default;
};
