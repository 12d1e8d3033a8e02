/*
 * Presents folders and files as one run of table rows: the folders come first, and table row r
 * after them is file r minus the folder count in the page cache. A call to apply hands the new
 * snapshot to the cache and then picks the model signal that disturbs the view least. When data
 * meets a row that is not loaded it shows a placeholder, and the cache's pageArrived signal later
 * leads to arrived, which has those rows painted again. The row count in m_rows changes only
 * between the begin and end calls of a model change.
 */
#include "BrindleApp/ui/queue/QueueTableModel.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/RussianPlural.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"

#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>

#include <limits>

QIcon QueueTableModel::fileIcon(const QString &name)
{
    // One hash serves all models for the life of the process and has no lock, so it belongs to the
    // interface thread. Film.MKV and clip.mkv share the key "mkv"; names without an extension
    // share the empty key.
    static QHash<QString, QIcon> icons;
    const QString suffix = QFileInfo(name).suffix().toLower();
    const auto found = icons.constFind(suffix);
    if (found != icons.constEnd())
        return *found;
    // Matching by extension looks at the name alone, so the file need not exist on disk yet.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(QStringLiteral("text-x-generic")));
    // Once 256 extensions are held, further icons are still found but not kept, which bounds the
    // hash however varied the names are.
    if (icons.size() < 256)
        icons.insert(suffix, icon);
    return icon;
}

namespace {
QString speedText(std::optional<double> speed)
{
    if (!speed)
        return {};
    // The cast drops the fraction: a speed of 1536.9 is shown as 1536 bytes.
    return L10n::tr(ru("{0}/с", FileSize::text(qint64(*speed))));
}
}

const QStringList &QueueTableModel::columnIDs()
{
    // The position in this list is the logical column number: data and headerData index into it,
    // and the view's default widths follow the same order. Moving or inserting an id means
    // changing those widths too.
    static const QStringList ids{QStringLiteral("name"),  QStringLiteral("priority"), QStringLiteral("status"),
                                 QStringLiteral("progress"), QStringLiteral("size"),  QStringLiteral("speed"),
                                 QStringLiteral("timeLeft"), QStringLiteral("users"), QStringLiteral("folder"),
                                 QStringLiteral("type"),  QStringLiteral("errors"),   QStringLiteral("tth")};
    return ids;
}

QString QueueTableModel::columnTitle(const QString &id)
{
    if (id == QLatin1String("name")) return L10n::tr(ru("Элемент"));
    if (id == QLatin1String("priority")) return L10n::tr(ru("Приоритет"));
    if (id == QLatin1String("status")) return L10n::tr(ru("Состояние"));
    if (id == QLatin1String("progress")) return L10n::tr(ru("Загружено"));
    if (id == QLatin1String("size")) return L10n::tr(ru("Размер"));
    if (id == QLatin1String("speed")) return L10n::tr(ru("Скорость"));
    if (id == QLatin1String("timeLeft")) return L10n::tr(ru("Осталось"));
    if (id == QLatin1String("users")) return L10n::tr(ru("Пользователи"));
    if (id == QLatin1String("folder")) return L10n::tr(ru("Папка"));
    if (id == QLatin1String("type")) return L10n::tr(ru("Тип"));
    if (id == QLatin1String("errors")) return L10n::tr(ru("Ошибки"));
    // Of the listed ids only "tth" gets this far; an unknown id would receive the same title.
    return QStringLiteral("TTH");
}

bool QueueTableModel::hiddenAtFirst(const QString &id)
{
    return id == QLatin1String("type") || id == QLatin1String("errors") || id == QLatin1String("tth");
}

QueueTableModel::QueueTableModel(QueuePageCache &cache, QObject *parent) : QAbstractTableModel(parent), m_cache(cache)
{
    connect(&cache, &QueuePageCache::pageArrived, this, &QueueTableModel::arrived);
}

void QueueTableModel::apply(const QList<QueueFolder> &folders, std::optional<QuerySnapshot> snapshot, bool contentsChanged,
                            bool sameList)
{
    const bool sameFolders = folders == m_folders;
    // The cache changes before any signal goes out, because a view may call data from within the
    // signal and has to read the new snapshot. The comparison above is made first, while m_folders
    // still holds the old folders.
    m_cache.reset(std::move(snapshot), contentsChanged || !sameFolders);
    // The cache has already had the true value; from here the flag only chooses the signal.
    // Changed folders still lead to a full refresh, since sameFolders is not touched.
    if (sameList)
        contentsChanged = false;
    // A view keeps one section per row: the list is shown up to what an int can count.
    const int rows = int(std::min<qint64>(folders.size() + m_cache.count(), std::numeric_limits<int>::max()));
    if ((contentsChanged || !sameFolders) && rows == m_rows && m_rows > 0) {
        // A new order or filter of as many rows: a reset would make the view rebuild one header
        // section per row, which is felt at millions of rows. The owner clears the selection.
        m_folders = folders;
        emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
        return;
    }
    // An empty table that stays empty comes here as well, since dataChanged needs a last row to
    // name.
    if (contentsChanged || !sameFolders) {
        beginResetModel();
        m_folders = folders;
        m_rows = rows;
        endResetModel();
        return;
    }
    // For the same list only the end moves: going from 10 to 13 rows inserts rows 10 to 12, and
    // going back removes rows 10 to 12.
    if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    } else if (rows < m_rows) {
        beginRemoveRows({}, rows, m_rows - 1);
        m_rows = rows;
        endRemoveRows();
    }
    // The rows that stayed may carry new figures, so all of them are announced.
    if (m_rows > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
}

