#pragma once
// The longest prefix of whole characters (grapheme clusters) whose UTF-8 length fits a budget,
// so a cut text never ends inside a character.
#include <QString>

QString utf8Prefix(const QString &text, qsizetype bytes);
