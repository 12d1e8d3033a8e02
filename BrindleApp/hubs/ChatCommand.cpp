/*
 * Holds the fixed table of command words in which ChatText::command looks up a typed word; a slash
 * line whose word is absent stays ordinary chat.
 */
#include "BrindleApp/hubs/ChatCommand.h"

const QStringList &ChatCommand::eiskaltNames()
{
    // Entries are lower-case because the lookup lower-cases the typed word and then compares
    // exactly.
    static const QStringList names = {
        QStringLiteral("away"), QStringLiteral("back"), QStringLiteral("alias"), QStringLiteral("kword"),
        QStringLiteral("ratio"), QStringLiteral("rebuild"), QStringLiteral("refresh"), QStringLiteral("clear"),
        QStringLiteral("close"), QStringLiteral("fav"), QStringLiteral("browse"), QStringLiteral("grant"),
        QStringLiteral("pm"), QStringLiteral("info"), QStringLiteral("magnet"), QStringLiteral("sh"),
        QStringLiteral("ws"), QStringLiteral("dcpps"), QStringLiteral("lua"), QStringLiteral("aspell"),
        QStringLiteral("help"), QStringLiteral("?"), QStringLiteral("h")};
    return names;
}
