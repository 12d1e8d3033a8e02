/*
 * Cuts text at the last grapheme boundary within the byte budget, adding up UTF-8 lengths cluster
 * by cluster.
 */
#include "BrindleApp/hubdirectory/Utf8Prefix.h"

#include "BrindleApp/hublink/HubText.h"

#include <QTextBoundaryFinder>

QString utf8Prefix(const QString &text, qsizetype bytes)
{
    if (HubText::utf8Length(text) <= bytes)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype total = 0;
    qsizetype kept = 0;
    while (finder.toNextBoundary() != -1) {
        total += HubText::utf8Length(QStringView(text).mid(kept, finder.position() - kept));
        // With 2 bytes for "aé", the total goes from 1 to 3, so only "a" is kept.
        if (total > bytes)
            break;
        kept = finder.position();
    }
    return text.left(kept);
}
