#pragma once
// The application's one store of everything it shares, on the main thread: the shared folders
// and single files with their settings, the stored catalog read at start (in the background
// when it is large), one indexing run at a time, the serial writer of the catalog and the own
// file list, and the lookups uploads, searches and peers make. The pure rules it applies to its
// catalog are static members, usable from any thread.
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/share/ShareCatalog.h"
#include "BrindleApp/share/ShareFolderError.h"
#include "BrindleApp/share/ShareIndexProgress.h"
#include "BrindleApp/share/ShareIndexStorage.h"
#include "BrindleApp/share/ShareIndexer.h"
#include "BrindleApp/share/ShareSkipList.h"
#include "BrindleApp/share/ShareTreeStorage.h"
#include "QueueCore/DCFileListWriter.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class UserDefaults;
class ShareWork;

// How a share store is set up; the application passes the defaults.
struct ShareStoreOptions {
    using Clock = std::function<QDateTime()>;
    // Empty: the tree-hash helper next to the application and the system's bwrap.
    QString helperPath;
    QString launcherPath;
    // A stored catalog larger than this is read off the main thread.
    qint64 readsInBackgroundAbove = 8'388'608;
    Clock clock;
    std::chrono::milliseconds checkEvery{60'000};
    // The client ID that hubs and peers know us by; our own file list names it, so a peer that
    // compares the list with the user it asked sees one identity. Unset, or giving nothing: a
    // random ID made once and kept with the catalog.
    std::function<std::optional<QString>()> clientID;
};

class ShareStore : public QObject {
    Q_OBJECT
public:
    struct Folder {
        QString name;
        QString path; // absolute; the folder's identity
        std::optional<QStringList> only; // single shared files of the folder, or the whole folder
        friend bool operator==(const Folder &, const Folder &) = default;
    };

    struct FolderState {
        enum class Kind { hashing, paused, failed, waiting, ready };
        Kind kind = Kind::waiting;
        ShareIndexProgress progress;  // hashing
        std::optional<qint64> left;   // paused: files still to hash, when known
        QString text;                 // failed
        static FolderState hashing(ShareIndexProgress p) { return {Kind::hashing, p, {}, {}}; }
        static FolderState paused(std::optional<qint64> left) { return {Kind::paused, {}, left, {}}; }
        static FolderState failed(QString text) { return {Kind::failed, {}, {}, std::move(text)}; }
        static FolderState waiting() { return {}; }
        static FolderState ready() { return {Kind::ready, {}, {}, {}}; }
        friend bool operator==(const FolderState &, const FolderState &) = default;
    };

    struct Phase {
        enum class Kind { indexing, paused, failed, none, loading, ready };
        Kind kind = Kind::none;
        ShareIndexProgress progress; // indexing, paused
        QString text;                // failed
        static Phase indexing(ShareIndexProgress p) { return {Kind::indexing, p, {}}; }
        static Phase paused(ShareIndexProgress p) { return {Kind::paused, p, {}}; }
        static Phase failed(QString text) { return {Kind::failed, {}, std::move(text)}; }
        static Phase none() { return {}; }
        static Phase loading() { return {Kind::loading, {}, {}}; }
        static Phase ready() { return {Kind::ready, {}, {}}; }
        friend bool operator==(const Phase &, const Phase &) = default;
    };

    // One shared file of the TTH lookup: its folder's position in the catalog and its entry.
    struct Located {
        int folder = -1;
        ShareIndex::Entry entry;
        friend bool operator==(const Located &, const Located &) = default;
    };

    // A shared file found for an upload: its folder's index and its entry.
    struct SharedFile {
        ShareIndex folder;
        ShareIndex::Entry entry;
    };

    // One folder as searches see it: the name peers know it by and the entries they may find.
    struct Directory {
        QString name;
        QList<ShareIndex::Entry> entries;
        friend bool operator==(const Directory &, const Directory &) = default;
    };

    // Why the catalog and the own file list could not be stored.
    struct SaveFailure {
        std::variant<ShareIndexStorage::Failure, DCFileListWriter::WriterError> reason;
        QString description() const;
    };

    using Clock = ShareStoreOptions::Clock;
    using Options = ShareStoreOptions;

