#pragma once
// Pure functions over chat text: emoticons shown as emoji, a line split into text and links,
// whether a line mentions a nickname, the composer's emoticon palette, inserting a word into a
// draft, and the slash commands of the composer. "Characters" are user-perceived characters.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct ChatCommand;

namespace ChatText {

// One piece of a shown line: plain text or a link exactly as written.
struct Piece {
    enum class Kind { text, link };
    Kind kind = Kind::text;
    QString value;

    static Piece plain(QString v) { return {Kind::text, std::move(v)}; }
    static Piece link(QString v) { return {Kind::link, std::move(v)}; }
    QString id() const { return (kind == Kind::text ? QStringLiteral("t") : QStringLiteral("l")) + value; }
    friend bool operator==(const Piece &, const Piece &) = default;
};

struct Emoticon {
    QString text;
    QString emoji;
    friend bool operator==(const Emoticon &, const Emoticon &) = default;
};

// Lines longer than this many characters are shown as typed, without emoji or links.
inline constexpr int maximumDecoratedCharacters = 1000;

QString display(const QString &line);
std::vector<Piece> pieces(const QString &line);
bool mentions(const QString &line, const QString &nickname);
const std::vector<Emoticon> &palette();
QString inserting(const QString &word, const QString &draft);
// The command of a composer line, or nothing when the line is chat text sent as typed.
std::optional<ChatCommand> command(const QString &line);
// Tab in the composer: the draft with its last word completed to the nick that begins with it
// (case-insensitively) and sorts first in natural order, or nothing when there is no such nick.
std::optional<QString> completingNick(const QString &draft, const QStringList &nicks);

}
