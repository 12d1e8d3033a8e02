/*
 * Fills the sidebar tree with group headers, section rows under them and child rows under the
 * sections, and paints the rows through a delegate. A change in the stores, the tabs or the saved
 * folds starts a timer, and rebuild() then reads everything afresh into m_rows. The tree items
 * hold only an index into m_rows, so marks and help texts can change while the items stay. Section
 * counts take a cheaper path of their own, which renews badges without touching the tree. What the
 * user selects or folds goes to m_tabs or m_outline first, and the tree follows from there. The
 * m_rebuilding flag keeps the tree's own signals during a rebuild from being taken for the user's.
 */
#include "BrindleApp/ui/main/WorkspaceSidebarView.h"

#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubs/FavoriteHubStore.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/ui/app/CurrentRowOnFocus.h"
#include "BrindleApp/ui/app/ElidedTextCache.h"
#include "BrindleApp/ui/main/WorkspaceIcons.h"
#include "BrindleApp/ui/filelists/SavedFileListInspector.h"
#include "BrindleApp/ui/main/SidebarProgressPie.h"
#include "BrindleApp/ui/search/WorkspaceSearchPaneHost.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/workspace/WorkspaceConversations.h"
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/workspace/WorkspaceStoreReading.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QScrollBar>
#include <QStaticText>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

using namespace WorkspaceSections;

namespace {
// Holds a row's index into the view's rows. Group headers never get this role, so its absence is
// how the delegate tells a header from a row.
constexpr int rowRole = Qt::UserRole + 1;
// The strip at the right edge kept for the mark. Painting and closeHit() both use it, so the place
// that reacts to a click is the place where the close button is drawn.
constexpr int trailingWidth = 40;

// Used both for the outline and for the connection to the change signal, so folds are read from
// and watched on the same object even when the services bring no defaults.
UserDefaults &defaultsOf(const WorkspaceServices &services)
{
    return services.defaults ? *services.defaults : UserDefaults::standard();
}

// A row's item, whose help text is the row's: counts that move with every file renew the rows'
// texts without touching the items, which would have the tree measure them again.
class RowItem : public QTreeWidgetItem {
public:
    RowItem(QTreeWidgetItem *parent, const QString &title) : QTreeWidgetItem(parent, {title}) {}
    // The cast relies on these items being put in no other kind of tree than WorkspaceSidebarView.
    // An item outside a tree, or one whose index lies past the end of the rows, falls back to the
    // base class.
    QVariant data(int column, int role) const override
    {
        if (role == Qt::ToolTipRole && column == 0)
            if (const auto *view = static_cast<const WorkspaceSidebarView *>(treeWidget())) {
                const QVariant at = QTreeWidgetItem::data(0, rowRole);
                if (at.isValid() && at.toULongLong() < view->rows().size())
                    return view->rows()[at.toULongLong()].toolTip;
            }
        return QTreeWidgetItem::data(column, role);
    }
};

// Draws a row's title, then its trailing mark: the close button while hovered, else the count
// badge, the loading pie or the warning.
class RowDelegate : public QStyledItemDelegate {
public:
    explicit RowDelegate(WorkspaceSidebarView *view) : QStyledItemDelegate(view), m_view(view) {}

