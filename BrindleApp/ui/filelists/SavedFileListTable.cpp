/*
 * Shows the store's current folder as a tree, while the selection, the sort order and the folder
 * shown live in the store. The model takes its rows from the store, loads a subfolder's children
 * when they are first asked for and puts the node id into the indexes it makes. Clicks and keys
 * change the store; updateFromStore() then compares the store's version numbers with the last ones
 * seen and rebuilds the rows or just the selection. While m_updating is set, selection changes
 * come from the view's own work and are not written back to the store.
 */
#include "BrindleApp/ui/filelists/SavedFileListTable.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/share/MediaSummary.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/NativeTableLocalization.h"
#include "BrindleApp/ui/app/CurrentRowOnFocus.h"
#include "BrindleApp/ui/app/SameWhenInactive.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/filelists/SavedFileListTexts.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>

namespace {
// When a cache is full, further extensions are worked out again on each request; no entry is
// dropped to make room.
constexpr int kindCacheLimit = 128;
constexpr int iconCacheLimit = 256;

struct ColumnSpec {
    const char *id;
    int width;
    int minimum;
};
// The order here is the order of the model's columns. "name" must stay first, because fillWidth()
// takes its starting width from specs[0].
constexpr ColumnSpec specs[] = {{"name", 340, 160}, {"size", 97, 60}, {"kind", 115, 60}, {"mine", 190, 60}, {"media", 170, 60}};

QString columnTitle(const QString &id)
{
    if (id == QLatin1String("name"))
        return L10n::tr(ru("Имя"));
    if (id == QLatin1String("size"))
        return L10n::tr(ru("Размер"));
    if (id == QLatin1String("kind"))
        return L10n::tr(ru("Тип"));
    if (id == QLatin1String("mine"))
        return L10n::tr(ru("У меня"));
    return L10n::tr(ru("Медиа"));
}

QString extension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at the very start does not begin an extension: ".profile" gives none, "a.tar.GZ" gives
    // "gz" and "a." gives an empty text.
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

MediaSummary summaryOf(const DCFileListMedia &m)
{
    // A length or bitrate above its limit is passed as 0, so one bad number does not cost the row
    // the rest of its media text.
    return MediaSummary::make(m.seconds <= MediaSummary::kMaximumSeconds ? m.seconds : 0, MediaSummary::resolutionText(m.resolution),
                              m.bitrate <= MediaSummary::kMaximumBitrate ? m.bitrate : 0, MediaSummary::text(m.video),
                              MediaSummary::text(m.audio));
}
} // namespace

// --- model

SavedFileListModel::SavedFileListModel(SavedFileListStore &store, bool isOwnShare, QObject *parent)
    : QAbstractItemModel(parent), m_store(store)
{
    // The user's own share has no "mine" column, which moves the later ones: "media" is column 4
    // in another user's list but 3 here. Look columns up by id, not by a fixed number.
    for (const ColumnSpec &spec : specs)
        if (!(isOwnShare && QLatin1String(spec.id) == QLatin1String("mine")))
            m_columns << QString::fromLatin1(spec.id);
}

void SavedFileListModel::reload()
{
    beginResetModel();
    // Without a document the model is empty, whatever ids the store still gives.
    m_top = m_store.document() ? m_store.visibleIDs() : QList<qint64>();
    m_topRow.clear();
    for (int i = 0; i < m_top.size(); ++i)
        m_topRow.insert(m_top[i], i);
    // The child lists were read under the old order and document, so they go inside the same reset
    // and are loaded again on demand.
    m_opened.clear();
    endResetModel();
}

const QList<qint64> &SavedFileListModel::contents(qint64 folder) const
{
    // A negative id stands for the invisible root, whose rows are those of the folder shown.
    if (folder < 0)
        return m_top;
    // The first request for a folder stores its children, so later calls give the same rows until
    // reload(). The reference points into that map: do not keep it across a reload.
    auto it = m_opened.find(folder);
    if (it == m_opened.end())
        it = m_opened.insert(folder, m_store.children(folder));
    return *it;
}

QModelIndex SavedFileListModel::index(int row, int column, const QModelIndex &parent) const
{
    const QList<qint64> &rows = contents(parent.isValid() ? nodeID(parent) : -1);
    if (row < 0 || row >= rows.size() || column < 0 || column >= m_columns.size())
        return {};
    // The index carries the node id and not a pointer, so parent() and data() can find the node
    // again in the document.
    return createIndex(row, column, quintptr(rows[row]));
}

