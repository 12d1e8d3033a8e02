/*
 * Maps badge modes to and from their stored text and supplies their titles. fromStored hands a
 * present value to fromRawValue, which searches all() by comparing rawValue results, so one switch
 * defines the spelling for both directions, and a mode left out of all() could not be read back.
 */
#include "BrindleApp/app/DockBadgeMode.h"

#include "AppLocalization/L10n.h"

namespace DockBadgeModes {

QList<DockBadgeMode> all() { return {DockBadgeMode::downloads, DockBadgeMode::messages, DockBadgeMode::none}; }

QString rawValue(DockBadgeMode mode)
{
    switch (mode) {
    case DockBadgeMode::downloads:
        return QStringLiteral("downloads");
    case DockBadgeMode::messages:
        return QStringLiteral("messages");
    case DockBadgeMode::none:
        break;
    }
    return QStringLiteral("none");
}

std::optional<DockBadgeMode> fromRawValue(const QString &raw)
{
    for (DockBadgeMode m : all()) {
        // The comparison is case-sensitive: "Messages" matches nothing, and fromStored then falls
        // back to downloads.
        if (rawValue(m) == raw)
            return m;
    }
    return std::nullopt;
}

DockBadgeMode fromStored(const std::optional<QString> &raw)
{
    if (!raw)
        return DockBadgeMode::downloads;
    return fromRawValue(*raw).value_or(DockBadgeMode::downloads);
}

QString title(DockBadgeMode mode)
{
    switch (mode) {
    case DockBadgeMode::downloads:
        return L10n::tr(ru("Активные загрузки"));
    case DockBadgeMode::messages:
        return L10n::tr(ru("Непрочитанные сообщения"));
    case DockBadgeMode::none:
        break;
    }
    return L10n::tr(ru("Не показывать"));
}
}
