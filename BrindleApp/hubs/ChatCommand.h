#pragma once
// A local command typed into the chat composer. ChatText::command recognises one.
#include <QString>
#include <QStringList>

#include <optional>

struct ChatCommand {
    enum class Kind { privateMessage, unsupported, clear, favorite, help, close };
    Kind kind = Kind::help;
    QString nick; // privateMessage
    QString text; // privateMessage, may be empty
    QString name; // unsupported: the command word, lower-cased

    static ChatCommand privateMessage(QString nick, QString text) { return {Kind::privateMessage, nick, text, {}}; }
    static ChatCommand unsupported(QString name) { return {Kind::unsupported, {}, {}, name}; }
    static ChatCommand of(Kind kind) { return {kind, {}, {}, {}}; }

    // The command words EiskaltDC++ knows; only these make a line a command.
    static const QStringList &eiskaltNames();

    friend bool operator==(const ChatCommand &, const ChatCommand &) = default;
};

#include "BrindleApp/hubs/ChatText.h"
