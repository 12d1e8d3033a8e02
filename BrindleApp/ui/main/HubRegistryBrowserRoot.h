#pragma once
// The main window's content: one browser tab for the hub registry's active store, built anew
// when the registry names another store as active (the same store again changes nothing).
// Without a registry it shows one tab for the services' store.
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
    void build(HubBrowserStore *store);

    WorkspaceTabs &m_tabs;
    WorkspaceServices m_services;
    QPointer<HubBrowserStore> m_active;
    WorkspaceBrowserTab *m_tab = nullptr;
};