QModelIndex SavedFileListModel::indexOf(qint64 id) const
{
    // Finds rows of the shown folder directly. A deeper node has an index only once contents() has
    // loaded its parent, so folders have to be opened from the outside in before their descendants
    // can be found.
    if (const auto top = m_topRow.find(id); top != m_topRow.end())
        return createIndex(*top, 0, quintptr(id));
    const auto &doc = m_store.document();
    if (!doc || id < 0 || id >= doc->nodeCount())
        return {};
    const auto parentID = doc->parentID(id);
    if (!parentID || !m_opened.contains(*parentID))
        return {};
    const int row = int(m_opened.value(*parentID).indexOf(id));
    return row < 0 ? QModelIndex() : createIndex(row, 0, quintptr(id));
}

QModelIndex SavedFileListModel::parent(const QModelIndex &child) const
{
    const qint64 id = nodeID(child);
    // Rows of the shown folder are top level here even though their nodes have a parent in the
    // document. The same holds for filter matches, which may come from different folders.
    if (id < 0 || m_topRow.contains(id) || !m_store.document())
        return {};
    const auto parentID = m_store.document()->parentID(id);
    return parentID ? indexOf(*parentID) : QModelIndex();
}

int SavedFileListModel::rowCount(const QModelIndex &parent) const
{
    // As is usual for Qt tree models, only the first column has children.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    if (parent.isValid() && !hasChildren(parent))
        return 0;
    return int(contents(parent.isValid() ? nodeID(parent) : -1).size());
}

int SavedFileListModel::columnCount(const QModelIndex &) const
{
    return int(m_columns.size());
}

bool SavedFileListModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return !m_top.isEmpty();
    // A filtered folder is a flat list of matches.
    if (m_store.isFiltered() || parent.column() != 0 || !m_store.document())
        return false;
    // Asks the document and not contents(), so drawing the expand arrow of a closed folder does
    // not load its children.
    const qint64 id = nodeID(parent);
    const DCFileList &list = *m_store.document();
    return id >= 0 && id < list.nodeCount() && list.isDirectory(id) && !list.children(id).empty();
}

QString SavedFileListModel::kind(const QString &name) const
{
    const QString ext = extension(name);
    if (ext.isEmpty())
        return L10n::tr(ru("Файл"));
    if (const auto known = m_kinds.find(ext); known != m_kinds.end())
        return *known;
    // The type comes from the extension alone, through a made-up name such as "x.mp3"; the file
    // belongs to a list and need not exist on this disk.
    const QMimeType type = m_mime.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    const QString text = type.isDefault() || type.comment().isEmpty() ? L10n::tr(ru("Файл")) : type.comment();
    // The text is cached in the language of the moment it was made, with the extension as the key:
    // "a.MP3" and "b.mp3" share one entry.
    if (m_kinds.size() < kindCacheLimit)
        m_kinds.insert(ext, text);
    return text;
}

QIcon SavedFileListModel::icon(const QString &name) const
{
    const QString ext = extension(name);
    if (const auto known = m_icons.find(ext); known != m_icons.end())
        return *known;
    const QMimeType type = ext.isEmpty() ? m_mime.mimeTypeForName(QStringLiteral("application/octet-stream"))
                                         : m_mime.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    // Tries the exact icon of the type, then its generic one, then a plain text file; a theme
    // without any of them gives an empty icon.
    QIcon made = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), QIcon::fromTheme(QStringLiteral("text-x-generic"))));
    if (m_icons.size() < iconCacheLimit)
        m_icons.insert(ext, made);
    return made;
}

