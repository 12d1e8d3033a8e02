#pragma once
// The shell on screen: the window manager with the main window, the application menus, the
// operations several hooks share (a fresh search, the connect window, a magnet's search, a link
// that was not opened), the main window's appear action, and quitting — from the menu, or from
// a signal, which takes the same road and cannot be refused.
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"

#include <QObject>
#include <QUuid>
#include <QWidget>
#include <QStringList>

#include <functional>

#include <memory>
#include <optional>

class ApplicationMenus;
class KestrixDCApp;
class QueueWindowCommands;
class ResponderSearchFeed;
class WorkspaceCommands;
struct WorkspaceServices;
class MagnetLink;
class MainWindow;
class WindowManager;

class ShellApplication : public QObject {
    Q_OBJECT
public:
    // Runs the EiskaltDC++ import with its windows on the given window; without one given, the
    // import command over the application's stores with the LegacyImportViews windows.
    using ImportCommand = std::function<void(QWidget *window)>;

    explicit ShellApplication(KestrixDCApp &app, ImportCommand import = {}, QObject *parent = nullptr);
    ~ShellApplication() override;

    WindowManager &windows() { return *m_windows; }
    ApplicationMenus &menus() { return *m_menus; }
    WorkspaceCommands &workspaceCommands() { return *m_workspaceCommands; }
    // The composition root's stores as a main window shows them.
    WorkspaceServices services();
    MainWindow *mainWindow() const;

    // A single window of the application ("connect-hub", "hub-protocol", "feedback", "settings"):
    // its menu command is enabled from now on.
    void registerWindow(const QString &identifier, std::function<QWidget *()> factory);

    // Opens the main window; links given are acted on once it has appeared.
    void start(const QStringList &links);
    // Links and reopen requests from a later start of the program.
    void handOver(const QStringList &links);

    void openSearch();
    void showConnection(const std::optional<HubFavorite> &favorite);
    void showConnectionTo(const QString &address);
    void showSearch(const MagnetLink &link);
    void reportLink(const QString &text);

    // The Quit command; a signal's quit.
    void quit();
    void quitOnSignal();
    // The display went away. Qt says so and then ends the process itself, from inside its event
    // loop, which never runs again: what is being typed is handed over and the quit's first steps
    // (the transfer history and the friends written) run now, on the spot.
    void saveOnDisplayLoss();

signals:
    // The main window has shown its content (every time it is opened).
    void mainWindowAppeared(MainWindow *window);

private:
    void registerWindows();
    // The connect window's way in: through the registry, which then shows that hub.
    HubConnectionWindow::ConnectThrough connectThrough();
    void runImport(QWidget *window);
    void appear(MainWindow *window);
    void openBrowser();
    void finished(bool terminate);
    void enableWindowCommands();
    // "Искать другие источники": a TTH search over the connected hubs whose answers become the
    // queued file's sources, shown in the search section.
    void searchSources(const QUuid &job);

    KestrixDCApp &m_app;
    ImportCommand m_import;
    // The windows go first when the shell ends: they read the feed and the commands.
    std::unique_ptr<ResponderSearchFeed> m_searchSpy;
    std::unique_ptr<WorkspaceCommands> m_workspaceCommands;
    std::unique_ptr<QueueWindowCommands> m_queueCommands;
    std::unique_ptr<WindowManager> m_windows;
    std::unique_ptr<ApplicationMenus> m_menus;
    bool m_autoConnectStarted = false;
};
