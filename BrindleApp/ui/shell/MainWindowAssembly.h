#pragma once
// The main window as the application puts it together: the application's menus in its bar, kept
// in the interface language as menus open, windows come forward and the language changes; Find
// left to the menus; the hub menu following the window; and the section views over the stores.
#include "BrindleApp/ui/main/WorkspaceServices.h"
#include "BrindleApp/ui/shell/ApplicationMenus.h"
#include "BrindleApp/ui/shell/SectionViews.h"

class DockTile;
class MainWindow;
class WorkspaceTabs;

namespace MainWindowAssembly {
// The menus' commands that act on the main window in front: the hub menu's offer and Find.
void followFrontWindow(ApplicationMenus::Commands &commands);
// A new main window (the caller owns it), not yet shown.
MainWindow *make(WorkspaceTabs &tabs, DockTile *badge, ApplicationMenus &menus, WorkspaceServices services,
                 SectionViews::Extra extra);
}
