#pragma once
// The kinds of session logs, in the order the settings pane lists them.
#include <QString>

#include <array>
#include <optional>

enum class SessionLogKind { chat, privateMessages, downloads, uploads, system };

inline constexpr std::array<SessionLogKind, 5> allSessionLogKinds{SessionLogKind::chat, SessionLogKind::privateMessages,
                                                                 SessionLogKind::downloads, SessionLogKind::uploads,
                                                                 SessionLogKind::system};

// "chat", "privateMessages", ...: the stored form and the kind's id.
QString rawValue(SessionLogKind kind);
std::optional<SessionLogKind> sessionLogKindFromRaw(const QString &raw);
// The kind's name in the current interface language.
QString title(SessionLogKind kind);
// The kind's folder name in the current interface language (looked up at every write).
QString folder(SessionLogKind kind);
