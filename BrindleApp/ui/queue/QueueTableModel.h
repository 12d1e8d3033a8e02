#pragma once
// The queue table's rows: the folder rows the store offers for the current folder, then every
// file of the list snapshot, read through the page cache (a row whose page has not arrived shows
// "Загрузка…" and asks for it).
#include "BrindleApp/ui/queue/model/QueuePageCache.h"
#include "QueueCore/QueueFolder.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>

class QueueTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Column identifiers in their first order.
    static const QStringList &columnIDs();
    static QString columnTitle(const QString &id);
    // The identifiers hidden until the user shows them.
    static bool hiddenAtFirst(const QString &id);
    // The theme's icon for a file name's type, cached by extension.
    static QIcon fileIcon(const QString &name);
    // Done and total bytes of a file row, for the progress column's painter.
    static constexpr int progressRole = Qt::UserRole + 1;

    explicit QueueTableModel(QueuePageCache &cache, QObject *parent = nullptr);

    // A new snapshot or new folder rows: only the row count changes when the listing is the same.
    // With `sameList` (the same query and folder rows) the pages of a new listing are dropped but
    // the view is only told the new count, so it keeps its place.
    void apply(const QList<QueueFolder> &folders, std::optional<QuerySnapshot> snapshot, bool contentsChanged,
               bool sameList = false);
    // Loads the rows again where they are (their texts follow the interface language).
    void reloadRows();
    const QList<QueueFolder> &folders() const { return m_folders; }
    qint64 folderCount() const { return m_folders.size(); }
    // The loaded row of a table row (nothing for a folder row or a row not loaded yet).
    const DownloadQueueRowModel *file(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void arrived(qint64 page, qint64 count);

    QueuePageCache &m_cache;
    QList<QueueFolder> m_folders;
    int m_rows = 0;
};