QVariant SavedFileListModel::data(const QModelIndex &index, int role) const
{
    const qint64 id = nodeID(index);
    const auto &doc = m_store.document();
    // An index can outlive the document it was made for, so the id is checked against the node
    // count before any read.
    if (!doc || id < 0 || id >= doc->nodeCount())
        return {};
    const QString &column = m_columns[index.column()];
    const DCFileList &list = *doc;
    if (role == Qt::AccessibleDescriptionRole)
        return QStringLiteral("saved-filelist.cell.%1.%2").arg(id).arg(column);
    if (role == Qt::TextAlignmentRole)
        return column == QLatin1String("size") ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role == Qt::DecorationRole && column == QLatin1String("name"))
        return list.isDirectory(id) ? QIcon::fromTheme(QStringLiteral("folder")) : icon(list.name(id));
    // Everything beside the name is drawn in the palette's disabled text colour, so the names
    // stand out.
    if (role == Qt::ForegroundRole && column != QLatin1String("name"))
        return QPalette().brush(QPalette::Disabled, QPalette::WindowText);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const bool tip = role == Qt::ToolTipRole;
    if (column == QLatin1String("name"))
        return tip ? QVariant() : list.name(id);
    if (column == QLatin1String("size")) {
        if (tip)
            return list.isIncomplete(id) ? L10n::tr(ru("Известный размер. Этот список содержит не все файлы папки.")) : QVariant();
        return SavedFileListTexts::size(list.size(id), list.isIncomplete(id));
    }
    if (column == QLatin1String("kind"))
        return tip ? QVariant() : list.isDirectory(id) ? L10n::tr(ru("Папка")) : kind(list.name(id));
    if (column == QLatin1String("media")) {
        const auto media = list.media(id);
        if (!media)
            return {};
        const MediaSummary summary = summaryOf(*media);
        return tip ? summary.details() : summary.summary();
    }
    // What remains at this point is the "mine" column. The ownership function is called for each
    // text or tooltip asked for and its answer is not cached here, so announcing a data change is
    // enough to show a new one.
    if (!m_ownership)
        return {};
    const auto node = list.node(id);
    const auto mark = node ? m_ownership(*node) : std::nullopt;
    if (!mark)
        return {};
    return tip ? mark->help : mark->text;
}

QVariant SavedFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    // Gives the untranslated column id, which stays the same when the interface language changes.
    if (role == TableColumns::idRole)
        return m_columns[section];
    if (role == Qt::DisplayRole)
        return columnTitle(m_columns[section]);
    if (role == Qt::TextAlignmentRole && m_columns[section] == QLatin1String("size"))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags SavedFileListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractItemModel::flags(index);
    if (m_dragEnabled && index.isValid())
        f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList SavedFileListModel::mimeTypes() const
{
    return {QStringLiteral("text/plain")};
}

// Dragging out carries the magnet links of the dragged files; a folder or a file without TTH has
// none, and a drag of nothing else never starts.
QMimeData *SavedFileListModel::mimeData(const QModelIndexList &indexes) const
{
    if (!m_dragEnabled || !m_store.document())
        return nullptr;
    // The links come from the store's selection and not from the indexes passed in. This relies on
    // selectionChanged() having written the view's selection to the store before the drag starts.
    const QStringList magnets = m_store.selectedMagnets();
    Q_UNUSED(indexes)
    if (magnets.isEmpty())
        return nullptr;
    auto *data = new QMimeData;
    data->setText(magnets.join(QLatin1Char('\n')));
    return data;
}

// --- view

