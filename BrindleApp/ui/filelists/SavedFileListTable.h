#pragma once
// The outline of one folder of a file list: the store's rows at the top level, folders opened in
// place while no filter is active, five columns (name, size, kind, the user's own relation to
// the file, media facts), and selection, sorting, keys, double-clicks, the context menu and
// dragging out (magnet links as text) turned into calls on the store.
#include "BrindleApp/downloads/frontend/DownloadPlaces.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"
#include "BrindleApp/search/center/DownloadPlace.h"
#include "BrindleApp/ui/filelists/SavedFileListOwnership.h"
#include "QueueCore/QueuePriority.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QMimeDatabase>
#include <QPointer>
#include <QTreeView>

#include <functional>
#include <optional>

class NativeTableColumnLayout;
class NativeTableLocalization;
class QMenu;
class UserDefaults;

class SavedFileListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    using Ownership = std::function<std::optional<OwnershipMark>(const DCFileList::Node &)>;

    SavedFileListModel(SavedFileListStore &store, bool isOwnShare, QObject *parent = nullptr);

    const QStringList &columnIDs() const { return m_columns; }
    int column(const QString &id) const { return int(m_columns.indexOf(id)); }
    qint64 nodeID(const QModelIndex &index) const { return index.isValid() ? qint64(index.internalId()) : -1; }
    QModelIndex indexOf(qint64 id) const;
    void reload();
    void setOwnership(Ownership ownership) { m_ownership = std::move(ownership); }
    bool hasOwnership() const { return bool(m_ownership); }
    // Set while dragging out is possible.
    void setDragEnabled(bool enabled) { m_dragEnabled = enabled; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    QString kind(const QString &name) const;
    QIcon icon(const QString &name) const;

private:
    const QList<qint64> &contents(qint64 folder) const;

    SavedFileListStore &m_store;
    QStringList m_columns;
    Ownership m_ownership;
    bool m_dragEnabled = false;
    QList<qint64> m_top;
    QHash<qint64, int> m_topRow;
    mutable QHash<qint64, QList<qint64>> m_opened;
    mutable QHash<QString, QString> m_kinds;
    mutable QHash<QString, QIcon> m_icons;
    QMimeDatabase m_mime;
};

class SavedFileListTable : public QTreeView {
    Q_OBJECT
public:
    // The download functions of the menu and of dragging out, supplied by the pane.
    struct Downloads {
        std::function<DownloadPlaceMenu()> places;
        std::function<bool()> canDownload;
        std::function<void(const DownloadPlace &)> download;
        std::function<void(QueuePriority)> downloadWithPriority; // empty: no priority items
        std::function<void(qint64, const QString &)> put;
        std::function<void()> matchQueue; // empty: no comparison item
    };

    SavedFileListTable(SavedFileListStore &store, UserDefaults &defaults, bool isOwnShare, QWidget *parent = nullptr);
    ~SavedFileListTable() override;

    SavedFileListModel &fileModel() { return *m_model; }
    void setDownloads(std::optional<Downloads> downloads);
    void setOwnership(SavedFileListModel::Ownership ownership);
    // Shows or hides the "mine" column and redraws its visible cells when the version moved on.
    void refreshOwnership(int version);
    // Brings the outline in line with the store.
    void updateFromStore();
    // The context menu as it is about to open (tests look inside it).
    void fillMenu(QMenu &menu);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
    void goUp();
    void fillWidth();
    void synchronizeSelection();
    QList<qint64> expandedIDs() const;

    SavedFileListStore &m_store;
    SavedFileListModel *m_model;
    NativeTableColumnLayout *m_layout = nullptr;
    NativeTableLocalization *m_localization = nullptr;
    std::optional<Downloads> m_downloads;
    QUuid m_generation;
    std::optional<qint64> m_directoryID;
    int m_rowsVersion = -1;
    int m_selectionVersion = -1;
    int m_ownershipVersion = 0;
    bool m_updating = false;
    bool m_pendingReveal = false;
    bool m_needsInitialSizing = false;
    bool m_filling = false;
    QSet<QString> m_storedIDs;
};
