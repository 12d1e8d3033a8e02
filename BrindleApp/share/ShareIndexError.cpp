/*
 * Picks the user's text for each kind of index error; only the incompatible text takes the stored
 * version as an argument.
 */
#include "BrindleApp/share/ShareIndexError.h"

#include "AppLocalization/L10n.h"

LocalizedMessage ShareIndexError::userText() const
{
    switch (kind) {
    case Kind::incompatible:
        return ru("Индекс раздачи версии {0} не поддерживается; папки будут проиндексированы заново.", version);
    case Kind::unreadable:
        return ru("Не удалось прочитать индекс раздачи.");
    case Kind::corrupt:
        return ru("Индекс раздачи повреждён; папки будут проиндексированы заново.");
    case Kind::writeFailed:
        break;
    }
    // Reached through the break of writeFailed, so the function still returns a text after the
    // switch.
    return ru("Не удалось сохранить индекс раздачи.");
}

QString ShareIndexError::errorDescription() const { return L10n::tr(userText()); }
