/*
 * Presents the folder tree as a Qt item model: a row for all downloads, then the folders, each
 * with its subfolders, the files loaded so far and, while some are left, a row to load more. Files
 * come in pages: fetchMore or a click leads to loadFiles, which queues run, and run hands the
 * result to install, which announces the row changes. m_branches holds the files and load state by
 * folder, and just for folders that are in m_tree. setTree and dropFiles cancel loads through a
 * shared flag that run checks after each wait.
 */
#include "BrindleApp/ui/queue/QueueFolderOutlineModel.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/queue/QueueTableModel.h"
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"

#include <QIcon>

#include <set>

namespace {
// Index ids: 0 for top-level rows, else 1 + the tree index of the parent folder node.
constexpr quintptr topLevel = 0;
// The position here is the column number, so setEntryCount's column 2 is the count.
const QStringList columns{QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("count")};
}

QueueFolderOutlineModel::QueueFolderOutlineModel(Files files, QObject *parent)
    : QAbstractItemModel(parent), m_files(std::move(files))
{
}

// Works under a model reset because index ids are positions in the old tree. The raised version
// and the flags both stop loads that were begun for that tree.
void QueueFolderOutlineModel::setTree(QueueFolderTree tree)
{
    beginResetModel();
    ++m_version;
    for (const Branch &branch : std::as_const(m_branches)) {
        if (branch.task)
            *branch.task = true;
    }
    // Folders still shown keep their files until they reload.
    QHash<QString, Branch> kept;
    for (auto it = m_branches.cbegin(); it != m_branches.cend(); ++it) {
        if (tree.rowOf.contains(it.key()) && tree.nodes[tree.rowOf.value(it.key())].id == it.key())
            kept.insert(it.key(), Branch{it->files, nullptr, false});
    }
    m_branches = std::move(kept);
    m_tree = std::move(tree);
    endResetModel();
}

// A node's count includes what lies below it, so the children's counts are taken off: 10 with
// children of 3 and 4 leaves 3 files directly inside.
qint64 QueueFolderOutlineModel::direct(qsizetype node) const
{
    const auto &n = m_tree.nodes[node];
    qint64 below = 0;
    for (qsizetype child : n.children)
        below += m_tree.nodes[child].count;
    return n.count - below;
}

// Rows run subfolders, files, more row, and kind, file and install rely on that order. With 2
// subfolders, 250 own files and 100 of them loaded the result is 2 + 100 + 1 = 103. hideMore
// leaves out the last row while its coming or going is announced as a step of its own.
int QueueFolderOutlineModel::childCount(qsizetype node) const
{
    const auto &n = m_tree.nodes[node];
    const qint64 own = direct(node);
    if (own < 1)
        return int(n.children.size());
    const auto branch = m_branches.constFind(n.id);
    const qsizetype files = branch == m_branches.constEnd() ? 0 : branch->files.size();
    const bool more = files < own && (branch == m_branches.constEnd() || !branch->hideMore);
    return int(n.children.size() + files + (more ? 1 : 0));
}

QueueFolderOutlineModel::Kind QueueFolderOutlineModel::kind(const QModelIndex &index) const
{
    if (!index.isValid())
        return Kind::all;
    if (index.internalId() == topLevel)
        return index.row() == 0 ? Kind::all : Kind::folder;
    const qsizetype node = qsizetype(index.internalId() - 1);
    const auto &n = m_tree.nodes[node];
    if (index.row() < n.children.size())
        return Kind::folder;
    const auto branch = m_branches.constFind(n.id);
    const qsizetype files = branch == m_branches.constEnd() ? 0 : branch->files.size();
    return index.row() < n.children.size() + files ? Kind::file : Kind::more;
}

// For a file or a more row this is the folder holding it; an empty string means the row for all
// downloads or an invalid index.
QString QueueFolderOutlineModel::folder(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    if (index.internalId() == topLevel)
        return index.row() == 0 ? QString() : m_tree.nodes[m_tree.roots[index.row() - 1]].id;
    const auto &n = m_tree.nodes[qsizetype(index.internalId() - 1)];
    if (index.row() < n.children.size())
        return m_tree.nodes[n.children[index.row()]].id;
    return n.id;
}

