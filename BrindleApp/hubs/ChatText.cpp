/*
 * Turns chat lines into what is shown, and composer input into commands or completed drafts.
 * pieces runs the line through display first and then looks for links in the result; both walk by
 * grapheme cluster using characterStarts, so no emoji or accented letter is cut in half. Offsets
 * into a string count UTF-16 code units while indexes into `starts` count characters, and the two
 * must not be mixed. command and completingNick work on the raw draft instead, and nothing but
 * constant tables is kept between calls.
 */
#include "BrindleApp/hubs/ChatText.h"

#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/hubs/ChatCommand.h"
#include "BrindleApp/hubs/HubUserTable.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// The code-unit offsets where the line's characters begin, with the line's length at the end.
std::vector<qsizetype> characterStarts(const QString &line)
{
    // For "a" followed by one emoji of two code units the result is 0, 1, 3: the character count
    // is the size less one, and character i spans starts[i] to starts[i + 1]. An empty line gives
    // just 0, a count of zero.
    std::vector<qsizetype> starts;
    starts.reserve(std::size_t(line.size()) + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    starts.push_back(0);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        starts.push_back(at);
    if (starts.back() != line.size())
        starts.push_back(line.size());
    return starts;
}

// `at` must lie inside the line. A surrogate without its partner is returned as its own value, so
// broken text still yields something to classify.
char32_t scalarAt(const QString &line, qsizetype at)
{
    const QChar c = line.at(at);
    if (c.isHighSurrogate() && at + 1 < line.size() && line.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, line.at(at + 1));
    return c.unicode();
}

// Unicode White_Space, the property Swift's Character.isWhitespace looks at.
bool isWhiteSpace(char32_t c)
{
    // Tab, line feed and their neighbours, like U+0085, are control characters in Unicode, so the
    // separator categories below would miss them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const auto cat = QChar::category(c);
    return cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

struct Code {
    const char16_t *code;
    const char16_t *emoji;
};

// Tried in this order, compared exactly.
const Code kEmoticons[] = {
    {u":)", u"\U0001F642"},      {u":-)", u"\U0001F642"}, {u":D", u"\U0001F603"},  {u":-D", u"\U0001F603"},
    {u";)", u"\U0001F609"},      {u";-)", u"\U0001F609"}, {u":(", u"\U0001F641"},  {u":-(", u"\U0001F641"},
    {u":'(", u"\U0001F622"},     {u":P", u"\U0001F61B"},  {u":-P", u"\U0001F61B"}, {u":p", u"\U0001F61B"},
    {u"8)", u"\U0001F60E"},      {u"B)", u"\U0001F60E"},  {u":o", u"\U0001F62E"},  {u":O", u"\U0001F62E"},
    {u":|", u"\U0001F610"},      {u":/", u"\U0001F615"},  {u":*", u"\U0001F618"},  {u"xD", u"\U0001F606"},
    {u"XD", u"\U0001F606"},      {u"<3", u"\u2764\uFE0F"}, {u"(y)", u"\U0001F44D"}, {u"(n)", u"\U0001F44E"},
    {u"\\o/", u"\U0001F64C"},    {u":+1:", u"\U0001F44D"}, {u":beer:", u"\U0001F37A"}, {u":coffee:", u"\u2615"},
};

const char16_t *const kSchemes[] = {u"http://", u"https://", u"magnet:", u"dchub://",
                                    u"nmdc://", u"nmdcs://", u"adc://",  u"adcs://"};

// Ten characters that end a sentence or close a bracket or quote rather than belong to a link.
bool trimmedFromLink(QStringView character)
{
    static const QString trimmed = QStringLiteral(".,;:!?)\u00BB\"'");
    // A character of more than one code unit, such as a bracket with a combining mark, is not
    // trimmed.
    return character.size() == 1 && trimmed.contains(character.at(0));
}

// ASCII-only comparison ignoring letter case: no folding of other scripts into Latin letters.
bool matchesAsciiFolded(QStringView text, QStringView pattern)
{
    // Only `text` is folded, so `pattern` must be lower-case already, as the entries of kSchemes
    // are.
    if (text.size() < pattern.size())
        return false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
        if (c != pattern[i].unicode())
            return false;
    }
    return true;
}

// A cheap test that spares most lines the walk in pieces. It may let through a line without a
// usable link, for instance when a combining mark follows the scheme; pieces then returns that
// line as plain text.
bool containsAnyScheme(const QString &s)
{
    for (const char16_t *scheme : kSchemes)
        if (s.contains(QStringView(scheme), Qt::CaseInsensitive))
            return true;
    return false;
}

}

