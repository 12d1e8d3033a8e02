#pragma once
// Qt's own texts (the buttons of message boxes, the file and folder dialogs, the context menus of
// text fields) in the interface language: Qt's translation for that language, as the system's Qt
// installs it (Debian: qt6-translations-l10n), is loaded at start and again whenever the
// language changes. English needs none: it is the language Qt is written in.
#include "AppLocalization/AppLanguage.h"

#include <QString>

namespace QtTranslations {
// Installs the translation for the current interface language and follows its changes; later
// calls do nothing. Main thread, with the application object made.
void install();
// The folder Qt's translations are read from.
QString folder();
// Whether Qt's translation for `language` is installed (English always is).
bool available(AppLanguage language);
}