    // The heights are minimums: 26 for a group, 38 for a row with a second line, 28 for the
    // others. A style or font that asks for more gets it. A row that gains or loses its subtitle
    // needs a new measure, which is why the subtitle is part of the Shape that rebuild() compares.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const bool group = !index.parent().isValid();
        const WorkspaceSidebarView::Row *row = rowAt(index);
        size.setHeight(std::max(size.height(), group ? 26 : (row && !row->subtitle.isEmpty() ? 38 : 28)));
        return size;
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const WorkspaceSidebarView::Row *row = rowAt(index);
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // One icon column for every row, whatever sizes the theme has of each symbol.
        opt.decorationSize = m_view->iconSize();
        // Icons fade while the window is not the active one, as the rest of the window's chrome.
        if (!m_view->isActiveWindow() && !opt.icon.isNull())
            opt.icon = dimmed(opt.icon, opt.decorationSize);
        QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
        // The row's highlight spans the whole width; the text leaves room for the trailing mark.
        const QString text = opt.text;
        const QString subtitle = row ? row->subtitle : QString();
        // With the text taken out, the style paints only the background, highlight and icon. The
        // title is drawn further down in its own narrower area, and would otherwise appear twice.
        opt.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
        // Headers have no row and no mark, so their title keeps the full width. In a row whose
        // rectangle ends at x = 219 the text area ends at 179, and the trailing strip takes 180 to
        // 219.
        if (row)
            area.setRight(option.rect.right() - trailingWidth);
        const bool selected = opt.state & QStyle::State_Selected;
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        if (index.parent().isValid() == false)
            painter->setPen(opt.palette.color(QPalette::PlaceholderText));
        if (subtitle.isEmpty()) {
            const QString shown = m_texts.elided(text, opt.font, Qt::ElideRight, area.width());
            // The group titles (smaller, bold, never moving) are drawn as they are.
            if (index.parent().isValid())
                drawKept(*painter, m_titles, area, Qt::AlignLeft | Qt::AlignVCenter, shown);
            else
                painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
        } else {
            // The title sits at the bottom of the upper half and the subtitle at the top of the
            // lower one, so the two lines meet in the middle. With an area 38 high starting at 0,
            // the upper box runs from 2 to 20 and the lower one starts at 20.
            const QRect top(area.left(), area.top() + 2, area.width(), area.height() / 2);
            painter->drawText(top, Qt::AlignLeft | Qt::AlignBottom, m_texts.elided(text, opt.font, Qt::ElideRight, top.width()));
            const QFont &small = m_small.of(opt.font);
            painter->setFont(small);
            painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
            const QRect bottom(area.left(), top.bottom(), area.width(), area.height() / 2);
            painter->drawText(bottom, Qt::AlignLeft | Qt::AlignTop, m_texts.elided(subtitle, small, Qt::ElideRight, bottom.width()));
        }
        painter->restore();
        if (!row)
            return;
        const QRect trailing(option.rect.right() - trailingWidth + 1, option.rect.top(), trailingWidth, option.rect.height());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor secondary = option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
        // The marks are lined up on this rectangle's right edge, 8 pixels in from the row's. For a
        // row ending at 219 that edge is 211, and a 16 pixel mark covers 196 to 211.
        const QRect mark = trailing.adjusted(4, 0, -8, 0);
        // Hover is compared by the row's identity and not by tree item, so it still holds after a
        // rebuild has made new items. A row without a close help text keeps its badge under the
        // mouse.
        const bool hovered = m_view->hovered() && *m_view->hovered() == row->item && !row->closeToolTip.isEmpty();
        if (hovered) {
            const QRect box(mark.right() - 15, mark.center().y() - 8, 16, 16);
            painter->setPen(Qt::NoPen);
            painter->setBrush(secondary);
            painter->drawEllipse(box);
            painter->setPen(QPen(option.palette.color(selected ? QPalette::Highlight : QPalette::Base), 1.6));
            // The centre of a 16 pixel box is rounded down to pixel 7, hence 3 to one side and 4
            // to the other: the cross spans pixels 4 to 11 and leaves four free on each side.
            painter->drawLine(box.center() + QPoint(-3, -3), box.center() + QPoint(4, 4));
            painter->drawLine(box.center() + QPoint(4, -3), box.center() + QPoint(-3, 4));
        } else if (row->badge) {
            const QFont &font = m_badge.of(option.font);
            painter->setFont(font);
            // The pill is anchored on the right and grows to the left with its text. A text 5 wide
            // gives max(20, 17) = 20, a text 30 wide gives 42.
            const int width = std::max(20, m_texts.width(*row->badge, font) + 12);
            const QRect pill(mark.right() - width + 1, mark.center().y() - 9, width, 18);
            QColor fill = secondary;
            fill.setAlphaF(selected ? 0.3 : 0.18);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(pill, 9, 9);
            painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
            drawKept(*painter, m_badges, pill, Qt::AlignCenter, *row->badge);
        } else if (row->pie) {
            // The condition asks whether there is a pie at all, not how full it is: a value of 0,
            // as for a hub that is not connected, still gets here.
            const QRectF box(mark.right() - 15, mark.center().y() - 8, 16, 16);
            SidebarProgressPie::paint(*painter, box, *row->pie, secondary);
        } else if (row->warning) {
            const QIcon icon = WorkspaceIcons::icon(QStringLiteral("dialog-warning"));
            icon.paint(painter, QRect(mark.right() - 15, mark.center().y() - 8, 16, 16));
        }
        painter->restore();
    }

private:
    // Gives null for headers and for an index past the end. The pointer goes into the view's
    // vector, so it must not be kept beyond the current call: the next rebuild replaces the rows.
    const WorkspaceSidebarView::Row *rowAt(const QModelIndex &index) const
    {
        const QVariant value = index.data(rowRole);
        if (!value.isValid())
            return nullptr;
        const size_t i = value.toULongLong();
        return i < m_view->rows().size() ? &m_view->rows()[i] : nullptr;
    }
    // Laid-out texts of one font, kept between paints: laying a text out (shaping it) is most of
    // what drawing it costs, and rows repaint with every count that moves.
    struct KeptTexts {
        QFont font;
        QHash<QString, QStaticText> texts;
        // The reference holds until the next call, which may clear the table. A new font empties
        // it whole, so a table must be fed one font only; that is why titles and badges have one
        // each, and why the group titles, in another font, are kept out.
        const QStaticText &of(const QString &text, const QFont &now)
        {
            if (now != font || texts.size() >= 256) {
                texts.clear();
                font = now;
            }
            auto found = texts.find(text);
            if (found == texts.end()) {
                QStaticText laid(text);
                // Names come from other people and hubs. By default QStaticText guesses the
                // format, and a name that looks like markup would be drawn as rich text.
                laid.setTextFormat(Qt::PlainText);
                found = texts.insert(text, laid);
            }
            return *found;
        }
    };
    // Draws a one-line `text` in the painter's font where drawText(rect, alignment, text) puts it.
    static void drawKept(QPainter &painter, KeptTexts &kept, const QRect &rect, Qt::Alignment alignment, const QString &text)
    {
        // The font is taken from the painter, so the caller has to set it before calling.
        const QStaticText &laid = kept.of(text, painter.font());
        const QSizeF size = laid.size();
        // A static text is drawn from its top left corner, so the alignment has to be turned into
        // an offset. A text 16 high in a rectangle 28 high starts 6 below the top; left and top
        // alignment add nothing.
        QPointF at = rect.topLeft();
        if (alignment & Qt::AlignVCenter)
            at.ry() += (rect.height() - size.height()) / 2;
        if (alignment & Qt::AlignHCenter)
            at.rx() += (rect.width() - size.width()) / 2;
        painter.drawStaticText(at, laid);
    }
    // The icon as it shows while the window is not the active one, made once per icon and size.
    QIcon dimmed(const QIcon &icon, QSize size) const
    {
        const qreal ratio = m_view->devicePixelRatioF();
        // The pixmaps are made for one pixel ratio, so moving the window to a screen with another
        // one drops them all. The size check keeps icons that are no longer used from piling up.
        if (ratio != m_dimmedRatio || m_dimmed.size() > 64) {
            m_dimmed.clear();
            m_dimmedRatio = ratio;
        }
        const auto key = std::pair(icon.cacheKey(), std::pair(size.width(), size.height()));
        if (const auto found = m_dimmed.constFind(key); found != m_dimmed.constEnd())
            return *found;
        QIcon made;
        // The style's disabled look is stored as the new icon's normal pixmap, so the usual
        // drawing of the row shows it faded without knowing about it.
        made.addPixmap(icon.pixmap(size, ratio, QIcon::Disabled));
        m_dimmed.insert(key, made);
        return made;
    }
    // A smaller font than the row's, made again only when the row's font changes.
    struct ScaledFont {
        explicit ScaledFont(qreal scale) : scale(scale) {}
        const QFont &of(const QFont &font)
        {
            // The `made` flag covers the first call: a default `from` could equal the font asked
            // for, and the unscaled default would be returned. A font of 10 points at a scale of
            // 0.85 gives 8.5.
            if (!made || font != from) {
                from = font;
                scaled = font;
                scaled.setPointSizeF(font.pointSizeF() * scale);
                made = true;
            }
            return scaled;
        }
        qreal scale;
        bool made = false;
        QFont from;
        QFont scaled;
    };

    WorkspaceSidebarView *m_view;
    // Rows repaint with every count that moves while downloads run; their texts rarely change.
    mutable ElidedTextCache m_texts;
    // The caches are mutable because sizeHint() and paint() are const in Qt's delegate interface,
    // while painting is what fills them.
    mutable QHash<std::pair<qint64, std::pair<int, int>>, QIcon> m_dimmed;
    mutable qreal m_dimmedRatio = 0;
    mutable ScaledFont m_small{0.85};
    mutable ScaledFont m_badge{0.9};
    mutable KeptTexts m_titles;
    mutable KeptTexts m_badges;
};
}

