/*
 * Shows the history of finished transfers as a paged table grouped by date, with a toolbar,
 * direction tabs, a page bar and a message bar. A new filter, tab, sort order or page is written
 * into m_state first; request() then hands m_state.query() to the presentation, whose pageChanged
 * brings the result to pageArrived() and so into the model. The old page stays on screen until
 * then. The selection is kept as entry ids in m_state and copied to and from the table, since row
 * indexes do not outlive a page. Changes in the history store come in through historyChanged(),
 * which asks for a page again or just redraws. Pages are asked for only while the section is
 * shown.
 */
#include "BrindleApp/ui/transfers/FinishedSectionView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/downloads/frontend/DownloadPreview.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/transfers/TransferRow.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/RememberTableScroll.h"
#include "BrindleApp/ui/app/SameWhenInactive.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/app/TableQuickLookKeyHandler.h"
#include "BrindleApp/ui/app/TrailingMarkDelegate.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"
#include "BrindleApp/ui/settings/FileManager.h"
#include "BrindleApp/ui/transfers/SectionParts.h"
#include "BrindleApp/ui/search/UserMenuActions.h"
#include "BrindleApp/ui/transfers/TransferMenus.h"
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

// Marks an index as a date group's row. An entry's internal id holds the row of its group instead,
// so the tag is the largest value there is, which no group row reaches.
constexpr quintptr groupTag = ~quintptr(0);

using Column = SectionParts::Column;
// The order is the model's column numbering. The view's constructor refers to places in it by
// number: delegates at 0 and 1, and the first sort indicator at 6, "finished". Moving an entry
// means changing those numbers too.
constexpr Column columns[] = {{"folder", 60, 100}, {"name", 140, 175}, {"user", 70, 110}, {"size", 55, 65},
                              {"speed", 55, 70},   {"duration", 90, 95}, {"finished", 90, 115}};

// The width a column needs for the widest of `texts`, measured as the table's items measure
// themselves: an ideal width alone cuts "999 bytes" or "999.9 MB/s" where the words or the
// desktop's font are wider than those the ideal was chosen for.
int widestText(const QTreeView &table, const QStringList &texts)
{
    // The option is filled by hand because there is no index to take it from. HasDisplay has to be
    // set, or the style leaves the text out of the size it returns.
    QStyleOptionViewItem item;
    item.initFrom(&table);
    item.font = table.font();
    item.fontMetrics = QFontMetrics(item.font);
    item.features = QStyleOptionViewItem::HasDisplay;
    item.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    item.textElideMode = table.textElideMode();
    int widest = 0;
    for (const QString &text : texts) {
        item.text = text;
        widest = std::max(widest, table.style()->sizeFromContents(QStyle::CT_ItemViewItem, &item, QSize(), &table).width());
    }
    return widest;
}

// Byte counts whose texts are the widest of each unit: three digits with the longest word for
// byte ("994 байта", "999 bytes"), then the most digits each larger unit shows.
constexpr qint64 widestBytes[] = {994, 999, 999'000, 999'900'000, 999'990'000'000};

// The widest size text in the interface language.
int widestSize(const QTreeView &table)
{
    QStringList texts;
    for (qint64 bytes : widestBytes)
        texts << FileSize::text(bytes);
    return widestText(table, texts);
}

// The widest text of every unit a transfer's average speed reaches.
int widestSpeed(const QTreeView &table)
{
    QStringList texts;
    for (qint64 bytes : widestBytes)
        texts << TransferFormat::speed(double(bytes));
    return widestText(table, texts);
}

// A date header: its title on the left, the count and bytes of the whole group on the right.
class GroupDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Column 0 holds both date headers and the folder cells of entries. The summary role tells
    // them apart: the model answers it for groups alone, so an entry's cell gets an invalid value
    // and is painted the usual way.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QVariant summary = index.data(FinishedTableModel::groupSummaryRole);
        if (!summary.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The option as passed in carries no text yet; initStyleOption() reads the group's title
        // from the index into it.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // The view goes on to paint other items with the same painter, so the bold font and the
        // pen set here must not outlast this call.
        painter->save();
        painter->fillRect(opt.rect, opt.palette.color(QPalette::Window));
        // Eight pixels are kept free at both ends. With a header from 0 to 899 in a viewport
        // ending at 599, the right edge is first 891 and then min(891, 591) = 591, so the summary
        // stays visible however wide the columns are.
        QRect r = opt.rect.adjusted(8, 0, -8, 0);
        // The header spans every column; its summary stays inside what is on screen.
        if (const auto *view = qobject_cast<const QAbstractItemView *>(opt.widget))
            r.setRight(std::min(r.right(), view->viewport()->rect().right() - 8));
        QFont bold = opt.font;
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(opt.palette.color(QPalette::WindowText));
        painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, opt.text);
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(QPalette::PlaceholderText));
        painter->drawText(r, Qt::AlignVCenter | Qt::AlignRight, summary.toString());
        painter->restore();
    }
};

} // namespace

