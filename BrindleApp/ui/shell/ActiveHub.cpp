/*
 * Holds one child widget for the registry's active store; the registry's change signal runs
 * follow(), which drops the old widget and has the factory make the next.
 */
#include "BrindleApp/ui/shell/ActiveHub.h"

#include "BrindleApp/hubs/HubRegistry.h"

#include <QVBoxLayout>

ActiveHub::ActiveHub(HubRegistry &registry, Content content, QWidget *parent)
    : QWidget(parent), m_registry(&registry), m_make(std::move(content))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&registry, &HubRegistry::changed, this, &ActiveHub::follow);
    follow();
}

HubBrowserStore *ActiveHub::store() const
{
    return m_store;
}

void ActiveHub::follow()
{
    HubBrowserStore *active = m_registry ? m_registry->active() : nullptr;
    // A signal that leaves the same store active keeps the widget, unless that widget has been
    // deleted elsewhere, in which case it is made again.
    if (active == m_store && (m_content || !active))
        return;
    m_store = active;
    if (m_content)
        m_content->deleteLater();
    m_content = nullptr;
    if (!active)
        return;
    QWidget *made = m_make(*active);
    made->setParent(this);
    // Embeds the content even if the factory made it as a top-level window.
    made->setWindowFlags(Qt::Widget);
    layout()->addWidget(made);
    m_content = made;
    setWindowTitle(made->windowTitle());
    setMinimumSize(made->minimumSize());
    connect(made, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
    made->show();
}