// All connections are made before the closing rebuild(), which fills the tree at once, so the view
// is never seen empty while a timer waits. Each service is checked first, since any of them may be
// null.
WorkspaceSidebarView::WorkspaceSidebarView(WorkspaceTabs &tabs, const WorkspaceServices &services, QWidget *parent)
    : QTreeWidget(parent), m_tabs(tabs), m_services(services), m_outline(defaultsOf(services), &tabs)
{
    setObjectName(QStringLiteral("workspace.sidebar"));
    m_rebuildLater = new QTimer(this);
    m_rebuildLater->setObjectName(QStringLiteral("workspace.sidebar.rebuild"));
    m_rebuildLater->setSingleShot(true);
    connect(m_rebuildLater, &QTimer::timeout, this, &WorkspaceSidebarView::rebuild);
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setIndentation(14);
    // Groups, plain rows and rows with a second line differ in height. Uniform heights would make
    // the tree measure one row and use its height for all.
    setUniformRowHeights(false);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events come only while a button is held, and the close button would
    // not appear on hover.
    setMouseTracking(true);
    setIconSize(QSize(18, 18));
    setItemDelegate(new RowDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(true);
    connect(this, &QTreeWidget::currentItemChanged, this, [this] { selectionMoved(); });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) { expandedChanged(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) { expandedChanged(item, false); });
    connect(&tabs, &WorkspaceTabs::changed, this, &WorkspaceSidebarView::tabsChanged);
    // The titles and help texts are stored in the rows already translated, so a new language needs
    // the rows made again.
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &WorkspaceSidebarView::showNextTurn);
    // The folds change by the user's hand, here or in another window.
    connect(&defaultsOf(services), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(WorkspaceSidebarFolds::sectionsKey) || key == QLatin1String(WorkspaceSidebarFolds::groupsKey))
            showNextTurn();
    });
    if (services.registry)
        connect(services.registry, &HubRegistry::changed, this, &WorkspaceSidebarView::schedule);
    if (services.hubs && services.hubs->searches())
        connect(services.hubs->searches(), &SearchCenter::changed, this, &WorkspaceSidebarView::schedule);
    // The history, the uploads and the queue change with every file (the queue with every bit of
    // progress) and move nothing but the section counts: those are looked at, the tree is left.
    m_countsLook.setObjectName(QStringLiteral("workspace.sidebar.counts"));
    m_countsLook.setSingleShot(true);
    connect(&m_countsLook, &QTimer::timeout, this, &WorkspaceSidebarView::lookAtCounts);
    if (services.history)
        connect(services.history, &TransferHistoryStore::changed, this, &WorkspaceSidebarView::countsMayHaveMoved);
    if (services.server)
        connect(services.server, &UploadServer::recordsChanged, this, &WorkspaceSidebarView::countsMayHaveMoved);
    // The look runs from a timer and not inside this signal. It therefore reads the queue after
    // the emitting code has returned, even if the signal comes before the change itself. The same
    // goes for the hub store's signal below.
    if (services.downloads)
        connect(services.downloads, &DownloadQueueStore::willChange, this, &WorkspaceSidebarView::countsMayHaveMoved);
    if (services.store)
        connect(services.store, &HubBrowserStore::aboutToChange, this, &WorkspaceSidebarView::schedule);
    m_fadeIcons.setObjectName(QStringLiteral("workspace.sidebar.fade"));
    m_fadeIcons.setSingleShot(true);
    // An interval of 0 runs the timer once the events already waiting are dealt with.
    m_fadeIcons.setInterval(0);
    connect(&m_fadeIcons, &QTimer::timeout, this, &WorkspaceSidebarView::updateIcons);
    // Set before any change of the tabs can arrive, so that a first signal with the same selection
    // is not taken for a new one and does not unfold anything.
    m_lastSelection = tabs.sidebarItem();
    rebuild();
}

WorkspaceSidebarView::~WorkspaceSidebarView() = default;

// The window's own store comes first, then the registry's active one, which can change; so this is
// asked at each reading and not remembered. The result is null when there is neither.
HubBrowserStore *WorkspaceSidebarView::windowStore() const
{
    if (m_services.store)
        return m_services.store;
    return m_services.registry ? m_services.registry->active() : nullptr;
}

void WorkspaceSidebarView::schedule()
{
    // One rebuild for all the changes until it runs: a rebuild still to come reads them all.
    if (m_rebuildLater->isActive())
        return;
    // The first change after a quiet spell shows at the next turn; the ones that follow it soon
    // after wait for the rest of the pause, so a store that changes with every file rebuilds the
    // tree a few times a second at most, the last time after its last change.
    const qint64 pause = rebuildPause.count();
    // Before the first rebuild the clock is not valid and the wait is 0. If the pause were 300 ms,
    // a change 100 ms after the last rebuild would wait 200, and one 500 ms after it would be
    // clamped from -200 to 0.
    const qint64 since = m_rebuilt.isValid() ? m_rebuilt.elapsed() : pause;
    m_rebuildLater->start(int(std::clamp<qint64>(pause - since, 0, pause)));
}

// Unlike schedule(), this ignores the pause. A timer that is already due is left alone, so several
// calls in one turn still give one rebuild.
void WorkspaceSidebarView::showNextTurn()
{
    // What the user did shows at once, even within a pause: a waiting rebuild is brought forward.
    if (!m_rebuildLater->isActive() || m_rebuildLater->remainingTime() > 0)
        m_rebuildLater->start(0);
}

void WorkspaceSidebarView::countsMayHaveMoved()
{
    // One look for all the changes until it runs: a look still to come sees them all.
    if (m_countsLook.isActive())
        return;
    // The first change after a quiet spell shows at the next turn, the ones that follow it soon
    // after at most one look per pause.
    const qint64 pause = countsPause.count();
    // The same reckoning as in schedule(), but with a clock and pause of its own: frequent looks
    // at the counts do not hold back a rebuild.
    const qint64 since = m_countsLooked.isValid() ? m_countsLooked.elapsed() : pause;
    m_countsLook.start(int(std::clamp<qint64>(pause - since, 0, pause)));
}

