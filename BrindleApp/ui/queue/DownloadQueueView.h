#pragma once
// The downloads section: the folder outline beside the queue table, the toolbar above them, the
// inspector at the side and the footer below. The hub window embeds it; on its own (not
// embedded) it also shows a title and a filter field, and serves as a window of its own.
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/ui/queue/model/QueueFolderTree.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class QTableView;
class QTimer;
class QToolBar;
class QTreeView;
class QueueFolderOutline;
class QueueFolderOutlineModel;
class QueueFreeSpaceWatch;
class DownloadQueueFooter;
class DownloadQueueToolbar;
class DownloadPreview;
class DownloadQueueScheduler;
class QueuePageCache;
class QueueTableModel;
class DownloadQueueInspector;
class UserDefaults;

class DownloadQueueView : public QWidget {
    Q_OBJECT
public:
    static inline const QString columnsKey = QStringLiteral("queue.continuousColumnLayout.v1");
    // Set whenever the table is made with its layout saved.
    static inline const QString columnsInitializedKey = QStringLiteral("queue.continuousColumnsInitialized");
    static inline const QString outlineColumnsKey = QStringLiteral("table.queueFolders.columns.v1");
    static inline const QString foldersFractionKey = QStringLiteral("queue.foldersFraction");

    DownloadQueueView(DownloadQueueStore &store, UserDefaults &defaults, bool embedded, QWidget *parent = nullptr);
    ~DownloadQueueView() override;

    // Looks for more sources of one queued file (from the host's search); none hides the item.
    void setSearchSources(std::function<void(QUuid)> search) { m_searchSources = std::move(search); }
    // The host's preview of queued files, for the row menu and the footer; none leaves the
    // preview item out.
    void setPreview(DownloadPreview *preview);
    // The scheduler whose storage notice (a full disk, a folder it may not write) the footer
    // shows; none shows none.
    void setScheduler(DownloadQueueScheduler *scheduler);
    void setFilterText(const QString &text);
    // The find command: the filter field on its own, else the host's search field.
    void find();

    // Every job the toolbar acts on: the selected files and every file under a selected folder.
    QSet<QUuid> actionIDs() const;
    // The selected files only (what the row menu acts on): the store keeps them as jobs.
    QSet<QUuid> selectedFiles() const { return m_store.continuousJobs(); }
    bool resolvingSelection() const { return m_store.resolvingSelection(); }
    // The folder rows chosen in the table or the outline.
    const QStringList &selectedFolders() const { return m_selectedFolders; }

    void askToRemove(const QSet<QUuid> &ids);
    // Raises or lowers each file one step; paused files stay paused, highest and lowest stay.
    static void shiftPriority(DownloadQueueStore &store, const QSet<QUuid> &ids, bool up);
    // Asks for a folder and moves the queue folder there.
    static void chooseNewPlace(const QString &folder, DownloadQueueStore &store, QWidget *window);
    // The row menu for files; with no ids, for the files selected in the table.
    QMenu *rowMenu(std::optional<QSet<QUuid>> ids, QWidget *parent);
    static QString magnet(const DownloadQueueEntry &entry);
    static QString fileName(const DownloadQueueEntry &entry);
    // One line per file still queued, in queue order; false when nothing was left to copy.
    static bool copy(const DownloadQueueStore &store, const QSet<QUuid> &ids,
                     const std::function<QString(const DownloadQueueEntry &)> &text);

    QTableView *table() const { return m_table; }
    QTreeView *outline() const;
    QueueTableModel *tableModel() const { return m_model; }
    QueueFolderOutlineModel *outlineModel() const;
    QueuePageCache *pageCache() const { return m_cache; }
    QWidget *footer() const;
    std::optional<qint64> availableDiskSpace() const;
    // Reads the free space of the downloads folder now (the section does it every 30 seconds).
    void measureFreeSpace();
    // Brings everything in line with the store.
    void refresh();

signals:
    // Embedded, the host's search field is the one to focus.
    void findRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateFooter();
    void updatePlaceholders();
    // The side pane follows the selection only while it is shown; opening it catches up.
    void showInspector();
    void updateToolbar();
    // The table follows the store's continuous list: its snapshot, folder rows, selection and
    // the row it asks to reveal.
    void syncList();
    void tableSelectionChanged();
    QList<QueueFolder> childFolders() const;
    QMenu *folderMenu(const QStringList &folders, QWidget *parent);
    // The selected folders' and files' jobs of the outline ("Все загрузки" stands for none).
    QSet<QUuid> outlineSelectionJobs() const;
    void sortChanged(int column, Qt::SortOrder order);

    DownloadQueueStore &m_store;
    UserDefaults &m_defaults;
    bool m_embedded;
    QueuePageCache *m_cache;
    QueueTableModel *m_model;
    QTableView *m_table = nullptr;
    QueueFolderOutline *m_outline = nullptr;
    DownloadQueueInspector *m_inspector = nullptr;
    DownloadQueueToolbar *m_toolbar = nullptr;
    DownloadQueueFooter *m_footer = nullptr;
    QLineEdit *m_filter = nullptr;
    QLabel *m_loading = nullptr;
    QLabel *m_empty = nullptr;
    QueueFreeSpaceWatch *m_freeSpace;
    bool m_shown = false;
    bool m_updating = false;
    bool m_refreshQueued = false;
    qint64 m_generation = -1;
    std::optional<QUuid> m_snapshotID;
    std::optional<QString> m_listKey;
    qint64 m_revealVersion = -1;
    QStringList m_selectedFolders;
    QPointer<DownloadPreview> m_preview;
    QPointer<DownloadQueueScheduler> m_scheduler;
    std::function<void(QUuid)> m_searchSources;
};