QString ChatText::display(const QString &line)
{
    const auto starts = characterStarts(line);
    const qsizetype count = qsizetype(starts.size()) - 1;
    if (count > maximumDecoratedCharacters)
        return line;
    // Offsets where a character begins, to tell whether a code ends on a character boundary.
    auto isBoundary = [&starts](qsizetype at) { return std::binary_search(starts.begin(), starts.end(), at); };
    QString out;
    out.reserve(line.size());
    bool wordStart = true;
    qsizetype index = 0;
    while (index < count) {
        const qsizetype at = starts[std::size_t(index)];
        bool matched = false;
        if (wordStart) {
            for (const Code &code : kEmoticons) {
                const QStringView c(code.code);
                const qsizetype end = at + c.size();
                if (end > line.size() || QStringView(line).mid(at, c.size()) != c || !isBoundary(end))
                    continue;
                // The code must also end its word: in "hi :) ok" the code at offset 3 ends at 5
                // before a space and is replaced, while ":))" stays as typed.
                if (end < line.size() && !isWhiteSpace(scalarAt(line, end)))
                    continue;
                out += QStringView(code.emoji);
                // Converts the code-unit offset back into a character index. isBoundary has
                // confirmed that `end` is in `starts`, so the search hits it exactly.
                index = qsizetype(std::lower_bound(starts.begin(), starts.end(), end) - starts.begin());
                // What follows is white space or the end of the line; copying that white space
                // sets the flag again.
                wordStart = false;
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        const qsizetype next = starts[std::size_t(index) + 1];
        out += QStringView(line).mid(at, next - at);
        wordStart = isWhiteSpace(scalarAt(line, at));
        ++index;
    }
    return out;
}

std::vector<ChatText::Piece> ChatText::pieces(const QString &line)
{
    // Everything below refers to the decorated string. Its offsets differ from those of `line` as
    // soon as one emoticon was replaced.
    const QString s = display(line);
    const auto starts = characterStarts(s);
    const qsizetype count = qsizetype(starts.size()) - 1;
    if (count > maximumDecoratedCharacters || !containsAnyScheme(s))
        return {Piece::plain(s)};
    std::vector<Piece> result;
    QString pending;
    qsizetype index = 0;
    while (index < count) {
        const qsizetype at = starts[std::size_t(index)];
        const qsizetype windowEnd = starts[std::size_t(std::min(count, index + 8))];
        const QStringView window = QStringView(s).mid(at, windowEnd - at);
        qsizetype schemeCharacters = 0;
        for (const char16_t *scheme : kSchemes) {
            const QStringView sv(scheme);
            // The scheme must end where a character ends, as a comparison of characters would.
            if (matchesAsciiFolded(window, sv) &&
                std::binary_search(starts.begin(), starts.end(), at + sv.size())) {
                // Code units may stand for characters here: a matched scheme is pure ASCII and
                // ends on a character boundary.
                schemeCharacters = sv.size();
                break;
            }
        }
        if (schemeCharacters == 0) {
            pending += QStringView(s).mid(at, starts[std::size_t(index) + 1] - at);
            ++index;
            continue;
        }
        qsizetype end = index;
        while (end < count && !isWhiteSpace(scalarAt(s, starts[std::size_t(end)])))
            ++end;
        while (end - index > schemeCharacters) {
            const qsizetype last = starts[std::size_t(end) - 1];
            if (!trimmedFromLink(QStringView(s).mid(last, starts[std::size_t(end)] - last)))
                break;
            --end;
        }
        // Text collected so far must go out before the link to keep the order of the line; the
        // exchange also empties `pending` for the next stretch.
        if (!pending.isEmpty())
            result.push_back(Piece::plain(std::exchange(pending, QString())));
        result.push_back(Piece::link(s.mid(at, starts[std::size_t(end)] - at)));
        // Trimmed punctuation lies at or after `end`, so the next rounds pick it up as plain text
        // and nothing of the line is lost.
        index = end;
    }
    if (!pending.isEmpty())
        result.push_back(Piece::plain(pending));
    if (result.empty())
        result.push_back(Piece::plain(s));
    return result;
}

bool ChatText::mentions(const QString &line, const QString &nickname)
{
    // An empty nickname would be found at offset 0 again and again, and `from` would never
    // advance.
    if (nickname.isEmpty())
        return false;
    auto wordCharacter = [&line](qsizetype at) {
        const char32_t c = scalarAt(line, at);
        return QChar::isLetterOrNumber(c);
    };
    for (qsizetype from = 0;;) {
        const qsizetype found = line.indexOf(nickname, from, Qt::CaseInsensitive);
        if (found < 0)
            return false;
        const qsizetype end = found + nickname.size();
        qsizetype before = found - 1;
        // The character before the match may take two code units; step back to its first half so
        // that scalarAt sees the whole of it.
        if (before > 0 && line.at(before).isLowSurrogate() && line.at(before - 1).isHighSurrogate())
            --before;
        // Only letters and digits join a word. "ann" is not mentioned in "joanna", but it is in
        // "hi ann!" and in "ann_".
        const bool inWord = (found > 0 && wordCharacter(before)) || (end < line.size() && wordCharacter(end));
        if (!inWord)
            return true;
        from = end;
    }
}

const std::vector<ChatText::Emoticon> &ChatText::palette()
{
    static const std::vector<Emoticon> entries = [] {
        std::vector<Emoticon> out;
        for (const Code &code : kEmoticons) {
            const QString emoji = QString::fromUtf16(code.emoji);
            // The first code listed for an emoji represents it, so ":)" is offered and ":-)" is
            // not. Reordering kEmoticons changes the palette.
            if (std::none_of(out.begin(), out.end(), [&emoji](const Emoticon &e) { return e.emoji == emoji; }))
                out.push_back({QString::fromUtf16(code.code), emoji});
        }
        return out;
    }();
    return entries;
}

QString ChatText::inserting(const QString &word, const QString &draft)
{
    // The draft "hi" with ":)" gives "hi :) "; a draft that already ends in a space gets no second
    // one.
    QString out = draft;
    if (!out.isEmpty() && !out.endsWith(QLatin1Char(' ')))
        out += QLatin1Char(' ');
    return out + word + QLatin1Char(' ');
}

std::optional<ChatCommand> ChatText::command(const QString &line)
{
    if (!line.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // "/me" lines are actions the hub shows; they go out as typed.
    if (line.startsWith(QStringLiteral("/me ")) && characterStarts(line).size() - 1 >= 5)
        return std::nullopt;
    const QStringView rest = QStringView(line).mid(1);
    qsizetype wordStart = 0;
    // Spaces between the slash and the word are allowed, so "/ help" works like "/help".
    while (wordStart < rest.size() && rest[wordStart] == u' ')
        ++wordStart;
    qsizetype wordEnd = wordStart;
    while (wordEnd < rest.size() && rest[wordEnd] != u' ')
        ++wordEnd;
    if (wordEnd == wordStart)
        return std::nullopt;
    const QString word = rest.mid(wordStart, wordEnd - wordStart).toString().toLower();
    // An unknown word makes the line chat text rather than an error, so something like "/shrug" is
    // sent as typed.
    if (!ChatCommand::eiskaltNames().contains(word))
        return std::nullopt;
    QStringView argument = wordEnd < rest.size() ? rest.mid(wordEnd + 1) : QStringView();
    argument = TrimBlanks::spacesAndTabs(argument);
    // This command and the next three ignore whatever argument follows them.
    if (word == u"clear")
        return ChatCommand::of(ChatCommand::Kind::clear);
    if (word == u"fav")
        return ChatCommand::of(ChatCommand::Kind::favorite);
    if (word == u"help" || word == u"?" || word == u"h")
        return ChatCommand::of(ChatCommand::Kind::help);
    if (word == u"close")
        return ChatCommand::of(ChatCommand::Kind::close);
    if (word == u"pm") {
        // Without a nickname there is nobody to write to, so the line is reported as unsupported
        // instead of being sent to the chat.
        if (argument.isEmpty())
            return ChatCommand::unsupported(word);
        // Only the first space separates: "/pm bob hi there" gives the nick "bob" and the text "hi
        // there".
        const qsizetype space = argument.indexOf(u' ');
        if (space < 0)
            return ChatCommand::privateMessage(argument.toString(), QString());
        return ChatCommand::privateMessage(argument.left(space).toString(), argument.mid(space + 1).toString());
    }
    // The remaining words of the table are known but not carried out; the caller gets the word.
    return ChatCommand::unsupported(word);
}

std::optional<QString> ChatText::completingNick(const QString &draft, const QStringList &nicks)
{
    qsizetype start = draft.size();
    while (start > 0 && !draft.at(start - 1).isSpace())
        --start;
    const QString word = draft.mid(start);
    // A draft that ends in white space has no word to complete. Going on would match every nick.
    if (word.isEmpty())
        return std::nullopt;
    // Natural order with letter case ignored: file9 before file10, hector before Helga. Only a
    // strictly earlier nick replaces the one chosen, so the first of equals wins.
    const QString *chosen = nullptr;
    QString chosenKey;
    for (const QString &nick : nicks) {
        if (!nick.startsWith(word, Qt::CaseInsensitive))
            continue;
        const QString key = HubUserTable::sortKey(nick);
        if (!chosen || key < chosenKey) {
            // Points into `nicks`, which outlives the loop, so the nickname is not copied until
            // the result is built.
            chosen = &nick;
            chosenKey = key;
        }
    }
    if (!chosen)
        return std::nullopt;
    // At the start of the draft the nick addresses someone: "he" becomes "hector: ", while "hi he"
    // becomes "hi hector ". The typed letters are replaced, so the nick's own letter case wins.
    return draft.left(start) + *chosen + (start == 0 ? QStringLiteral(": ") : QStringLiteral(" "));
}