// --- the model

QStringList FinishedTableModel::columnIDs() { return SectionParts::ids(columns); }

QString FinishedTableModel::columnTitle(const QString &id) { return SectionParts::title(id); }

// Turns a column id into the property name FinishedHistorySort::fromProperty() is given. Three ids
// differ from their property; "folder", "name", "size" and "finished" pass through as they are.
QString FinishedTableModel::sortProperty(const QString &id)
{
    if (id == QStringLiteral("user"))
        return QStringLiteral("userNames");
    if (id == QStringLiteral("speed"))
        return QStringLiteral("averageSpeed");
    if (id == QStringLiteral("duration"))
        return QStringLiteral("elapsed");
    return id;
}

FinishedTableModel::FinishedTableModel(TransferHistoryStore &history, std::function<QString(const QString &)> hubTitle,
                                       QObject *parent)
    : QAbstractItemModel(parent), m_history(history), m_hubTitle(std::move(hubTitle))
{
}

// The reset makes every index of the old page invalid and wipes the tree view's expansion, spans
// and selection. Whoever calls this has to set those up again, as pageArrived() does.
void FinishedTableModel::setPage(FinishedHistoryPage page)
{
    beginResetModel();
    m_page = std::move(page);
    endResetModel();
}

// Redraws the entries without a reset, so selection and scroll position stay. A dataChanged range
// must lie under one parent, hence one signal for each group; a group with no entries is skipped,
// as it has no last row to name.
void FinishedTableModel::statesChanged()
{
    for (int g = 0; g < rowCount(); ++g) {
        const QModelIndex parent = index(g, 0);
        const int n = rowCount(parent);
        if (n > 0)
            emit dataChanged(index(0, 0, parent), index(n - 1, columnCount() - 1, parent));
    }
}

// Titles and texts are translated when they are read, so announcing them as changed is enough.
// Groups are announced here, the entries below them through statesChanged().
void FinishedTableModel::retitle()
{
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    statesChanged();
}

// Builds a tree of two levels with no node objects. The fourth entry of the third group is row 3
// with internal id 2; the group itself is row 2 with groupTag.
QModelIndex FinishedTableModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= columnCount())
        return {};
    if (!parent.isValid())
        return row < int(m_page.groups.size()) ? createIndex(row, column, groupTag) : QModelIndex();
    // An entry has no children.
    if (parent.internalId() != groupTag)
        return {};
    const auto &group = m_page.groups[size_t(parent.row())];
    return row < int(group.entries.size()) ? createIndex(row, column, quintptr(parent.row())) : QModelIndex();
}

// Reads the group's row back from the entry's internal id: id 2 gives the index (2, 0) with
// groupTag. Column 0 is used because children hang from that column alone, as rowCount() also
// says.
QModelIndex FinishedTableModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == groupTag)
        return {};
    return createIndex(int(child.internalId()), 0, groupTag);
}

int FinishedTableModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_page.groups.size());
    if (parent.internalId() == groupTag && parent.column() == 0)
        return int(m_page.groups[size_t(parent.row())].entries.size());
    return 0;
}

int FinishedTableModel::columnCount(const QModelIndex &) const { return int(std::size(columns)); }

// Null for a date group or an invalid index. The row numbers are not checked against the page, so
// the index must come from the page now set, and the pointer is good only until the next
// setPage().
const FinishedTransfer *FinishedTableModel::entryAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.internalId() == groupTag)
        return nullptr;
    return &m_page.groups[size_t(index.internalId())].entries[size_t(index.row())];
}

// Searches the page now set, so the cost is bounded by one page. An id that lies on another page,
// or is no longer in the history, gives an invalid index; putSelectionIntoTable() relies on that.
QModelIndex FinishedTableModel::indexOf(const QUuid &id) const
{
    for (size_t g = 0; g < m_page.groups.size(); ++g)
        for (size_t r = 0; r < m_page.groups[g].entries.size(); ++r)
            if (m_page.groups[g].entries[r].id == id)
                return createIndex(int(r), 0, quintptr(g));
    return {};
}

QVariant FinishedTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return SectionParts::header(columns, section, orientation, role);
}