void WorkspaceSidebarView::lookAtCounts()
{
    // Started before the early returns, so a look that finds nothing to do still begins a new
    // pause.
    m_countsLooked.start();
    if (m_rebuildLater->isActive())
        return; // the rebuild to come reads them
    // Taken from the same sources as in rebuild(), which also stores its result in m_counts. The
    // comparison is therefore with what the rows show now.
    const WorkspaceSidebarCounts counts = WorkspaceSidebarCounting::counts(readSources());
    if (counts == m_counts)
        return;
    m_counts = counts;
    // Only the section rows show counts: their badges and help texts are renewed, their items
    // stay (the help text is read from the row when asked for, so no item changes).
    for (auto it = m_rowOf.cbegin(); it != m_rowOf.cend(); ++it) {
        Row &row = m_rows[it.value()];
        const auto *section = std::get_if<WorkspaceSection>(&row.item.value);
        if (!section)
            continue;
        std::optional<QString> badge = counts.text(*section);
        if (badge == row.badge)
            continue;
        // The help text has to be made first, because the next line moves the badge away.
        row.toolTip = sectionHelp(*section, badge);
        row.badge = std::move(badge);
        // Only this row's rectangle is painted again; the delegate then reads the new badge from
        // m_rows.
        viewport()->update(visualItemRect(it.key()));
    }
}

void WorkspaceSidebarView::tabsChanged()
{
    const WorkspaceSidebarItem now = m_tabs.sidebarItem();
    // The tabs signal other changes than the selection too. Only a selection that differs from the
    // last one seen unfolds its place; otherwise a section the user has folded over the selected
    // row would spring open at the next change.
    if (!m_lastSelection || !(*m_lastSelection == now)) {
        m_lastSelection = now;
        // Whatever becomes selected, by whatever means, is shown: its group and section unfold.
        m_outline.reveal(now);
        showNextTurn();
        return;
    }
    schedule();
}

// Connected stores and open lists come and go, so each rebuild drops the old connections and makes
// them for the present set. The guarded pointers skip objects deleted in between.
void WorkspaceSidebarView::watchStores()
{
    for (const QPointer<QObject> &object : std::as_const(m_watched))
        if (object)
            disconnect(object, nullptr, this, nullptr);
    m_watched.clear();
    // The list holds plain QObjects, but connecting needs the class that declares the signal. The
    // cast takes that class from the signal's own type, so one helper serves both kinds of store.
    auto watch = [this](QObject *object, auto signal) {
        connect(static_cast<typename QtPrivate::FunctionPointer<decltype(signal)>::Object *>(object), signal, this,
                &WorkspaceSidebarView::schedule);
        m_watched.append(object);
    };
    // The window's store is left out because the constructor has connected it for good.
    // Disconnecting a watched object cuts all its connections to this view, so that lasting one
    // would be lost once the store was no longer among the connected ones.
    if (m_services.hubs)
        for (HubBrowserStore *store : m_services.hubs->connectedStores())
            if (store != m_services.store)
                watch(store, &HubBrowserStore::aboutToChange);
    // A list without a presentation has nothing to watch yet. If it gets one later, it is picked
    // up by the next rebuild.
    for (const WorkspaceFileListEntry &entry : m_tabs.fileLists())
        if (WorkspaceFileListPresentation *presentation = m_tabs.existingPresentation(entry.id))
            watch(&presentation->store(), &SavedFileListStore::changed);
}

// The full list, before any section is folded. Whoever needs only the visible rows has to fold it,
// as rebuild() does.
QList<WorkspaceSidebarEntry> WorkspaceSidebarView::allEntries() const
{
    return WorkspaceSidebarRows::entries(WorkspaceStoreReading::children(m_services.hubs, &m_tabs));
}

QString WorkspaceSidebarView::sectionHelp(WorkspaceSection section, const std::optional<QString> &count)
{
    // A section without a badge still says a number in its help text: a missing count reads as 0
    // there, while the row itself shows no mark.
    const QString number = count.value_or(QStringLiteral("0"));
    switch (section) {
    case WorkspaceSection::hubs: return L10n::tr(ru("Подключённых хабов: {0}", number));
    case WorkspaceSection::finished: return L10n::tr(ru("Загрузок завершено за текущий запуск: {0}", number));
    case WorkspaceSection::transfers: return L10n::tr(ru("Число файлов, которые сейчас передают данные в любую сторону"));
    default: return title(section);
    }
}

