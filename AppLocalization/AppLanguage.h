#pragma once
#include <QString>
#include <optional>

enum class AppLanguage { english, russian };

inline QString rawValue(AppLanguage l) { return l == AppLanguage::english ? QStringLiteral("en") : QStringLiteral("ru"); }
inline std::optional<AppLanguage> appLanguageFromRaw(const QString &raw)
{
    if (raw == QLatin1String("en")) return AppLanguage::english;
    if (raw == QLatin1String("ru")) return AppLanguage::russian;
    return std::nullopt;
}
