#pragma once
// The side pane of the downloads section: for one selected file its facts, the bar of what is on
// disk, its state and the people it comes from; for none or several, one line.
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QScrollArea>

class DownloadQueueInspector : public QScrollArea {
    Q_OBJECT
public:
    explicit DownloadQueueInspector(DownloadQueueStore &store, QWidget *parent = nullptr);
    void show(const QSet<QUuid> &ids);

    // The bytes of a file on disk as its state tells them.
    static qint64 downloadedBytes(const DownloadQueueEntry &entry);

private:
    DownloadQueueStore &m_store;
};
