#pragma once
// The transfers section: one table of everything that moves now (running downloads with their
// peer connections as child rows, the people the queue rests on, running uploads), the
// direction tabs above it, a status footer below it and, standing alone, a pause and a stop
// button. The same view sits in the hub window's bottom pane (`embedded`: no toolbar, a plain
// empty text). It owns no transfer state: it reads the queue store, its scheduler and the upload
// server, rebuilds its rows at most twice a second while they change, and sends the user's
// commands back to them.
#include "BrindleApp/transfers/TransferListPresentation.h"
#include "BrindleApp/transfers/TransfersSection.h"
#include "BrindleApp/ui/search/SearchViewParts.h"
#include "BrindleApp/ui/transfers/TransfersTableModel.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DownloadQueueScheduler;
class DownloadQueueStore;
class HeaderStableTableContent;
class NativeTableColumnLayout;
class QAction;
class QLabel;
class QMenu;
class QTableView;
class QToolBar;
class RememberTableScroll;
class TableHeaderInteraction;
class UploadServer;
class UserDefaults;
class WorkspaceInsetSegmentedControl;

class TransfersSectionView : public QWidget {
    Q_OBJECT
public:
    // `scheduler` may be null: then no resting people are listed and the rows that need it
    // (try now, close connection) are left out.
    TransfersSectionView(DownloadQueueStore &downloads, UploadServer &server, DownloadQueueScheduler *scheduler,
                         UserDefaults &defaults, bool embedded, QWidget *parent = nullptr);
    ~TransfersSectionView() override;

    // Hooks the host sets.
    std::function<void(const QUuid &job)> showInQueue = [](const QUuid &) {};
    std::function<void(const QUuid &job)> searchSources; // none: the menu offers no search
    std::optional<UserMenuContext> userMenu;

    void setFilter(const QString &filter);
    const QString &filter() const { return m_filter; }
    TransferDirectionFilter direction() const { return m_direction; }
    void setDirection(TransferDirectionFilter direction);
    const std::optional<QString> &notice() const { return m_notice; }

    // What the table shows and its state, for the host and for tests.
    TransfersSection::Rows makeRows() const;
    void requestRows();
    TransfersSection::Rows visibleRows() const;
    const QSet<QString> &selection() const { return m_selection; }
    void setSelection(const QSet<QString> &ids);
    const QSet<QString> &expanded() const { return m_expanded; }
    void toggleExpanded(const QString &id);
    QMenu *menu(const QSet<QString> &ids, QWidget *parent);
    void activate(const QSet<QString> &ids);
    QTableView *table() const { return m_table; }
    TransfersTableModel *model() const { return m_model; }
    TransferListPresentation &presentation() { return m_presentation; }
    QAction *pauseAction() const { return m_pause; }
    QAction *stopAction() const { return m_stop; }
    QToolBar *toolBar() const { return m_toolBar; }
    QString footerText() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();
    void renderFooter(const TransfersSection::Rows &visible);
    void retitle();
    void tick();
    void sortBy(int column, Qt::SortOrder order);
    void takeSelectionFromTable();
    void putSelectionIntoTable();
    std::optional<std::pair<QString, QString>> uploadPeer(const QUuid &record) const;
    void copyMagnets(const QSet<QUuid> &jobs) const;

    DownloadQueueStore &m_downloads;
    UploadServer &m_server;
    QPointer<DownloadQueueScheduler> m_scheduler;
    UserDefaults &m_defaults;
    bool m_embedded;
    QString m_filter;
    TransferDirectionFilter m_direction = TransferDirectionFilter::all;
    QSet<QString> m_selection;
    QSet<QString> m_expanded;
    std::optional<QString> m_notice;
    TransfersSection::Less m_sort;
    TransferListPresentation m_presentation;
    QTimer m_tick;
    bool m_applyingSelection = false;

    QToolBar *m_toolBar = nullptr;
    QAction *m_pause = nullptr;
    QAction *m_stop = nullptr;
    WorkspaceInsetSegmentedControl *m_tabs = nullptr;
    QTableView *m_table = nullptr;
    TransfersTableModel *m_model = nullptr;
    PlaceholderView *m_placeholder = nullptr;
    QLabel *m_plainEmpty = nullptr;
    QLabel *m_downSpeed = nullptr;
    QLabel *m_downCount = nullptr;
    QLabel *m_noticeLabel = nullptr;
    QLabel *m_upCount = nullptr;
    QLabel *m_upSpeed = nullptr;
    TableHeaderInteraction *m_headerInteraction = nullptr;
    HeaderStableTableContent *m_stable = nullptr;
    NativeTableColumnLayout *m_columns = nullptr;
    RememberTableScroll *m_widths = nullptr;
};
