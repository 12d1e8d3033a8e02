#pragma once
// A window's content made for the registry's active hub store and made again whenever another
// store becomes the active one. The window takes the content's title.
#include <QPointer>
#include <QWidget>

#include <functional>

class HubBrowserStore;
class HubRegistry;

class ActiveHub : public QWidget {
    Q_OBJECT
public:
    using Content = std::function<QWidget *(HubBrowserStore &store)>;

    ActiveHub(HubRegistry &registry, Content content, QWidget *parent = nullptr);

    // The content shown now; none while the registry has no active store.
    QWidget *content() const { return m_content; }
    HubBrowserStore *store() const;

private:
    void follow();

    QPointer<HubRegistry> m_registry;
    Content m_make;
    QPointer<HubBrowserStore> m_store;
    QPointer<QWidget> m_content;
};
