/*
 * Creates one set of named actions, then places those same actions in each menu bar passed to
 * install(). Hub items read their offer through a callback twice: refreshHub() reads it to title
 * and enable them, and choosing one reads it afresh before acting. The submenu of hub commands is
 * shared too and is rebuilt in two steps, with refreshHub() storing the wanted list and
 * fillHubCommands() putting it in on a later turn. retitle() sets the texts again after a language
 * change and reaches installed menus through the titles kept in m_menus.
 */
#include "BrindleApp/ui/shell/ApplicationMenus.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubwindow/HubWindowLayout.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/search/HubUserCommandMenus.h"
#include "BrindleApp/ui/main/NextTurn.h"
#include "BrindleApp/ui/main/WorkspaceCommands.h"
#include "BrindleApp/ui/queue/QueueWindowCommands.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>

ApplicationMenus::ApplicationMenus(Commands commands, QObject *parent)
    : QObject(parent), m_workspace(commands.workspace), m_hubActions(commands.hubActions), m_queue(commands.queue),
      m_find(commands.find), m_defaults(commands.defaults),
      m_hubCommands(std::make_unique<QMenu>())
{
    make(QStringLiteral("importLegacy"), commands.importLegacy);
    // Ctrl+, on every desktop, and the desktop's own key for settings as well where it has one
    // (Ctrl+Shift+, under KDE): the standard key alone is empty on a desktop without a binding.
    QList<QKeySequence> settingsKeys{QKeySequence(QStringLiteral("Ctrl+,"))};
    // A binding equal to Ctrl+, is already in the list and is skipped, so the action never carries
    // the same key twice.
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Preferences))
        if (!settingsKeys.contains(key))
            settingsKeys.append(key);
    make(QStringLiteral("settings"), commands.settings)->setShortcuts(settingsKeys);
    make(QStringLiteral("quit"), commands.quit)->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    make(QStringLiteral("hubProtocol"), commands.hubProtocol)->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+P")));
    make(QStringLiteral("support"), commands.support);

    // The "Хаб" menu acts on the hub of the main window in front. Connecting (Ctrl+K) is offered
    // there in the hub sections; elsewhere, and with no main window in front, it is disabled.
    make(QStringLiteral("connectHub"), withHub([](const HubBrowserCommandActions &a) {
        // The flag is tested again at the moment of choosing, because the item may have been
        // enabled for a state the hub has since left.
        if (a.canConnect && a.connect)
            a.connect();
    }))->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
    make(QStringLiteral("hub.disconnect"), withHub([](const HubBrowserCommandActions &a) {
        if (a.canDisconnect && a.disconnect)
            a.disconnect();
    }));
    make(QStringLiteral("hub.reconnect"), withHub([](const HubBrowserCommandActions &a) {
        if (a.reconnect)
            a.reconnect();
    }))->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    make(QStringLiteral("hub.reconnectWaiting"), withHub([](const HubBrowserCommandActions &a) {
        if (a.reconnectWaiting)
            a.reconnectWaiting();
    }))->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+R")));
    make(QStringLiteral("hub.connectMarked"), withHub([](const HubBrowserCommandActions &a) {
        if (a.connectMarked)
            a.connectMarked();
    }));
    make(QStringLiteral("hub.newConversation"), withHub([](const HubBrowserCommandActions &a) {
        if (a.canWrite && a.newConversation)
            a.newConversation();
    }));
    // Without commands of the hub the item is a plain one that stays disabled.
    make(QStringLiteral("hub.commands"), {});
    m_hubCommands->setObjectName(QStringLiteral("hub.commandsMenu"));
    // The hub's commands are put in on a later turn, never under a chosen item on its way out,
    // and a menu open now is filled again once it closes.
    m_commandsLater = new NextTurn(this, [this] { fillHubCommands(); });
    // Takes up a fill that fillHubCommands() put off because the menu was open. The request still
    // goes through the later turn, as the menu is only about to hide at this point.
    connect(m_hubCommands.get(), &QMenu::aboutToHide, this, [this] {
        if (m_wantedCommands)
            m_commandsLater->request();
    });
    make(QStringLiteral("hub.connectionMode"), commands.connectionMode);
    // With no function to run, make() leaves this action disabled and unconnected; the lines below
    // enable it and connect it when there are defaults to write to.
    QAction *pane = make(QStringLiteral("transfersPane"), {});
    pane->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    pane->setCheckable(true);
    pane->setEnabled(m_defaults != nullptr);
    if (m_defaults) {
        // Listens to triggered and not toggled: setChecked() in refreshTransfersPane() does not
        // emit triggered, so showing a stored value never writes it back.
        connect(pane, &QAction::triggered, this, [this](bool shows) { m_defaults->set(HubWindowLayout::showsTransfersPaneKey, shows); });
        connect(m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
            if (key == HubWindowLayout::showsTransfersPaneKey)
                refreshTransfersPane();
        });
    }
    refreshTransfersPane();

    connect(qApp, &QApplication::focusChanged, this, &ApplicationMenus::refreshHub);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &ApplicationMenus::refreshHub);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &ApplicationMenus::retitle);
    // Gives the actions their first titles and, through refreshHub(), their first hub state. It
    // looks actions up by name and uses them unchecked, so it has to come after the last make().
    retitle();
}

