#pragma once
// The current interface language: one process-wide selection (shared()), readable from any
// thread under its mutex, switched on the main thread. Switching never restarts anything:
// views re-read their texts when they are told of the change.
//
// Signals, in order, for a real switch made by select():
//   aboutToChange()            before the value changes;
//   languageChanged(language)  after it changed (views that show looked-up texts redraw);
//   languageDidChange(this)    the application-wide "KestrixDC.languageDidChange" notice: menus,
//                              table headers and window titles re-localize on it.
// All three are emitted synchronously on the calling (main) thread. Selecting the language that
// is already current emits nothing.
//
// Start-up language (the initial value of shared(), computed once):
//   1. environment "KESTRIXDC_UI_LANGUAGE" exactly "en" or "ru" fixes it (any other value,
//      "RU", "ru_RU", empty, is ignored);
//   2. else the "AppleLanguages" list of the application's defaults domain, else of the global
//      domain, else the system's preferred languages, resolved with resolveAppLanguage().
#include "AppLocalization/AppLanguage.h"
#include "AppLocalization/LanguageDefaults.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <mutex>

class LanguageSelection : public QObject {
    Q_OBJECT
public:
    // The name the change notice is documented under.
    static constexpr const char *didChangeName = "KestrixDC.languageDidChange";
    static constexpr const char *environmentOverride = "KESTRIXDC_UI_LANGUAGE";

    // A separate selection with a fixed starting language (no environment or defaults lookup).
    explicit LanguageSelection(AppLanguage language, QObject *parent = nullptr);

    // The process-wide selection, created on first use with the start-up language. It lives on
    // the application's main thread and for the whole process.
    static LanguageSelection &shared();

    // The settings behind the selection. The application installs its store before the first
    // text lookup; until then (and in programs that install none) nothing is stored and the
    // start-up language comes from the environment and the system.
    static void setDefaults(std::shared_ptr<LanguageDefaults> defaults);
    static std::shared_ptr<LanguageDefaults> defaults();

    // The current language; any thread.
    AppLanguage language() const;
    // Makes `language` current and tells the observers. Main thread only.
    void select(AppLanguage language);

    // The system's preferred language codes, ignoring the application's own choice: the global
    // "AppleLanguages" list when the defaults have one, else the platform's list.
    static QStringList systemLanguages();
    static QStringList systemLanguages(const LanguageDefaults *defaults);
    // The platform's list: $LANGUAGE (colon-separated), then the first set of $LC_ALL,
    // $LC_MESSAGES, $LANG, then the system locale's interface languages; codeset and modifier
    // dropped ("ru_RU.UTF-8@x" -> "ru_RU"), "C" and "POSIX" skipped, duplicates removed.
    static QStringList platformPreferredLanguages();
    // The start-up language for the current environment and `defaults` (may be null).
    static AppLanguage startupLanguage(const LanguageDefaults *defaults);

signals:
    void aboutToChange();
    void languageChanged(AppLanguage language);
    // "KestrixDC.languageDidChange", with the selection as sender.
    void languageDidChange(LanguageSelection *selection);

private:
    mutable std::mutex m_mutex;
    AppLanguage m_value;
};
