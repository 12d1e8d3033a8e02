#include "BrindleApp/hubs/ChatCommand.h"

const QStringList &ChatCommand::eiskaltNames()
{
    static const QStringList names = {
        QStringLiteral("away"), QStringLiteral("back"), QStringLiteral("alias"), QStringLiteral("kword"),
        QStringLiteral("ratio"), QStringLiteral("rebuild"), QStringLiteral("refresh"), QStringLiteral("clear"),
        QStringLiteral("close"), QStringLiteral("fav"), QStringLiteral("browse"), QStringLiteral("grant"),
        QStringLiteral("pm"), QStringLiteral("info"), QStringLiteral("magnet"), QStringLiteral("sh"),
        QStringLiteral("ws"), QStringLiteral("dcpps"), QStringLiteral("lua"), QStringLiteral("aspell"),
        QStringLiteral("help"), QStringLiteral("?"), QStringLiteral("h")};
    return names;
}

std::optional<ChatCommand> ChatText::command(const QString &line)
{
    if (!line.startsWith(QLatin1Char('/')) || line.startsWith(QStringLiteral("/me ")))
        return std::nullopt;
    const QString body = line.mid(1);
    qsizetype end = 0;
    while (end < body.size() && !body.at(end).isSpace())
        ++end;
    const QString word = body.left(end).toLower();
    if (!ChatCommand::eiskaltNames().contains(word))
        return std::nullopt;
    const QString rest = body.mid(end).trimmed();
    if (word == QStringLiteral("clear"))
        return ChatCommand::of(ChatCommand::Kind::clear);
    if (word == QStringLiteral("fav"))
        return ChatCommand::of(ChatCommand::Kind::favorite);
    if (word == QStringLiteral("help") || word == QStringLiteral("?") || word == QStringLiteral("h"))
        return ChatCommand::of(ChatCommand::Kind::help);
    if (word == QStringLiteral("close"))
        return ChatCommand::of(ChatCommand::Kind::close);
    if (word == QStringLiteral("pm") && !rest.isEmpty()) {
        qsizetype nickEnd = 0;
        while (nickEnd < rest.size() && !rest.at(nickEnd).isSpace())
            ++nickEnd;
        return ChatCommand::privateMessage(rest.left(nickEnd), rest.mid(nickEnd).trimmed());
    }
    return ChatCommand::unsupported(word);
}