// A group answers in column 0 alone, with its title and summary; an entry answers by the id of its
// column. A role or column not dealt with ends in an empty value, which leaves the default to the
// view.
QVariant FinishedTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.internalId() == groupTag) {
        const auto &group = m_page.groups[size_t(index.row())];
        if (index.column() != 0)
            return {};
        if (role == Qt::DisplayRole)
            return group.title;
        if (role == groupSummaryRole)
            return FinishedSection::groupSummary(group);
        return {};
    }
    const FinishedTransfer *e = entryAt(index);
    if (!e)
        return {};
    const QString id = QString::fromLatin1(columns[index.column()].id);
    const bool upload = e->direction == FinishedTransfer::Direction::upload;
    if (role == entryIdRole)
        return e->id;
    if (role == Qt::DisplayRole) {
        if (id == QStringLiteral("folder"))
            return e->folder();
        if (id == QStringLiteral("name"))
            return e->name;
        if (id == QStringLiteral("user"))
            return e->userNames();
        if (id == QStringLiteral("size"))
            return FileSize::text(e->size);
        if (id == QStringLiteral("speed"))
            return TransferFormat::speed(e->averageSpeed());
        if (id == QStringLiteral("duration"))
            return FinishedSection::durationText(e->elapsed);
        // Only "finished" gets this far, the other six ids having returned above. The value counts
        // seconds since the epoch while Qt wants milliseconds: 1700000000 becomes 1700000000000.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(e->finished * 1000));
        return L10n::locale().toString(at, QLocale::ShortFormat);
    }
    if (role == Qt::ToolTipRole) {
        if (id == QStringLiteral("folder"))
            return FinishedSection::folderHelp(*e);
        if (id == QStringLiteral("name")) {
            QString tip = FinishedSection::nameHelp(*e);
            // File states are read from the store at the moment of asking and are not part of the
            // page, so a file found missing later shows up after a plain redraw.
            if (FinishedSection::isMissing(*e, m_history.fileStates()))
                tip += QStringLiteral("\n") + L10n::tr(ru("Файл не найден по сохранённому пути"));
            return tip;
        }
        if (id == QStringLiteral("user")) {
            const QString tip = FinishedSection::usersHelp(*e, m_hubTitle);
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        if (id == QStringLiteral("size")) {
            const QString tip = FinishedSection::sizeHelp(*e);
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        return {};
    }
    // The direction stays before the name; a missing file's warning follows the name.
    if (role == TrailingMarkDelegate::markRole && id == QStringLiteral("name")) {
        // The desktop's theme may lack this icon; the style's own warning sign then takes its
        // place.
        if (FinishedSection::isMissing(*e, m_history.fileStates()))
            return QIcon::fromTheme(QStringLiteral("dialog-warning"),
                                    QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
        return {};
    }
    if (role == Qt::DecorationRole && id == QStringLiteral("name")) {
        QStyle *style = QApplication::style();
        return upload ? QIcon::fromTheme(QStringLiteral("go-up"), style->standardIcon(QStyle::SP_ArrowUp))
                      : QIcon::fromTheme(QStringLiteral("go-down"), style->standardIcon(QStyle::SP_ArrowDown));
    }
    // Says in words what the warning icon shows, for those who use a screen reader.
    if (role == Qt::AccessibleDescriptionRole && id == QStringLiteral("name")
        && FinishedSection::isMissing(*e, m_history.fileStates()))
        return L10n::tr(ru("Файл не найден"));
    if (role == Qt::ForegroundRole && id == QStringLiteral("folder"))
        return QApplication::palette().color(QPalette::PlaceholderText);
    return {};
}

// --- the view

FinishedSectionView::FinishedSectionView(TransferHistoryStore &history, UserDefaults &defaults,
                                         std::function<QString(const QString &)> hubTitle, QWidget *parent,
                                         FinishedHistoryPresentation *presentation)
    : QWidget(parent), m_history(history), m_defaults(defaults), m_state(history), m_presentation(presentation)
{
    setObjectName(QStringLiteral("finished.section"));
    // A presentation passed in belongs to the caller. One made here is the view's child, and the
    // flag lets the destructor stop that one and leave the caller's alone.
    if (!m_presentation) {
        m_presentation = new FinishedHistoryPresentation(this);
        m_ownsPresentation = true;
    }
    // These three reach the desktop and can be replaced from outside; the methods that use them
    // check that they are set. open answers whether it worked, openFolderWith returns the text of
    // a failure or nothing.
    open = [](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    openFolderWith = [](const QString &folder) { return TransferMenus::openFolder(folder); };
    revealWith = [](const QString &file) { FileManager::reveal(file); };

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("finished.toolbar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_previewAction = m_toolBar->addAction(QIcon::fromTheme(QStringLiteral("view-preview")), QString());
    m_previewAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Y")));
    m_openFolderAction = m_toolBar->addAction(QIcon::fromTheme(QStringLiteral("folder-open")), QString());
    m_revealAction = m_toolBar->addAction(QIcon::fromTheme(QStringLiteral("system-file-manager"),
                                                           QIcon::fromTheme(QStringLiteral("folder"))),
                                          QString());
    m_clearAction = m_toolBar->addAction(QIcon::fromTheme(QStringLiteral("edit-clear-history"),
                                                          QIcon::fromTheme(QStringLiteral("user-trash"))),
                                         QString());
    // The shortcuts work only while the focus is inside this section, so they do not clash with
    // the same keys elsewhere in the window. That context looks at the widgets an action was added
    // to, hence addActions() on the section itself: in the toolbar alone they would not fire from
    // the table.
    for (QAction *a : {m_previewAction, m_openFolderAction})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addActions({m_previewAction, m_openFolderAction});
    connect(m_previewAction, &QAction::triggered, this, [this] { preview(m_state.selection); });
    connect(m_openFolderAction, &QAction::triggered, this, [this] { openFolder(m_state.selection); });
    connect(m_revealAction, &QAction::triggered, this, [this] { reveal(m_state.selection); });
    connect(m_clearAction, &QAction::triggered, this, [this] { confirmClear(); });
    column->addWidget(m_toolBar);

    QWidget *strip = SectionParts::tabStrip<FinishedSection::Direction>(this, QStringLiteral("finished.direction"), m_tabs, &FinishedSection::tabs,
                                                [this](FinishedSection::Direction value) { setDirection(value); });
    column->addWidget(strip);

    m_table = new QTreeView(this);
    m_table->setObjectName(QStringLiteral("finished.table"));
    m_model = new FinishedTableModel(history, std::move(hubTitle), this);
    m_table->setModel(m_model);
    // Groups are open for good: pageArrived() expands them from code, and the user gets neither an
    // arrow nor a double click to fold them.
    m_table->setRootIsDecorated(false);
    m_table->setItemsExpandable(false);
    // The view measures one row and takes its height for all, which is quicker but needs headers
    // and entries to be equally tall.
    m_table->setUniformRowHeights(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    // A date header is spanned from the first column, so the delegate that draws headers must sit
    // on column 0.
    m_table->setItemDelegateForColumn(0, new GroupDelegate(m_table));
    m_table->setItemDelegateForColumn(1, new TrailingMarkDelegate(m_table));
    m_table->setIndentation(0);
    m_table->setTextElideMode(Qt::ElideMiddle);
    QHeaderView *header = m_table->header();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Column 6 is "finished", so the latest transfers come first. The handler of
    // sortIndicatorChanged is connected further down, and setting the indicator here asks for no
    // page.
    header->setSortIndicator(6, Qt::DescendingOrder);
    header->setStretchLastSection(true);
    // The viewport can change size while this widget does not, for instance when a scroll bar
    // appears, and the placeholder has to follow it.
    m_table->viewport()->installEventFilter(this);
    SameWhenInactive::apply(m_table);
    column->addWidget(m_table, 1);
    // A copy, because the shared table is constant and these widths depend on the font and
    // language in use. An ideal is only ever raised: 65 becomes 82 when the widest text needs 82,
    // and stays 65 when 60 would do.
    std::array<Column, std::size(columns)> sized;
    std::copy(std::begin(columns), std::end(columns), sized.begin());
    for (Column &c : sized) {
        if (QLatin1String(c.id) == QLatin1String("size"))
            c.ideal = std::max(c.ideal, widestSize(*m_table));
        if (QLatin1String(c.id) == QLatin1String("speed"))
            c.ideal = std::max(c.ideal, widestSpeed(*m_table));
    }
    const auto memory = SectionParts::remember(m_table, header, sized, FinishedSection::columnsKey,
                                               FinishedSection::widthsKey, defaults, this);
    m_columns = memory.layout;
    m_widths = memory.widths;

    // Lies over the rows as a child of the viewport and outside any layout, so its geometry is set
    // by hand in render() and eventFilter().
    m_placeholder = new PlaceholderView(QStringLiteral("finished.empty"), QStringLiteral("emblem-ok-symbolic"),
                                        SearchViewParts::placeholderLook(), m_table->viewport());

    column->addWidget(SectionParts::divider(this));

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("finished.pages"));
    auto *row = new QHBoxLayout(bar);
    m_count = new QLabel(bar);
    m_count->setObjectName(QStringLiteral("finished.page.count"));
    m_status = new QLabel(bar);
    m_pageLabel = new QLabel(bar);
    m_previous = new QToolButton(bar);
    m_previous->setObjectName(QStringLiteral("finished.page.previous"));
    m_previous->setIcon(QIcon::fromTheme(QStringLiteral("go-previous"), style()->standardIcon(QStyle::SP_ArrowLeft)));
    m_previous->setAutoRaise(true);
    m_next = new QToolButton(bar);
    m_next->setObjectName(QStringLiteral("finished.page.next"));
    m_next->setIcon(QIcon::fromTheme(QStringLiteral("go-next"), style()->standardIcon(QStyle::SP_ArrowRight)));
    m_next->setAutoRaise(true);
    // Counts from the page on screen, not from the one last asked for: two quick clicks on page 2,
    // before the new page arrives, both ask for page 3. renderBars() disables the buttons at
    // either end, which keeps the number in range.
    connect(m_previous, &QToolButton::clicked, this, [this] { changePage(m_model->page().index - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { changePage(m_model->page().index + 1); });
    row->addWidget(m_count);
    row->addWidget(m_status);
    row->addStretch(1);
    row->addWidget(m_pageLabel);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    WorkspaceStatusBar::workspaceStatusBar(bar);
    column->addWidget(bar);

    m_messageDivider = SectionParts::divider(this);
    column->addWidget(m_messageDivider);
    auto *messageBar = new QWidget(this);
    auto *messageRow = new QHBoxLayout(messageBar);
    m_message = new QLabel(messageBar);
    m_message->setObjectName(QStringLiteral("finished.message"));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setWordWrap(true);
    QPalette red = m_message->palette();
    red.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    m_message->setPalette(red);
    messageRow->addWidget(m_message, 1);
    WorkspaceStatusBar::workspaceStatusBar(messageBar);
    m_message->setPalette(red);
    column->addWidget(messageBar);
    m_messageBar = messageBar;

    m_keys = new TableQuickLookKeyHandler(m_table, this);
    // previewMoved() acts on the difference between the old and the new path, so the old one is
    // noted before the state changes. The result tells the key handler whether the key was used.
    m_keys->preview = [this] {
        const std::optional<QString> was = m_state.previewPath;
        const bool used = m_state.spacePressed();
        previewMoved(was);
        return used;
    };
    // The state picks the neighbouring row among those of the page on screen. The table learns of
    // it through putSelectionIntoTable(), as it did not make the move itself.
    m_keys->move = [this](int step) {
        const std::optional<QString> was = m_state.previewPath;
        const bool used = m_state.move(step, m_model->page().rows());
        putSelectionIntoTable();
        previewMoved(was);
        return used;
    };

    // The section number is the logical one, which stays the same when the user drags columns
    // about, so it can index the column table directly. A new order puts other entries on each
    // page, hence the return to the first; pageArrived() keeps those selected entries that are
    // found on it.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int logical, Qt::SortOrder order) {
        const QString id = QString::fromLatin1(columns[logical].id);
        m_state.sort = {FinishedHistorySort::fromProperty(FinishedTableModel::sortProperty(id),
                                                          order == Qt::AscendingOrder)};
        m_state.pageIndex = 0;
        request();
    });
    // Has to come after setModel(), which gives the table a new selection model.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { takeSelectionFromTable(); });
    // A click on a selected row means the whole selection, one on another row means that row
    // alone. With A and B selected, a click on B offers both and a click on C offers only C. Empty
    // space and date headers carry no entry id and leave the selection as the target.
    connect(m_table, &QTreeView::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_table->indexAt(at);
        QSet<QUuid> ids = m_state.selection;
        const QVariant clicked = index.data(FinishedTableModel::entryIdRole);
        if (clicked.isValid() && !ids.contains(clicked.toUuid()))
            ids = {clicked.toUuid()};
        // popup() returns at once, so the menu cannot be deleted here; it deletes itself when it
        // closes.
        QMenu *m = menu(ids, this);
        m->setAttribute(Qt::WA_DeleteOnClose);
        m->popup(m_table->viewport()->mapToGlobal(at));
    });
    // Double clicks on a date header are ignored, for it has no entry id. Otherwise the choice
    // between the selection and the single row is made as for the context menu.
    connect(m_table, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        const QVariant clicked = index.data(FinishedTableModel::entryIdRole);
        if (!clicked.isValid())
            return;
        QSet<QUuid> ids = m_state.selection;
        if (!ids.contains(clicked.toUuid()))
            ids = {clicked.toUuid()};
        openEntry(ids);
    });
    connect(m_presentation, &FinishedHistoryPresentation::pageChanged, this, [this] { pageArrived(); });
    connect(m_presentation, &FinishedHistoryPresentation::isUpdatingChanged, this, [this] { renderBars(); });
    connect(&m_history, &TransferHistoryStore::changed, this, [this] { historyChanged(); });
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == FinishedSection::shortcutKey)
            applyShortcut();
    });
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, [this] { retitle(); });

    applyShortcut();
    retitle();
    render();
}

