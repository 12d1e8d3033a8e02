#pragma once
// The sharing section: under a tab strip, our own shared files, the uploads with their status
// bar, and the search spy; notices for an unreadable share index and for refused drops; the
// buttons of the shown scope; and sharing by drag and drop anywhere on it. It keeps only view
// state: everything shown comes from the share, the upload server and the search feed.
#include "BrindleApp/ui/app/ElidedLabel.h"
#include "BrindleApp/ui/sharing/model/SharingRows.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class ForwardProgressBar;
class QProgressBar;
class QStackedWidget;
class QTableView;
class SearchSpyView;
class SharedFilesPane;
class PlaceholderView;
class SharingTableModel;
class UserDefaults;
class WorkspaceInsetSegmentedControl;

enum class SharingScope { files, uploads, spy };

class SharingSectionView : public QWidget {
    Q_OBJECT
public:
    static inline const QString columnsKey = QStringLiteral("table.sharing.columns.v1");
    static QString rawValue(SharingScope scope);
    static std::optional<SharingScope> scope(const QString &raw);

    // `searches` may be null (no search answering): the spy is empty and its clear button disabled.
    SharingSectionView(ShareStore &share, UploadServer &server, SearchSpyFeed *searches, UserDefaults &defaults,
                       QWidget *parent = nullptr);

    // Opens the settings window; set by the host. "sharing" is stored under "settings.pane" first.
    std::function<void()> openSettings;
    // Lets the user choose folders to share; by default the folder panel of the sharing settings.
    std::function<void()> chooseFolders;

    void setFilter(const QString &filter);
    const QString &filter() const { return m_filter; }
    SharingScope currentScope() const { return m_scope; }
    void setScope(SharingScope scope);

    // Shares dropped items; false (and nothing changed) when none is a local file.
    bool share(const QList<QUrl> &urls);
    const std::optional<QString> &dropProblem() const { return m_dropProblem; }
    void dismissDropProblem();

    QList<UploadRecord> rows() const;
    QSet<QUuid> stoppable() const;
    QSet<QUuid> selection() const { return m_selection; }
    void setSelection(const QSet<QUuid> &ids);
    void copyMagnets(const QSet<QUuid> &ids);

    // The buttons of the shown scope, in order, for the window's toolbar.
    QList<QAction *> toolbarActions() const;
    QAction *clearSearchesAction() const { return m_clearSearches; }
    QAction *stopAction() const { return m_stop; }
    QAction *clearFinishedAction() const { return m_clearFinished; }
    QAction *settingsAction() const { return m_settings; }

    SharedFilesPane *filesPane() const { return m_files; }
    SearchSpyView *spyView() const { return m_spy; }
    QTableView *uploadsTable() const { return m_uploads; }
    PlaceholderView *uploadsPlaceholder() const { return m_uploadsPlaceholder; }
    QLabel *shareStateLabel() const { return m_shareState; }
    QProgressBar *hashingProgress() const;
    QLabel *uploadCountLabel() const { return m_uploadCount; }
    QLabel *finishedLabel() const { return m_finished; }
    QLabel *answersLabel() const { return m_answers; }
    QWidget *dropNotice() const { return m_dropNotice; }
    QWidget *shareNotice() const { return m_shareNotice; }
    bool dropping() const { return m_dropping; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *makeNotice(QLabel *&text, std::function<void()> dismiss);
    QWidget *makeUploads(UserDefaults &defaults);
    void showScope();
    void refresh();
    void refreshUploads();
    void refreshStatus();
    void refreshNotices();
    void retitle();
    void openSharingSettings();
    void setDropping(bool dropping);
    void showUploadsMenu(const QPoint &pos);

    ShareStore &m_share;
    UploadServer &m_server;
    QPointer<SearchSpyFeed> m_searches;
    UserDefaults &m_defaults;
    QString m_filter;
    SharingScope m_scope = SharingScope::files;
    QSet<QUuid> m_selection;
    bool m_dropping = false;
    std::optional<QString> m_dropProblem;
    QList<UploadRecord> m_rows;
    bool m_syncingSelection = false;

    WorkspaceInsetSegmentedControl *m_tabs;
    QWidget *m_shareNotice;
    QLabel *m_shareNoticeText;
    QWidget *m_dropNotice;
    QLabel *m_dropNoticeText;
    QStackedWidget *m_stack;
    QWidget *m_filesHolder;
    QWidget *m_spyHolder;
    SharedFilesPane *m_files = nullptr;
    SearchSpyView *m_spy = nullptr;
    QTableView *m_uploads = nullptr;
    SharingTableModel *m_uploadsModel = nullptr;
    PlaceholderView *m_uploadsPlaceholder = nullptr;
    ElidedLabel *m_shareState = nullptr;
    ForwardProgressBar *m_hashing = nullptr;
    QLabel *m_uploadCount = nullptr;
    QLabel *m_finished = nullptr;
    QLabel *m_answers = nullptr;
    QWidget *m_highlight;
    QAction *m_clearSearches;
    QAction *m_stop;
    QAction *m_clearFinished;
    QAction *m_settings;
};
