#pragma once
// Binds one open file-list entry to the list store that loads and browses it: starts the store on
// a stored file or a user's list, remembers a remote request so it can be retried, and copies the
// store's state into the entry one turn after the store changed, so a burst of changes is one copy.
#include "BrindleApp/workspace/WorkspaceFileListEntry.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class WorkspaceTabs;

class WorkspaceFileListPresentation : public QObject {
    Q_OBJECT
public:
    WorkspaceFileListPresentation(const QUuid &id, WorkspaceTabs *tabs, std::unique_ptr<SavedFileListStore> store,
                                  QObject *parent = nullptr);
    ~WorkspaceFileListPresentation() override;

    SavedFileListStore &store() { return *m_store; }
    const QUuid &id() const { return m_id; }

    void open(const WorkspaceFileListInput &input);
    void open(const QUrl &file);
    bool canRetryRemote() const;
    void retryRemote();
    void stop();
    bool isStopped() const { return m_stopped; }

signals:
    // The store changed (forwarded while the presentation lives).
    void changed();

private:
    void begin(const WorkspaceFileListInput::Remote &request);
    void scheduleCatalogUpdate();

    QUuid m_id;
    QPointer<WorkspaceTabs> m_tabs;
    std::unique_ptr<SavedFileListStore> m_store;
    bool m_started = false;
    bool m_stopped = false;
    bool m_pendingUpdate = false;
    quint64 m_updateEpoch = 0;
    std::optional<WorkspaceFileListInput::Remote> m_remoteRequest;
};