// Tells the kinds of row apart by the type held in the entry's id. If the store or list behind a
// row cannot be found, the row returns early with an icon and a plain title. It then has no
// `close`, and so gets neither a close button nor a menu.
WorkspaceSidebarView::Row WorkspaceSidebarView::makeRow(const WorkspaceSidebarEntry &entry, const WorkspaceSidebarCounts &counts,
                                                        const QSet<QString> &shared, const QHash<QString, WorkspaceHubFacts> &stores)
{
    Row row;
    row.item = entry.id;
    const auto &value = entry.id.value;
    if (const auto *section = std::get_if<WorkspaceSection>(&value)) {
        row.title = title(*section);
        row.icon = systemImage(*section);
        row.badge = counts.text(*section);
        row.toolTip = sectionHelp(*section, row.badge);
        return row;
    }
    if (const auto *hub = std::get_if<WorkspaceSidebarItem::Hub>(&value)) {
        row.icon = QStringLiteral("network");
        row.title = hub->address;
        // An address that is not in `stores` gives empty facts, which count as no store; the row
        // then keeps the address as its title.
        const WorkspaceHubFacts facts = stores.value(hub->address);
        HubBrowserStore *store = facts.store;
        if (!store)
            return row;
        row.title = store->title();
        // Only the conversation with an empty scope counts for the hub's row; unread messages in
        // the others are left out.
        qint64 unread = 0;
        for (const WorkspaceHubFacts::Conversation &c : facts.conversations)
            if (c.scope.isEmpty())
                unread = c.unread;
        const QString count = L10n::locale().toString(unread);
        // One mark at most, the most pressing first: an error hides the unread count, and a hub
        // that is not connected shows the pie even with messages unread. A connected hub with
        // nothing unread gets no mark.
        if (store->error() || (store->snapshot() && store->snapshot()->phase == HubSnapshot::Phase::error))
            row.warning = true;
        else if (store->isConnected() && unread > 0)
            row.badge = count;
        else if (!store->isConnected())
            row.pie = 0;
        QStringList tip{L10n::tr(ru("Непрочитанных сообщений: {0}", count))};
        if (store->activeAddress())
            tip.append(store->activeAddress()->canonicalURL());
        if (store->snapshot())
            if (const auto topic = HubBrowserStore::split(store->snapshot()->hubName).topic)
                tip.append(*topic);
        if (store->error())
            tip.append(*store->error());
        row.toolTip = tip.join(QLatin1Char('\n'));
        row.closeToolTip = L10n::tr(ru("Отключиться"));
        // The function is kept in the row and copied into menus, so it can run after the store is
        // gone. The guarded pointer is then null and nothing happens.
        QPointer<HubBrowserStore> guarded = store;
        WorkspaceHubRegistry *registry = m_services.hubs;
        row.close = [guarded, registry] {
            if (guarded && registry)
                registry->disconnect(guarded);
        };
        return row;
    }
    if (const auto *key = std::get_if<WorkspaceConversation>(&value)) {
        row.icon = QStringLiteral("bubble.left.and.bubble.right");
        row.title = key->nick;
        const WorkspaceHubFacts facts = stores.value(key->hub);
        if (!facts.store)
            return row;
        const WorkspaceConversationRow shown = WorkspaceConversationRow::of(facts, *key);
        row.title = shown.title;
        // `shared` comes from the visible rows only. A nick found in it gets its hub as a second
        // line, which tells the equal names apart and makes the row higher.
        if (shared.contains(key->nick))
            row.subtitle = shown.hub;
        row.badge = shown.badge(false);
        row.toolTip = shown.toolTip();
        row.closeToolTip = WorkspaceConversations::closeTitle();
        QPointer<HubBrowserStore> guarded = facts.store;
        QPointer<WorkspaceTabs> tabs = &m_tabs;
        const WorkspaceConversation conversation = *key;
        row.close = [guarded, tabs, conversation] {
            if (guarded)
                WorkspaceConversations::close(*guarded, tabs, conversation);
        };
        return row;
    }
    if (std::get_if<WorkspaceSidebarItem::Search>(&value)) {
        row.icon = QStringLiteral("magnifyingglass");
        return row; // drawn by the search views' own row widget
    }
    if (const auto *list = std::get_if<WorkspaceSidebarItem::List>(&value)) {
        row.icon = QStringLiteral("folder.badge.person.crop");
        row.title = L10n::tr(ru("Список"));
        const WorkspaceFileListEntry *found = nullptr;
        for (const WorkspaceFileListEntry &e : m_tabs.fileLists())
            if (e.id == list->id) {
                found = &e;
                break;
            }
        if (!found)
            return row;
        // The row keeps the user's nickname while the pane browses into folders.
        row.title = found->remote() ? found->remote()->nickname : found->origin.index() == 0 ? std::get<QUrl>(found->origin).fileName() : QString();
        // The help text always starts with where the list comes from; its totals or its error
        // follow once they are known.
        QStringList tip{found->sourceDescription()};
        // Without a presentation there is no loading state to show: the row keeps its title and
        // source, with no mark, and can still be closed.
        if (WorkspaceFileListPresentation *presentation = m_tabs.existingPresentation(list->id)) {
            const SavedFileListStore &store = presentation->store();
            if (store.document()) {
                if (store.document()->node(0))
                    tip.append(SavedFileListInspector::totalDescription(*store.document()));
            } else if (store.error()) {
                tip.append(*store.error());
            }
            const auto &progress = store.loadingProgress();
            // Requiring a total of at least 1 keeps the division from meeting zero. Receiving 25
            // of 100 gives 0.25, and 120 of 100 is capped at 1.
            if (store.isLoading() && progress && progress->total && *progress->total >= 1) {
                row.pie = double(std::min(progress->received, *progress->total)) / double(*progress->total);
                row.pieToolTip = L10n::tr(ru("Получено {0} из {1}", FileSize::text(progress->received),
                                             FileSize::text(*progress->total)));
            } else if (store.isLoading()) {
                row.pie = 0;
                row.pieToolTip = L10n::tr(ru("Ждём ответа пользователя"));
            } else if (!store.document() && store.error()) {
                // Reached only while no document is there: a list that is already loaded shows no
                // warning for a later error.
                row.warning = true;
                row.pieToolTip = *store.error();
            }
        }
        row.toolTip = tip.join(QLatin1Char('\n'));
        row.closeToolTip = L10n::tr(ru("Закрыть список"));
        QPointer<WorkspaceTabs> tabs = &m_tabs;
        // The id is copied because `found` points into the tabs' list, which may have changed by
        // the time the row is closed.
        const QUuid id = list->id;
        row.close = [tabs, id] {
            if (tabs)
                tabs->closeList(id);
        };
    }
    return row;
}

// The single place where the figures for the counts are gathered. If rebuild() and lookAtCounts()
// read them differently, each look after a rebuild would find a change that is none.
WorkspaceSidebarSources WorkspaceSidebarView::readSources() const
{
    WorkspaceSidebarSources sources = WorkspaceStoreReading::sidebar(windowStore(), m_services.hubs, m_services.server, m_services.history);
    if (m_services.downloads)
        sources.downloads = m_services.downloads->movingDownloads();
    return sources;
}

