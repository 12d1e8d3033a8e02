#pragma once
// The main window's content: one browser tab for the hub registry's active store, built anew
// when the registry names another store as active (the same store again changes nothing).
// Without a registry it shows one tab for the services' store. A change announced while a tab
// is being made is built once that tab is done, never inside it: the root holds one tab.
#include "BrindleApp/ui/main/WorkspaceServices.h"

#include <QPointer>
#include <QWidget>

#include "BrindleApp/hubs/HubBrowserStore.h"
class WorkspaceBrowserTab;
class WorkspaceTabs;

class HubRegistryBrowserRoot : public QWidget {
    Q_OBJECT
public:
    HubRegistryBrowserRoot(WorkspaceTabs &tabs, WorkspaceServices services, QWidget *parent = nullptr);

    WorkspaceBrowserTab *tab() const { return m_tab; }
    HubBrowserStore *activeStore() const { return m_active; }
    // Follows the registry now (also run on every change the registry announces).
    void follow();

signals:
    // A new tab replaced the old one (which is deleted later).
    void tabChanged(WorkspaceBrowserTab *tab);

private:
    static constexpr int maximumPasses = 4;

    void build(HubBrowserStore *store);
    void retire(WorkspaceBrowserTab *tab);

    WorkspaceTabs &m_tabs;
    WorkspaceServices m_services;
    QPointer<HubBrowserStore> m_active;
    QPointer<HubBrowserStore> m_wanted;
    WorkspaceBrowserTab *m_tab = nullptr;
    bool m_building = false;
};
