#pragma once
// Folding of text for comparisons that ignore letter case and diacritics ("Émile", "emile" and
// "EMILE" fold alike), with no locale: the chat filter and the user table's filter use it.
#include <QString>

namespace TextFolding {
// The text without its diacritics (combining marks after canonical decomposition), case-folded
// and composed again.
QString fold(QStringView text);
// fold() of the text with white space and line breaks trimmed from both ends.
QString foldTrimmed(QStringView text);
}
