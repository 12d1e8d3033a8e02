#pragma once
// Retitles the standard menu entries into the interface language chosen in the application:
// the top-level menus of the main menu bar by their title in either language ("Файл"/"File",
// ...), and below them the standard items by their identifier, the action's object name
// ("terminate:", "copy:", "performClose:", ...). Titles are written only when they differ, so
// calling it again changes nothing.
#include "AppLocalization/AppLanguage.h"

#include <QList>
#include <QString>

#include <optional>

class QAction;
class QMenu;
class QMenuBar;

namespace NativeMenuLocalization {
// The application's name in the about, hide and quit items.
QString applicationName();
// The title of a standard item, in `language`, or nothing for an identifier that is not one.
std::optional<QString> standardTitle(const QString &identifier, AppLanguage language);

void refresh(QMenuBar *menuBar, AppLanguage language);
void refresh(QMenu *menu, AppLanguage language, bool isMainMenu = false);
void refresh(const QList<QAction *> &items, AppLanguage language, bool isMainMenu);
}
