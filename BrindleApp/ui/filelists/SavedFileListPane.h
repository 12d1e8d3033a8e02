#pragma once
// One file list held by a list store: the folder table with a placeholder over an empty folder
// and the footer below it while the store holds a list, else a full-size state view saying what
// is happening (receiving, opening, waiting, parsing, failed, cancelled, nothing open). It wires
// the table's download actions, the ownership marks and the store's handler for opening files.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"
#include "BrindleApp/search/center/DownloadPlace.h"
#include "BrindleApp/ui/filelists/SavedFileListTable.h"
#include "QueueCore/QueuePriority.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class PlaceholderView;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class ShareStore;
class SingleDownloadStore;
class TransferHistoryStore;
class UserDefaults;
class SavedFileListFooter;

class SavedFileListPane : public QWidget {
    Q_OBJECT
public:
    // The stores the pane reads besides its list; any of them may be missing, which switches the
    // features that need it off (no download store: no downloads and no queue marks).
    struct Services {
        SingleDownloadStore *downloads = nullptr;
        ShareStore *share = nullptr;
        TransferHistoryStore *history = nullptr;
        // The share size the list's user announces on the hub now; none when not known.
        std::function<std::optional<qint64>(const RemoteFileListSource &)> claimedShare;
        QueueMatcher *matcher = nullptr;
    };

    SavedFileListPane(SavedFileListStore &store, UserDefaults &defaults, std::function<void()> retryRemote, Services services,
                      bool isOwnShare, QWidget *parent = nullptr);
    ~SavedFileListPane() override;

    SavedFileListStore &store() { return m_store; }
    SavedFileListTable &table() { return *m_table; }
    SavedFileListFooter &footer() { return *m_footer; }
    int ownershipVersion() const { return m_ownershipVersion; }
    void setRetryRemote(std::function<void()> retry);

    // Opens a selection that is not a single folder: a shared copy locally, else downloads from
    // another user's list; false when it did neither and the store should handle it.
    static bool open(const QSet<qint64> &ids, SavedFileListStore &store, SingleDownloadStore *downloads, ShareStore *share);
    static void download(const QSet<qint64> &ids, SavedFileListStore &store, SingleDownloadStore &downloads,
                         const DownloadPlace &place, std::optional<QueuePriority> priority);
    // Whether any selected entry can be queued from this list.
    static bool canDownload(const SavedFileListStore &store);
    // Opens a local file in the desktop's default application; tests replace it.
    static std::function<bool(const QString &)> openLocal;

    // What the state view and the placeholder show now (tests read them).
    QString stateTitle() const;
    QString placeholderTitle() const;
    bool showsTable() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void refreshDownloads();
    std::optional<qint64> liveClaimedShare() const;
    void ownershipChanged();

    SavedFileListStore &m_store;
    std::function<void()> m_retryRemote;
    Services m_services;
    bool m_isOwnShare;
    int m_ownershipVersion = 0;
    QTimer m_ownershipThrottle;
    QUuid m_seenGeneration;
    std::optional<qint64> m_seenClaim;

    QStackedWidget *m_stack;
    // The state view.
    QLabel *m_stateIcon;
    QLabel *m_stateTitle;
    QLabel *m_stateText;
    QProgressBar *m_stateProgress;
    QPushButton *m_stateAction;
    // The table with its placeholder.
    SavedFileListTable *m_table;
    PlaceholderView *m_placeholder;
    SavedFileListFooter *m_footer;
};

// The strip below the table: crumbs from the list's root to the folder shown, then the status
// line with a cancel button while a shown list loads again, or the queue comparison button.
class SavedFileListFooter : public QWidget {
    Q_OBJECT
public:
    SavedFileListFooter(SavedFileListStore &store, QueueMatcher *matcher, QWidget *parent = nullptr);
    void refresh();
    QList<QToolButton *> crumbs() const { return m_crumbs; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *trailingButton() const;
    // What the download store answered to a download asked here (a file skipped, a refusal):
    // shown in place of the status line until the store says something else.
    void setDownloadOutcome(std::optional<QString> text);

private:
    SavedFileListStore &m_store;
    QueueMatcher *m_matcher;
    QWidget *m_pathBar;
    QWidget *m_divider;
    QList<QToolButton *> m_crumbs;
    QLabel *m_status;
    std::optional<QString> m_downloadOutcome;
    QPushButton *m_cancel;
    QPushButton *m_match;
};
