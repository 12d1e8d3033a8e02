#pragma once
// The one workspace model: the section the main window shows, the open file lists in the order
// they were opened, the child selection of each section, and the hooks through which commands
// reach the application shell. The sidebar reads and writes its selection through sidebarItem.
// Main thread only; `changed` follows every change that took effect, never an unchanged write.
#include "BrindleApp/workspace/WorkspaceFileListEntry.h"
#include "BrindleApp/workspace/WorkspaceSection.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class WorkspaceFileListPresentation;

class WorkspaceTabs : public QObject {
    Q_OBJECT
public:
    using ListOpened = std::function<void(const DCFileList &, const QString &, const std::optional<RemoteFileListSource> &)>;

    explicit WorkspaceTabs(QObject *parent = nullptr);
    ~WorkspaceTabs() override;

    WorkspaceSection section() const { return m_section; }
    void setSection(WorkspaceSection section);
    const QList<WorkspaceFileListEntry> &fileLists() const { return m_fileLists; }
    const std::optional<QUuid> &selectedList() const { return m_selectedList; }
    const std::optional<QUuid> &selectedSearch() const { return m_selectedSearch; }
    const std::optional<QString> &selectedHub() const { return m_selectedHub; }
    const std::optional<WorkspaceConversation> &selectedConversation() const { return m_selectedConversation; }
    void setSelectedList(std::optional<QUuid> id);
    void setSelectedSearch(std::optional<QUuid> id);
    void setSelectedHub(std::optional<QString> address);
    void setSelectedConversation(std::optional<WorkspaceConversation> conversation);

    // The sidebar's selection: the current section's child selection, else the section's row.
    WorkspaceSidebarItem sidebarItem() const;
    // Writes the child selection first, then the section; no item changes nothing.
    void setSidebarItem(const std::optional<WorkspaceSidebarItem> &item);

    // True the first time the window meets the hub request `id` (a hub the registry asks to
    // show): each request is shown once, however often the window's content is made again.
    bool takeHubRequest(const QUuid &id);

    // Hooks set by the application shell.
    ListOpened onListOpened;
    std::function<std::optional<RemoteFileListSource>(const QUrl &)> sourceForCachedList;
    std::function<void()> onNewTab;
    std::function<void()> onNewSearch;
    // Makes the list store of a new presentation; a plain store unless a test gives its own.
    std::function<std::unique_ptr<SavedFileListStore>()> makeStore;

    // The main window, while it is open; navigate() brings it forward through `bringForward`.
    void setBrowserWindow(QObject *window) { m_browser = window; }
    QObject *browserWindow() const { return m_browser; }
    std::function<void(QObject *)> bringForward;
    // Shows a section; false when the main window is closed and must be opened anew.
    bool navigate(WorkspaceSection section);

    // The entry of a stored list file, added when needed; the same file gives the same entry.
    QUuid prepareFile(const QUrl &file);
    // The entry of a user's list, added when needed; the same source gives the same entry.
    QUuid prepareRemote(const RemoteFileListSource &source, const std::optional<QString> &reveal,
                        SavedFileListStore::LoadOperation load);
    std::optional<QUuid> fileListID(const QUrl &file) const;
    std::optional<QUuid> remoteFileListID(const RemoteFileListSource &source) const;
    void updateFileList(const QUuid &id, const QString &currentPath, bool isLoading, bool hasDocument,
                        const std::optional<QString> &error);
    void closeList(const QUuid &id);
    // The entry's presentation, made on first use; none for an unknown entry.
    WorkspaceFileListPresentation *presentation(const QUuid &id);
    // The presentation if one was made, without making one.
    WorkspaceFileListPresentation *existingPresentation(const QUuid &id) const { return m_presentations.value(id); }

signals:
    void changed();

private:
    qsizetype indexOf(const QUuid &id) const;
    template <typename T>
    void assign(T &field, T value)
    {
        if (field == value)
            return;
        field = std::move(value);
        emit changed();
    }

    WorkspaceSection m_section = WorkspaceSection::hubs;
    QList<WorkspaceFileListEntry> m_fileLists;
    std::optional<QUuid> m_selectedList;
    std::optional<QUuid> m_selectedSearch;
    std::optional<QString> m_selectedHub;
    std::optional<WorkspaceConversation> m_selectedConversation;
    QHash<QUuid, WorkspaceFileListPresentation *> m_presentations;
    QHash<QUuid, WorkspaceFileListInput> m_fileInputs;
    QPointer<QObject> m_browser;
    QUuid m_handledHubRequest;
};
