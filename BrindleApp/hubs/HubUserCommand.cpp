#include "BrindleApp/hubs/HubUserCommand.h"

#include <QFileInfo>

std::optional<HubUserCommand> HubUserCommand::make(qint64 id, const HubUserCommandSnapshot &snapshot)
{
    if (!snapshot.validate().ok())
        return std::nullopt;
    HubUserCommand command;
    command.id = id;
    command.context = snapshot.context;
    command.path = snapshot.name.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    command.text = snapshot.text;
    switch (snapshot.type) {
    case 0:
        command.kind = Kind::separator;
        return command;
    case 1:
        command.kind = Kind::raw;
        break;
    case 2:
        command.kind = Kind::rawOnce;
        break;
    default:
        return std::nullopt;
    }
    if (command.text.isEmpty() || command.path.isEmpty())
        return std::nullopt;
    return command;
}

QStringList HubUserCommand::prompts() const
{
    QStringList out;
    const QString marker = QStringLiteral("%[line:");
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
        const qsizetype close = text.indexOf(QLatin1Char(']'), at);
        if (close < 0)
            break;
        const QString prompt = text.mid(at + marker.size(), close - at - marker.size());
        if (!out.contains(prompt))
            out.append(prompt);
    }
    return out;
}

std::optional<QString> HubUserCommand::line(const QString &mynick, const std::optional<HubFavorite> &hub,
                                            const HubUserCommandSubject &subject) const
{
    if (kind == Kind::separator)
        return std::nullopt;
    auto value = [&](const QString &name) -> std::optional<QString> {
        if (name.startsWith(QStringLiteral("line:")))
            return subject.answers.contains(name.mid(5)) ? std::optional(subject.answers.value(name.mid(5))) : std::nullopt;
        if (name == QStringLiteral("mynick") || name == QStringLiteral("myNI"))
            return mynick;
        if (name == QStringLiteral("nick") || name == QStringLiteral("userNI"))
            return subject.nickname;
        if (name == QStringLiteral("hubNI"))
            return hub ? std::optional(hub->name) : std::nullopt;
        if (name == QStringLiteral("hubURL"))
            return hub ? std::optional(hub->address) : std::nullopt;
        if (name == QStringLiteral("file") || name == QStringLiteral("fileFN"))
            return subject.filePath;
        if (name == QStringLiteral("fileSI"))
            return subject.fileSize ? std::optional(QString::number(*subject.fileSize)) : std::nullopt;
        if (name == QStringLiteral("fileTR") || name == QStringLiteral("tth"))
            return subject.fileTTH;
        return std::nullopt;
    };
    QString out;
    for (qsizetype i = 0; i < text.size();) {
        if (text.at(i) == QLatin1Char('%') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('[')) {
            const qsizetype close = text.indexOf(QLatin1Char(']'), i + 2);
            if (close < 0)
                return std::nullopt;
            const auto v = value(text.mid(i + 2, close - i - 2));
            if (!v)
                return std::nullopt;
            out += *v;
            i = close + 1;
        } else {
            out += text.at(i++);
        }
    }
    if (out.isEmpty() || out.toUtf8().size() > maximumLineBytes)
        return std::nullopt;
    for (const QChar c : out) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    return out;
}
