#include "BrindleApp/ui/shell/MainWindowAssembly.h"

#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/workspace/WorkspaceMenuCommands.h"

#include <QMenuBar>
#include <QPointer>

void MainWindowAssembly::followFrontWindow(ApplicationMenus::Commands &commands)
{
    commands.hubActions = []() -> std::optional<HubBrowserCommandActions> {
        auto *window = dynamic_cast<MainWindow *>(WorkspaceCommandTarget::focused());
        return window ? window->hubCommandActions() : std::nullopt;
    };
    commands.find = []() -> std::function<void()> {
        auto *window = dynamic_cast<MainWindow *>(WorkspaceCommandTarget::focused());
        if (!window)
            return {};
        return [window = QPointer<MainWindow>(window)] {
            if (window && window->content())
                window->content()->focusSearch();
        };
    };
}

MainWindow *MainWindowAssembly::make(WorkspaceTabs &tabs, DockTile *badge, ApplicationMenus &menus, WorkspaceServices services,
                                     SectionViews::Extra extra)
{
    auto *window = new MainWindow(tabs, badge);
    menus.install(window->menuBar());
    // Ctrl+F is the "Поиск" menu's; a second action on the window would make it ambiguous.
    window->leaveFindToMenus();
    // Menus opened later (and the bar after a window comes to the front) are retitled too.
    new WorkspaceMenuCommands(window->menuBar(), window);
    QObject::connect(window, &MainWindow::commandsChanged, &menus, &ApplicationMenus::refreshHub);
    window->setServices(services);
    new SectionViews(*window, std::move(services), std::move(extra));
    return window;
}
