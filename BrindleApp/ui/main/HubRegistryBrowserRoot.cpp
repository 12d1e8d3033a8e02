#include "BrindleApp/ui/main/HubRegistryBrowserRoot.h"

#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"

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
    if (m_tab && active == m_active) // the very same store: nothing to rebuild
        return;
    build(active);
}

void HubRegistryBrowserRoot::build(HubBrowserStore *store)
{
    m_active = store;
    WorkspaceServices services = m_services;
    services.store = store;
    WorkspaceBrowserTab *old = m_tab;
    m_tab = new WorkspaceBrowserTab(m_tabs, services, this);
    layout()->addWidget(m_tab);
    if (old) {
        layout()->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    emit tabChanged(m_tab);
}