// Members are destroyed in reverse order of declaration, so m_wantedCommands, which the
// aboutToHide handler reads, is gone before m_hubCommands.
ApplicationMenus::~ApplicationMenus()
{
    // The submenu goes after the members its closing would read.
    m_hubCommands->disconnect(this);
}

std::function<void()> ApplicationMenus::withHub(std::function<void(const HubBrowserCommandActions &)> use)
{
    return [this, use = std::move(use)] {
        if (!m_hubActions)
            return;
        if (const std::optional<HubBrowserCommandActions> actions = m_hubActions())
            use(*actions);
    };
}

void ApplicationMenus::refreshTransfersPane()
{
    // Shown unless switched off: a profile that never chose shows the pane.
    const QVariant shows = m_defaults ? m_defaults->value(HubWindowLayout::showsTransfersPaneKey) : QVariant();
    // An unset key gives an invalid value and a checked item; a stored false is valid and unchecks
    // it.
    action(QStringLiteral("transfersPane"))->setChecked(!shows.isValid() || shows.toBool());
}

void ApplicationMenus::refreshHub()
{
    using K = HubMenuItem::Kind;
    // "Найти…" follows the window in front as the hub menu does; chosen, it asks again.
    if (m_queue) {
        // m_find() returns a function, and only its presence is tested here; nothing is run.
        const bool finds = m_find && m_find();
        // Captures a copy of m_find and not this object, and asks for the function again when run,
        // so the window in front at that time answers.
        m_queue->setFind(finds ? std::function<void()>([find = m_find] {
            if (const std::function<void()> now = find())
                now();
        })
                               : std::function<void()>());
    }
    const std::optional<HubBrowserCommandActions> actions = m_hubActions ? m_hubActions() : std::nullopt;
    for (const HubMenuItem &item : HubMenu::items(actions)) {
        QAction *target = nullptr;
        switch (item.kind) {
        case K::connect: target = action(QStringLiteral("connectHub")); break;
        case K::disconnect: target = action(QStringLiteral("hub.disconnect")); break;
        case K::reconnect: target = action(QStringLiteral("hub.reconnect")); break;
        case K::reconnectWaiting: target = action(QStringLiteral("hub.reconnectWaiting")); break;
        case K::connectMarked: target = action(QStringLiteral("hub.connectMarked")); break;
        case K::newConversation: target = action(QStringLiteral("hub.newConversation")); break;
        case K::commands: {
            QAction *plain = action(QStringLiteral("hub.commands"));
            plain->setText(item.title);
            m_hubCommands->setTitle(item.title);
            std::vector<HubUserCommandTree> commands;
            if (item.submenu && actions)
                commands = HubUserCommandTree::build(actions->commands, 0);
            // The list is compared with what the submenu holds, not with what is waiting. If A is
            // shown, B is waiting and the hub goes back to A, the waiting B is dropped and the
            // submenu stays as it is. With no submenu offered the list is empty, which also clears
            // out the commands of a previous hub.
            if (commands == m_shownCommands) {
                m_wantedCommands.reset();
            } else {
                m_wantedCommands = std::move(commands);
                m_commandsLater->request();
            }
            // The plain item and the submenu stand for the same entry, and exactly one of them is
            // visible at a time.
            plain->setVisible(!item.submenu);
            plain->setEnabled(false);
            m_hubCommands->menuAction()->setVisible(item.submenu);
            // The entry is fully handled here, and target is still null, so the code after the
            // switch must not be reached.
            continue;
        }
        case K::connectionMode: target = action(QStringLiteral("hub.connectionMode")); break;
        case K::separator: continue;
        }
        // Needs a non-null target: a new kind of item needs both a case above and an action made
        // under the same name in the constructor.
        target->setText(item.title);
        // "Режим подключения…" opens the settings window, which keeps to whether that exists.
        if (item.kind != K::connectionMode)
            target->setEnabled(item.enabled);
    }
}

