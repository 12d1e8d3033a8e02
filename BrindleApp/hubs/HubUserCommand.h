#pragma once
// A hub user command (a menu entry whose text is a raw protocol line with placeholders), and
// what it is run on.
#include "BrindleApp/hubs/HubFavorite.h"
#include "BrindleApp/hublink/HubUserCommandSnapshot.h"

#include <QHash>
#include <QStringList>

#include <optional>

struct HubUserCommandSubject {
    std::optional<QString> nickname;
    std::optional<QString> filePath;
    std::optional<qint64> fileSize;
    std::optional<QString> fileTTH;
    QHash<QString, QString> answers; // prompt text -> answer
};

struct HubUserCommand {
    static constexpr int maximumLineBytes = 1024;
    enum class Kind { separator, raw, rawOnce };

    qint64 id = 0;
    Kind kind = Kind::raw;
    qint64 context = 0;
    QStringList path;
    QString text;

    // The command of a helper entry, or nothing when the entry cannot be used.
    static std::optional<HubUserCommand> make(qint64 id, const HubUserCommandSnapshot &snapshot);
    // The %[line:...] prompts of the text, in order, without duplicates.
    QStringList prompts() const;
    // The line sent to the hub, or nothing when a placeholder has no value or the line is refused.
    std::optional<QString> line(const QString &mynick, const std::optional<HubFavorite> &hub,
                                const HubUserCommandSubject &subject) const;

    friend bool operator==(const HubUserCommand &, const HubUserCommand &) = default;
};
