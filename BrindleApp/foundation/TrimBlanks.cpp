/*
 * Tests for two kinds of blank, each handed to the shared `trimmed` template, which narrows the
 * caller's view and copies nothing.
 */
#include "BrindleApp/foundation/TrimBlanks.h"

bool TrimBlanks::isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool TrimBlanks::isHorizontalSpace(QChar c)
{
    // Unicode classes tab as a control character, so it needs its own test.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView TrimBlanks::spacesAndTabs(QStringView text)
{
    return trimmed(text, isSpaceOrTab);
}

QStringView TrimBlanks::horizontalSpace(QStringView text)
{
    return trimmed(text, isHorizontalSpace);
}