// The pointer leads into m_branches, so it must not be kept across a load, a collapse or a new
// tree.
const QueueRow *QueueFolderOutlineModel::file(const QModelIndex &index) const
{
    if (kind(index) != Kind::file)
        return nullptr;
    const auto &n = m_tree.nodes[qsizetype(index.internalId() - 1)];
    return &m_branches.find(n.id)->files[index.row() - n.children.size()];
}

// Root folders sit one row below their position in roots, because row 0 stands for all downloads.
// Deeper rows carry the parent's position plus 1 as id, which keeps 0 free for the top level: a
// child of node 0 has id 1.
QModelIndex QueueFolderOutlineModel::nodeIndex(qsizetype node) const
{
    const auto &n = m_tree.nodes[node];
    if (!n.parent)
        return createIndex(int(m_tree.roots.indexOf(node)) + 1, 0, topLevel);
    return createIndex(int(m_tree.nodes[*n.parent].children.indexOf(node)), 0, quintptr(*n.parent + 1));
}

QModelIndex QueueFolderOutlineModel::indexOfFolder(const QString &id) const
{
    const auto row = m_tree.rowOf.constFind(id);
    return row == m_tree.rowOf.constEnd() ? QModelIndex() : nodeIndex(*row);
}

QModelIndex QueueFolderOutlineModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= columns.size() || row >= rowCount(parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, topLevel);
    if (kind(parent) != Kind::folder)
        return {};
    return createIndex(row, column, quintptr(m_tree.rowOf.value(folder(parent)) + 1));
}

QModelIndex QueueFolderOutlineModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == topLevel)
        return {};
    return nodeIndex(qsizetype(child.internalId() - 1));
}

// Children hang on column 0 alone, the convention Qt's views follow; file rows and the more row
// have none.
int QueueFolderOutlineModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_tree.roots.size()) + 1;
    if (parent.column() != 0 || kind(parent) != Kind::folder)
        return 0;
    return childCount(m_tree.rowOf.value(folder(parent)));
}

int QueueFolderOutlineModel::columnCount(const QModelIndex &) const
{
    return int(columns.size());
}

// The total shown in the first row comes from here and not from the tree, so that one cell is
// announced as changed.
void QueueFolderOutlineModel::setEntryCount(qint64 count)
{
    if (count == m_entryCount)
        return;
    m_entryCount = count;
    const QModelIndex all = index(0, 2);
    if (all.isValid())
        emit dataChanged(all, all);
}

QVariant QueueFolderOutlineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const QString &column = columns[index.column()];
    const Kind k = kind(index);
    if (role == Qt::DecorationRole && index.column() == 0) {
        if (k == Kind::all)
            return QIcon::fromTheme(QStringLiteral("folder-download"), QIcon::fromTheme(QStringLiteral("folder")));
        if (k == Kind::folder)
            return QIcon::fromTheme(QStringLiteral("folder"));
        if (k == Kind::file)
            return QueueTableModel::fileIcon(file(index)->name);
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (k) {
    case Kind::all:
        if (column == QLatin1String("name"))
            return role == Qt::ToolTipRole ? FileSize::text(m_tree.totalBytes) : L10n::tr(ru("Все загрузки"));
        if (column == QLatin1String("size"))
            return FileSize::text(m_tree.totalBytes);
        return QueueWindowTexts::grouped(m_entryCount);
    case Kind::folder: {
        const auto &n = m_tree.nodes[m_tree.rowOf.value(folder(index))];
        if (column == QLatin1String("name"))
            return role == Qt::ToolTipRole ? n.id + QLatin1Char('\n') + FileSize::text(n.bytes) : n.title;
        if (column == QLatin1String("size"))
            return FileSize::text(n.bytes);
        return QueueWindowTexts::grouped(n.count);
    }
    case Kind::file: {
        const QueueRow *row = file(index);
        if (column == QLatin1String("name"))
            return row->name;
        if (column == QLatin1String("size"))
            return FileSize::text(row->size);
        return {};
    }
    case Kind::more:
        if (column != QLatin1String("name"))
            return {};
        return isLoading(folder(index)) ? L10n::tr(ru("Загрузка…")) : L10n::tr(ru("Показать ещё…"));
    }
    return {};
}

