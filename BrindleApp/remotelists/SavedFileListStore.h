#pragma once
// The model behind one file-list pane: loads one list (a saved file, a list in memory, or another
// user's list fetched through a hub), publishes it and shows its root folder. A remote load that
// fails because the user is busy, queued, away or unreachable is tried again after a wait that
// grows by a minute per failure up to five minutes. Each load owns a token; a load whose token is
// no longer current never changes the store again.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/remotelists/FileListFailure.h"
#include "QueueCore/DCFileList.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class SavedFileListStore : public QObject {
    Q_OBJECT
public:
    using ListResult = Result<DCFileList, FileListFailure>;
    using LoadOperation = std::function<QCoro::Task<ListResult>(std::stop_token)>;
    // Waits between automatic attempts; answers false when the wait was cancelled.
    using RetryWait = std::function<QCoro::Task<bool>(std::chrono::seconds, std::stop_token)>;

    explicit SavedFileListStore(RetryWait retryWait = {}, QObject *parent = nullptr);
    ~SavedFileListStore() override;

    // The waiting text when a failure is worth another automatic attempt.
    static std::optional<QString> retryReason(const FileListFailure &failure);
    // The wait before retry number n (counted from 0).
    static std::chrono::seconds retryDelay(int n);

    void open(const QString &path, const std::optional<RemoteFileListSource> &source);
    void open(DCFileList document, const QString &displayName, const std::optional<RemoteFileListSource> &source);
    void beginLoad(const QString &displayName, const std::optional<RemoteFileListSource> &source, LoadOperation load);
    void cancelReading();
    void stop();

    const std::optional<DCFileList> &document() const { return m_document; }
    const std::optional<QString> &fileName() const { return m_fileName; }
    const std::optional<RemoteFileListSource> &remoteSource() const { return m_remoteSource; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &waitingReason() const { return m_waitingReason; }
    const std::optional<QString> &loadingName() const { return m_loadingName; }
    const std::optional<RemoteFileListSource> &loadingRemoteSource() const { return m_loadingRemoteSource; }
    int loadRevision() const { return m_loadRevision; }
    const std::optional<QString> &error() const { return m_error; }
    QUuid generation() const { return m_generation; }
    qint64 directoryID() const { return m_directoryID; }
    const QList<qint64> &visibleIDs() const { return m_visibleIDs; }
    int rowsVersion() const { return m_rowsVersion; }
    int selectionVersion() const { return m_selectionVersion; }

    std::function<void(const DCFileList &, const QString &, const std::optional<RemoteFileListSource> &)> onOpened;

signals:
    void changed();

private:
    QCoro::Task<void> run(QUuid token, QString displayName, std::optional<RemoteFileListSource> source,
                          LoadOperation load, std::shared_ptr<std::stop_source> stop);
    void publish(DCFileList document, const QString &name, const std::optional<RemoteFileListSource> &source);
    void endLoad(QUuid token, std::optional<QString> error);

    RetryWait m_retryWait;
    std::shared_ptr<std::stop_source> m_loadStop;
    QUuid m_loadToken = QUuid::createUuid();

    std::optional<DCFileList> m_document;
    std::optional<QString> m_fileName;
    std::optional<RemoteFileListSource> m_remoteSource;
    bool m_isLoading = false;
    std::optional<QString> m_waitingReason;
    std::optional<QString> m_loadingName;
    std::optional<RemoteFileListSource> m_loadingRemoteSource;
    int m_loadRevision = 0;
    std::optional<QString> m_error;
    QUuid m_generation = QUuid::createUuid();
    qint64 m_directoryID = 0;
    QList<qint64> m_visibleIDs;
    int m_rowsVersion = 0;
    int m_selectionVersion = 0;
};
