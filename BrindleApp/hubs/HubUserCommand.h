#pragma once
// A hub user command (an NMDC "$UserCommand" menu entry whose text is a raw protocol line with
// placeholders), the places that offer it, what it is run on, and a command waiting for the
// answers to its prompts.
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/hublink/HubUserCommandSnapshot.h"

#include <QHash>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

// The places that offer commands; each is one bit of a command's context mask.
enum class HubUserCommandContext : qint64 { hub = 1, user = 2, search = 4, fileList = 8 };

struct HubUserCommandSubject {
    std::optional<QString> nickname;
    std::optional<QString> filePath;
    std::optional<qint64> fileSize;
    std::optional<QString> fileTTH;
    QHash<QString, QString> answers; // prompt label -> what the user typed

    friend bool operator==(const HubUserCommandSubject &, const HubUserCommandSubject &) = default;
};

struct HubUserCommand {
    static constexpr int maximumLineBytes = 1024;
    static constexpr int maximumPrompts = 4;
    enum class Kind { separator = 0, raw = 1, rawOnce = 2 };

    qint64 id = 0; // position of the row in the helper's list it came from
    Kind kind = Kind::raw;
    qint64 context = 0; // mask of HubUserCommandContext bits, 1 to 15
    QStringList path;   // submenus from the outermost inwards, then the entry's own title
    QString text;       // the hub's raw text with its placeholders

    // The command of a helper row, or nothing when the row gives none.
    static std::optional<HubUserCommand> make(qint64 id, const HubUserCommandSnapshot &snapshot);
    // The commands one place offers, without separators at either end or next to each other.
    static std::vector<HubUserCommand> menu(const std::vector<HubUserCommand> &commands, HubUserCommandContext context);
    // The "%[line:...]" labels of the text, in order of first appearance, at most four.
    QStringList prompts() const;
    // The line sent to the hub, or nothing when it cannot be built for this subject. A value
    // another user supplied (a nickname, a search result's path or TTH) holding "|" or "$" makes
    // the line unavailable: spliced into the raw text it would add hub messages of its own.
    std::optional<QString> line(const QString &mynick, const std::optional<HubFavorite> &hub,
                                const HubUserCommandSubject &subject) const;
    // True when the line is unavailable only because of such a peer value, so the user can be
    // told why rather than that something is missing.
    bool refusesPeerValues(const QString &mynick, const std::optional<HubFavorite> &hub,
                           const HubUserCommandSubject &subject) const;

    friend bool operator==(const HubUserCommand &, const HubUserCommand &) = default;
};

struct HubUserCommandRequest {
    QUuid id;
    HubUserCommand command;
    HubUserCommandSubject subject; // answers holds an entry for every prompt
    QString hub;                   // the store's title
    QString mynick;
    std::optional<HubFavorite> favorite;

    friend bool operator==(const HubUserCommandRequest &, const HubUserCommandRequest &) = default;
};