SavedFileListTable::SavedFileListTable(SavedFileListStore &store, UserDefaults &defaults, bool isOwnShare, QWidget *parent)
    : QTreeView(parent), m_store(store), m_model(new SavedFileListModel(store, isOwnShare, this))
{
    setObjectName(QStringLiteral("saved-filelist.table"));
    setAccessibleName(L10n::tr(ru("Содержимое папки списка файлов")));
    // Setting the model announces an empty selection; the store's is put in place below.
    m_updating = true;
    setModel(m_model);
    SameWhenInactive::apply(this);
    setUniformRowHeights(true);
    setIndentation(16);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setRootIsDecorated(true);
    setAllColumnsShowFocus(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // The last column does not stretch, because fillWidth() gives the spare width to the name
    // column.
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    // The default widths come first and restore() below puts the stored ones over them; the other
    // way round the user's widths would be lost.
    for (const ColumnSpec &spec : specs) {
        const int c = m_model->column(QString::fromLatin1(spec.id));
        if (c >= 0)
            header()->resizeSection(c, spec.width);
    }
    header()->setMinimumSectionSize(60);
    // The own share keeps its layout under a key of its own, since it has a different set of
    // columns.
    m_layout = new NativeTableColumnLayout(header(), isOwnShare ? QStringLiteral("table.ownShare.columns.v1")
                                                                : QStringLiteral("table.savedFileList.columns.v1"),
                                           QStringLiteral("name"), defaults, true, this);
    m_layout->setBounds(QStringLiteral("name"), 160, 100000);
    m_layout->restore();
    // What the stored layout held when the table was made; later saves write every column.
    m_storedIDs = m_layout->savedIDs();
    // A stored name column means its width has been settled before, so it is not filled
    // automatically.
    m_needsInitialSizing = !m_storedIDs.contains(QStringLiteral("name"));
    // Until the user sizes a column, the name column keeps filling the width the view gets.
    connect(header(), &QHeaderView::sectionResized, this, [this] {
        // Code that resizes a section raises this signal too. A pressed mouse button outside
        // fillWidth() is what marks a drag by the user.
        if (!m_filling && QApplication::mouseButtons() != Qt::NoButton)
            m_needsInitialSizing = false;
    });
    m_localization = new NativeTableLocalization(this, LanguageSelection::shared(),
                                                 [] {
                                                     QHash<QString, QString> titles;
                                                     for (const ColumnSpec &spec : specs)
                                                         titles.insert(QString::fromLatin1(spec.id), columnTitle(QString::fromLatin1(spec.id)));
                                                     return titles;
                                                 },
                                                 [this] { setAccessibleName(L10n::tr(ru("Содержимое папки списка файлов"))); }, this);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (m_updating)
            return;
        const QString id = m_model->columnIDs().value(section);
        const auto sort = id == QLatin1String("name")   ? std::optional(SavedFileListSort::name)
                          : id == QLatin1String("size") ? std::optional(SavedFileListSort::size)
                                                        : std::nullopt;
        // Sorting exists for name and size; a click on another header leaves the store's order
        // alone.
        if (!sort)
            return;
        // A click on the sorted column turns the order round, another column starts ascending:
        // from name ascending, "name" gives descending, while "size" gives size ascending.
        const bool ascending = m_store.sort() == *sort ? !m_store.ascending() : true;
        m_store.setSort(*sort, ascending);
    });
    // Loads the first rows and also clears m_updating, which has been set since before setModel().
    // Without this call the user's selections would not reach the store.
    updateFromStore();
}

SavedFileListTable::~SavedFileListTable()
{
    // A table going away must not empty the selection the store keeps for the next one.
    m_updating = true;
    setModel(nullptr);
}

void SavedFileListTable::setDownloads(std::optional<Downloads> downloads)
{
    m_downloads = std::move(downloads);
    // Dragging goes together with downloads: the model must flag its rows as draggable and the
    // view must start the drag, so both are switched.
    m_model->setDragEnabled(m_downloads.has_value());
    setDragEnabled(m_downloads.has_value());
}

void SavedFileListTable::setOwnership(SavedFileListModel::Ownership ownership)
{
    m_model->setOwnership(std::move(ownership));
}

void SavedFileListTable::refreshOwnership(int version)
{
    const int mine = m_model->column(QStringLiteral("mine"));
    if (mine < 0)
        return;
    // A stored layout that knows this column decides whether it shows. Otherwise it appears once
    // there is an ownership function to fill it. This runs before the version test, as the
    // function can come or go without a new version.
    if (!m_storedIDs.contains(QStringLiteral("mine")))
        header()->setSectionHidden(mine, !m_model->hasOwnership());
    if (version == m_ownershipVersion)
        return;
    m_ownershipVersion = version;
    const QModelIndex top = indexAt(viewport()->rect().topLeft());
    if (!top.isValid())
        return;
    // Only the visible cells of the one column are redrawn.
    for (QModelIndex i = top; i.isValid() && visualRect(i).top() <= viewport()->height(); i = indexBelow(i)) {
        const QModelIndex cell = i.siblingAtColumn(mine);
        emit m_model->dataChanged(cell, cell, {Qt::DisplayRole, Qt::ToolTipRole});
    }
}

QList<qint64> SavedFileListTable::expandedIDs() const
{
    QList<qint64> ids;
    // Walks the rows as displayed, so a folder left open inside a closed one is not found. Parents
    // come before their children, which is the order updateFromStore() needs to open them again.
    for (QModelIndex i = m_model->index(0, 0); i.isValid(); i = indexBelow(i))
        if (isExpanded(i))
            ids << m_model->nodeID(i);
    return ids;
}

