#pragma once
// The favourites section of the hub window: favourite hubs, open hubs that are no favourites
// and addresses waiting for a retry, each with its live state; the scope picker, the error line,
// the row menu (connect, disconnect, edit, groups, launch and share switches, disable, add,
// copy the address, remove), the removal confirmation, the group-name prompt, the editor sheet
// and the "Действия" menu. It owns no data: every change goes through the favourite store or
// the hub registry.
#include "BrindleApp/hubdirectory/FavoriteHubRow.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class FavoriteHubStore;
class HubRegistry;
class HubTableModel;
class NativeTableColumnLayout;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;
class QToolButton;
class UserDefaults;

class FavoriteHubListView : public QWidget {
    Q_OBJECT
public:
    FavoriteHubListView(HubRegistry &registry, FavoriteHubStore &favorites, UserDefaults &defaults,
                        std::function<void(const QString &)> show = {}, QWidget *parent = nullptr);

    static FavoriteHubListState state(HubRegistry &registry, FavoriteHubStore &favorites);

    void setFilter(const QString &filter);
    const std::vector<FavoriteHubRow> &rows() const { return m_rows; }
    const std::optional<QString> &error() const { return m_error; }
    QSet<QString> selection() const;
    void select(const QSet<QString> &addresses);
    void setScope(const FavoriteHubScope &scope);
    // The row menu for these addresses, as the table opens it.
    void fillMenu(QMenu &menu, const QSet<QString> &addresses);
    // The "Действия" menu.
    void fillActions(QMenu &menu);
    void connectRows(const std::vector<FavoriteHubRow> &rows);
    void open(const QSet<QString> &addresses);
    // The removal confirmation's title for these addresses.
    QString removalTitle(const QSet<QString> &addresses) const;

signals:
    // A dialog of the list was opened (the editor, the group prompt, the removal confirmation).
    void dialogOpened(QWidget *dialog);

private:
    void refresh();
    // A store, the registry or the favourites announced a change: refreshes when a row or a
    // group is affected.
    void storesChanged();
    void watchStores();
    // The auto-connect line of the bar: running, waiting for a hub, or finished.
    void showAutoConnect();
    void setError(const std::optional<QString> &error);
    void showError(const FavoriteHubListState &now);
    void result(const std::optional<QString> &failure) { setError(failure); }
    void confirmRemoval(const QSet<QString> &addresses);
    void promptGroup(const QSet<QString> &target, const std::optional<QString> &renaming);
    void edit(const QString &address);
    std::vector<FavoriteHubRow> targets(const QSet<QString> &addresses) const;

    HubRegistry &m_registry;
    FavoriteHubStore &m_favorites;
    std::function<void(const QString &)> m_show;
    QString m_filter;
    FavoriteHubScope m_scope;
    std::optional<QString> m_error;
    std::vector<FavoriteHubRow> m_all;
    QStringList m_shownGroups;
    std::vector<FavoriteHubRow> m_rows;
    int m_sortColumn = 1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;

    QComboBox *m_scopePicker;
    QToolButton *m_actions;
    QLabel *m_progressText;
    QProgressBar *m_progressBar;
    QPushButton *m_progressButton;
    QLabel *m_errorLine;
    QTableView *m_table;
    HubTableModel *m_model;
    NativeTableColumnLayout *m_layout;
    QLabel *m_placeholder;
    QLabel *m_count;
};
