#pragma once
// The queue's folder outline beside the table: the store's folder tree in the chosen order with
// the files of the open folders, the row of the store's folder filter selected, and the rows the
// user chose kept, with the place shown, across every new tree.
#include "BrindleApp/ui/queue/model/QueueFolderTree.h"
#include "QueueCore/QueueRow.h"

#include <QSet>
#include <QStringList>
#include <QTreeView>
#include <QUuid>

#include <optional>

class DownloadQueueStore;
class NativeTableColumnLayout;
class QMenu;
class QueueFolderOutlineModel;
class UserDefaults;

class QueueFolderOutline : public QTreeView {
    Q_OBJECT
public:
    QueueFolderOutline(DownloadQueueStore &store, UserDefaults &defaults, QWidget *parent = nullptr);

    QueueFolderOutlineModel *outlineModel() const { return m_model; }
    // Brings the tree and the selection in line with the store.
    void syncWithStore();
    void setOrder(QueueFolderTree::Order order);
    // "Сортировать папки": the outline's orders, the current one checked.
    QMenu *orderMenu(QWidget *parent);
    std::optional<QUuid> jobOf(const QueueRow &row) const;

signals:
    // The user chose rows: the folders among them (the store was told of the rest).
    void selectionTaken(const QStringList &folders);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the outline shows at its top, so a reload can show the same place.
    struct Place {
        int x = 0;
        int y = 0;
        std::optional<QString> folder; // "" for "Все загрузки"
        std::optional<QString> file;   // the target path of a file row
        int offset = 0;
    };
    Place place() const;
    // False when the row it was anchored to is not shown (yet).
    bool restorePlace(const Place &viewport);
    void takeSelection();
    // Selects the row of the store's folder filter, opening its ancestors.
    void showFilter(bool reveal);
    void restoreSelection();

    DownloadQueueStore &m_store;
    UserDefaults &m_defaults;
    QueueFolderOutlineModel *m_model;
    QueueFolderTree::Order m_order = QueueFolderTree::Order::name;
    NativeTableColumnLayout *m_layout = nullptr;
    bool m_needsSizing = false;
    bool m_updating = false;
    qint64 m_treeVersion = -1;
    // The store's folder filter the outline last showed; none before the first showing.
    std::optional<std::optional<QString>> m_shownFilter;
    QSet<QString> m_folders;
    QSet<QString> m_files;
    std::optional<Place> m_pendingViewport;
};
