#pragma once
// The model behind one file-list pane: loads one list (a saved file, a list in memory, or another
// user's list fetched through a hub), publishes it and shows its root folder. A remote load that
// fails because the user is busy, queued, away or unreachable is tried again after a wait that
// grows by a minute per failure up to five minutes. Each load owns a token; a load whose token is
// no longer current never changes the store again.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/peers/FileListProgress.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/remotelists/FileListFailure.h"
#include "BrindleApp/remotelists/SavedFileListIndex.h"
#include "QueueCore/DCFileList.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// Compares a list with the download queue and adds its owner as a source of the queued files
// found in it; reports a status text, the last one with finished set.
class QueueMatcher {
public:
    virtual ~QueueMatcher() = default;
    virtual void matchQueue(const DCFileList &list, const RemoteFileListSource &owner,
                            std::function<void(const QString &status, bool finished)> report) = 0;
};

class SavedFileListStore : public QObject {
    Q_OBJECT
public:
    using ListResult = Result<DCFileList, FileListFailure>;
    // One attempt at the list. The report may be called from any thread while the list arrives;
    // only the current load's reports reach `loadingProgress`.
    using LoadOperation = std::function<QCoro::Task<ListResult>(std::stop_token, FileListProgress::Report)>;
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
    const std::optional<FileListProgress::State> &loadingProgress() const { return m_loadingProgress; }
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
    std::function<bool(const QSet<qint64> &)> openFiles;
    // Where copied text goes; the system clipboard unless a test sets its own.
    std::function<void(const QString &)> pasteboard;

    static constexpr qsizetype copyNodeLimit = 1000;
    static constexpr qsizetype copyByteLimit = 1'048'576;
    static constexpr std::chrono::milliseconds filterPause{120};

    // Browsing a published list.
    void navigate(qint64 folder, const std::optional<QSet<qint64>> &preferredSelection, bool recording);
    void goBack();
    void goForward();
    void select(const QSet<qint64> &ids);
    // Shows a remote path's item inside the list; before a list is shown, remembered for it.
    void reveal(const QString &path);
    void setRevealPath(const std::optional<QString> &path) { m_revealPath = path; }
    const std::optional<QString> &revealPath() const { return m_revealPath; }
    const QList<qint64> &revealAncestors() const { return m_revealAncestors; }
    void openSelection();
    void setQuery(const QString &query);
    void setSort(SavedFileListSort sort, bool ascending);
    QList<qint64> children(qint64 folder) const;
    QStringList selectedMagnets() const;
    void copySelectedMagnets();
    void copySelectedPaths();
    std::optional<QUuid> beginQueueMatch();
    void reportQueueMatch(const QString &status, QUuid token, bool finished);
    // Starts matching the shown list against the download queue.
    bool matchQueue(QueueMatcher &matcher);
    void rememberAdvertisedShare(std::optional<qint64> bytes);

    const QString &query() const { return m_query; }
    SavedFileListSort sort() const { return m_sort; }
    bool ascending() const { return m_ascending; }
    const QSet<qint64> &selectedIDs() const { return m_selectedIDs; }
    const QList<qint64> &backward() const { return m_backward; }
    const QList<qint64> &onward() const { return m_onward; }
    bool isFiltering() const { return m_isFiltering; }
    bool isFiltered() const { return !m_query.trimmed().isEmpty(); }
    bool showsInspector() const { return m_showsInspector; }
    void setShowsInspector(bool shows) { m_showsInspector = shows; emit changed(); }
    bool isMatchingQueue() const { return m_isMatchingQueue; }
    const std::optional<QString> &queueMatchStatus() const { return m_queueMatchStatus; }
    std::optional<qint64> advertisedShare() const { return m_advertisedShare; }
    QString currentPath() const { return m_document ? m_document->path(m_directoryID) : QString(); }
    const QHash<qint64, QList<qint64>> &directoryChildren() const { return m_directoryChildren; }

signals:
    void changed();

private:
    QCoro::Task<void> run(QUuid token, QString displayName, std::optional<RemoteFileListSource> source,
                          LoadOperation load, std::shared_ptr<std::stop_source> stop);
    void publish(SavedFileListIndex index, const QString &name, const std::optional<RemoteFileListSource> &source);
    void refreshRows(bool debounce, std::optional<QSet<qint64>> preferredSelection, bool selectFirst);
    QCoro::Task<void> computeRows(QUuid token, bool debounce, std::optional<QSet<qint64>> preferredSelection,
                                  bool selectFirst, std::shared_ptr<std::stop_source> stop);
    void cancelRows();
    bool isShown(qint64 id) const;
    void enter(qint64 folder, const std::optional<QSet<qint64>> &preferredSelection);
    void step(QList<qint64> &from, QList<qint64> &to);
    qint64 applyReveal(const QString &path);
    void endLoad(QUuid token, std::optional<QString> error);
    FileListProgress::Report progressOf(QUuid token);
    void setLoadingProgress(std::optional<FileListProgress::State> progress);

    RetryWait m_retryWait;
    std::shared_ptr<std::stop_source> m_loadStop;
    QUuid m_loadToken = QUuid::createUuid();

    std::optional<DCFileList> m_document;
    std::optional<QString> m_fileName;
    std::optional<RemoteFileListSource> m_remoteSource;
    bool m_isLoading = false;
    std::optional<QString> m_waitingReason;
    std::optional<FileListProgress::State> m_loadingProgress;
    std::optional<QString> m_loadingName;
    std::optional<RemoteFileListSource> m_loadingRemoteSource;
    int m_loadRevision = 0;
    std::optional<QString> m_error;
    QUuid m_generation = QUuid::createUuid();
    qint64 m_directoryID = 0;
    QList<qint64> m_visibleIDs;
    int m_rowsVersion = 0;
    int m_selectionVersion = 0;

    std::shared_ptr<const SavedFileListIndex> m_index;
    QHash<qint64, QList<qint64>> m_directoryChildren;
    QUuid m_rowToken = QUuid::createUuid();
    std::shared_ptr<std::stop_source> m_rowStop;
    bool m_applyingDocument = false;
    bool m_isFiltering = false;
    QString m_query;
    SavedFileListSort m_sort = SavedFileListSort::name;
    bool m_ascending = true;
    QSet<qint64> m_selectedIDs;
    QList<qint64> m_backward;
    QList<qint64> m_onward;
    bool m_showsInspector = false;
    std::optional<QUuid> m_queueMatchToken;
    bool m_isMatchingQueue = false;
    std::optional<QString> m_queueMatchStatus;
    std::optional<qint64> m_advertisedShare;
    std::optional<QString> m_revealPath;
    QList<qint64> m_revealAncestors;
};
