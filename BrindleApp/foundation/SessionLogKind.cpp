/*
 * Maps each log kind to a fixed raw value for storage and to a title and folder name translated at
 * each call. The switches have no default label, so the empty string after them is returned only
 * for a value outside the enumerators.
 */
#include "BrindleApp/foundation/SessionLogKind.h"

#include "AppLocalization/L10n.h"

QString rawValue(SessionLogKind kind)
{
    switch (kind) {
    case SessionLogKind::chat: return QStringLiteral("chat");
    case SessionLogKind::privateMessages: return QStringLiteral("privateMessages");
    case SessionLogKind::downloads: return QStringLiteral("downloads");
    case SessionLogKind::uploads: return QStringLiteral("uploads");
    case SessionLogKind::system: return QStringLiteral("system");
    }
    return {};
}

std::optional<SessionLogKind> sessionLogKindFromRaw(const QString &raw)
{
    // Searching through rawValue() keeps each spelling in one place; the match is exact, so "Chat"
    // gives nullopt.
    for (SessionLogKind k : allSessionLogKinds)
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

QString title(SessionLogKind kind)
{
    switch (kind) {
    case SessionLogKind::chat: return L10n::tr(ru("Чат хабов"));
    case SessionLogKind::privateMessages: return L10n::tr(ru("Личные сообщения"));
    case SessionLogKind::downloads: return L10n::tr(ru("Завершённые загрузки"));
    case SessionLogKind::uploads: return L10n::tr(ru("Отданные файлы"));
    case SessionLogKind::system: return L10n::tr(ru("Системные сообщения"));
    }
    return {};
}

// The result becomes part of the log's path, so where translations differ, lines written after a
// language change go to another folder.
QString folder(SessionLogKind kind)
{
    switch (kind) {
    case SessionLogKind::chat: return L10n::tr(ru("Чат"));
    case SessionLogKind::privateMessages: return L10n::tr(ru("Личные"));
    case SessionLogKind::downloads: return L10n::tr(ru("Загрузки"));
    case SessionLogKind::uploads: return L10n::tr(ru("Отдача"));
    case SessionLogKind::system: return L10n::tr(ru("Система"));
    }
    return {};
}
