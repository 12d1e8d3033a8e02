#pragma once
// The application's menu commands. Each action exists once and its shortcut works in every
// window of the application; every main window shows them in its menu bar. Titles are looked
// up in the interface language each time the menus are built.
#include "BrindleApp/hubwindow/HubWindowActions.h"
#include "BrindleApp/ui/search/HubUserCommandMenus.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class NextTurn;
class QAction;
class QMenu;
class QMenuBar;
class QueueWindowCommands;
class UserDefaults;
class WorkspaceCommands;

class ApplicationMenus : public QObject {
    Q_OBJECT
public:
    struct Commands {
        // The workspace's File and View items ("Новый поиск", the sections, list opening).
        WorkspaceCommands *workspace = nullptr;
        std::function<void()> importLegacy;
        std::function<void()> settings;
        std::function<void()> quit;
        std::function<void()> hubProtocol;
        std::function<void()> support;
        // The "Хаб" menu's offer of the main window that is the active window; none without one.
        // It is read again when the menu opens and when an item is chosen.
        std::function<std::optional<HubBrowserCommandActions>()> hubActions;
        // "Режим подключения…": the settings window on its connection tab.
        std::function<void()> connectionMode;
        // Where the View menu's switch of the bottom transfers pane is kept.
        UserDefaults *defaults = nullptr;
        // The queue's "Поиск" menu and folder-order submenu.
        QueueWindowCommands *queue = nullptr;
        // The Find action of the main window in front; none without one.
        std::function<std::function<void()>()> find;
    };

    explicit ApplicationMenus(Commands commands, QObject *parent = nullptr);
    ~ApplicationMenus() override;

    // Fills a window's menu bar with the commands; a command without a target is disabled.
    void install(QMenuBar *bar);
    QAction *action(const QString &name) const;
    // The commands of the application itself (connect, import, settings, quit, protocol,
    // support), which every window of the application answers, with or without a main window.
    QList<QAction *> applicationActions() const;
    // The hub menu's submenu of the hub's own commands (shown while the hub offers some).
    QMenu *hubCommandsMenu() const { return m_hubCommands.get(); }

    // The hub menu's titles, counts and enabling for the active main window's actions now.
    void refreshHub();
    // Every title in the interface language (menus and items of every bar installed).
    void retitle();

private:
    QAction *make(const QString &name, const std::function<void()> &run);
    // Runs `use` with the active window's actions read again; nothing without them.
    std::function<void()> withHub(std::function<void(const HubBrowserCommandActions &)> use);
    void refreshTransfersPane();
    // The hub's commands into their submenu, unless it (or one of its submenus) is open.
    void fillHubCommands();
    bool showsHubCommands() const;

    struct Titled {
        QPointer<QMenu> menu;
        std::function<QString()> title;
    };

    QList<QAction *> m_actions;
    WorkspaceCommands *m_workspace = nullptr;
    std::function<std::optional<HubBrowserCommandActions>()> m_hubActions;
    QueueWindowCommands *m_queue = nullptr;
    std::function<std::function<void()>()> m_find;
    UserDefaults *m_defaults = nullptr;
    std::unique_ptr<QMenu> m_hubCommands;
    std::vector<HubUserCommandTree> m_shownCommands;
    std::optional<std::vector<HubUserCommandTree>> m_wantedCommands; // waiting to be put in
    NextTurn *m_commandsLater = nullptr;
    QList<Titled> m_menus;
};
