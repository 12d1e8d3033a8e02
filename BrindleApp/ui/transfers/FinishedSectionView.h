/*
 * Joins an item model, which holds one page of history by value, to a widget that asks for pages,
 * receives them and redraws its table and bars. Both classes keep plain references to the history
 * store, and the widget keeps one to the user defaults as well, so those objects must outlive
 * them. Selections and the actions on them pass through the public interface as sets of record ids
 * rather than model indexes, so callers do not depend on row positions that change with the page.
 */
#pragma once
// The finished section: the transfer history as a table of pages of at most 200 rows grouped
// under date headers, direction tabs above, a pagination bar and the history's last message
// below, and a toolbar (preview, open folder, show in the file manager, clear history). Pages
// are built in the background by the section's own presentation; the view only draws the page
// that comes back and keeps its selection, page number and file checks in step with it.
#include "BrindleApp/history/FinishedHistoryPresentation.h"
#include "BrindleApp/transfers/FinishedSection.h"
#include "BrindleApp/ui/search/SearchViewParts.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class NativeTableColumnLayout;
class QAction;
class QLabel;
class QMenu;
class QMessageBox;
class QToolBar;
class QToolButton;
class QTreeView;
class RememberTableScroll;
class TableQuickLookKeyHandler;
class UserDefaults;
class WorkspaceInsetSegmentedControl;

class FinishedTableModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Both roles sit far above Qt::UserRole, which is 0x0100, giving 0x5520 and 0x5521. They must
    // stay distinct from each other and from any other role this model answers.
    static constexpr int entryIdRole = Qt::UserRole + 0x5420;
    static constexpr int groupSummaryRole = Qt::UserRole + 0x5421;
    static QStringList columnIDs();
    static QString columnTitle(const QString &id);
    // The record property a column sorts on.
    static QString sortProperty(const QString &id);

    // The title callback is stored for the model's lifetime, so whatever it captures must live as
    // long.
    FinishedTableModel(TransferHistoryStore &history, std::function<QString(const QString &)> hubTitle,
                       QObject *parent = nullptr);
    void setPage(FinishedHistoryPage page);
    // This is a reference to the stored page, so its contents change with the next setPage; copy
    // what has to survive that.
    const FinishedHistoryPage &page() const { return m_page; }
    void statesChanged();
    void retitle();

    // index and parent must agree: the parent of an index has to be the one it was created under,
    // since a tree view walks in both directions. An invalid parent, the default, means the top
    // level.
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex indexOf(const QUuid &id) const;

private:
    // The pointer is borrowed, so use it at once and do not hold it across a change of page or
    // history.
    const FinishedTransfer *entryAt(const QModelIndex &index) const;
    TransferHistoryStore &m_history;
    std::function<QString(const QString &)> m_hubTitle;
    FinishedHistoryPage m_page;
};

class FinishedSectionView : public QWidget {
    Q_OBJECT
public:
    // Opens a file with the desktop's default application; tests put their own.
    using Opener = std::function<bool(const QString &path)>;

    FinishedSectionView(TransferHistoryStore &history, UserDefaults &defaults,
                        std::function<QString(const QString &)> hubTitle, QWidget *parent = nullptr,
                        FinishedHistoryPresentation *presentation = nullptr);
    ~FinishedSectionView() override;

    std::optional<UserMenuContext> userMenu;
    Opener open;
    // Opens a folder; the reason when it could not.
    std::function<std::optional<QString>(const QString &folder)> openFolderWith;
    // It returns nothing, so unlike the two hooks above it cannot report a failure to its caller.
    std::function<void(const QString &file)> revealWith;

    void setFilter(const QString &filter);
    void setDirection(FinishedSection::Direction direction);
    void changePage(int page);
    // Hands out the live state and not a copy, so writes land in m_state without passing through
    // the view's methods.
    FinishedSectionState &state() { return m_state; }
    // Dereferences the guarded pointer, so call it only while the presentation exists.
    FinishedHistoryPresentation &presentation() { return *m_presentation; }
    FinishedTableModel *model() const { return m_model; }
    QTreeView *table() const { return m_table; }
    QToolBar *toolBar() const { return m_toolBar; }
    QAction *previewAction() const { return m_previewAction; }
    QAction *openFolderAction() const { return m_openFolderAction; }
    QAction *revealAction() const { return m_revealAction; }
    QAction *clearAction() const { return m_clearAction; }
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    QLabel *countLabel() const { return m_count; }
    QLabel *pageLabel() const { return m_pageLabel; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *messageLabel() const { return m_message; }
    PlaceholderView *placeholder() const { return m_placeholder; }
    void setSelection(const QSet<QUuid> &ids);
    QMenu *menu(const QSet<QUuid> &ids, QWidget *parent);
    // The clear confirmation; shown window-modal.
    QMessageBox *confirmClear();
    void openEntry(const QSet<QUuid> &ids);
    void preview(const QSet<QUuid> &ids);
    void openFolder(const QSet<QUuid> &ids);
    void reveal(const QSet<QUuid> &ids);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Returning true stops the event from reaching the watched object, so events not handled here
    // have to be passed on.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void request();
    void historyChanged();
    void pageArrived();
    void render();
    void renderBars();
    void retitle();
    void applyShortcut();
    void takeSelectionFromTable();
    void putSelectionIntoTable();
    // An empty optional means there was no earlier path, which is distinct from an empty string.
    void previewMoved(const std::optional<QString> &was);

    TransferHistoryStore &m_history;
    UserDefaults &m_defaults;
    FinishedSectionState m_state;
    // Becomes null by itself when the presentation is destroyed, which matters because the
    // constructor accepts one from outside.
    QPointer<FinishedHistoryPresentation> m_presentation;
    bool m_ownsPresentation = false;
    // Empty is distinct from revision 0, so a real first revision of 0 can be told from no request
    // at all.
    std::optional<quint64> m_requestedRevision;
    FinishedFolderShortcut m_shortcut = FinishedFolderShortcut::optionCommandR;
    // Selecting rows from code emits the same selectionChanged signal as a click, so a flag is
    // needed to tell the two apart.
    bool m_applyingSelection = false;
    bool m_shown = false;
    bool m_redrawQueued = false;

    // The pointers from here on are plain ones: they start null and, unlike m_presentation, are
    // not reset when their object is deleted.
    QToolBar *m_toolBar = nullptr;
    QAction *m_previewAction = nullptr;
    QAction *m_openFolderAction = nullptr;
    QAction *m_revealAction = nullptr;
    QAction *m_clearAction = nullptr;
    WorkspaceInsetSegmentedControl *m_tabs = nullptr;
    QTreeView *m_table = nullptr;
    FinishedTableModel *m_model = nullptr;
    PlaceholderView *m_placeholder = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_pageLabel = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QWidget *m_messageDivider = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_messageBar = nullptr;
    NativeTableColumnLayout *m_columns = nullptr;
    RememberTableScroll *m_widths = nullptr;
    TableQuickLookKeyHandler *m_keys = nullptr;
};