FinishedSectionView::~FinishedSectionView()
{
    // The pointer is tested because the presentation may be gone before the view.
    if (m_presentation && m_ownsPresentation)
        m_presentation->stop();
}

// Sets the texts both at construction and whenever the language changes, so a new control with
// words belongs here. applyShortcut() is called too because its tooltip is translated, and
// render() brings the counts and statuses into the new language.
void FinishedSectionView::retitle()
{
    SectionParts::label(*m_tabs, FinishedSection::tabs(), L10n::tr(ru("Какие передачи показывать")),
                        L10n::tr(ru("Направление завершённых передач")));
    m_previewAction->setText(L10n::tr(ru("Быстрый просмотр")));
    m_previewAction->setToolTip(L10n::tr(ru("Быстрый просмотр выбранного файла (пробел или Ctrl+Y)")));
    m_openFolderAction->setText(L10n::tr(ru("Открыть папку")));
    m_revealAction->setText(L10n::tr(ru("Показать в файловом менеджере")));
    m_revealAction->setToolTip(L10n::tr(ru("Показать выбранный файл в файловом менеджере")));
    m_clearAction->setText(L10n::tr(ru("Очистить историю")));
    m_clearAction->setToolTip(L10n::tr(ru("Очистить историю завершённых передач; файлы и очередь останутся без изменений")));
    m_previous->setAccessibleName(L10n::tr(ru("Предыдущая страница")));
    m_previous->setToolTip(L10n::tr(ru("Предыдущие {0} записей", FinishedHistoryPage::pageSize)));
    m_next->setAccessibleName(L10n::tr(ru("Следующая страница")));
    m_next->setToolTip(L10n::tr(ru("Следующие {0} записей", FinishedHistoryPage::pageSize)));
    applyShortcut();
    m_model->retitle();
    render();
}

