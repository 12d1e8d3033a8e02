#pragma once
// What the hub view tests share: a screenshot in both interface languages and finding a menu
// entry by its object name.
#include "AppLocalization/LanguageSelection.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QWidget>
#include <gtest/gtest.h>

namespace hubviewstest {

// The widget grabbed in English and then in Russian (the language it ends in), as
// <build>/screenshots/<name>-en.png and -ru.png.
inline void shootBoth(QWidget &widget, const QString &name)
{
    for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
        LanguageSelection::shared().select(language);
        QApplication::processEvents();
        const QString path = QStringLiteral(KX_BINARY_DIR "/screenshots/") + name + QLatin1Char('-') +
                             (language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en")) +
                             QStringLiteral(".png");
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    }
}

inline QAction *menuAction(QMenu &menu, const char *name)
{
    for (QAction *a : menu.findChildren<QAction *>()) {
        if (a->objectName() == QLatin1String(name))
            return a;
    }
    return nullptr;
}

}
