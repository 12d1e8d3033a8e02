/*
 * Keeps one translator for Qt's own texts in step with the interface language. Installation
 * creates it once per application object and loads the current language; each later language
 * change runs the same loading step on the same translator.
 */
#include "BrindleApp/ui/app/QtTranslations.h"

#include "AppLocalization/LanguageSelection.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QTranslator>

Q_LOGGING_CATEGORY(lcQtTranslations, "kestrixdc.qttranslations")

namespace QtTranslations {

namespace {
// The widgets' texts are all in Qt Base's catalogue.
QString catalogue(AppLanguage language) { return QStringLiteral("qtbase_") + rawValue(language); }

// Takes the translator out first, so English or a missing catalogue leaves no earlier language
// behind. It goes back in only after a successful load.
void load(QTranslator &translator, AppLanguage language)
{
    QCoreApplication::removeTranslator(&translator);
    if (language == AppLanguage::english)
        return;
    if (!translator.load(catalogue(language), folder())) {
        qCWarning(lcQtTranslations).noquote() << "Qt's own texts stay English: no" << catalogue(language) << "in" << folder();
        return;
    }
    QCoreApplication::installTranslator(&translator);
}
} // namespace

QString folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool available(AppLanguage language)
{
    // A throwaway translator that is never installed, so asking changes no text on screen.
    QTranslator probe;
    return language == AppLanguage::english || probe.load(catalogue(language), folder());
}

void install()
{
    // Owned by the application object, so a program that makes another one installs it again.
    static QPointer<QTranslator> translator;
    // The pointer turns null when the application object deletes the translator, which lets a
    // later call start afresh.
    if (translator)
        return;
    translator = new QTranslator(QCoreApplication::instance());
    LanguageSelection &selection = LanguageSelection::shared();
    load(*translator, selection.language());
    // The translator is the connection's context, so the connection ends with it.
    QObject::connect(&selection, &LanguageSelection::languageChanged, translator,
                     [](AppLanguage language) {
                         if (translator)
                             load(*translator, language);
                     });
}

} // namespace QtTranslations
