#pragma once
// The application's menu commands. Each action exists once and its shortcut works in every
// window of the application; every main window shows them in its menu bar. Titles are looked
// up in the interface language each time the menus are built.
#include <QObject>

#include <functional>

class QAction;
class QMenuBar;
class WorkspaceCommands;

class ApplicationMenus : public QObject {
    Q_OBJECT
public:
    struct Commands {
        // The workspace's File and View items ("Новый поиск", the sections, list opening).
        WorkspaceCommands *workspace = nullptr;
        std::function<void()> connectHub;
        std::function<void()> importLegacy;
        std::function<void()> settings;
        std::function<void()> quit;
        std::function<void()> hubProtocol;
        std::function<void()> support;
    };

    explicit ApplicationMenus(Commands commands, QObject *parent = nullptr);

    // Fills a window's menu bar with the commands; a command without a target is disabled.
    void install(QMenuBar *bar);
    QAction *action(const QString &name) const;

private:
    QAction *make(const QString &name, const std::function<void()> &run);

    QList<QAction *> m_actions;
    WorkspaceCommands *m_workspace = nullptr;
};
