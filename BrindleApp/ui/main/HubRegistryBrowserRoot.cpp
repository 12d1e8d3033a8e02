#include "BrindleApp/ui/main/HubRegistryBrowserRoot.h"

#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QTimer>
#include <QVBoxLayout>

HubRegistryBrowserRoot::HubRegistryBrowserRoot(WorkspaceTabs &tabs, WorkspaceServices services, QWidget *parent)
    : QWidget(parent), m_tabs(tabs), m_services(std::move(services))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_services.registry && !m_services.store) {
        connect(m_services.registry, &HubRegistry::changed, this, &HubRegistryBrowserRoot::follow);
        // The very first drawing already shows the registry's current active store.
        build(m_services.registry->active());
    } else {
        build(m_services.store);
    }
}

void HubRegistryBrowserRoot::follow()
{
    if (!m_services.registry || m_services.store)
        return;
    HubBrowserStore *active = m_services.registry->active();
    if (m_building) {
        // A tab being made (or the one it replaces) changed the registry's choice: the build
        // under way makes the tab for it once it is done.
        m_wanted = active;
        return;
    }
    if (m_tab && active == m_active) // the very same store: nothing to rebuild
        return;
    build(active);
}

void HubRegistryBrowserRoot::build(HubBrowserStore *store)
{
    m_wanted = store;
    if (m_building)
        return;
    m_building = true;
    // Making a tab draws it once, and that first drawing may choose another hub in the registry
    // (the window's selected hub, a hub asked to be shown). The tab is made again for the newest
    // choice, a few times at most; a choice that still moves is followed on the next turn.
    for (int pass = 0; pass < maximumPasses; ++pass) {
        HubBrowserStore *target = m_wanted;
        m_active = target;
        WorkspaceServices services = m_services;
        services.store = target;
        m_tab = new WorkspaceBrowserTab(m_tabs, services, this);
        if (m_wanted == target)
            break;
    }
    layout()->addWidget(m_tab);
    // Every other tab goes: the window holds one workspace.
    for (WorkspaceBrowserTab *other : findChildren<WorkspaceBrowserTab *>(Qt::FindDirectChildrenOnly))
        if (other != m_tab)
            retire(other);
    m_building = false;
    if (m_wanted != m_active)
        QTimer::singleShot(0, this, &HubRegistryBrowserRoot::follow);
    emit tabChanged(m_tab);
}

void HubRegistryBrowserRoot::retire(WorkspaceBrowserTab *tab)
{
    layout()->removeWidget(tab);
    tab->hide();
    // Gone from the screen, it no longer follows the registry or the window's choices until it
    // is deleted (it may be the one whose drawing led here).
    if (m_services.registry)
        disconnect(m_services.registry, nullptr, tab, nullptr);
    disconnect(&m_tabs, nullptr, tab, nullptr);
    tab->deleteLater();
}