// The key sequence and the tooltip are made from the same text, so what the tooltip promises is
// what the action listens to. Runs again when the stored setting changes.
void FinishedSectionView::applyShortcut()
{
    m_shortcut = FinishedSection::shortcutFromRaw(m_defaults.string(FinishedSection::shortcutKey));
    const QString chord = FinishedSection::shortcutText(m_shortcut);
    m_openFolderAction->setShortcut(QKeySequence(chord));
    m_openFolderAction->setToolTip(L10n::tr(ru("Открыть папку в файловом менеджере ({0})", chord)));
}

void FinishedSectionView::setFilter(const QString &filter)
{
    // An unchanged filter must stop here: changePage() would drop the selection and jump back to
    // the first page.
    if (m_state.filter == filter)
        return;
    m_state.filter = filter;
    changePage(0);
}

void FinishedSectionView::setDirection(FinishedSection::Direction direction)
{
    if (m_state.direction == direction)
        return;
    m_state.direction = direction;
    changePage(0);
}

// Selection and preview belong to the page being left, so both are cleared. The state must be
// complete before request(), which builds its query from it. The page number is not checked here;
// pageArrived() takes over the index that really came.
void FinishedSectionView::changePage(int page)
{
    m_state.selection.clear();
    m_state.previewPath.reset();
    m_state.pageIndex = page;
    putSelectionIntoTable();
    request();
    render();
}