bool ApplicationMenus::showsHubCommands() const
{
    if (m_hubCommands->isVisible())
        return true;
    // The search is recursive, so an open submenu at any depth counts.
    for (const QMenu *submenu : m_hubCommands->findChildren<QMenu *>())
        if (submenu->isVisible())
            return true;
    return false;
}

void ApplicationMenus::fillHubCommands()
{
    m_commandsLater->done();
    // When the menu is open the wanted list is kept, and the aboutToHide handler asks for another
    // turn.
    if (!m_wantedCommands || showsHubCommands())
        return;
    // clear() leaves the submenus alone: they are children of the menu, not of its actions.
    for (QMenu *submenu : m_hubCommands->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        delete submenu;
    m_hubCommands->clear();
    // Moved before filling, so the submenu is built from the member that stays alive and that
    // refreshHub() compares with next time.
    m_shownCommands = std::move(*m_wantedCommands);
    m_wantedCommands.reset();
    // The offer is read again when a command is chosen, so the command goes to the hub in front
    // then, or nowhere if there is none.
    HubUserCommandMenu::fill(*m_hubCommands, m_shownCommands, [this](const HubUserCommand &command) {
        if (!m_hubActions)
            return;
        if (const std::optional<HubBrowserCommandActions> now = m_hubActions(); now && now->runCommand)
            now->runCommand(command);
    });
}

// The object name is the key that action() searches by, so it has to be unique; with duplicates
// the first one made would be found. An empty function gives a disabled action with nothing
// connected.
QAction *ApplicationMenus::make(const QString &name, const std::function<void()> &run)
{
    auto *action = new QAction(this);
    action->setObjectName(name);
    action->setShortcutContext(Qt::ApplicationShortcut);
    action->setEnabled(bool(run));
    if (run)
        connect(action, &QAction::triggered, this, [run] { run(); });
    // The role lets macOS move the item into its application menu whatever the translated title
    // says.
    if (name == QStringLiteral("quit"))
        action->setMenuRole(QAction::QuitRole);
    m_actions.append(action);
    return action;
}

// Gives null for an unknown name. The callers in this class use the result unchecked, so renaming
// an action means changing each lookup of it as well.
QAction *ApplicationMenus::action(const QString &name) const
{
    for (QAction *action : m_actions) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

QList<QAction *> ApplicationMenus::applicationActions() const
{
    QList<QAction *> out;
    for (const char *name : {"connectHub", "importLegacy", "settings", "quit", "hubProtocol", "support"})
        out.append(action(QLatin1String(name)));
    return out;
}

void ApplicationMenus::retitle()
{
    action(QStringLiteral("importLegacy"))->setText(L10n::tr(ru("Импорт данных из EiskaltDC++…")));
    action(QStringLiteral("settings"))->setText(L10n::tr(ru("Настройки…")));
    action(QStringLiteral("quit"))->setText(L10n::tr(ru("Завершить {0}", QStringLiteral("KestrixDC++"))));
    action(QStringLiteral("hubProtocol"))->setText(L10n::tr(ru("Протокол хаба…")));
    action(QStringLiteral("support"))->setText(L10n::tr(ru("Поддержка KestrixDC++…")));
    action(QStringLiteral("transfersPane"))->setText(HubMenu::transfersPaneTitle());
    // The hub menu's items get their titles from HubMenu, so they follow the language through this
    // call and not through the lines above.
    refreshHub();
    if (m_workspace)
        m_workspace->refresh();
    // A menu brings its own items up to date as it opens; they are retitled the same way now,
    // so no item waits for its menu to be opened to show the new language.
    for (const Titled &titled : std::as_const(m_menus))
        if (titled.menu) {
            // The pointer turns null when a menu is deleted with its window's bar, and such
            // entries are passed over.
            titled.menu->setTitle(titled.title());
            emit titled.menu->aboutToShow();
        }
}

void ApplicationMenus::install(QMenuBar *bar)
{
    retitle();
    bar->clear();
    // The title function is called once for the menu being made and then stored, so retitle() can
    // call it again in another language.
    const auto menu = [this, bar](std::function<QString()> title) {
        QMenu *made = bar->addMenu(title());
        m_menus.append({made, std::move(title)});
        return made;
    };
    QMenu *file = menu([] { return L10n::tr(ru("Файл")); });
    if (m_workspace)
        m_workspace->addNewItems(file);
    if (m_workspace)
        m_workspace->addOpenItems(file);
    file->addSeparator();
    file->addAction(action(QStringLiteral("importLegacy")));
    file->addSeparator();
    file->addAction(action(QStringLiteral("settings")));
    file->addAction(action(QStringLiteral("quit")));
    if (m_workspace) {
        m_workspace->refresh();
        QMenu *view = menu([] { return L10n::tr(ru("Вид")); });
        m_workspace->addViewItems(view);
        // The bottom pane's switch follows the sidebar's.
        const QList<QAction *> items = view->actions();
        const qsizetype sidebar = items.indexOf(m_workspace->action(QStringLiteral("sidebar")));
        // With the sidebar at index 2 of 5 items, this is item 3, and the switch goes in before
        // it. If the sidebar is last or not found, it is null, and insertAction() then appends.
        QAction *after = sidebar >= 0 && sidebar + 1 < items.size() ? items[sidebar + 1] : nullptr;
        view->insertAction(after, action(QStringLiteral("transfersPane")));
        if (m_queue) {
            QMenu *order = m_queue->folderOrderMenu(view);
            order->setObjectName(QStringLiteral("menu.queueFolderOrder"));
            m_menus.append({order, [] { return L10n::tr(ru("Сортировать папки очереди")); }});
            // Inserted before the same item as the switch but after it in time, so the order
            // becomes sidebar, transfers pane, folder order, then the rest.
            view->insertMenu(after, order);
        }
    }
    if (m_queue) {
        QMenu *search = m_queue->searchMenu(bar);
        search->setObjectName(QStringLiteral("menu.search"));
        // Opening this menu also refreshes the Find item, which refreshHub() hands to the queue's
        // commands.
        connect(search, &QMenu::aboutToShow, this, &ApplicationMenus::refreshHub);
        m_menus.append({search, [] { return L10n::tr(ru("Поиск")); }});
        bar->addMenu(search);
    }
    QMenu *hub = menu([] { return L10n::tr(ru("Хаб")); });
    hub->setObjectName(QStringLiteral("menu.hub"));
    connect(hub, &QMenu::aboutToShow, this, &ApplicationMenus::refreshHub);
    hub->addAction(action(QStringLiteral("connectHub")));
    hub->addAction(action(QStringLiteral("hub.disconnect")));
    hub->addAction(action(QStringLiteral("hub.reconnect")));
    hub->addAction(action(QStringLiteral("hub.reconnectWaiting")));
    hub->addAction(action(QStringLiteral("hub.connectMarked")));
    hub->addSeparator();
    hub->addAction(action(QStringLiteral("hub.newConversation")));
    hub->addAction(action(QStringLiteral("hub.commands")));
    // addMenu() does not take ownership, so the one submenu can hang in the hub menu of several
    // bars while the unique_ptr keeps it alive.
    hub->addMenu(m_hubCommands.get());
    hub->addSeparator();
    hub->addAction(action(QStringLiteral("hub.connectionMode")));
    QMenu *diagnostics = menu([] { return L10n::tr(ru("Диагностика")); });
    diagnostics->addAction(action(QStringLiteral("hubProtocol")));
    QMenu *help = menu([] { return L10n::tr(ru("Справка")); });
    help->addAction(action(QStringLiteral("support")));
    refreshHub();
}
