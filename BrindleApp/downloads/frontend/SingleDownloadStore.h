#pragma once
// The main-thread front end between the user's picks and the download queue. A pick is a file
// or folder of a received file list, a search result (with the other sources of the same file)
// or a hit of an auto-download rule. The store checks it, makes the selection, decides where the
// file goes, asks the user where needed (through DownloadPanels) and hands authorized jobs to
// the queue store. A file already queued gets the new sources instead of a second entry.
// Outcomes are published as `message` (the last failed pick) and a short-lived `notice`.
#include "BrindleApp/downloads/SingleDownloadSelection.h"
#include "BrindleApp/downloads/frontend/DownloadPanels.h"
#include "BrindleApp/downloads/frontend/DownloadPlaces.h"
#include "BrindleApp/downloads/frontend/FolderDownloadPlan.h"
#include "BrindleApp/hublink/HubSearchResult.h"
#include "BrindleApp/links/MagnetLink.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/remotelists/HubFileListError.h"
#include "BrindleApp/search/center/DownloadPlace.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class UserDefaults;

class SingleDownloadStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultNoticeLifetime{8'000};
    static constexpr qsizetype backgroundSlice = 10'000;
    static constexpr qsizetype recentLimit = 8;
    static inline const QString recentKey = QStringLiteral("downloads.recentPlaces.v1");

    // Whether a source still belongs to its hub's live connection; an error when its hub has no
    // store or another connection. Absent: every source counts as disconnected.
    using RequireConnection = std::function<std::optional<HubFileListError>(const RemoteFileListSource &)>;

    struct FolderRequest {
        struct Folder {
            qint64 nodeID = 0;
            QString destination;
            bool includesRoot = true;
        };
        DCFileList list;
        RemoteFileListSource source;
        std::vector<Folder> folders;
        DownloadWindow window;
        std::optional<QString> picked;
        std::optional<QueuePriority> priority;
    };
    using PlanResult = Result<FolderDownloadPlan, FolderDownloadPlanError>;

    SingleDownloadStore(DownloadQueueStore *queue, RequireConnection requireConnection, UserDefaults *settings,
                        std::shared_ptr<DownloadPanels> panels, QObject *parent = nullptr);
    ~SingleDownloadStore() override;

    // --- outcome
    const std::optional<QString> &message() const { return m_message; }
    const std::optional<QString> &notice() const { return m_notice; }
    std::chrono::milliseconds noticeLifetime() const { return m_noticeLifetime; }
    void setNoticeLifetime(std::chrono::milliseconds lifetime) { m_noticeLifetime = lifetime; }
    void report(const std::optional<QString> &text);
    void clearNotice();

    // --- single files
    void start(const HubSearchResult &result, const RemoteFileListSource &source,
               const std::vector<DownloadSource> &alternates, const QString &folder);
    void start(const DCFileList &list, qint64 nodeID, const RemoteFileListSource &source, DownloadWindow window = {});
    // Every error goes back to the caller; nothing is published.
    Result<Unit, QString> enqueueByRule(const DCFileList &list, qint64 nodeID, const RemoteFileListSource &source);
    void enqueue(const SingleDownloadSelection &selection, const std::vector<DownloadSource> &alternates,
                 const QString &chosen, std::optional<QueuePriority> priority);
    std::optional<QString> proposedPlace(const SingleDownloadSelection &selection) const;
    void chooseFolder(const QString &title, DownloadWindow window, std::function<void(QString)> then);
    QStringList places(const std::vector<DownloadQueueEntry> &entries) const;
    bool canDownload(const std::optional<HubSearchResult> &result, const std::optional<RemoteFileListSource> &source) const;

    // The checked selection of a search result (the magnet link, when it names the same file,
    // must agree on the size); the error is the text to show.
    Result<SingleDownloadSelection, QString> selection(const HubSearchResult &result, const RemoteFileListSource &source,
                                                       const std::optional<MagnetLink> &magnet) const;
    Result<SingleDownloadSelection, QString> selection(const DCFileList &list, qint64 nodeID,
                                                       const RemoteFileListSource &source) const;

    // --- requests with a download place
    void put(const DCFileList &list, QList<qint64> nodeIDs, const RemoteFileListSource &source,
             const DownloadPlace &place, std::optional<QueuePriority> priority, DownloadWindow window = {});
    void put(const HubSearchResult &result, const RemoteFileListSource &source,
             const std::vector<DownloadSource> &alternates, const DownloadPlace &place,
             const std::optional<MagnetLink> &magnet = {});