void WorkspaceSidebarView::rebuild()
{
    // A rebuild can also be called directly. Stopping the timer keeps a waiting one from doing the
    // same work again.
    m_rebuildLater->stop();
    m_rebuilt.start();
    watchStores();

    const QList<WorkspaceSidebarEntry> all = allEntries();
    const QSet<WorkspaceSection> folded = m_outline.foldedSections();
    const QList<WorkspaceSidebarEntry> visible = WorkspaceSidebarRows::fold(all, folded);
    // Taken from the full list and not from the visible one: a folded section has no child rows
    // left, yet has to keep its chevron.
    const QSet<WorkspaceSection> parents = WorkspaceSidebarRows::parents(all);
    const QSet<QString> shared = WorkspaceSidebarRows::sharedNames(visible);
    const WorkspaceSidebarSources sources = readSources();
    const WorkspaceSidebarCounts counts = WorkspaceSidebarCounting::counts(sources);
    m_counts = counts;
    // Without a hub registry this is empty, which is not the same as a registry with no connected
    // hubs.
    const std::optional<QList<WorkspaceHubFacts>> hubs =
        m_services.hubs ? std::optional(WorkspaceHubFacts::of(m_services.hubs->connectedStores())) : std::nullopt;
    const QHash<QString, WorkspaceHubFacts> stores = WorkspaceSidebarRows::storesByAddress(hubs);
    std::vector<Row> rows;
    rows.reserve(size_t(visible.size()));
    for (const WorkspaceSidebarEntry &entry : visible)
        rows.push_back(makeRow(entry, counts, shared, stores));

    SearchCenter *searches = m_services.hubs ? m_services.hubs->searches() : nullptr;
    const WorkspaceSidebarItem selected = m_tabs.sidebarItem();
    // Holds what the tree items are made from, as a key for whether they can stay. Badges, pies,
    // warnings and help texts are left out on purpose, because the delegate and the items read
    // them from m_rows. Anything new that is set on an item itself has to be added here, or its
    // changes will not show.
    Shape shape;
    shape.lines.reserve(rows.size());
    for (const Row &row : rows)
        shape.lines.push_back({row.item, row.title, row.subtitle, row.icon});
    shape.folded = folded;
    shape.parents = parents;
    for (WorkspaceSidebarGroup group : WorkspaceSidebarGroups::allCases()) {
        shape.shows.append(m_outline.shows(group));
        shape.groupTitles.append(WorkspaceSidebarGroups::title(group));
    }
    shape.headerColor = palette().color(QPalette::PlaceholderText);
    shape.font = font();
    shape.searches = searches != nullptr;
    shape.selected = selected;
    // A hub that changes its chat or users changes its row's marks, the tree itself seldom: while
    // the items would come out the same, only the rows whose marks moved are painted again (the
    // items read their help texts from the rows).
    if (m_shape && *m_shape == shape && shows(shape)) {
        // Equal shapes have the same lines in the same order, so one index fits both the old and
        // the new rows. The comparison has to come before m_rows is replaced.
        for (auto it = m_rowOf.cbegin(); it != m_rowOf.cend(); ++it) {
            const Row &was = m_rows[it.value()];
            const Row &now = rows[it.value()];
            if (was.badge != now.badge || was.pie != now.pie || was.warning != now.warning ||
                was.closeToolTip != now.closeToolTip)
                viewport()->update(visualItemRect(it.key()));
        }
        m_rows = std::move(rows);
        return;
    }

    // Clearing, expanding and choosing the current item all emit the signals the user's actions
    // do. Without the flag they would write a passing state of the tree into the tabs and the
    // saved folds.
    m_rebuilding = true;
    // Clearing the tree throws the position back to the top. It is put back at the end, when the
    // rows are there again and the scroll range is long enough.
    const int scroll = verticalScrollBar() ? verticalScrollBar()->value() : 0;
    clear();
    // The keys are the items just deleted by clear(), so the map has to be emptied with them.
    m_rowOf.clear();
    m_rows = std::move(rows);
    m_shape = std::move(shape);
    QTreeWidgetItem *current = nullptr;
    for (WorkspaceSidebarGroup group : WorkspaceSidebarGroups::allCases()) {
        auto *header = new QTreeWidgetItem(this, {WorkspaceSidebarGroups::title(group)});
        // Enabled but not selectable: a header can be folded, but stands for no place to go to.
        // Its group is kept under Qt::UserRole, where expandedChanged() finds it.
        header->setFlags(Qt::ItemIsEnabled);
        header->setData(0, Qt::UserRole, int(group));
        QFont font = header->font(0);
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 0.9);
        header->setFont(0, font);
        header->setForeground(0, palette().brush(QPalette::PlaceholderText));
        QTreeWidgetItem *section = nullptr;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const Row &row = m_rows[i];
            if (row.item.group() != group)
                continue;
            const bool child = !row.item.isSectionRow();
            // A child goes under the section row met last in this group, so a section has to come
            // before its children in the list. A child with no section before it is put right
            // under the header.
            auto *item = new RowItem(child && section ? section : header, row.title);
            item->setIcon(0, WorkspaceIcons::icon(row.icon));
            item->setData(0, rowRole, qulonglong(i));
            item->setData(0, Qt::AccessibleTextRole, row.title);
            m_rowOf.insert(item, i);
            if (!child) {
                section = item;
                const WorkspaceSection s = row.item.owningSection();
                // The children of a folded section are not in the tree at all, so the tree by
                // itself would draw no chevron, and there would be nothing to click to unfold it.
                item->setChildIndicatorPolicy(parents.contains(s) ? QTreeWidgetItem::ShowIndicator
                                                                  : QTreeWidgetItem::DontShowIndicatorWhenChildless);
            }
            if (std::get_if<WorkspaceSidebarItem::Search>(&row.item.value) && searches) {
                const QUuid id = std::get<WorkspaceSidebarItem::Search>(row.item.value).id;
                // The widget set on the next line draws the whole row; a text left in the item
                // would show under it. The tree owns the widget and deletes it along with the row.
                item->setText(0, QString());
                setItemWidget(item, 0, new SearchSidebarRow(searches, &m_tabs, id));
            }
            if (row.item == selected)
                current = item;
        }
        header->setExpanded(m_outline.shows(group));
        for (int i = 0; i < header->childCount(); ++i) {
            QTreeWidgetItem *item = header->child(i);
            const WorkspaceSection s = m_rows[m_rowOf.value(item)].item.owningSection();
            // The same rule is checked in shows(). If the two drift apart, the shape never matches
            // and every rebuild makes all the items again.
            item->setExpanded(parents.contains(s) && !folded.contains(s));
            if (parents.contains(s))
                item->setData(0, Qt::AccessibleDescriptionRole, chevronName(!folded.contains(s), m_rows[m_rowOf.value(item)].title));
        }
    }
    // When the selected entry is folded away there is no row for it, and the tree shows no
    // selection rather than a neighbouring row.
    if (current)
        setCurrentItem(current);
    else
        setCurrentItem(nullptr);
    if (verticalScrollBar())
        verticalScrollBar()->setValue(scroll);
    m_rebuilding = false;
}

// Equal shapes are not enough, since the user can fold or select in the tree itself after it was
// built. This checks the real items against the shape, and any difference leads to a full rebuild.
bool WorkspaceSidebarView::shows(const Shape &shape) const
{
    const QList<WorkspaceSidebarGroup> groups = WorkspaceSidebarGroups::allCases();
    if (topLevelItemCount() != groups.size())
        return false;
    for (int g = 0; g < topLevelItemCount(); ++g) {
        const QTreeWidgetItem *header = topLevelItem(g);
        if (header->isExpanded() != shape.shows[g])
            return false;
        for (int i = 0; i < header->childCount(); ++i) {
            QTreeWidgetItem *item = header->child(i);
            const auto at = m_rowOf.constFind(item);
            if (at == m_rowOf.cend())
                return false;
            const WorkspaceSection s = m_rows[*at].item.owningSection();
            if (item->isExpanded() != (shape.parents.contains(s) && !shape.folded.contains(s)))
                return false;
        }
    }
    QTreeWidgetItem *current = currentItem();
    const auto at = current ? m_rowOf.constFind(current) : m_rowOf.cend();
    const bool selectedShown = at != m_rowOf.cend() && m_rows[*at].item == shape.selected;
    const bool selectedListed = std::any_of(shape.lines.begin(), shape.lines.end(),
                                            [&](const Shape::Line &line) { return line.item == shape.selected; });
    // If the selected entry has a row, that row must be the current one; if it has none, there
    // must be no current item.
    return selectedListed ? selectedShown : current == nullptr;
}

