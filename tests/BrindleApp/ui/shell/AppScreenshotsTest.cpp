// The application as KestrixDC makes it, on a platform that names no icon theme (a bare window
// manager): the icons come from an installed theme all the same, and pictures of the downloads
// section and of every settings pane are kept in both languages.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/settings/SettingsPane.h"
#include "BrindleApp/ui/app/IconTheme.h"
#include "BrindleApp/ui/main/WorkspaceIcons.h"
#include "BrindleApp/ui/settings/SettingsWindow.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

TEST(AppScreenshots, IconsComeFromAnInstalledThemeWithoutADesktop)
{
    if (!IconTheme::isInstalled(QStringLiteral("Adwaita")) && !QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita/index.theme")))
        GTEST_SKIP() << "no Adwaita icon theme installed";
    // What a bare window manager gives: no theme named at all.
    QIcon::setThemeName(QString());
    QTemporaryDir config;
    UserDefaults defaults(config.path());
    KestrixDCApp root(defaults);
    ShellApplication shell(root);
    EXPECT_EQ(QIcon::themeName(), QStringLiteral("Adwaita"));
    // The sidebar's and the toolbars' names are the theme's own, not the drawn dot.
    for (const char *symbol : {"network", "magnifyingglass", "tray.and.arrow.down", "arrow.up.arrow.down", "checkmark.circle",
                               "tray.and.arrow.up", "person.2"}) {
        const QString name = WorkspaceIcons::themeName(QString::fromLatin1(symbol));
        EXPECT_TRUE(QIcon::hasThemeIcon(name)) << name.toStdString();
    }
    for (const char *name : {"media-playback-pause", "media-playback-start", "edit-delete", "folder", "list-add", "list-remove"})
        EXPECT_TRUE(QIcon::hasThemeIcon(QString::fromLatin1(name))) << name;

    // A desktop that names a theme of its own keeps it.
    QIcon::setThemeName(QStringLiteral("hicolor"));
    EXPECT_EQ(IconTheme::ensureInstalled(), QStringLiteral("Adwaita")) << "hicolor alone has none of our icons";
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    EXPECT_EQ(IconTheme::ensureInstalled(), QStringLiteral("Adwaita"));
}

TEST(AppScreenshots, TheDownloadsSectionAndTheSettingsPanesInBothLanguages)
{
    QTemporaryDir config;
    UserDefaults defaults(config.path());
    KestrixDCApp root(defaults);
    const QString folder = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
    QDir().mkpath(folder);
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        LanguageSelection::shared().select(language);
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png");
        ShellApplication shell(root);
        shell.start({});
        ASSERT_TRUE(shell.mainWindow());
        root.tabs().setSection(WorkspaceSection::downloads);
        QTest::qWait(300);
        EXPECT_TRUE(shell.mainWindow()->grab().save(folder + QStringLiteral("app-downloads") + suffix));

        ASSERT_TRUE(shell.windows().open(QStringLiteral("settings")));
        QWidget *window = shell.windows().window(QStringLiteral("settings"));
        ASSERT_TRUE(window);
        auto *settings = qobject_cast<SettingsWindow *>(window);
        if (!settings)
            settings = window->findChild<SettingsWindow *>();
        ASSERT_TRUE(settings);
        for (SettingsPane pane : SettingsPanes::all()) {
            settings->select(pane);
            QTest::qWait(100);
            window->adjustSize();
            QApplication::processEvents();
            EXPECT_TRUE(window->grab().save(folder + QStringLiteral("app-settings-") + SettingsPanes::rawValue(pane) + suffix));
        }
        shell.windows().closeAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    LanguageSelection::shared().select(AppLanguage::russian);
}