    // --- folders
    void startFolders(const DCFileList &list, const QList<qint64> &nodeIDs, const RemoteFileListSource &source,
                      std::optional<QueuePriority> priority, DownloadWindow window);
    void expandAndConfirm(FolderRequest request);
    // The adding goes on over turns of the event loop; `then` runs once it is done. False when
    // nothing was started (the queue store is gone), and `then` never runs.
    bool add(std::vector<FolderDownloadPlan> plans, const RemoteFileListSource &source,
             std::optional<QueuePriority> priority, std::function<void()> then = {});
    bool isBusyWithFolders() const { return m_planning; }
    qsizetype waitingFolders() const { return qsizetype(m_waitingFolders.size()); }
    static QString confirmationTitle(const std::vector<FolderDownloadPlan> &plans);
    static QString confirmationText(const std::vector<FolderDownloadPlan> &plans, const QStringList &refused);
    static std::optional<QString> addedNote(qsizetype count, std::optional<QueuePriority> priority);
    static QString autoPriorityTitle(bool bySize);

    // --- places
    const QStringList &recentPlaces() const { return m_recentPlaces; }
    NamedDownloadPlaces &named() { return m_named; }
    DownloadPlaceMenu placeMenu();
    DownloadPlaceMenu freshPlaceMenu();
    void notePlace(const QString &folder);
    // How often the menu was built (it is cached while its inputs stay the same).
    int menuBuilds() const { return m_menuBuilds; }

    DownloadQueueStore *queue() const { return m_queue; }

    // --- questions
    // Each save panel, folder panel or confirmation the store shows for a pick is a question to
    // the user, numbered from 1. It is settled once its answer has been handled, the outcome then
    // being in `message` and `notice` (answered), or when the user cancelled it or it went away
    // unanswered: a view that handed a pick tells by these whether its outcome is still to come.
    quint64 lastQuestion() const { return m_lastQuestion; }
    bool isAsking(quint64 question) const { return m_openQuestions.contains(question); }

signals:
    void changed();
    void questionSettled(quint64 question, bool answered);
    // A folder request was finished (added, cancelled, refused); tests and views wait on it.
    void folderRequestFinished();

private:
    class Question;
    std::shared_ptr<Question> ask();

    struct MenuInputs {
        QList<NamedDownloadPlace> named;
        std::optional<QString> root;
        QStringList recent;
        friend bool operator==(const MenuInputs &, const MenuInputs &) = default;
    };

    void setMessage(const std::optional<QString> &text);
    bool addToQueued(const SingleDownloadSelection &selection, const std::vector<DownloadSource> &alternates);
    void askForFile(const SingleDownloadSelection &selection, const std::vector<DownloadSource> &alternates,
                    std::optional<QueuePriority> priority, DownloadWindow window);
    void confirmFile(const SingleDownloadSelection &selection, const std::vector<DownloadSource> &alternates,
                     const QString &place, DownloadWindow window);
    void putInto(const DCFileList &list, const QList<qint64> &nodeIDs, const RemoteFileListSource &source,
                 const QString &folder, std::optional<QueuePriority> priority, DownloadWindow window);
    void askForFolder(const DCFileList &list, const QList<qint64> &nodeIDs, const RemoteFileListSource &source,
                      std::optional<QueuePriority> priority, DownloadWindow window);
    void confirm(std::vector<PlanResult> results, FolderRequest request);
    void finishFolderRequest();
    void reportAdded(const DownloadQueueStore::FolderAddResult &result, std::optional<QueuePriority> priority);

    QPointer<DownloadQueueStore> m_queue;
    RequireConnection m_requireConnection;
    UserDefaults *m_settings;
    std::shared_ptr<DownloadPanels> m_panels;
    std::optional<QString> m_message;
    std::optional<QString> m_notice;
    std::chrono::milliseconds m_noticeLifetime = defaultNoticeLifetime;
    QTimer m_noticeExpiry;
    bool m_planning = false;
    std::deque<FolderRequest> m_waitingFolders;
    NamedDownloadPlaces m_named;
    QStringList m_recentPlaces;
    std::optional<std::pair<MenuInputs, DownloadPlaceMenu>> m_madeFor;
    int m_menuBuilds = 0;
    quint64 m_lastQuestion = 0;
    QSet<quint64> m_openQuestions;
    // Raised when the store goes away, so a folder still being planned stops early.
    std::shared_ptr<std::atomic<bool>> m_cancelPlans = std::make_shared<std::atomic<bool>>(false);
};