// Does nothing while the section is hidden, since showEvent() asks again with whatever the state
// holds by then. The revision noted here lets historyChanged() tell a new list of entries from
// other news.
void FinishedSectionView::request()
{
    if (!m_shown || !m_presentation)
        return;
    m_requestedRevision = m_history.entriesRevision();
    // The builds keep their own copy of the history and take only what changed since the last.
    m_presentation->requestFollowing(&m_history, m_state.query());
    renderBars();
}

void FinishedSectionView::historyChanged()
{
    // The store announces every change (file states, messages, lookups); only a new list of
    // entries asks for a page again.
    if (m_shown && m_history.entriesRevision() != m_requestedRevision)
        request();
    // Downloads that end in one turn of the event loop are drawn once for them all.
    if (m_redrawQueued)
        return;
    // Further changes before the queued call find the flag set and add nothing: ten in a row give
    // one redraw. The flag is cleared before drawing, so a change that comes up during the redraw
    // queues another.
    m_redrawQueued = true;
    // With the view as its context, the queued call is dropped if the view is destroyed first.
    QMetaObject::invokeMethod(this, [this] {
        m_redrawQueued = false;
        m_model->statesChanged();
        render();
    }, Qt::QueuedConnection);
}

// The order counts: the model's reset clears expansion, spans and selection, so these are restored
// after setPage(), and render() comes last, when state and table agree.
void FinishedSectionView::pageArrived()
{
    const FinishedHistoryPage &page = m_presentation->page();
    m_model->setPage(page);
    m_table->expandAll();
    for (int g = 0; g < m_model->rowCount(); ++g)
        m_table->setFirstColumnSpanned(g, QModelIndex(), true);
    // File states are looked up for the entries of this page alone. What the store then announces
    // comes back through historyChanged(), which redraws the marks.
    m_history.checkFiles(page.rows());
    // The page that came may not be the one asked for, as when entries were removed meanwhile. The
    // state follows the page on screen, so the next query starts from a page that exists.
    if (page.index != m_state.pageIndex)
        m_state.pageIndex = page.index;
    // Selected entries that are not on this page are let go, so no command acts on rows out of
    // sight. With A and B selected and a page holding B and C, only B stays.
    QSet<QUuid> kept;
    for (const FinishedTransfer &e : page.rows())
        if (m_state.selection.contains(e.id))
            kept.insert(e.id);
    if (kept != m_state.selection)
        m_state.selection = kept;
    putSelectionIntoTable();
    render();
}

