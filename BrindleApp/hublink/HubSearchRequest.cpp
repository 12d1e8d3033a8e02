#include "BrindleApp/hublink/HubSearchRequest.h"

#include "BrindleApp/hublink/HubNeighbourChecks.h"
#include "BrindleApp/hublink/HubText.h"

#include <QStringList>

QString rawValue(HubSearchFileType type)
{
    switch (type) {
    case HubSearchFileType::any: return QStringLiteral("any");
    case HubSearchFileType::images: return QStringLiteral("images");
    case HubSearchFileType::video: return QStringLiteral("video");
    case HubSearchFileType::audio: return QStringLiteral("audio");
    case HubSearchFileType::archives: return QStringLiteral("archives");
    case HubSearchFileType::documents: return QStringLiteral("documents");
    case HubSearchFileType::directory: return QStringLiteral("directory");
    case HubSearchFileType::tth: return QStringLiteral("tth");
    }
    return QStringLiteral("any");
}

QString rawValue(HubSearchSizeMode mode)
{
    switch (mode) {
    case HubSearchSizeMode::any: return QStringLiteral("any");
    case HubSearchSizeMode::atLeast: return QStringLiteral("atLeast");
    case HubSearchSizeMode::atMost: return QStringLiteral("atMost");
    }
    return QStringLiteral("any");
}

std::optional<HubSearchFileType> hubSearchFileTypeFromRawValue(QStringView text)
{
    for (int i = 0; i <= int(HubSearchFileType::tth); ++i)
        if (text == rawValue(HubSearchFileType(i)))
            return HubSearchFileType(i);
    return std::nullopt;
}

std::optional<HubSearchSizeMode> hubSearchSizeModeFromRawValue(QStringView text)
{
    for (int i = 0; i <= int(HubSearchSizeMode::atMost); ++i)
        if (text == rawValue(HubSearchSizeMode(i)))
            return HubSearchSizeMode(i);
    return std::nullopt;
}

Result<HubSearchFilter, HubError> HubSearchFilter::make(HubSearchFileType type, HubSearchSizeMode sizeMode,
                                                        qint64 sizeBytes)
{
    if (sizeBytes < 0 || sizeBytes > maximumBytes || (sizeMode == HubSearchSizeMode::any && sizeBytes != 0))
        return Result<HubSearchFilter, HubError>::failure(HubError::Kind::invalidSize);
    return HubSearchFilter{type, sizeMode, sizeBytes};
}

Result<HubSearchRequest, HubError> HubSearchRequest::make(const QString &query, HubSearchFileType type,
                                                          HubSearchSizeMode sizeMode, qint64 sizeBytes, bool onlyFree)
{
    using R = Result<HubSearchRequest, HubError>;
    const bool clean = HubText::allScalars(query, [](char32_t c) {
        return !HubText::isControl(c) && c != U'$' && c != U'|' && c != U'?' && c != U'/' && c != U'\\';
    });
    if (!clean)
        return R::failure(HubError::Kind::invalidQuery);
    const QString normalized = query.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    const qsizetype bytes = HubText::utf8Length(normalized);
    if (bytes < 1 || bytes > maximumQueryBytes)
        return R::failure(HubError::Kind::invalidQuery);
    if (type == HubSearchFileType::tth && !hublink::isBase32Of39(normalized))
        return R::failure(HubError::Kind::invalidQuery);
    const auto filter = HubSearchFilter::make(type, sizeMode, sizeBytes);
    if (!filter)
        return R::failure(filter.error());
    return HubSearchRequest{normalized, *filter, onlyFree};
}