void QueueTableModel::reloadRows()
{
    // The present snapshot goes in again with the changed flag set. No row comes or goes, so the
    // view keeps its selection and place.
    m_cache.reset(m_cache.snapshot(), true);
    if (m_rows > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
}

const DownloadQueueRowModel *QueueTableModel::file(int row) const
{
    // A negative row counts as a folder row here and gives nothing too.
    return row < m_folders.size() ? nullptr : m_cache.cached(row - m_folders.size());
}

int QueueTableModel::rowCount(const QModelIndex &parent) const
{
    // Cells of a table have no children, so a valid parent has to answer zero here and in
    // columnCount.
    return parent.isValid() ? 0 : m_rows;
}

int QueueTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columnIDs().size());
}

QVariant QueueTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    const QString &column = columnIDs()[index.column()];
    if (index.row() < m_folders.size()) {
        const QueueFolder &folder = m_folders[index.row()];
        if (role == Qt::DecorationRole && column == QLatin1String("name"))
            return QIcon::fromTheme(QStringLiteral("folder"));
        // The folder's id says where it is; the row's own cells say what it holds.
        if (role == Qt::ToolTipRole)
            return folder.id;
        if (role != Qt::DisplayRole)
            return {};
        if (column == QLatin1String("name"))
            return folder.name;
        if (column == QLatin1String("size"))
            return FileSize::text(folder.totalBytes);
        if (column == QLatin1String("status"))
            return RussianPlural::files(folder.count);
        return {};
    }
    // A view asks for the cells it paints, so this call brings pages in as the user scrolls.
    const DownloadQueueRowModel *row = const_cast<QueuePageCache &>(m_cache).item(index.row() - m_folders.size());
    // Answered for every column and ahead of the check for a missing row, so the painter gets an
    // invalid value while the page is on its way. The bytes done come first in the pair, the size
    // second.
    if (role == progressRole)
        return row ? QVariant::fromValue(QPair<qint64, qint64>(row->downloaded, row->size)) : QVariant();
    if (!row) {
        if (role == Qt::DisplayRole && column == QLatin1String("name"))
            return L10n::tr(ru("Загрузка…"));
        return {};
    }
    if (role == Qt::DecorationRole)
        return column == QLatin1String("name") ? QVariant(fileIcon(row->name)) : QVariant();
    if (role == Qt::ToolTipRole && column == QLatin1String("users"))
        return row->usersHelp;
    // A tooltip falls through to the column texts below, so a cell cut short by its width can
    // still be read in full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    if (column == QLatin1String("name")) return row->name;
    if (column == QLatin1String("priority")) return title(row->priority);
    if (column == QLatin1String("status")) return row->status;
    // The cell has no display text because the delegate paints its figure; the tooltip spells out
    // both amounts.
    if (column == QLatin1String("progress"))
        return role == Qt::ToolTipRole ? FileSize::text(row->downloaded) + QStringLiteral(" / ") + FileSize::text(row->size)
                                       : QVariant();
    if (column == QLatin1String("size")) return FileSize::text(row->size);
    if (column == QLatin1String("speed")) return speedText(row->speed);
    if (column == QLatin1String("timeLeft")) return QueueWindowTexts::timeLeft(row->size, row->downloaded, row->speed);
    if (column == QLatin1String("users")) return row->users;
    if (column == QLatin1String("folder")) return row->folderPath;
    if (column == QLatin1String("type")) return QFileInfo(row->name).suffix().toLower();
    if (column == QLatin1String("errors")) return row->errors;
    return row->tth;
}

QVariant QueueTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnIDs().size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == TableColumns::idRole)
        return columnIDs()[section];
    if (role == Qt::DisplayRole)
        return columnTitle(columnIDs()[section]);
    return {};
}

void QueueTableModel::arrived(qint64 page, qint64 count)
{
    // Pages count files only, so the folder rows are added: with 3 folders, page 0 starts at table
    // row 3. The sum stays in 64 bits until it has been limited to m_rows.
    const qint64 first = m_folders.size() + page * QueuePageCache::pageSize;
    // A page may reach past the rows the view knows of, so the end is cut to them. A count of 0
    // puts last before first, and nothing is announced.
    const qint64 last = std::min<qint64>(first + count, m_rows) - 1;
    if (first <= last)
        emit dataChanged(index(int(first), 0), index(int(last), columnCount() - 1));
}
