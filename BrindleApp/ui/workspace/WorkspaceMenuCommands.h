#pragma once
// Keeps the menus in the interface language chosen in the application. A menu is retitled the
// moment it opens; the main menu bar after anything that may have changed it (a window becoming
// active, items added to or changed in the bar or its top-level menus) and after a language
// switch, with at most one such retitling pending at a time.
#include <QObject>
#include <QPointer>

class QMenu;
class QMenuBar;

class WorkspaceMenuCommands : public QObject {
    Q_OBJECT
public:
    explicit WorkspaceMenuCommands(QMenuBar *mainMenu, QObject *parent = nullptr);
    ~WorkspaceMenuCommands() override;

    // Schedules one retitling of the main menu unless one is pending.
    void prepareMainMenu();
    bool refreshQueued() const { return m_refreshQueued; }
    // How many main-menu retitlings have run (for the ones who watch).
    int refreshes() const { return m_refreshes; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void menuOpened(QMenu *menu);
    void menuChanged(QObject *menu);

    QPointer<QMenuBar> m_mainMenu;
    bool m_refreshQueued = false;
    int m_refreshes = 0;
};