// Brings the view in line with the store and can be called after any change there. A new list,
// another folder or changed rows rebuild the model; a changed selection alone just selects again;
// with nothing new the call does next to nothing.
void SavedFileListTable::updateFromStore()
{
    m_updating = true;
    const bool newList = m_generation != m_store.generation();
    const bool otherFolder = !m_directoryID || *m_directoryID != m_store.directoryID();
    const bool rowsChanged = m_rowsVersion != m_store.rowsVersion();
    if (newList || otherFolder || rowsChanged) {
        // The scroll position and the open folders are read before reload(), because a model reset
        // loses both.
        const int scrolled = verticalScrollBar()->value();
        const bool toTop = newList || otherFolder;
        QList<qint64> toExpand;
        // A new list opens the folders the store wants revealed. Another folder of the same list
        // starts closed. If just the rows changed, as after sorting, the open folders are kept,
        // except under a filter, where rows have no children.
        if (newList)
            toExpand = m_store.revealAncestors();
        else if (!toTop && !m_store.isFiltered())
            toExpand = expandedIDs();
        m_generation = m_store.generation();
        m_directoryID = m_store.directoryID();
        m_rowsVersion = m_store.rowsVersion();
        if (newList) {
            const int media = m_model->column(QStringLiteral("media"));
            // The media column hides itself for a list without media data, unless a stored layout
            // already covers it. The scan runs once per list and stops at the first node that has
            // any.
            if (media >= 0 && !m_storedIDs.contains(QStringLiteral("media"))) {
                bool any = false;
                if (const auto &doc = m_store.document())
                    for (qint64 i = 0; i < doc->nodeCount() && !any; ++i)
                        any = doc->media(i).has_value();
                header()->setSectionHidden(media, !any);
            }
        }
        const int sortColumn = m_model->column(m_store.sort() == SavedFileListSort::size ? QStringLiteral("size") : QStringLiteral("name"));
        header()->setSortIndicator(sortColumn, m_store.ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
        // From here the order matters: reload the rows, open the folders, then select. A selected
        // node inside a folder has no index until that folder's children are loaded.
        m_model->reload();
        setAlternatingRowColors(m_model->rowCount() > 0);
        for (const qint64 id : std::as_const(toExpand)) {
            const QModelIndex i = m_model->indexOf(id);
            // Opening a folder loads its children, so the next id in the list may be one of them.
            // An id whose parent is not loaded yet has no index and is passed over.
            if (i.isValid())
                expand(i);
        }
        synchronizeSelection();
        if (toTop) {
            verticalScrollBar()->setValue(0);
            // The jump to the selected row is only noted here, as the rows may still be changing
            // while a filter runs.
            m_pendingReveal = true;
        } else {
            // There may be fewer rows than before: an old position of 500 with a new maximum of
            // 300 ends at 300.
            verticalScrollBar()->setValue(std::min(scrolled, verticalScrollBar()->maximum()));
        }
        // The selection was applied above, so its version is marked as seen and the next call does
        // not apply it again.
        m_selectionVersion = m_store.selectionVersion();
    } else if (m_selectionVersion != m_store.selectionVersion()) {
        m_selectionVersion = m_store.selectionVersion();
        synchronizeSelection();
    }
    // While the store is filtering the request stays pending, and a later call after the filter
    // has finished carries it out.
    if (m_pendingReveal && !m_store.isFiltering()) {
        m_pendingReveal = false;
        if (m_model->rowCount() > 0) {
            QModelIndex first = m_model->index(0, 0);
            // Looks for the topmost selected row in display order, open subfolders included; with
            // none selected the first row is shown.
            for (QModelIndex i = first; i.isValid(); i = indexBelow(i))
                if (selectionModel()->isRowSelected(i.row(), i.parent())) {
                    first = i;
                    break;
                }
            scrollTo(first);
        }
    }
    m_updating = false;
}

// Makes the view's selection match the store's. Ids without an index, such as those in folders not
// opened, are left out here but stay selected in the store, because m_updating keeps
// selectionChanged() from writing the smaller set back.
void SavedFileListTable::synchronizeSelection()
{
    QItemSelection wanted;
    for (const qint64 id : m_store.selectedIDs()) {
        const QModelIndex i = m_model->indexOf(id);
        if (i.isValid())
            wanted.select(i, i.siblingAtColumn(m_model->columnCount() - 1));
    }
    QSet<qint64> now;
    for (const QModelIndex &i : selectionModel()->selectedRows())
        now.insert(m_model->nodeID(i));
    QSet<qint64> want;
    // The wanted ranges span all columns; collecting ids in a set reduces them to one entry per
    // row, comparable with the selected rows.
    for (const QModelIndex &i : wanted.indexes())
        want.insert(m_model->nodeID(i));
    // An equal selection is left untouched, which avoids needless selection signals and redrawing.
    if (now != want)
        selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
}

void SavedFileListTable::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // The base class must run even during an update, since it repaints the changed rows; only the
    // report to the store is held back.
    QTreeView::selectionChanged(selected, deselected);
    if (m_updating)
        return;
    QSet<qint64> ids;
    for (const QModelIndex &i : selectionModel()->selectedRows())
        ids.insert(m_model->nodeID(i));
    // Sends the whole selection and not the difference, so the store's set is replaced by what the
    // view shows.
    m_store.select(ids);
}