// Null when the entry is not visible. The pointer holds only until the rows are next replaced.
const WorkspaceSidebarView::Row *WorkspaceSidebarView::row(const WorkspaceSidebarItem &item) const
{
    for (const Row &r : m_rows)
        if (r.item == item)
            return &r;
    return nullptr;
}

QTreeWidgetItem *WorkspaceSidebarView::treeItem(const WorkspaceSidebarItem &item) const
{
    for (auto it = m_rowOf.cbegin(); it != m_rowOf.cend(); ++it)
        if (m_rows[it.value()].item == item)
            return it.key();
    return nullptr;
}

void WorkspaceSidebarView::selectionMoved()
{
    if (m_rebuilding)
        return;
    QTreeWidgetItem *item = currentItem();
    // Headers are not in the map, so making one current leaves the tabs' selection as it is.
    if (!item || !m_rowOf.contains(item))
        return;
    const WorkspaceSidebarItem chosen = m_rows[m_rowOf.value(item)].item;
    // When the tree only follows the tabs, the two are equal already and nothing is sent back,
    // which ends the round between them.
    if (chosen == m_tabs.sidebarItem())
        return;
    m_tabs.setSidebarItem(chosen);
}

void WorkspaceSidebarView::expandedChanged(QTreeWidgetItem *item, bool expanded)
{
    if (m_rebuilding)
        return;
    // A group's rows stay in the tree while it is closed, so the tree shows or hides them by
    // itself and only the state has to be saved.
    if (!item->parent()) {
        m_outline.setShows(WorkspaceSidebarGroup(item->data(0, Qt::UserRole).toInt()), expanded);
        return;
    }
    if (!m_rowOf.contains(item))
        return;
    const WorkspaceSidebarItem &it = m_rows[m_rowOf.value(item)].item;
    if (!it.isSectionRow())
        return;
    const WorkspaceSection section = it.owningSection();
    // toggle() flips the fold whatever it is, so it may run only when tree and outline differ. For
    // an item just expanded whose section is not folded, both sides are false and nothing is done;
    // a toggle would fold it again.
    if (m_outline.foldedSections().contains(section) == !expanded)
        return;
    m_outline.toggle(section);
    // The children of a section are in the tree only while it is unfolded, so a rebuild has to
    // bring them in or take them out.
    showNextTurn();
}

