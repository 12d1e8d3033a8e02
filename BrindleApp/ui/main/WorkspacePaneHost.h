#pragma once
// The section's pane in the middle of the main window: built for the layout's pane, or the view
// the composition root hosts for the section; kept while the same pane stays chosen, replaced
// when another is. It hands the window's filter texts to the pane they filter.
#include "BrindleApp/hubwindow/HubWindowLayout.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class FileListQueueMatcher;
class PlaceholderView;
class WorkspaceInsetSegmentedControl;
class QVBoxLayout;
class QWidget;
class WorkspaceBrowserTab;
class WorkspaceTabs;
struct WorkspaceServices;

class WorkspacePaneHost : public QObject {
public:
    // Panes go into `box`, made children of `detail`.
    WorkspacePaneHost(WorkspaceBrowserTab &tab, QWidget *detail, QVBoxLayout *box);
    ~WorkspacePaneHost() override;

    QWidget *current() const { return m_pane.data(); }
    // The section's pane given by the composition root; it replaces the built one.
    void setSectionView(WorkspaceSection section, QWidget *view);
    void refresh(const HubWindowLayout &layout);
    // The pane is built again at the next refresh.
    void rebuild() { m_paneKey.clear(); }
    void applyFilter(HubWindowLayout::Field field, const QString &text);
    // The texts the built pane made once (the hubs' tab strip, a placeholder's title), in the
    // interface language.
    void retitle();
    // Hosted views outlive the window's content: they go back to `keeper`.
    void handBack(QWidget *keeper);

private:
    QWidget *build(HubWindowPane pane);
    QWidget *hubsPanel();
    static void labelHubsScopes(WorkspaceInsetSegmentedControl &tabs);
    QWidget *messagesPane();

    WorkspaceBrowserTab &m_tab;
    WorkspaceTabs &m_tabs;
    const WorkspaceServices &m_services;
    QWidget *m_detail;
    QVBoxLayout *m_paneBox;
    // Guarded: a hosted view can be deleted by its owner (a hub's session view when the window's
    // hub changes) while it is still the shown pane.
    QPointer<QWidget> m_pane;
    QString m_paneKey;
    QPointer<WorkspaceInsetSegmentedControl> m_hubsScopes;
    QPointer<PlaceholderView> m_placeholder;
    std::function<QString()> m_placeholderTitle;
    QHash<int, QPointer<QWidget>> m_hosted;
    // "Сравнить с очередью" of the file lists this window shows.
    std::unique_ptr<FileListQueueMatcher> m_listMatcher;
};