    static constexpr int kMaximumNameBytes = 128;
    static constexpr int kMaximumPublishedBytes = 124;
    static constexpr int kMaximumFolders = 64;
    static constexpr int kMaximumSingleFiles = 1000;
    static constexpr qint64 kListLimit = 268'435'456;
    static inline const QString kFilesName = QStringLiteral("Файлы");
    static inline const QString kGenerator = QStringLiteral("KestrixDC++ 0.25");
    static inline const QString kListFileName = QStringLiteral("files.xml.bz2");
    static inline const QString kFoldersKey = QStringLiteral("share.folders.v2");
    static inline const QString kOldRootKey = QStringLiteral("share.root.v1");
    static inline const QString kSkipKey = QStringLiteral("share.skip.v1");
    static inline const QString kRefreshKey = QStringLiteral("share.refreshMinutes.v1");

    ShareStore(UserDefaults &defaults, ShareIndexStorage storage, Options options = {}, QObject *parent = nullptr);
    ~ShareStore() override;

    // --- configuration
    const QList<Folder> &folders() const { return m_folders; }
    const ShareSkipList &skip() const { return m_skip; }
    int refreshMinutes() const { return m_refreshMinutes; }
    Result<Folder, ShareFolderError> addFolder(const QString &path);
    Result<Folder, ShareFolderError> addFile(const QString &path);
    void remove(const QString &path);
    void removeFile(const QString &folder, const QString &name);
    Result<Unit, ShareFolderError> rename(const QString &path, const QString &name);
    QList<std::pair<QString, QString>> singleFiles() const;
    void setSkip(const ShareSkipList &skip);
    void setRefreshMinutes(int minutes);

    // --- state and runs
    const Phase &phase() const { return m_phase; }
    const std::optional<ShareCatalog> &catalog() const { return m_catalog; }
    // The catalog's files and their bytes, kept as the catalog changes: hub adverts and answers
    // to every peer's call read them, so they cost the same whatever the share's size.
    qint64 fileCount() const { return m_fileCount; }
    qint64 totalBytes() const { return m_totalBytes; }
    const QHash<QString, FolderState> &folderStates() const { return m_folderStates; }
    qint64 outdatedCount() const { return m_outdatedCount; }
    qint64 outdatedBytes() const { return m_outdatedBytes; }
    const std::optional<QString> &loadProblem() const { return m_loadProblem; }
    void setLoadProblem(std::optional<QString> problem);
    qint64 publishedListRevision() const { return m_revision; }
    bool isListStale() const { return m_listStale; }
    bool isWriting() const { return m_writer != nullptr; }
    bool isRunning() const { return m_job != nullptr; }
    const QDateTime &lastRefresh() const { return m_lastRefresh; }

    void refresh();
    void refresh(const QStringList &paths);
    void refreshIfDue(const QDateTime &now);
    void pause();
    void markOutdated(const ShareIndex &folder, const ShareIndex::Entry &entry, bool wholeFolder);

    // --- lookups
    std::optional<SharedFile> file(const QString &tth) const;
    QCoro::Task<std::optional<QByteArray>> tree(QString tth);
    QList<Directory> servableDirectories() const;
    // The stored list's bytes, read once per version of the file and then handed out shared:
    // slow peers add no copy of their own.
    QCoro::Task<std::optional<QByteArray>> listForPeer();

    // --- pure rules
    static QList<Folder> loadFolders(UserDefaults &defaults);
    static QByteArray encodeFolders(const QList<Folder> &folders);
    static std::optional<QList<Folder>> decodeFolders(const QByteArray &json);
    static Result<QString, ShareFolderError> validated(const QString &name);
    static QString entryKey(const QString &rootPath, const QString &path);
    static ShareCatalog named(const ShareCatalog &catalog, const QList<Folder> &folders);
    static QSet<QString> skippedKeys(const std::optional<ShareCatalog> &catalog, const ShareSkipList &skip);
    static QHash<QString, Located> lookup(const std::optional<ShareCatalog> &catalog, const QSet<QString> &excluding);
    // The notice shown when the stored index could not be read.
    static QString unreadable(const QString &errorDescription, const std::optional<QString> &keptAs);
    // Stores the catalog, then the own file list; the list is not written when the catalog fails.
    static Result<Unit, SaveFailure> save(const ShareCatalog &catalog, const ShareSkipList &skip,
                                          const QSet<QString> &singles, const ShareIndexStorage &storage);
    // The directories of the own file list.
    static std::vector<DCFileListWriter::Directory> listDirectories(const ShareCatalog &catalog,
                                                                    const ShareSkipList &skip,
                                                                    const QSet<QString> &singles);
    static bool isRefreshInterval(qint64 minutes);

signals:
    void foldersChanged();
    void skipChanged();
    void refreshMinutesChanged();
    void phaseChanged();
    void catalogChanged();
    void folderStatesChanged();
    void outdatedCountChanged();
    void loadProblemChanged();
    void publishedListRevisionChanged();

private:
    struct StorageStep {
        std::optional<ShareCatalog> write; // nothing: clear
    };
    using Work = std::shared_ptr<ShareWork>;
    struct Computed {
        std::optional<ShareCatalog> catalog;
        QHash<QString, Located> lookup;
        QSet<QString> skipped;
    };

