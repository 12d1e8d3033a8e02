#pragma once
// How the partial file of a download holds its bytes: one run from offset 0, or exactly the
// entry's done ranges.
#include <QString>

#include <optional>

enum class PartialLayout : unsigned char { prefix, ranges };

inline QString rawValue(PartialLayout layout)
{
    return layout == PartialLayout::prefix ? QStringLiteral("prefix") : QStringLiteral("ranges");
}

inline std::optional<PartialLayout> partialLayoutFromRaw(const QString &raw)
{
    if (raw == QLatin1String("prefix"))
        return PartialLayout::prefix;
    if (raw == QLatin1String("ranges"))
        return PartialLayout::ranges;
    return std::nullopt;
}
