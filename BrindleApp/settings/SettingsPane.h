#pragma once
// The settings window's ten tabs, in their order, and the remembered open tab: the raw value under
// "settings.pane" of the application's defaults. Other windows open a tab by writing its raw value
// there before asking for the settings window.
#include <QList>
#include <QString>

#include <optional>

class UserDefaults;

enum class SettingsPane { general, connection, hubs, chat, sharing, downloads, rules, speed, logs, links };

namespace SettingsPanes {
inline const QString key = QStringLiteral("settings.pane");
QList<SettingsPane> all();
QString rawValue(SettingsPane pane);
std::optional<SettingsPane> fromRawValue(const QString &raw);
// The tab's title in the current interface language.
QString title(SettingsPane pane);
// A freedesktop icon name for the tab.
QString iconName(SettingsPane pane);
// The stored tab; nothing stored, or a value that names no tab, shows the general tab (and the
// stored text is left as it is until the user picks a tab).
SettingsPane stored(const UserDefaults &defaults);
void store(UserDefaults &defaults, SettingsPane pane);
}
