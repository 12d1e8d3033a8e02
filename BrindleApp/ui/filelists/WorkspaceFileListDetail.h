#pragma once
// The file-lists section's detail pane: the browser of the list selected in the sidebar, with
// back and forward, the download button and its place menu, and the details column; or the empty
// state with "Открыть…". It also holds the open-list command (Ctrl+Shift+O) and takes list files
// dropped onto it; the main window calls openList() and openDropped() for its own menu and drops.
#include "BrindleApp/ui/filelists/SavedFileListInspector.h"
#include "BrindleApp/ui/filelists/SavedFileListPane.h"
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"

#include <QPointer>
#include <QToolButton>
#include <QUuid>
#include <QWidget>

#include <optional>

class QAction;
class QMimeData;
class QStackedWidget;
class PlaceholderView;
class WorkspaceTabs;

class WorkspaceFileListDetail : public QWidget {
    Q_OBJECT
public:
    WorkspaceFileListDetail(WorkspaceTabs &tabs, UserDefaults &defaults, SavedFileListPane::Services services,
                            QWidget *parent = nullptr);
    ~WorkspaceFileListDetail() override;

    // Shows the open panel on this pane's window (once at a time) and opens the chosen list.
    void openList();
    // Opens a stored list file as a workspace list and selects it.
    void openFile(const QUrl &file);
    // Opens the first list file of dropped data; false when it holds none.
    bool openDropped(const QMimeData *data);
    QAction *openAction() const { return m_openAction; }

    // The browser of the selected list, while one is shown.
    SavedFileListPane *pane() const { return m_pane; }
    SavedFileListInspector *inspector() const { return m_inspector; }
    QString emptyTitle() const;
    QToolButton *downloadButton() const { return m_download; }
    QToolButton *placeButton() const { return m_places; }
    QToolButton *backButton() const { return m_back; }
    QToolButton *forwardButton() const { return m_forward; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void refresh();
    void build(WorkspaceFileListPresentation &presentation);
    void refreshControls();
    void retranslate();

    WorkspaceTabs &m_tabs;
    UserDefaults &m_defaults;
    SavedFileListPane::Services m_services;
    QAction *m_openAction;
    QStackedWidget *m_stack;
    PlaceholderView *m_empty;
    QWidget *m_host = nullptr;
    std::optional<QUuid> m_shown;
    QPointer<WorkspaceFileListPresentation> m_presentation;
    QPointer<SavedFileListPane> m_pane;
    QPointer<SavedFileListInspector> m_inspector;
    QPointer<QToolButton> m_back;
    QPointer<QToolButton> m_forward;
    QPointer<QToolButton> m_download;
    QPointer<QToolButton> m_places;
    QPointer<QToolButton> m_details;
};
