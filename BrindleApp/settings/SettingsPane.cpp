/*
 * Maps each settings tab to its stored text, localized title and icon name, and keeps the open tab
 * in the user defaults. Storing writes the raw value; loading compares the stored text with the
 * raw value of every listed tab and falls back to the general one. A new tab therefore needs an
 * entry in the list and in all three switches.
 */
#include "BrindleApp/settings/SettingsPane.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/UserDefaults.h"

namespace SettingsPanes {
// This list fixes the tab order and is also what reading a raw value searches: a tab left out of
// it could be stored but would not be recognized when loaded.
QList<SettingsPane> all()
{
    return {SettingsPane::general, SettingsPane::connection, SettingsPane::hubs,  SettingsPane::chat,
            SettingsPane::sharing, SettingsPane::downloads,  SettingsPane::rules, SettingsPane::speed,
            SettingsPane::logs,    SettingsPane::links};
}

// These texts are persisted, so renaming one makes a value stored earlier unknown, and the general
// tab opens instead.
QString rawValue(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general: return QStringLiteral("general");
    case SettingsPane::connection: return QStringLiteral("connection");
    case SettingsPane::hubs: return QStringLiteral("hubs");
    case SettingsPane::chat: return QStringLiteral("chat");
    case SettingsPane::sharing: return QStringLiteral("sharing");
    case SettingsPane::downloads: return QStringLiteral("downloads");
    case SettingsPane::rules: return QStringLiteral("rules");
    case SettingsPane::speed: return QStringLiteral("speed");
    case SettingsPane::logs: return QStringLiteral("logs");
    case SettingsPane::links: return QStringLiteral("links");
    }
    return QStringLiteral("general");
}

// The comparison is exact and case-sensitive: "hubs" gives the hubs tab, "Hubs" gives none.
std::optional<SettingsPane> fromRawValue(const QString &raw)
{
    for (SettingsPane p : all())
        if (rawValue(p) == raw)
            return p;
    return std::nullopt;
}

// The title is looked up on each call, so text already on display must be requested again after a
// language change.
QString title(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general: return L10n::tr(ru("Основные"));
    case SettingsPane::connection: return L10n::tr(ru("Подключение"));
    case SettingsPane::hubs: return L10n::tr(ru("Хабы"));
    case SettingsPane::chat: return L10n::tr(ru("Чат"));
    case SettingsPane::sharing: return L10n::tr(ru("Раздача"));
    case SettingsPane::downloads: return L10n::tr(ru("Загрузки"));
    case SettingsPane::rules: return L10n::tr(ru("Правила"));
    case SettingsPane::speed: return L10n::tr(ru("Скорость"));
    case SettingsPane::logs: return L10n::tr(ru("Журналы"));
    case SettingsPane::links: return L10n::tr(ru("Ссылки"));
    }
    return {};
}

// Only names are returned here; loading the icon, and any substitute for one the theme lacks, is
// up to the caller.
QString iconName(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general: return QStringLiteral("preferences-system");
    case SettingsPane::connection: return QStringLiteral("network-wireless");
    case SettingsPane::hubs: return QStringLiteral("network-workgroup");
    case SettingsPane::chat: return QStringLiteral("internet-chat");
    case SettingsPane::sharing: return QStringLiteral("go-up");
    case SettingsPane::downloads: return QStringLiteral("go-down");
    case SettingsPane::rules: return QStringLiteral("view-filter");
    case SettingsPane::speed: return QStringLiteral("utilities-system-monitor");
    case SettingsPane::logs: return QStringLiteral("text-x-generic");
    case SettingsPane::links: return QStringLiteral("insert-link");
    }
    return {};
}

// A missing entry becomes an empty string, which matches no raw value, so it takes the same path
// to the general tab as an unknown one. Nothing is written back.
SettingsPane stored(const UserDefaults &defaults)
{
    return fromRawValue(defaults.string(key).value_or(QString())).value_or(SettingsPane::general);
}

void store(UserDefaults &defaults, SettingsPane pane) { defaults.set(key, rawValue(pane)); }
}
