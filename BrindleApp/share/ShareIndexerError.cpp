/*
 * Picks the user's message for an indexing failure by its kind; errorDescription turns that
 * message into plain text through L10n.
 */
#include "BrindleApp/share/ShareIndexerError.h"

#include "AppLocalization/L10n.h"

LocalizedMessage ShareIndexerError::userText() const
{
    switch (kind) {
    case Kind::unavailable:
        return ru("Индексация недоступна: {0}", reason);
    case Kind::notAFolder:
        return ru("Раздавать можно только обычную папку, не ссылку на неё.");
    case Kind::folderChanged:
        return ru("Папка раздачи сменилась, пока шла индексация. Запустите её ещё раз.");
    case Kind::tooManyFiles:
        // The text always names the share's own limit, whatever room one folder was given.
        return ru("В раздаче больше {0} файлов. Столько не поместится в список файлов.",
                  L10n::locale().toString(qlonglong(2'000'000)));
    case Kind::helperFailed:
        return ru("Компонент хеширования завершился с ошибкой.");
    case Kind::cancelled:
        break;
    }
    // Only cancelled breaks out of the switch, as the other kinds return. Without a default label
    // the compiler can warn when a new kind has no case.
    return ru("Индексация остановлена.");
}

QString ShareIndexerError::errorDescription() const { return L10n::tr(userText()); }
