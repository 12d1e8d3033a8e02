#pragma once
// A local command typed into the chat composer, and the parser that recognises one.
#include <QString>
#include <QStringList>

#include <optional>

struct ChatCommand {
    enum class Kind { privateMessage, unsupported, clear, favorite, help, close };
    Kind kind = Kind::help;
    QString nick; // privateMessage
    QString text; // privateMessage
    QString name; // unsupported

    static ChatCommand privateMessage(QString nick, QString text) { return {Kind::privateMessage, nick, text, {}}; }
    static ChatCommand unsupported(QString name) { return {Kind::unsupported, {}, {}, name}; }
    static ChatCommand of(Kind kind) { return {kind, {}, {}, {}}; }

    // The command words other clients know; only these make a line a command.
    static const QStringList &eiskaltNames();

    friend bool operator==(const ChatCommand &, const ChatCommand &) = default;
};

namespace ChatText {
// The command of a composer line, or nothing when the line is chat text.
std::optional<ChatCommand> command(const QString &line);
}