void WorkspaceSidebarView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        QTreeWidgetItem *item = currentItem();
        // The outline gets the unfolded list, since it has to know the children of a folded
        // section too. It says whether the key changed anything; with a header current, the key
        // goes on to the tree's own handling.
        if (item && m_rowOf.contains(item) && m_outline.arrow(event->key() == Qt::Key_Left, allEntries())) {
            event->accept();
            showNextTurn();
            return;
        }
        if (item && m_rowOf.contains(item)) { // a key the outline leaves alone changes nothing here
            event->accept();
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

void WorkspaceSidebarView::hubMenu(QMenu &menu, HubBrowserStore *store)
{
    // The menu stays open while the program runs on, and the store may be gone when an entry is
    // chosen. The actions therefore hold a guarded pointer, or copies of the title and address as
    // they were when the menu opened.
    QPointer<HubBrowserStore> guarded = store;
    WorkspaceHubRegistry *registry = m_services.hubs;
    const std::optional<QString> address = store->activeAddress() ? std::optional(store->activeAddress()->canonicalURL()) : std::nullopt;
    QAction *reconnect = menu.addAction(L10n::tr(ru("Переподключиться")), [guarded, registry] {
        if (guarded && registry)
            (void)registry->reconnect(guarded);
    });
    reconnect->setEnabled(address.has_value());
    QMenu *copy = menu.addMenu(L10n::tr(ru("Копировать")));
    const QString title = store->title();
    copy->addAction(L10n::tr(ru("Название")), [title] { QApplication::clipboard()->setText(title); });
    QAction *copyAddress = copy->addAction(L10n::tr(ru("Адрес")), [address] {
        if (address)
            QApplication::clipboard()->setText(*address);
    });
    copyAddress->setEnabled(address.has_value());
    // The favourites are looked up by address, so a hub without one gets no entry for them.
    if (m_services.registry && address) {
        FavoriteHubStore *favorites = &m_services.registry->favorites();
        menu.addSeparator();
        if (const std::optional<HubFavorite> favorite = favorites->hub(*address)) {
            QAction *toggle = menu.addAction(L10n::tr(ru("Подключать при запуске")));
            toggle->setCheckable(true);
            // Checked before the signal is connected; the other way round, opening the menu would
            // already write the setting.
            toggle->setChecked(favorite->autoConnect);
            const QString key = *address;
            connect(toggle, &QAction::toggled, favorites, [favorites, key](bool on) { (void)favorites->setAutoConnect(on, {key}); });
        } else {
            menu.addAction(L10n::tr(ru("Добавить в «Мои хабы»")), [guarded, favorites] {
                if (!guarded)
                    return;
                // Asked for when the entry is chosen and not when the menu opens. If the store has
                // no favourite to give by then, nothing is added.
                if (const std::optional<HubFavorite> current = guarded->favoriteForCurrentConnection())
                    (void)favorites->add({*current});
            });
        }
    }
    menu.addSeparator();
    menu.addAction(L10n::tr(ru("Отключиться")), [guarded, registry] {
        if (guarded && registry)
            registry->disconnect(guarded);
    });
}

QMenu *WorkspaceSidebarView::menuFor(const WorkspaceSidebarItem &item)
{
    const Row *r = row(item);
    // Only rows that can be closed have a menu, so sections and searches give null. The caller has
    // to get rid of the menu it is given; otherwise it stays until the view goes.
    if (!r || !r->close)
        return nullptr;
    auto *menu = new QMenu(this);
    if (const auto *hub = std::get_if<WorkspaceSidebarItem::Hub>(&item.value)) {
        HubBrowserStore *store = m_services.hubs ? m_services.hubs->store(hub->address) : nullptr;
        if (!store) {
            delete menu;
            return nullptr;
        }
        hubMenu(*menu, store);
        return menu;
    }
    // The function is copied out of the row, since a rebuild may replace m_rows while the menu is
    // open.
    menu->addAction(r->closeToolTip, this, [close = r->close] { close(); });
    return menu;
}

void WorkspaceSidebarView::contextMenuEvent(QContextMenuEvent *event)
{
    QTreeWidgetItem *item = itemAt(event->pos());
    if (!item || !m_rowOf.contains(item))
        return;
    if (QMenu *menu = menuFor(m_rows[m_rowOf.value(item)].item)) {
        // popup() returns at once, so the menu cannot be deleted here and does it itself on
        // closing.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
}

void WorkspaceSidebarView::setHovered(std::optional<WorkspaceSidebarItem> item)
{
    // Mouse moves come in numbers within one row. Leaving here when nothing has changed spares a
    // repaint of the viewport for each of them.
    if (item == m_hovered)
        return;
    m_hovered = std::move(item);
    viewport()->update();
}

bool WorkspaceSidebarView::closeHit(const QPoint &at) const
{
    // Only the x position counts; the callers have found the row already. In a viewport 220 wide
    // the strip starts at x = 180, as in the delegate.
    return at.x() >= viewport()->width() - trailingWidth;
}

void WorkspaceSidebarView::mouseMoveEvent(QMouseEvent *event)
{
    QTreeWidgetItem *item = itemAt(event->position().toPoint());
    if (item && m_rowOf.contains(item)) {
        const Row &r = m_rows[m_rowOf.value(item)];
        setHovered(r.item);
        const bool onMark = closeHit(event->position().toPoint());
        viewport()->setToolTip(onMark && !r.closeToolTip.isEmpty() ? r.closeToolTip : QString());
    } else {
        setHovered(std::nullopt);
    }
    QTreeWidget::mouseMoveEvent(event);
}

void WorkspaceSidebarView::mousePressEvent(QMouseEvent *event)
{
    QTreeWidgetItem *item = itemAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && item && m_rowOf.contains(item) && closeHit(event->position().toPoint())) {
        const Row &r = m_rows[m_rowOf.value(item)];
        if (r.close && !r.closeToolTip.isEmpty()) {
            // A copy, so that the function outlives its row should m_rows be replaced while it
            // runs.
            const auto close = r.close;
            event->accept();
            close();
            showNextTurn();
            // The base class does not see this press, so closing a row does not select it first. A
            // press in the same strip of a row that cannot be closed goes on and selects as usual.
            return;
        }
    }
    QTreeWidget::mousePressEvent(event);
}

void WorkspaceSidebarView::leaveEvent(QEvent *event)
{
    setHovered(std::nullopt);
    QTreeWidget::leaveEvent(event);
}

QString WorkspaceSidebarView::chevronHelp(bool expanded)
{
    // Names what a click will do, not the present state: an expanded section offers to hide.
    return expanded ? L10n::tr(ru("Скрыть")) : L10n::tr(ru("Показать"));
}

QString WorkspaceSidebarView::chevronName(bool expanded, const QString &title)
{
    return expanded ? L10n::tr(ru("Скрыть {0}", title)) : L10n::tr(ru("Показать {0}", title));
}

bool WorkspaceSidebarView::drawnSameWhenInactive() const
{
    // When the active and inactive palettes are equal, the icons faded by the delegate are all
    // that differs between the two states, and painting them alone is enough.
    return palette().isEqual(QPalette::Active, QPalette::Inactive) && viewport()->palette().isEqual(QPalette::Active, QPalette::Inactive);
}

// A dialog over the window takes the focus from the outline and gives it back: only the current
// row shows it.
void WorkspaceSidebarView::focusInEvent(QFocusEvent *event)
{
    // The base class gets the event only if the helper has not dealt with it.
    if (!CurrentRowOnFocus::handled(this, event))
        QTreeWidget::focusInEvent(event);
}

void WorkspaceSidebarView::focusOutEvent(QFocusEvent *event)
{
    if (!CurrentRowOnFocus::handled(this, event))
        QTreeWidget::focusOutEvent(event);
}

void WorkspaceSidebarView::changeEvent(QEvent *event)
{
    QTreeWidget::changeEvent(event);
    // Seen only when the sidebar is a window of its own (its item view's children see the
    // activation in viewportEvent).
    if (event->type() == QEvent::ActivationChange) {
        if (drawnSameWhenInactive())
            updateIcons();
        else
            viewport()->update();
    }
}

void WorkspaceSidebarView::updateIcons()
{
    const QRect shown = viewport()->rect();
    // Goes down from the topmost visible row and stops at the first one below the viewport, so the
    // cost depends on what is on screen and not on the length of the tree. An empty tree gives no
    // first item.
    for (QTreeWidgetItem *item = itemAt(0, 0); item; item = itemBelow(item)) {
        const QRect row = visualItemRect(item);
        if (!row.intersects(shown))
            break;
        if (item->icon(0).isNull())
            continue;
        QStyleOptionViewItem opt;
        initViewItemOption(&opt);
        opt.rect = row;
        // The style places an icon only in an item that says it has one; without this flag there
        // would be no proper rectangle to update.
        opt.features |= QStyleOptionViewItem::HasDecoration;
        opt.decorationSize = iconSize();
        opt.icon = item->icon(0);
        opt.text = item->text(0);
        viewport()->update(style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, this).adjusted(-1, -1, 1, 1));
    }
}

bool WorkspaceSidebarView::viewportEvent(QEvent *event)
{
    // Only the icons fade while the window is inactive: the item view would repaint every row as
    // the window goes to the back or comes to the front (a millisecond each time a dialog opened
    // over the window), where the rest of each row comes out as it is. The icons are painted
    // again from a timer, a turn after the activation (a window goes to the back as the dialog
    // over it paints its first time); the viewport itself still tells the row widgets in it.
    if ((event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) && drawnSameWhenInactive()) {
        // Starting a timer that is already waiting restarts it, so a window that loses and regains
        // activation within one turn has its icons painted once.
        m_fadeIcons.start();
        return false;
    }
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        QTreeWidgetItem *item = itemAt(help->pos());
        // Over a section row's chevron (left of the row's own area): what a click does.
        if (item && item->parent() && m_rowOf.contains(item) && m_rows[m_rowOf.value(item)].item.isSectionRow() &&
            item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator && help->pos().x() < visualItemRect(item).left()) {
            QToolTip::showText(help->globalPos(), chevronHelp(item->isExpanded()), viewport());
            return true;
        }
        if (item && m_rowOf.contains(item) && closeHit(help->pos())) {
            const Row &r = m_rows[m_rowOf.value(item)];
            // Follows what is drawn there: a hovered row that can be closed shows the close
            // button, so its help text wins over that of the pie or warning. With neither text,
            // the base class shows the row's own help.
            const QString tip = m_hovered && *m_hovered == r.item && !r.closeToolTip.isEmpty() ? r.closeToolTip : r.pieToolTip;
            if (!tip.isEmpty()) {
                QToolTip::showText(help->globalPos(), tip, viewport());
                return true;
            }
        }
    }
    return QTreeWidget::viewportEvent(event);
}