void SavedFileListTable::goUp()
{
    const auto &doc = m_store.document();
    const qint64 current = m_store.directoryID();
    if (!doc || current < 0 || current >= doc->nodeCount())
        return;
    // The folder being left is handed over as the selection, so the user sees where they came
    // from. The root has no parent, so nothing happens there.
    if (const auto parent = doc->parentID(current))
        m_store.navigate(*parent, QSet<qint64>{current}, true);
}

// A dialog over the window takes the focus from the list and gives it back: only the current row
// shows it.
void SavedFileListTable::focusInEvent(QFocusEvent *event)
{
    if (!CurrentRowOnFocus::handled(this, event))
        QTreeView::focusInEvent(event);
}

void SavedFileListTable::focusOutEvent(QFocusEvent *event)
{
    if (!CurrentRowOnFocus::handled(this, event))
        QTreeView::focusOutEvent(event);
}

void SavedFileListTable::keyPressEvent(QKeyEvent *event)
{
    // Keys on the numeric pad carry an extra modifier; without removing it, the pad's Enter would
    // fail the test for no modifiers.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
        m_store.openSelection();
        return;
    }
    if (mods == Qt::ControlModifier && event->key() == Qt::Key_Down) {
        m_store.openSelection();
        return;
    }
    // Delete goes up like Backspace; it does not remove anything from the list.
    if ((event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) && mods == Qt::NoModifier) {
        goUp();
        return;
    }
    if ((mods == Qt::ControlModifier && event->key() == Qt::Key_Up) || (mods == Qt::AltModifier && event->key() == Qt::Key_Up)) {
        goUp();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        // Copy is taken here even with nothing selected, so the base class does not put the text
        // of the current cell on the clipboard instead.
        if (!m_store.selectedIDs().isEmpty())
            m_store.copySelectedPaths();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// The base class is not called, so a double-click opens a folder through the store without also
// expanding its row in place.
void SavedFileListTable::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double-click on empty space below the rows opens nothing.
    if (indexAt(event->position().toPoint()).isValid())
        m_store.openSelection();
}

void SavedFileListTable::fillWidth()
{
    if (!m_needsInitialSizing)
        return;
    // Dragging the window's edge can bring us here with a mouse button down; this flag keeps the
    // resizing below from being taken for the user's own.
    m_filling = true;
    // Filling only widens: start again from the column's own width so that it also narrows.
    const int name = m_model->column(QStringLiteral("name"));
    // Example: after filling a wide window the name column may be 600 wide. In a narrower window
    // it goes back to 340 first and is then widened by what is left.
    if (isVisible() && !header()->isSectionHidden(name))
        header()->resizeSection(name, specs[0].width);
    NativeTableColumnLayout::fillInitialWidth(this, header());
    m_filling = false;
}

void SavedFileListTable::showEvent(QShowEvent *event)
{
    QTreeView::showEvent(event);
    // Before the view is shown its width is not final, so the filling is repeated here as well as
    // on each resize.
    fillWidth();
}

void SavedFileListTable::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    fillWidth();
}

void SavedFileListTable::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex clicked = indexAt(event->pos());
    // A right-click inside the selection keeps all of it; on another row it selects that row
    // alone. The change reaches the store through selectionChanged() before fillMenu() reads the
    // selection. Empty space leaves it as it is.
    if (clicked.isValid() && !selectionModel()->isRowSelected(clicked.row(), clicked.parent()))
        selectionModel()->select(clicked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QMenu menu(L10n::tr(ru("Список файлов")), this);
    fillMenu(menu);
    menu.exec(event->globalPos());
}

