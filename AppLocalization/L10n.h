#pragma once
// The single road from a LocalizedMessage to the text shown. Every function may be called from
// any thread.
//
//   L10n::tr(ru("Не удалось записать журнал: {0}", error))
//   L10n::plural(n, L10n::tr(ru("файл")), L10n::tr(ru("файла")), L10n::tr(ru("файлов")), L10n::language())
//   L10n::legacyLabel(reasonText)      // a label picked at run time from a fixed set of ruLabel()s
//   QLocale loc = L10n::locale();      // for number, date and byte-count formatting
#include "AppLocalization/AppLanguage.h"
#include "AppLocalization/LocalizedMessage.h"

#include <QLocale>
#include <QString>

class StringsTable;

class L10n {
public:
    // The current interface language (LanguageSelection::shared()). Views that cache rendered
    // texts follow LanguageSelection's change signals.
    static AppLanguage language();

    // The text of `message` in `language`: its table entry (the Russian key itself when the
    // table has none) with the placeholders filled from the message's arguments.
    static QString tr(const LocalizedMessage &message, AppLanguage language);
    static QString tr(const LocalizedMessage &message) { return tr(message, language()); }
    // The same lookup against a given table (a missing entry shows the key).
    static QString tr(const LocalizedMessage &message, const StringsTable &table);

    // Fills {n} placeholders of `text` with `arguments[n]`. A text is returned unchanged when
    // there are no arguments; a placeholder that does not name an argument (not a decimal
    // integer, negative, too large, empty, unclosed) stays as written; inserted texts are not
    // scanned again.
    static QString render(const QString &text, const QStringList &arguments);

    // A plain label in the current language, without placeholder filling; the text itself when
    // the table has no entry.
    static QString legacyLabel(const QString &text);

    // One of three word forms for `count`. Russian: one (1, 21, 101), few (2–4, 22–24),
    // many (0, 5–20, 11–14, 111–114); English: one for ±1, many otherwise.
    static QString plural(long long count, const QString &one, const QString &few, const QString &many,
                          AppLanguage language);

    // The user's locale with its language replaced by the interface language; territory and
    // the other choices stay the user's.
    static QLocale locale();
    // The same for a given user locale and language. Qt knows only the language/territory pairs
    // of CLDR; for a pair it lacks (Russian in Germany) Qt falls back to the language's own
    // default territory.
    static QLocale locale(const QLocale &userLocale, AppLanguage language);
};
