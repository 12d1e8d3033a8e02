#include "BrindleApp/ui/shell/ApplicationMenus.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/main/WorkspaceCommands.h"

#include <QAction>
#include <QMenuBar>

ApplicationMenus::ApplicationMenus(Commands commands, QObject *parent) : QObject(parent), m_workspace(commands.workspace)
{
    make(QStringLiteral("connectHub"), commands.connectHub)->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
    make(QStringLiteral("importLegacy"), commands.importLegacy);
    // Ctrl+, on every desktop, and the desktop's own key for settings as well where it has one
    // (Ctrl+Shift+, under KDE): the standard key alone is empty on a desktop without a binding.
    QList<QKeySequence> settingsKeys{QKeySequence(QStringLiteral("Ctrl+,"))};
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Preferences))
        if (!settingsKeys.contains(key))
            settingsKeys.append(key);
    make(QStringLiteral("settings"), commands.settings)->setShortcuts(settingsKeys);
    make(QStringLiteral("quit"), commands.quit)->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    make(QStringLiteral("hubProtocol"), commands.hubProtocol)->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+P")));
    make(QStringLiteral("support"), commands.support);
}

QAction *ApplicationMenus::make(const QString &name, const std::function<void()> &run)
{
    auto *action = new QAction(this);
    action->setObjectName(name);
    action->setShortcutContext(Qt::ApplicationShortcut);
    action->setEnabled(bool(run));
    if (run)
        connect(action, &QAction::triggered, this, [run] { run(); });
    if (name == QStringLiteral("quit"))
        action->setMenuRole(QAction::QuitRole);
    m_actions.append(action);
    return action;
}

QAction *ApplicationMenus::action(const QString &name) const
{
    for (QAction *action : m_actions) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

void ApplicationMenus::install(QMenuBar *bar)
{
    action(QStringLiteral("connectHub"))->setText(L10n::tr(ru("Подключиться к хабу…")));
    action(QStringLiteral("importLegacy"))->setText(L10n::tr(ru("Импорт данных из EiskaltDC++…")));
    action(QStringLiteral("settings"))->setText(L10n::tr(ru("Настройки…")));
    action(QStringLiteral("quit"))->setText(L10n::tr(ru("Завершить {0}", QStringLiteral("KestrixDC++"))));
    action(QStringLiteral("hubProtocol"))->setText(L10n::tr(ru("Протокол хаба…")));
    action(QStringLiteral("support"))->setText(L10n::tr(ru("Поддержка KestrixDC++…")));

    bar->clear();
    QMenu *file = bar->addMenu(L10n::tr(ru("Файл")));
    if (m_workspace)
        m_workspace->addNewItems(file);
    file->addAction(action(QStringLiteral("connectHub")));
    if (m_workspace)
        m_workspace->addOpenItems(file);
    file->addSeparator();
    file->addAction(action(QStringLiteral("importLegacy")));
    file->addSeparator();
    file->addAction(action(QStringLiteral("settings")));
    file->addAction(action(QStringLiteral("quit")));
    if (m_workspace) {
        m_workspace->refresh();
        m_workspace->addViewItems(bar->addMenu(L10n::tr(ru("Вид"))));
    }
    QMenu *diagnostics = bar->addMenu(L10n::tr(ru("Диагностика")));
    diagnostics->addAction(action(QStringLiteral("hubProtocol")));
    QMenu *help = bar->addMenu(L10n::tr(ru("Справка")));
    help->addAction(action(QStringLiteral("support")));
}