QVariant QueueFolderOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columns.size())
        return {};
    if (role == TableColumns::idRole)
        return columns[section];
    if (role != Qt::DisplayRole)
        return {};
    if (section == 0)
        return L10n::tr(ru("Элемент"));
    if (section == 1)
        return L10n::tr(ru("Размер"));
    return L10n::tr(ru("Файлов"));
}

// The more row can be clicked but not selected, so it does not turn up among the outline's chosen
// rows.
Qt::ItemFlags QueueFolderOutlineModel::flags(const QModelIndex &index) const
{
    if (kind(index) == Kind::more)
        return Qt::ItemIsEnabled;
    return QAbstractItemModel::flags(index);
}

// True for a folder with files of its own that are neither loaded nor on their way, so a view that
// asks repeatedly starts one load.
bool QueueFolderOutlineModel::canFetchMore(const QModelIndex &parent) const
{
    if (!parent.isValid() || kind(parent) != Kind::folder)
        return false;
    const QString id = folder(parent);
    const auto branch = m_branches.constFind(id);
    return direct(m_tree.rowOf.value(id)) > 0 && (branch == m_branches.constEnd() || (!branch->loaded && !branch->task));
}

void QueueFolderOutlineModel::fetchMore(const QModelIndex &parent)
{
    loadFiles(folder(parent), false);
}

int QueueFolderOutlineModel::loadsRunning() const
{
    int running = 0;
    for (const Branch &branch : m_branches)
        running += branch.task ? 1 : 0;
    return running;
}

bool QueueFolderOutlineModel::isLoading(const QString &folder) const
{
    const auto branch = m_branches.constFind(folder);
    return branch != m_branches.constEnd() && branch->task;
}

// Runs at most one load per folder at a time. Without more it fills a newly opened folder or
// rereads as many files as are listed; with more it asks for one page beyond them.
void QueueFolderOutlineModel::loadFiles(const QString &folder, bool more)
{
    // rowOf.value gives 0 for an unknown folder, which would pass for the first node, so no branch
    // is made for one.
    if (!m_tree.rowOf.contains(folder))
        return;
    Branch &branch = m_branches[folder];
    if (branch.task || (!more && branch.loaded))
        return;
    // A folder turned away here gets no task, so a later request can still start its load.
    if (loadsRunning() >= maximumLoads)
        return;
    // With two full pages listed, more asks for three and a plain load for two again; with none
    // listed one page is asked for.
    const qint64 wanted = more ? branch.files.size() + pageSize : std::max<qint64>(branch.files.size(), pageSize);
    // The flag is the cancel signal and, by its address, also the identity of this load.
    branch.task = std::make_shared<bool>(false);
    // Called from the view's own expansion: the files arrive from the event loop, never while
    // the view is still laying out.
    QMetaObject::invokeMethod(
        this,
        [this, folder, wanted, version = m_version, task = branch.task] {
            if (!*task)
                run(this, folder, wanted, version, task);
        },
        Qt::QueuedConnection);
    const QModelIndex index = indexOfFolder(folder);
    const QModelIndex moreRow = this->index(rowCount(index) - 1, 0, index);
    if (kind(moreRow) == Kind::more)
        emit dataChanged(moreRow, moreRow);
}

// Reads from offset 0 for more files too, so the result is the whole list. The parameters are
// values because the coroutine outlives the call that started it.
QCoro::Task<> QueueFolderOutlineModel::run(QPointer<QueueFolderOutlineModel> self, QString folder, qint64 wanted,
                                           quint64 version, std::shared_ptr<bool> cancelled)
{
    QList<QueueRow> files;
    std::set<qint64> seen;
    for (qint64 offset = 0; offset < wanted; offset += pageSize) {
        const QList<QueueRow> page = co_await self->m_files(folder, offset);
        // During the wait the model may have gone, the tree been replaced, or the folder been
        // closed and opened again with a newer task. self is tested first, as the later tests read
        // through it.
        if (!self || *cancelled || self->m_version != version || self->m_branches.value(folder).task != cancelled)
            co_return;
        // The queue may change between two pages: a file met on an earlier page is listed once.
        for (const QueueRow &row : page) {
            if (seen.insert(row.id).second)
                files.append(row);
        }
        if (page.size() < pageSize)
            break;
    }
    self->install(folder, std::move(files));
    emit self->loadFinished(folder);
}

