/*
 * Builds the sentences shown after a queue command from plain counts and a nickname. The counts
 * choose the sentence, and files() supplies the number with its noun wherever files are counted.
 * The texts are put together from whole translated pieces, so a piece that follows another begins
 * with its own space.
 */
#include "BrindleApp/app/QueueUserReport.h"

#include "AppLocalization/L10n.h"

#include <QLocale>

QString QueueUserReport::files(qsizetype count)
{
    const AppLanguage language = L10n::language();
    // After "для", "у" and "источником для" Russian wants the genitive: "1 файла", "3 файлов".
    const QString one = language == AppLanguage::russian ? L10n::tr(ru("файла"), language) : L10n::tr(ru("файл"), language);
    // One word serves for both remaining plural forms, because the genitive is the same after 3
    // and after 5: "3 файлов", "5 файлов".
    const QString other = L10n::tr(ru("файлов"), language);
    return QLocale().toString(qlonglong(count)) + QLatin1Char(' ') + L10n::plural(count, one, other, other, language);
}

QString QueueUserReport::match(qsizetype matched, qsizetype added, qsizetype full, const QString &nickname)
{
    if (matched == 0)
        return L10n::tr(ru("В списке {0} нет файлов из очереди.", nickname));
    // A new source outranks the rest of the result. With 5 matched, 3 added and 1 full the text
    // names 3 files and then the 1 that is full; the fifth, which had the user already, is not
    // mentioned.
    if (added >= 1) {
        QString text = L10n::tr(ru("Новый источник для {0} из очереди: {1}.", files(added), nickname));
        if (full >= 1)
            text += L10n::tr(ru(" Ещё у {0} источников уже {1}.", files(full), sourceLimit));
        return text;
    }
    // Nothing was added and nothing was full, so the user was already a source of the matched
    // files.
    if (full < 1)
        return L10n::tr(ru("{0} уже источник для {1} из очереди.", nickname, files(matched)));
    return L10n::tr(ru("У {0} из очереди, что есть у {1}, источников уже {2}.", files(matched), nickname, sourceLimit));
}

QString QueueUserReport::matched(qsizetype added)
{
    if (added != 0)
        return L10n::tr(ru("Новые источники для {0} из очереди.", files(added)));
    return L10n::tr(ru("В списках выбранных пользователей нет новых источников для очереди."));
}

QString QueueUserReport::removal(qsizetype removed, qsizetype kept, const QString &nickname)
{
    QString text;
    // Two files removed and one kept give both sentences, the second starting with " Остаётся".
    // None removed and one kept start with the nickname instead, and none of either returns early.
    if (removed >= 1) {
        text = L10n::tr(ru("{0} больше не источник для {1}.", nickname, files(removed)));
        if (kept == 0)
            return text;
    } else if (kept == 0) {
        return L10n::tr(ru("{0} не источник ни одного файла в очереди.", nickname));
    }
    // Head and tail are two texts, so the tail reads right after either head.
    text += text.isEmpty() ? L10n::tr(ru("{0} остаётся", nickname)) : L10n::tr(ru(" Остаётся"));
    text += L10n::tr(ru(" источником для {0}: других у них нет или загрузка идёт сейчас.", files(kept)));
    return text;
}

QString QueueUserReport::removed(qsizetype removed, qsizetype kept)
{
    // The first sentence is there even when nothing was removed, so the part about kept files
    // always has something to follow.
    QString text = removed != 0 ? L10n::tr(ru("Выбранные пользователи больше не источники для {0}.", files(removed)))
                                : L10n::tr(ru("Выбранные пользователи не убраны ни из одного файла очереди."));
    if (kept >= 1)
        text += L10n::tr(ru(" Остаются у {0}: других источников нет или загрузка идёт сейчас.", files(kept)));
    return text;
}
