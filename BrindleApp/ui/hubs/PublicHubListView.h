#pragma once
// The table of public hubs: the entries of the chosen list as the store filters them, sorted by
// the user's column; choosing the list source, refreshing or stopping its download, connecting
// to a listed hub, adding listed hubs to the favourites and copying an address. Placeholders
// tell a list that is not loaded, loading, failed or empty; a status bar counts the hubs.
#include "BrindleApp/hubdirectory/PublicHubEntry.h"

#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class HubRegistry;
class HubTableModel;
class NativeTableColumnLayout;
class PublicHubListStore;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class UserDefaults;

class PublicHubListView : public QWidget {
    Q_OBJECT
public:
    using Connect = std::function<void(const PublicHubEntry &)>;

    // `openSettings` opens the settings window (on its hubs tab: the view writes the pane key).
    PublicHubListView(PublicHubListStore &store, HubRegistry &registry, UserDefaults &defaults, Connect connect,
                      std::function<void()> openSettings = {}, QWidget *parent = nullptr);

    // One line of at most `bytes` UTF-8 bytes: control and format characters become blanks,
    // blanks at both ends go, whole characters are cut from the end.
    static QString line(const QString &text, qsizetype bytes);

    const std::vector<PublicHubEntry> &rows() const { return m_rows; }
    QSet<QString> selection() const { return m_selection; }
    void select(const QSet<QString> &addresses);
    std::optional<PublicHubEntry> entry(const QSet<QString> &ids) const;
    std::vector<PublicHubEntry> chosen(const QSet<QString> &ids) const;
    void addFavourites(const std::vector<PublicHubEntry> &entries);
    void fillMenu(QMenu &menu, const QSet<QString> &ids);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void storeChanged();
    void updateRows();
    void refreshChrome();
    void rebuildSources();

    PublicHubListStore &m_store;
    HubRegistry &m_registry;
    UserDefaults &m_defaults;
    Connect m_connect;
    std::function<void()> m_openSettings;
    QSet<QString> m_selection;
    std::vector<PublicHubEntry> m_rows;
    QHash<QString, int> m_statuses;
    int m_sortColumn = 2;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
    std::vector<PublicHubEntry> m_seenEntries;
    QString m_seenFilter;
    QString m_seenSource;
    bool m_updatingSelection = false;

    QLabel *m_sourceLabel;
    QComboBox *m_source;
    QPushButton *m_reload;
    QPushButton *m_connectButton;
    QPushButton *m_favoriteButton;
    QLabel *m_banner;
    QTableView *m_table;
    HubTableModel *m_model;
    NativeTableColumnLayout *m_layout;
    QLabel *m_placeholder;
    QLabel *m_count;
    QLabel *m_updated;
};
