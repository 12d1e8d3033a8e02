#pragma once
// The languages the interface can show. English comes from the shipped string tables, Russian is
// the source language of every text in the code.
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

enum class AppLanguage { english, russian };

// Every language in case order (the order the string tables are loaded in).
inline constexpr std::array<AppLanguage, 2> allAppLanguages{AppLanguage::english, AppLanguage::russian};

// "en" or "ru": the language code, also the name of the language's table folder without ".lproj".
inline QString rawValue(AppLanguage l) { return l == AppLanguage::english ? QStringLiteral("en") : QStringLiteral("ru"); }

// Picks the interface language for an ordered list of preferred language codes ("ru-RU",
// "en_US", "de"): the first code whose language part is English or Russian decides; English
// when none does (also for an empty list).
AppLanguage resolveAppLanguage(const QStringList &preferredCodes);
