/*
 * Builds one action per command in the constructor, finds them again by object name, and lends the
 * same objects to the menus and to whichever window is active. A trigger goes to the tabs model,
 * or to the main window that is active at that moment. refresh() recomputes the titles and what is
 * enabled: once at construction, then when the focus or the language changes and before a watched
 * menu shows. It uses the actions it looks up without checking them, so all of them must be made
 * before its first call.
 */
#include "BrindleApp/ui/main/WorkspaceCommands.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QWindow>

using namespace WorkspaceSections;

// The cast goes sideways, from the widget to an interface that QWidget knows nothing of, so it
// needs the window's real type at run time. It gives null without an active window and also when
// the active one is of another kind, such as a dialog; callers test for that.
WorkspaceCommandTarget *WorkspaceCommandTarget::focused()
{
    return dynamic_cast<WorkspaceCommandTarget *>(QApplication::activeWindow());
}

WorkspaceCommands::WorkspaceCommands(WorkspaceTabs &tabs, std::function<void()> openBrowser, QObject *parent)
    : QObject(parent), m_tabs(tabs), m_openBrowser(std::move(openBrowser))
{
    make(QStringLiteral("newSearch"), QKeySequence(QStringLiteral("Ctrl+Shift+F")), [this] {
        if (m_tabs.onNewSearch)
            m_tabs.onNewSearch();
    });
    const QList<WorkspaceSection> &sections = allCases();
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const WorkspaceSection section = sections[i];
        // The tenth section wraps to zero: index 0 gives 1, index 8 gives 9, and index 9 gives 10
        // % 10 = 0. An eleventh would get 1 again and clash with the first.
        const QString digit = QString::number((i + 1) % 10);
        // The section is captured by value because the action outlives the loop. The name built
        // here must match the one sectionAction() looks up.
        make(QStringLiteral("section.") + rawValue(section), QKeySequence(QStringLiteral("Ctrl+") + digit), [this, section] {
            // The section is switched either way; a closed main window is opened on it.
            if (!m_tabs.navigate(section) && m_openBrowser)
                m_openBrowser();
        });
    }
    make(QStringLiteral("openFileList"), QKeySequence(QStringLiteral("Ctrl+Shift+O")), [] {
        // Looked up when triggered, not when the action is made: the active window may have
        // changed since then, or there may be none.
        if (WorkspaceCommandTarget *target = WorkspaceCommandTarget::focused())
            target->openFileList();
    });
    // Ctrl+Alt chords are taken by desktop shells; F9 and F11 are what Linux applications use.
    make(QStringLiteral("sidebar"), QKeySequence(Qt::Key_F9), [] {
        if (WorkspaceCommandTarget *target = WorkspaceCommandTarget::focused())
            target->setSidebarShown(!target->sidebarShown());
    });
    make(QStringLiteral("fullScreen"), QKeySequence(QKeySequence::FullScreen), [] {
        // Asked again here, although refresh() disables the action: the enabled state is only as
        // recent as the last refresh.
        if (WorkspaceCommandTarget *target = WorkspaceCommandTarget::focused(); target && target->canFullScreen())
            target->toggleFullScreen();
    });
    connect(qApp, &QApplication::focusChanged, this, &WorkspaceCommands::refresh);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &WorkspaceCommands::refresh);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &WorkspaceCommands::refresh);
    refresh();
}

WorkspaceCommands::~WorkspaceCommands() = default;

QAction *WorkspaceCommands::make(const QString &name, const QKeySequence &shortcut, std::function<void()> run)
{
    auto *action = new QAction(this);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::ApplicationShortcut);
    // The wrapper drops the checked flag that triggered carries, as the stored function takes no
    // argument. With this object as the context, the connection ends with it.
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    m_actions.append(action);
    return action;
}

QAction *WorkspaceCommands::action(const QString &name) const
{
    for (QAction *action : m_actions)
        if (action->objectName() == name)
            return action;
    // Null for an unknown name. refresh() calls through the result directly, so a name changed in
    // the constructor has to change there too.
    return nullptr;
}

QAction *WorkspaceCommands::sectionAction(WorkspaceSection section) const
{
    return action(QStringLiteral("section.") + rawValue(section));
}

void WorkspaceCommands::refresh()
{
    // The shortcuts work in every window of the application, also while no main window exists:
    // Qt matches an application shortcut only through a visible widget it belongs to, so the
    // active window (settings, connect, …) carries the actions too.
    // The focus also moves while a window is being destroyed, when it has already let go of
    // its actions: they are handed on a turn later, to a window that still exists then.
    if (QPointer<QWidget> active = QApplication::activeWindow())
        QTimer::singleShot(0, this, [this, active] {
            if (active)
                for (QAction *action : std::as_const(m_actions))
                    if (!active->actions().contains(action))
                        active->addAction(action);
        });
    // Null while another kind of window, or none, is active. The lines below must allow for that
    // in both the title and the enabled state.
    WorkspaceCommandTarget *target = WorkspaceCommandTarget::focused();
    action(QStringLiteral("newSearch"))->setText(L10n::tr(ru("Новый поиск")));
    for (WorkspaceSection section : allCases())
        sectionAction(section)->setText(title(section));
    QAction *open = action(QStringLiteral("openFileList"));
    open->setText(L10n::tr(ru("Открыть список файлов…")));
    open->setEnabled(target != nullptr);
    QAction *sidebar = action(QStringLiteral("sidebar"));
    // Without a target the title falls back to the hiding form, and the action is disabled on the
    // next line.
    sidebar->setText(target && !target->sidebarShown() ? L10n::tr(ru("Показать боковое меню")) : L10n::tr(ru("Скрыть боковое меню")));
    sidebar->setEnabled(target != nullptr);
    QAction *fullScreen = action(QStringLiteral("fullScreen"));
    fullScreen->setText(target && target->isFullScreenWindow() ? L10n::tr(ru("Выйти из полноэкранного режима"))
                                                               : L10n::tr(ru("Перейти в полноэкранный режим")));
    fullScreen->setEnabled(target && target->canFullScreen());
}

void WorkspaceCommands::watch(QMenu *menu)
{
    // The File menu is watched twice, by addNewItems() and by addOpenItems(); the unique
    // connection keeps that to one refresh per opening. Qt can only detect the duplicate because
    // the slot is a member function, not a lambda.
    connect(menu, &QMenu::aboutToShow, this, &WorkspaceCommands::refresh, Qt::UniqueConnection);
}

void WorkspaceCommands::addNewItems(QMenu *file)
{
    watch(file);
    // The menu only shows the action; this object stays its owner, so the same action can sit in
    // several menus and windows.
    file->addAction(action(QStringLiteral("newSearch")));
    file->addSeparator();
}

void WorkspaceCommands::addOpenItems(QMenu *file)
{
    watch(file);
    file->addSeparator();
    file->addAction(action(QStringLiteral("openFileList")));
}

void WorkspaceCommands::addViewItems(QMenu *view)
{
    watch(view);
    for (WorkspaceSection section : allCases())
        view->addAction(sectionAction(section));
    view->addSeparator();
    view->addAction(action(QStringLiteral("sidebar")));
    view->addAction(action(QStringLiteral("fullScreen")));
}

void WorkspaceCommands::install(QMenuBar *bar)
{
    refresh();
    QMenu *file = bar->addMenu(L10n::tr(ru("Файл")));
    addNewItems(file);
    // Called back to back, the two groups leave two separators side by side; QMenu collapses them
    // into one by default.
    addOpenItems(file);
    addViewItems(bar->addMenu(L10n::tr(ru("Вид"))));
}