    // configuration
    void saveFolders();
    QString uniqueName(const QString &lastComponent) const;
    const Folder *folder(const QString &path) const;
    QSet<QString> singlesSet() const;

    // state
    void setPhase(Phase phase);
    void setFolderState(const QString &path, FolderState state);
    void dropFolderState(const QString &path);
    void setCatalog(std::optional<ShareCatalog> catalog);
    void keepCatalog(std::optional<ShareCatalog> catalog);
    void bumpRevision();
    void adopt(ShareCatalog catalog, QHash<QString, Located> lookup, QSet<QString> skipped);
    void adoptEmpty();
    void settleStates();
    Phase summaryPhase() const;
    ShareIndexProgress passSum() const;
    std::optional<ShareCatalog> newestCatalog() const;
    void rebuildLookup();
    void applyLoaded(Result<Computed, ShareIndexError> loaded, bool background, const ShareSkipList &skip);

    // runs and storage
    static Computed compute(std::optional<ShareCatalog> catalog, const QList<Folder> &folders, const ShareSkipList &skip);
    static QCoro::Task<> readIndex(QPointer<ShareStore> self, Work work);
    static QCoro::Task<> runJob(QPointer<ShareStore> self, Work work);
    static QCoro::Task<> index(QPointer<ShareStore> self, Work work, QString path);
    void write(const ShareCatalog &catalog, bool hides);
    void enqueue(StorageStep step);
    // The client ID the list must carry when it differs from the catalog's, or nothing.
    std::optional<QString> newClientID(const ShareCatalog &catalog) const;
    static QCoro::Task<> drainStorage(QPointer<ShareStore> self, Work work);
    static QCoro::Task<> perform(QPointer<ShareStore> self, StorageStep step);
    static QCoro::Task<> computeTree(QPointer<ShareStore> self, std::shared_ptr<ShareWork> work, QString tth,
                                     QString file, qint64 size, ShareIndexer::Helpers helpers,
                                     ShareTreeStorage trees);
    bool isShared(const ShareIndex &index, const ShareIndex::Entry &entry) const;
    QString publishedName(const ShareIndex &index) const;

    UserDefaults &m_defaults;
    ShareIndexStorage m_storage;
    ShareTreeStorage m_trees;
    ShareIndexer::Helpers m_helpers;
    Clock m_clock;
    std::function<std::optional<QString>()> m_clientID;

    QList<Folder> m_folders;
    ShareSkipList m_skip;
    int m_refreshMinutes = 60;

    Phase m_phase;
    std::optional<ShareCatalog> m_catalog; // changed only through keepCatalog
    qint64 m_fileCount = 0;
    qint64 m_totalBytes = 0;
    QHash<QString, FolderState> m_folderStates;
    qint64 m_outdatedCount = 0;
    qint64 m_outdatedBytes = 0;
    std::optional<QString> m_loadProblem;
    qint64 m_revision = 0;

    QSet<QString> m_outdated;
    QSet<QString> m_skipped;
    QHash<QString, Located> m_byTTH;
    QHash<QString, std::shared_ptr<ShareWork>> m_treesInFlight;
    Work m_job;
    QStringList m_pending;
    QString m_indexing;         // the folder the running pass is on
    QSet<QString> m_indexAgain; // folders asked for while they were indexed
    bool m_pausing = false;
    QHash<QString, ShareIndexProgress> m_passProgress;
    QStringList m_passFailures;
    QDateTime m_lastRefresh;
    QTimer m_schedule;
    std::optional<StorageStep> m_nextStep;
    std::optional<StorageStep> m_inFlight;
    Work m_writer;
    bool m_listStale = false;
    // The list file's identity (device, inode, size, change time) with its bytes, and a read of
    // it under way for the identity it started on.
    std::optional<std::pair<QByteArray, QByteArray>> m_peerList;
    std::optional<std::pair<QByteArray, QFuture<std::optional<QByteArray>>>> m_peerListReading;
    // Counts the times the store dropped everything (last folder removed): work begun before
    // such a moment must not bring its old catalog back.
    quint64 m_clears = 0;
};
