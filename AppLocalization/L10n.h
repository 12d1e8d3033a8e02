#pragma once
#include "AppLocalization/AppLanguage.h"
#include "AppLocalization/LocalizedMessage.h"

#include <QLocale>
#include <QString>

// The single road from a LocalizedMessage to the text shown. Callable from any thread.
class L10n {
public:
    static AppLanguage language();
    static QString tr(const LocalizedMessage &message, AppLanguage language);
    static QString tr(const LocalizedMessage &message) { return tr(message, language()); }
    static QString render(const QString &text, const QStringList &arguments);
    static QString legacyLabel(const QString &text);
    static QString plural(long long count, const QString &one, const QString &few, const QString &many,
                          AppLanguage language);
    static QLocale locale();
};
