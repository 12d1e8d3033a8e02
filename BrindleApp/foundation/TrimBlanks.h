#pragma once
// Blanks around typed and received texts, in the two senses the program uses. Line breaks are
// never blanks here: where one may appear it is text the user meant, or a caller refuses it.
#include <QChar>
#include <QStringView>

namespace TrimBlanks {
// " " and tab only.
bool isSpaceOrTab(QChar c);
// Tab and every Unicode space separator (spaces of every width, the no-break space included).
bool isHorizontalSpace(QChar c);

// The text without spaces and tabs at either end.
QStringView spacesAndTabs(QStringView text);
// The text without horizontal space at either end.
QStringView horizontalSpace(QStringView text);

// The text without the characters `blank` names at either end, for the rare caller with a rule
// of its own.
template <typename Blank>
QStringView trimmed(QStringView text, Blank blank)
{
    while (!text.isEmpty() && blank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && blank(text.back()))
        text.chop(1);
    return text;
}
} // namespace TrimBlanks
