#pragma once
// What the launcher badge counts, as stored under "workspace.dockBadge.v1" (the raw value is the
// case name) and offered in the general settings.
#include <QList>
#include <QString>

#include <optional>

enum class DockBadgeMode { downloads, messages, none };

namespace DockBadgeModes {
inline const QString key = QStringLiteral("workspace.dockBadge.v1");
QList<DockBadgeMode> all();
QString rawValue(DockBadgeMode mode);
std::optional<DockBadgeMode> fromRawValue(const QString &raw);
// The stored choice: a missing value, or one that names no mode, counts as downloads.
DockBadgeMode fromStored(const std::optional<QString> &raw);
// The title in the settings picker, in the current interface language.
QString title(DockBadgeMode mode);
}