// Moves the folder's rows to the new list in announced steps. With 1 subfolder, 3 own files and
// none listed, the more row 1 goes first, then rows 1 to 3 come. With 250 own files and 100
// arriving, they enter as rows 1 to 100 and the more row moves down to 101.
void QueueFolderOutlineModel::install(const QString &folder, QList<QueueRow> files)
{
    // The view may ask for other folders' files while rows change: look the branch up anew
    // after every signal rather than keep a reference into the table.
    const QModelIndex parent = indexOfFolder(folder);
    const qsizetype node = m_tree.rowOf.value(folder);
    const int folders = int(m_tree.nodes[node].children.size());
    const qint64 own = direct(node);
    const int had = int(m_branches.value(folder).files.size());
    const int now = int(files.size());
    const bool hadMore = had < own;
    const int moreRow = folders + now;
    const bool moreLeft = now < own;
    // Every step leaves the rows as they are announced: a more row that goes leaves before the
    // files come, one that comes arrives after they went.
    if (hadMore && !moreLeft) {
        beginRemoveRows(parent, folders + had, folders + had);
        m_branches[folder].hideMore = true;
        endRemoveRows();
    }
    if (now < had) {
        beginRemoveRows(parent, folders + now, folders + had - 1);
        m_branches[folder].files = std::move(files);
        // Without a more row before, fewer files than own would make childCount count one already;
        // it stays hidden until its insertion is announced below.
        m_branches[folder].hideMore = !hadMore;
        endRemoveRows();
    } else if (now > had) {
        beginInsertRows(parent, folders + had, folders + now - 1);
        m_branches[folder].files = std::move(files);
        endInsertRows();
    }
    Branch &branch = m_branches[folder];
    // Cleared before the signals that follow, so the more row no longer reads as loading when the
    // view asks for its text.
    branch.task = nullptr;
    branch.loaded = true;
    if (!hadMore && moreLeft) {
        beginInsertRows(parent, moreRow, moreRow);
        branch.hideMore = false;
        endInsertRows();
    } else if (hadMore && moreLeft) {
        emit dataChanged(index(moreRow, 0, parent), index(moreRow, 0, parent));
    }
    branch.hideMore = false;
}

// Lets go of the files of a folder and of the folders below it, and cancels their loads.
void QueueFolderOutlineModel::dropFiles(const QModelIndex &folderIndex)
{
    if (kind(folderIndex) != Kind::folder)
        return;
    const QString root = folder(folderIndex);
    // The closing slash keeps neighbours out: for /a the prefix is /a/, which /a/b has and /ab has
    // not.
    const QString below = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    // A copy of the keys, since the loop removes branches from the table.
    const QStringList ids = m_branches.keys();
    for (const QString &id : ids) {
        if (id != root && !id.startsWith(below))
            continue;
        if (const auto &task = m_branches[id].task)
            *task = true;
        const int files = int(m_branches.value(id).files.size());
        const qsizetype node = m_tree.rowOf.value(id);
        const int folders = int(m_tree.nodes[node].children.size());
        const bool hadMore = files < direct(node);
        const QModelIndex parent = indexOfFolder(id);
        if (files > 0) {
            // What stays is the more row, which the next expansion turns into files again.
            beginRemoveRows(parent, folders, folders + files - 1);
            m_branches[id].files.clear();
            m_branches[id].hideMore = !hadMore;
            endRemoveRows();
            // With 2 subfolders and all 5 own files listed, rows 2 to 6 go and a more row then
            // comes in at 2.
            if (!hadMore) {
                beginInsertRows(parent, folders, folders);
                m_branches[id].hideMore = false;
                endInsertRows();
            }
            m_branches.remove(id);
        } else {
            // No file rows were listed, so forgetting the branch leaves the row count as it was
            // and needs no signal.
            m_branches.remove(id);
        }
    }
}