// Rebuilds the menu from the store's selection at this moment. The download entries need
// setDownloads() to have been given a value; the copy entries are there without it.
void SavedFileListTable::fillMenu(QMenu &menu)
{
    menu.clear();
    if (m_downloads) {
        // The actions keep their own copy of the callbacks, so a later setDownloads() does not
        // pull them away from a menu already built.
        const Downloads d = *m_downloads;
        // Without a canDownload function the download entries are shown but disabled.
        const bool can = d.canDownload && d.canDownload();
        auto add = [&](QMenu &into, const QString &title, std::function<void()> run, bool enabled) {
            QAction *a = into.addAction(title);
            a->setEnabled(enabled);
            // The action is also the context of the connection, so the stored callback goes when
            // the menu is cleared.
            connect(a, &QAction::triggered, a, [run = std::move(run)] { run(); });
            return a;
        };
        add(menu, L10n::tr(ru("Скачать")), [d] { d.download(DownloadPlace::proposed()); }, can);
        QMenu *to = menu.addMenu(L10n::tr(ru("Скачать в")));
        to->menuAction()->setEnabled(can);
        const DownloadPlaceMenu places = d.places ? d.places() : DownloadPlaceMenu{};
        for (const QList<DownloadPlaceMenu::Item> *group : {&places.named, &places.recent}) {
            for (const DownloadPlaceMenu::Item &item : *group) {
                // The folder is copied into the callback, because the list of places is gone when
                // this function returns.
                QAction *a = add(*to, item.title, [d, folder = item.folder] { d.download(DownloadPlace::into(QUrl::fromLocalFile(folder))); },
                                 can && item.isEnabled);
                a->setToolTip(item.folder);
            }
            // A separator follows a group that has entries, so empty groups leave no stray lines
            // and the choice of another folder stands apart at the end.
            if (!group->isEmpty())
                to->addSeparator();
        }
        to->setToolTipsVisible(true);
        add(*to, L10n::tr(ru("Другая папка…")), [d] { d.download(DownloadPlace::ask()); }, can);
        if (d.downloadWithPriority) {
            QMenu *priorities = menu.addMenu(L10n::tr(ru("Скачать с приоритетом")));
            priorities->menuAction()->setEnabled(can);
            // Runs through the priorities in reverse order. Paused is left out, as it gets an
            // entry of its own in the main menu.
            for (auto it = allQueuePriorities.rbegin(); it != allQueuePriorities.rend(); ++it)
                if (*it != QueuePriority::paused)
                    add(*priorities, title(*it), [d, p = *it] { d.downloadWithPriority(p); }, can);
            add(menu, L10n::tr(ru("Добавить на паузе")), [d] { d.downloadWithPriority(QueuePriority::paused); }, can);
        }
        menu.addSeparator();
    }
    // With nothing selected the singular text is shown, disabled.
    const qsizetype selected = m_store.selectedIDs().size();
    QAction *paths = menu.addAction(selected <= 1 ? L10n::tr(ru("Копировать путь")) : L10n::tr(ru("Копировать пути")));
    paths->setEnabled(selected > 0);
    connect(paths, &QAction::triggered, this, [this] { m_store.copySelectedPaths(); });
    // Counts links and not rows, as folders and files without TTH have none: a file with TTH
    // selected together with a folder gives one link and the singular text.
    const qsizetype magnets = m_store.selectedMagnets().size();
    QAction *links = menu.addAction(magnets <= 1 ? L10n::tr(ru("Копировать magnet-ссылку")) : L10n::tr(ru("Копировать magnet-ссылки")));
    links->setEnabled(magnets > 0);
    connect(links, &QAction::triggered, this, [this] { m_store.copySelectedMagnets(); });
    if (m_downloads && m_downloads->matchQueue) {
        menu.addSeparator();
        QAction *match = menu.addAction(L10n::tr(ru("Сравнить с очередью")));
        // Comparing uses the whole list, so it needs a document but no selection.
        match->setEnabled(m_store.document().has_value());
        match->setToolTip(L10n::tr(ru("Сделать пользователя источником для всех файлов очереди, что есть в этом списке")));
        connect(match, &QAction::triggered, this, [run = m_downloads->matchQueue] { run(); });
        menu.setToolTipsVisible(true);
    }
}
