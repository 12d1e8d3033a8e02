#include "BrindleApp/hubs/HubUserCommand.h"

#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/hublink/HubText.h"

namespace {

bool isSeparator(const HubUserCommand &c) { return c.kind == HubUserCommand::Kind::separator; }

// Values from other users go into raw protocol text: a "|" would end the message there and
// start one of their choosing, a "$" would start a protocol command inside ours.
bool refused(const std::optional<QString> &value)
{
    return value && (value->contains(QLatin1Char('|')) || value->contains(QLatin1Char('$')));
}

std::optional<QString> peerValue(const std::optional<QString> &value)
{
    return refused(value) ? std::nullopt : value;
}

// Two kinds of nothing differ here: nullopt makes line() give up, while an empty string just fills
// the placeholder with no text.
std::optional<QString> valueOf(QStringView name, const QString &mynick, const std::optional<HubFavorite> &hub,
                               const HubUserCommandSubject &subject)
{
    if (name.startsWith(u"line:")) {
        const auto answer = subject.answers.constFind(name.mid(5).toString());
        if (answer == subject.answers.constEnd() || answer->isEmpty())
            return std::nullopt;
        // What the user typed goes in as typed: a "|" there is the user's own line break.
        return *answer;
    }
    if (name == u"mynick" || name == u"myNI")
        return mynick;
    if (name == u"nick" || name == u"userNI")
        return peerValue(subject.nickname);
    if (name == u"hubNI")
        return hub ? std::optional(hub->name.isEmpty() ? hub->address : hub->name) : std::nullopt;
    if (name == u"hubURL" || name == u"hub")
        return hub ? std::optional(hub->address) : std::nullopt;
    if (name == u"fileFN")
        return peerValue(subject.filePath);
    if (name == u"fileSI")
        return subject.fileSize ? std::optional(QString::number(*subject.fileSize)) : std::nullopt;
    if (name == u"fileSIshort")
        return subject.fileSize ? std::optional(FileSize::text(*subject.fileSize)) : std::nullopt;
    if (name == u"fileTR")
        return peerValue(subject.fileTTH);
    // Placeholders this client does not know simply vanish from the line.
    return QString();
}

// The limit counts UTF-8 bytes, not characters, so accented text reaches it sooner. Tab is the one
// control character let through.
bool sendable(const QString &line)
{
    if (line.isEmpty() || HubText::utf8Length(line) > HubUserCommand::maximumLineBytes)
        return false;
    return HubText::allScalars(line, [](char32_t c) { return c == 0x09 || !HubText::isControl(c); });
}

}

std::optional<HubUserCommand> HubUserCommand::make(qint64 id, const HubUserCommandSnapshot &snapshot)
{
    // The type must be checked before the cast to Kind below. A context is a mask of four bits, so
    // 1 to 15 means at least one bit is set and no unknown ones.
    if (snapshot.type < 0 || snapshot.type > 2 || snapshot.context < 1 || snapshot.context > 15)
        return std::nullopt;
    HubUserCommand command;
    command.id = id;
    command.kind = Kind(snapshot.type);
    command.context = snapshot.context;
    command.text = snapshot.text;
    // Backslashes separate menu levels and a doubled slash stands for a single one: "Tools\A//B"
    // becomes "Tools", then "A/B". Empty levels are dropped.
    for (QString piece : snapshot.name.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
        command.path.append(piece.replace(QStringLiteral("//"), QStringLiteral("/")));
    if (command.kind != Kind::separator && (command.path.isEmpty() || command.text.isEmpty()))
        return std::nullopt;
    return command;
}

std::vector<HubUserCommand> HubUserCommand::menu(const std::vector<HubUserCommand> &commands,
                                                 HubUserCommandContext context)
{
    const qint64 bit = qint64(context);
    std::vector<HubUserCommand> kept;
    for (const HubUserCommand &c : commands) {
        // Filtering comes before the separator rule, so separators left adjacent by hidden entries
        // also merge: separator, A, separator, separator, B, separator gives A, separator, B.
        if (!(c.context & bit))
            continue;
        // A separator only goes in between entries, never first and never twice in a row.
        if (isSeparator(c) && (kept.empty() || isSeparator(kept.back())))
            continue;
        kept.push_back(c);
    }
    if (!kept.empty() && isSeparator(kept.back()))
        kept.pop_back();
    return kept;
}

QStringList HubUserCommand::prompts() const
{
    QStringList out;
    const QString marker = QStringLiteral("%[line:");
    for (qsizetype at = text.indexOf(marker); at >= 0;) {
        const qsizetype close = text.indexOf(QLatin1Char(']'), at + marker.size());
        if (close < 0)
            break;
        const QString label = text.mid(at + marker.size(), close - at - marker.size());
        if (!label.isEmpty() && !out.contains(label))
            out.append(label);
        at = text.indexOf(marker, close + 1);
    }
    // Cut only after duplicates are gone, so a repeated label does not use up a place.
    if (out.size() > maximumPrompts)
        out.resize(maximumPrompts);
    return out;
}

// With mynick "Ann", "<%[mynick]> hi" copies "<", adds "Ann", resumes after the bracket at index 9
// and ends as "<Ann> hi". An unclosed placeholder yields no line.
std::optional<QString> HubUserCommand::line(const QString &mynick, const std::optional<HubFavorite> &hub,
                                            const HubUserCommandSubject &subject) const
{
    if (kind == Kind::separator)
        return std::nullopt;
    QString out;
    qsizetype rest = 0;
    for (;;) {
        const qsizetype open = text.indexOf(QStringLiteral("%["), rest);
        if (open < 0) {
            out += QStringView(text).mid(rest);
            break;
        }
        out += QStringView(text).mid(rest, open - rest);
        const qsizetype close = text.indexOf(QLatin1Char(']'), open + 2);
        if (close < 0)
            return std::nullopt;
        // A value is put in as it is and never searched for placeholders itself.
        const auto value = valueOf(QStringView(text).mid(open + 2, close - open - 2), mynick, hub, subject);
        if (!value)
            return std::nullopt;
        out += *value;
        rest = close + 1;
    }
    if (!sendable(out))
        return std::nullopt;
    return out;
}

bool HubUserCommand::refusesPeerValues(const QString &mynick, const std::optional<HubFavorite> &hub,
                                       const HubUserCommandSubject &subject) const
{
    if (line(mynick, hub, subject))
        return false;
    // Only refused values are replaced, so a missing nickname or answer still makes the second
    // attempt fail.
    HubUserCommandSubject harmless = subject;
    for (std::optional<QString> *value : {&harmless.nickname, &harmless.filePath, &harmless.fileTTH})
        if (refused(*value))
            *value = QStringLiteral("x");
    // For a command using %[nick], the nickname "a|b" fails first and "x" then succeeds, giving
    // true. If the hub is also needed but absent, both attempts fail and the result is false.
    return harmless != subject && line(mynick, hub, harmless).has_value();
}
