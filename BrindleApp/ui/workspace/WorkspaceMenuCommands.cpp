#include "BrindleApp/ui/workspace/WorkspaceMenuCommands.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/ui/app/NativeMenuLocalization.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

WorkspaceMenuCommands::WorkspaceMenuCommands(QMenuBar *mainMenu, QObject *parent) : QObject(parent), m_mainMenu(mainMenu)
{
    // Menus are shown, changed and windows activated anywhere in the application; an
    // application-wide filter sees them all without each menu knowing about us.
    qApp->installEventFilter(this);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageDidChange, this, &WorkspaceMenuCommands::prepareMainMenu);
    prepareMainMenu();
}

WorkspaceMenuCommands::~WorkspaceMenuCommands()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void WorkspaceMenuCommands::prepareMainMenu()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // A zero timer also runs inside a menu's own event loop, so an open menu does not delay it.
    QTimer::singleShot(0, this, [this] {
        if (m_mainMenu) {
            NativeMenuLocalization::refresh(m_mainMenu.data(), L10n::language());
            ++m_refreshes;
        }
        m_refreshQueued = false;
    });
}

void WorkspaceMenuCommands::menuOpened(QMenu *menu)
{
    NativeMenuLocalization::refresh(menu, L10n::language(), false);
    prepareMainMenu();
}

void WorkspaceMenuCommands::menuChanged(QObject *menu)
{
    if (!m_mainMenu)
        return;
    // The bar itself or one of its top-level menus; deeper menus are retitled when they open.
    if (menu == m_mainMenu) {
        prepareMainMenu();
        return;
    }
    for (QAction *item : m_mainMenu->actions()) {
        if (item->menu() == menu) {
            prepareMainMenu();
            return;
        }
    }
}

bool WorkspaceMenuCommands::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (auto *menu = qobject_cast<QMenu *>(watched))
            menuOpened(menu);
        break;
    case QEvent::WindowActivate:
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow() && !qobject_cast<QMenu *>(watched))
            prepareMainMenu();
        break;
    case QEvent::ActionAdded:
    case QEvent::ActionChanged:
        if (qobject_cast<QMenu *>(watched) || qobject_cast<QMenuBar *>(watched))
            menuChanged(watched);
        break;
    default:
        break;
    }
    return false;
}