// Brings the controls in line with m_state, the store's message and the page in the model. It asks
// for no page, so it may be called after any change, however small.
void FinishedSectionView::render()
{
    const FinishedHistoryPage &page = m_model->page();
    const bool hasRows = !page.rows().empty();
    // Setting it repaints the whole table even when it stays as it was.
    if (m_table->alternatingRowColors() != hasRows)
        m_table->setAlternatingRowColors(hasRows);
    // No direction means both kinds, the first tab; downloads are the second and uploads the
    // third.
    const int selectedTab = !m_state.direction ? 0 : (*m_state.direction == FinishedTransfer::Direction::download ? 1 : 2);
    if (m_tabs->selectedSegment() != selectedTab)
        m_tabs->setSelectedSegment(selectedTab);

    m_placeholder->setGeometry(m_table->viewport()->rect());

    m_previewAction->setEnabled(m_state.canReveal(m_state.selection));
    m_openFolderAction->setEnabled(m_state.canOpenFolder(m_state.selection));
    m_revealAction->setEnabled(m_state.canReveal(m_state.selection));
    m_clearAction->setEnabled(m_state.canClear());

    const auto &message = m_history.message();
    m_message->setText(message.value_or(QString()));
    m_messageDivider->setVisible(message.has_value());
    m_messageBar->setVisible(message.has_value());
    renderBars();
}

// Kept apart from render() because the start and end of an update change only these bars and the
// placeholder.
void FinishedSectionView::renderBars()
{
    const FinishedHistoryPage &page = m_model->page();
    m_count->setText(FinishedSection::countText(page));
    const auto status = FinishedSection::statusText(m_history.isLoading(), m_presentation && m_presentation->isUpdating());
    m_status->setText(status.value_or(QString()));
    m_status->setVisible(status.has_value());
    m_pageLabel->setText(FinishedSection::pageText(page));
    m_previous->setEnabled(page.index > 0);
    // Page indexes start at 0. Of 3 pages the last has index 2, and 2 + 1 < 3 is false, so the
    // button goes grey there; with no pages at all it is grey as well.
    m_next->setEnabled(page.index + 1 < FinishedSection::pages(page.total));
    const bool hasRows = !page.rows().empty();
    const auto empty = FinishedSection::emptyState(hasRows, m_presentation && m_presentation->isUpdating(),
                                                   m_history.isLoading(), m_state.filter);
    if (!empty)
        m_placeholder->show(QString(), QString());
    else
        m_placeholder->show(empty->title, empty->description);
}

// For a selection set from code. putSelectionIntoTable() keeps the table's own signal from being
// acted on, so the steps that takeSelectionFromTable() would take, moving the preview and drawing,
// are done here.
void FinishedSectionView::setSelection(const QSet<QUuid> &ids)
{
    m_state.selection = ids;
    putSelectionIntoTable();
    const std::optional<QString> was = m_state.previewPath;
    m_state.selectionChanged();
    previewMoved(was);
    render();
}

void FinishedSectionView::takeSelectionFromTable()
{
    // The change comes from putSelectionIntoTable(), and the state already holds the right ids.
    if (m_applyingSelection)
        return;
    QSet<QUuid> ids;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows()) {
        // Date headers can be among the selected rows; having no entry id, they are left out.
        const QVariant id = index.data(FinishedTableModel::entryIdRole);
        if (id.isValid())
            ids.insert(id.toUuid());
    }
    if (ids == m_state.selection)
        return;
    m_state.selection = ids;
    const std::optional<QString> was = m_state.previewPath;
    m_state.selectionChanged();
    previewMoved(was);
    render();
}

// Copies the state's ids into the table. select() emits selectionChanged before it returns, and
// without the flag that would read the table back into the state and lose every id the page does
// not hold. An empty set clears the table's selection.
void FinishedSectionView::putSelectionIntoTable()
{
    m_applyingSelection = true;
    QItemSelection chosen;
    for (const QUuid &id : m_state.selection) {
        const QModelIndex index = m_model->indexOf(id);
        if (index.isValid())
            chosen.select(index, index.siblingAtColumn(m_model->columnCount() - 1));
    }
    m_table->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    m_applyingSelection = false;
}

// Called after any step that may have changed the preview path, with the path as it was before. An
// equal path ends it at once, so a mere change of selection does not open the viewer again.
void FinishedSectionView::previewMoved(const std::optional<QString> &was)
{
    if (m_state.previewPath == was)
        return;
    // The state is given the page's rows and may select the previewed entry, so the table is
    // brought up to date right after.
    m_state.previewChanged(m_model->page().rows());
    putSelectionIntoTable();
    m_keys->isPreviewing = m_state.previewPath.has_value();
    if (!m_state.previewPath)
        return;
    // A preview is the desktop's viewer for the file; something that would run is never handed over.
    if (DownloadPreview::runsCode(*m_state.previewPath)) {
        m_state.setMessage(
            L10n::tr(ru("Этот файл может запустить программу, поэтому он не открывается для просмотра.")));
        // Drops the refused path, so that the state and the key handler both hold that no preview
        // is open.
        m_state.previewPath.reset();
        m_keys->isPreviewing = false;
        return;
    }
    if (open && !open(*m_state.previewPath))
        m_state.setMessage(L10n::tr(ru("Не удалось открыть просмотр.")));
}

// Opens the file without touching the preview state, but refuses files that run code just as
// previewMoved() does. Ids that lead to no path are passed over silently.
void FinishedSectionView::openEntry(const QSet<QUuid> &ids)
{
    const auto path = m_state.locate(ids);
    if (!path)
        return;
    if (DownloadPreview::runsCode(*path)) {
        m_state.setMessage(L10n::tr(ru("Этот файл может запустить программу, поэтому он не открывается для просмотра.")));
        return;
    }
    if (open)
        open(*path);
}

// The toolbar and the menu come this way. The state decides on the path, and previewMoved() does
// the opening or the refusing.
void FinishedSectionView::preview(const QSet<QUuid> &ids)
{
    const std::optional<QString> was = m_state.previewPath;
    m_state.preview(ids);
    previewMoved(was);
    render();
}

void FinishedSectionView::openFolder(const QSet<QUuid> &ids)
{
    // A value returned by openFolderWith is the reason of a failure and goes into the message bar;
    // no value means the folder was opened.
    if (const auto folder = m_state.folderToOpen(ids); folder && openFolderWith)
        if (const std::optional<QString> failed = openFolderWith(*folder))
            m_history.setMessage(L10n::tr(ru("Не удалось открыть папку: {0}", *failed)));
}

void FinishedSectionView::reveal(const QSet<QUuid> &ids)
{
    if (const auto path = m_state.locate(ids); path && revealWith)
        revealWith(*path);
}

// Each command holds its own copy of the ids, so it acts on the rows the menu was opened for even
// if the selection changes meanwhile. What is enabled is settled once, while the menu is built.
// The caller shows the menu and sees to its deletion.
QMenu *FinishedSectionView::menu(const QSet<QUuid> &ids, QWidget *parent)
{
    auto *m = new QMenu(parent);
    const auto add = [&](const QString &title, bool enabled, std::function<void()> run) {
        QAction *a = m->addAction(title);
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, std::move(run));
    };
    const bool usable = m_state.canReveal(ids);
    add(L10n::tr(ru("Открыть")), usable, [this, ids] { openEntry(ids); });
    add(L10n::tr(ru("Быстрый просмотр")), usable, [this, ids] { preview(ids); });
    add(L10n::tr(ru("Открыть папку в файловом менеджере")), m_state.canOpenFolder(ids), [this, ids] { openFolder(ids); });
    add(L10n::tr(ru("Показать в файловом менеджере")), usable, [this, ids] { reveal(ids); });
    m->addSeparator();
    add(L10n::tr(ru("Скопировать TTH")), m_state.hasTTH(ids),
        [this, ids] { QApplication::clipboard()->setText(m_state.copiedTTHs(ids)); });
    const QList<UserMenuPerson> people = m_state.people(ids);
    if (userMenu && !people.isEmpty()) {
        m->addSeparator();
        // A copy, so that this view's report does not replace the one in the shared context. Its
        // callback can outlive the section, hence the guarded pointer.
        UserMenuContext context = *userMenu;
        QPointer<FinishedSectionView> self(this);
        context.report = [self](const QString &text) {
            if (self)
                self->m_state.setMessage(text);
        };
        UserMenuActions::fill(m, people, context, true);
    }
    m->addSeparator();
    add(L10n::tr(ru("Удалить из истории")), !ids.isEmpty(), [this, ids] {
        // The removed ids may have been selected, so the table is set from the state again. The
        // shorter list itself arrives as a new page once the store announces the change.
        m_state.removeFromHistory(ids);
        putSelectionIntoTable();
        render();
    });
    return m;
}

// Returns at once with the question still open; the clearing happens in the button's handler.
// Cancel is both the default and the escape button, so neither Enter nor Esc can wipe the history
// by accident.
QMessageBox *FinishedSectionView::confirmClear()
{
    const QString title = FinishedSection::clearTitle(m_state.direction);
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setInformativeText(L10n::tr(ru("Файлы на диске останутся на месте. Очередь и раздача не изменятся.")));
    box->setObjectName(QStringLiteral("finished.clear"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *clear = box->addButton(L10n::tr(ru("Очистить")), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("finished.clear.confirm"));
    QPushButton *cancel = box->addButton(L10n::tr(ru("Отмена")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("finished.clear.cancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(clear, &QPushButton::clicked, this, [this] {
        m_state.clear();
        putSelectionIntoTable();
        render();
    });
    box->open();
    return box;
}

void FinishedSectionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Must be set before request(), which gives up while the section counts as hidden. Asking on
    // every show also picks up what changed in the history in the meantime.
    m_shown = true;
    request();
}

// Stops the building of pages nobody would see. The page already in the model stays, and
// showEvent() asks for a fresh one.
void FinishedSectionView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_shown = false;
    if (m_presentation)
        m_presentation->stop();
}

// Only watches: the resize goes on to the viewport, which still has to lay out its rows.
bool FinishedSectionView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        m_placeholder->setGeometry(m_table->viewport()->rect());
    return QWidget::eventFilter(watched, event);
}
