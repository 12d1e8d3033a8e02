/*
 * Builds the sharing section and redraws it from the share, the upload server and the search feed.
 * Their change signals lead to refresh(), which recomputes the actions, the uploads table, the
 * status bar and the notices from current data. The uploads table reads its cells from m_rows, a
 * filtered copy of the server's records, while m_selection holds the chosen upload ids
 * independently of what the table shows. User actions go the other way, as calls to the server,
 * the share or the feed. The numeric order of SharingScope also serves as tab index and stack
 * page, so the three must stay aligned.
 */
#include "BrindleApp/ui/sharing/SharingSectionView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/settings/SettingsPane.h"
#include "BrindleApp/ui/app/ElidedLabel.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/PlaceholderView.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"
#include "BrindleApp/ui/transfers/TransferProgressCell.h"
#include "BrindleApp/ui/settings/ShareFolderPanel.h"
#include "BrindleApp/ui/sharing/SearchSpyView.h"
#include "BrindleApp/ui/sharing/SharedFilesPane.h"
#include "BrindleApp/ui/sharing/SharingTableModel.h"
#include "BrindleApp/ui/workspace/WorkspaceTabStrip.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// While a drag that could be shared is over the section: an accent frame and a label in the
// middle. It never takes a click or the drop itself.
class DropHighlight : public QWidget {
public:
    explicit DropHighlight(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset is a 4 pixel gap plus half of the 3 pixel pen, since a stroke is centred on
        // its path. In a widget 200 wide the frame runs from 5.5 to 194.5 and the ink starts at 4.
        const QRectF frame = QRectF(rect()).adjusted(4 + 1.5, 4 + 1.5, -4 - 1.5, -4 - 1.5);
        p.setPen(QPen(palette().color(QPalette::Highlight), 3));
        p.drawRoundedRect(frame, 8, 8);
        QFont font = p.font();
        font.setPointSizeF(font.pointSizeF() * 1.5);
        p.setFont(font);
        const QString text = L10n::tr(ru("Раздавать"));
        // Only the size of this rectangle is used, because font metrics place it relative to the
        // text baseline. A text of 100 by 20 gives a box of 124 by 44, which is then centred on
        // the widget.
        const QRectF label = QRectF(p.fontMetrics().boundingRect(text)).adjusted(-12, -12, 12, 12);
        QRectF box(QPointF(0, 0), label.size());
        box.moveCenter(QRectF(rect()).center());
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        p.fillPath(path, palette().color(QPalette::Window));
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(box, Qt::AlignCenter, text);
    }
};

// The sent column of a running upload: a bar at most 120 pixels wide.
class SentDelegate : public QStyledItemDelegate {
public:
    SentDelegate(std::function<std::optional<double>(int row)> progress, QObject *parent)
        : QStyledItemDelegate(parent), m_progress(std::move(progress))
    {
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // No value means the row has no bar to draw, and the cell is painted as ordinary text.
        const std::optional<double> value = m_progress(index.row());
        if (!value) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // The style still draws the cell's background and selection, but without text under the
        // bar.
        background.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(4, 4, -4, -4);
        // Narrowing keeps the left edge in place. A 90 pixel cell gives a bar of 82 after the
        // margins, while a 200 pixel cell gives 192, cut to 120.
        bar.rect.setWidth(std::min(bar.rect.width(), 120));
        bar.minimum = 0;
        bar.maximum = 1000;
        // The style option takes whole numbers, so a fraction is scaled to thousandths: 0.456
        // becomes 456 of 1000.
        bar.progress = int(*value * 1000);
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        bar.textVisible = false;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
    }

private:
    std::function<std::optional<double>(int)> m_progress;
};
}

// The text form of a scope. scope() searches these same strings, so both directions agree as long
// as its list names every enum value.
QString SharingSectionView::rawValue(SharingScope scope)
{
    switch (scope) {
    case SharingScope::files: return QStringLiteral("files");
    case SharingScope::uploads: return QStringLiteral("uploads");
    case SharingScope::spy: return QStringLiteral("spy");
    }
    return {};
}

// Text that matches no scope exactly, the empty string included, gives nullopt, and the caller
// picks the fallback.
std::optional<SharingScope> SharingSectionView::scope(const QString &raw)
{
    for (SharingScope s : {SharingScope::files, SharingScope::uploads, SharingScope::spy}) {
        if (rawValue(s) == raw)
            return s;
    }
    return std::nullopt;
}

SharingSectionView::SharingSectionView(ShareStore &share, UploadServer &server, SearchSpyFeed *searches,
                                       UserDefaults &defaults, QWidget *parent)
    : QWidget(parent), m_share(share), m_server(server), m_searches(searches), m_defaults(defaults)
{
    setObjectName(QStringLiteral("sharing.section"));
    setAcceptDrops(true);
    // A default that the host may replace. The window is looked up when the function is called,
    // since the section may not have its final parent yet.
    chooseFolders = [this] { ShareFolderPanel::choose(m_share, window()); };

    m_clearSearches = new QAction(QIcon::fromTheme(QStringLiteral("edit-clear")), QString(), this);
    m_stop = new QAction(QIcon::fromTheme(QStringLiteral("process-stop")), QString(), this);
    m_clearFinished = new QAction(QIcon::fromTheme(QStringLiteral("edit-clear")), QString(), this);
    m_settings = new QAction(QIcon::fromTheme(QStringLiteral("preferences-system")), QString(), this);
    // m_searches is a QPointer, so this check covers both a feed that was never given and one
    // destroyed since.
    connect(m_clearSearches, &QAction::triggered, this, [this] {
        if (m_searches)
            m_searches->clearSeen();
    });
    // The set is worked out at the moment of the click, from the server's current records and the
    // selection.
    connect(m_stop, &QAction::triggered, this, [this] { m_server.stop(stoppable()); });
    connect(m_clearFinished, &QAction::triggered, this, [this] { m_server.clearFinished(); });
    connect(m_settings, &QAction::triggered, this, &SharingSectionView::openSharingSettings);

    // The tab strip, with the scope's buttons on the same bar.
    auto *strip = new WorkspaceTabStrip(QStringLiteral("sharing.scope"), QMargins(12, 8, 12, 8), this);
    m_tabs = strip->control();
    m_tabs->setSegmentCount(3);
    m_tabs->setSelectedSegment(0);
    // The segment number is cast straight to the enum: 0 is files, 1 uploads, 2 spy. Reordering
    // the tabs means reordering the enum and the stack pages too.
    connect(m_tabs, &WorkspaceInsetSegmentedControl::activated, this,
            [this](int segment) { setScope(static_cast<SharingScope>(segment)); });
    for (QAction *action : {m_clearSearches, m_stop, m_clearFinished, m_settings}) {
        auto *button = new QToolButton(strip);
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        strip->addTrailing(button);
        // A tool button does not follow its action's visibility by itself (a toolbar would).
        connect(action, &QAction::changed, button, [button, action] { button->setVisible(action->isVisible()); });
    }

    // Dismissing changes the stored problem, not the bar. The bar's visibility is set in
    // refreshNotices(), which is connected to loadProblemChanged.
    m_shareNotice = makeNotice(m_shareNoticeText, [this] { m_share.setLoadProblem(std::nullopt); });
    m_dropNotice = makeNotice(m_dropNoticeText, [this] { dismissDropProblem(); });

    // The stack must exist before makeUploads() runs, which uses it as parent. The two holders are
    // empty frames that showScope() fills when their scope is opened.
    m_stack = new QStackedWidget(this);
    m_filesHolder = new QWidget(m_stack);
    (new QVBoxLayout(m_filesHolder))->setContentsMargins(0, 0, 0, 0);
    m_spyHolder = new QWidget(m_stack);
    (new QVBoxLayout(m_spyHolder))->setContentsMargins(0, 0, 0, 0);
    // Pages are added in enum order, because showScope() selects them by the scope's number.
    m_stack->addWidget(m_filesHolder);
    m_stack->addWidget(makeUploads(defaults));
    m_stack->addWidget(m_spyHolder);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(strip);
    column->addWidget(sharingDivider(this));
    column->addWidget(m_shareNotice);
    column->addWidget(m_dropNotice);
    column->addWidget(m_stack, 1);

    // Kept out of the layout so that it can cover the whole section. resizeEvent() and
    // setDropping() give it its geometry.
    m_highlight = new DropHighlight(this);

    connect(&m_share, &ShareStore::loadProblemChanged, this, &SharingSectionView::refreshNotices);
    // These signals share one signature, which lets a single loop connect them all to the full
    // refresh.
    for (auto signal : {&ShareStore::foldersChanged, &ShareStore::phaseChanged, &ShareStore::catalogChanged,
                        &ShareStore::outdatedCountChanged})
        connect(&m_share, signal, this, &SharingSectionView::refresh);
    connect(&m_server, &UploadServer::recordsChanged, this, &SharingSectionView::refresh);
    connect(&m_server, &UploadServer::countersChanged, this, &SharingSectionView::refresh);
    if (m_searches)
        connect(m_searches, &SearchSpyFeed::changed, this, &SharingSectionView::refresh);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &SharingSectionView::retitle);
    // Runs after all widgets and actions exist, because it fills in their texts and ends in
    // refresh(), which touches nearly all of them.
    retitle();
    // Called directly because setScope() returns early for the scope already set, and m_scope
    // starts as files. Without this call the files page would stay empty.
    showScope();
}

// Builds a hidden warning bar and hands its label back through `text`, so refreshNotices() can
// fill it later. The button has no caption yet: retitle() finds it by its object name, which must
// therefore match in both places.
QWidget *SharingSectionView::makeNotice(QLabel *&text, std::function<void()> dismiss)
{
    auto *bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::AlternateBase);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(8);
    auto *icon = new QLabel(bar);
    const QIcon warning = QIcon::fromTheme(QStringLiteral("dialog-warning"));
    icon->setPixmap(warning.isNull() ? QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16)
                                     : warning.pixmap(16, 16));
    row->addWidget(icon, 0, Qt::AlignTop);
    text = new QLabel(bar);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1);
    row->addSpacing(8);
    auto *button = new QPushButton(bar);
    button->setObjectName(QStringLiteral("notice.dismiss"));
    connect(button, &QPushButton::clicked, this, [dismiss] { dismiss(); });
    row->addWidget(button, 0, Qt::AlignTop);
    bar->hide();
    return bar;
}

// Builds the uploads page: the table with its model, column layout and selection handling, the
// placeholder over it and the status bar below. The caller adds the returned widget to the stack.
QWidget *SharingSectionView::makeUploads(UserDefaults &defaults)
{
    auto *holder = new QWidget(m_stack);
    m_uploads = new QTableView(holder);
    // Cells read m_rows by row number on each request, so the model's keys and m_rows must have
    // the same length and order. refreshUploads() sets both together.
    auto at = [this](int r) -> const UploadRecord & { return m_rows[r]; };
    auto plain = [](QString text, SharingTone tone = SharingTone::primary, QString help = {}) {
        return SharingText{std::move(text), tone, std::move(help)};
    };
    m_uploadsModel = new SharingTableModel(
        {
            {QStringLiteral("name"), [] { return L10n::tr(ru("Имя")); },
             [at, plain](int r) { return plain(UploadRows::name(at(r)), SharingTone::primary, UploadRows::nameHelp(at(r))); }},
            {QStringLiteral("folder"), [] { return L10n::tr(ru("Папка")); },
             [at, plain](int r) { return plain(UploadRows::folder(at(r)), SharingTone::secondary); }},
            {QStringLiteral("user"), [] { return L10n::tr(ru("Пользователь")); }, [at, plain](int r) { return plain(at(r).peer); }},
            {QStringLiteral("hub"), [] { return L10n::tr(ru("Хаб")); },
             [at, plain](int r) { return plain(at(r).hub, SharingTone::secondary); }},
            {QStringLiteral("size"), [] { return L10n::tr(ru("Размер")); },
             [at, plain](int r) { return plain(FileSize::text(at(r).length), SharingTone::primary, UploadRows::part(at(r))); }},
            {QStringLiteral("Отдано"), [] { return L10n::tr(ru("Отдано")); },
             [at, plain](int r) {
                 // The text stays empty for a running upload because SentDelegate paints a bar in
                 // this cell; the help text is still supplied.
                 if (at(r).state == UploadRecord::State::running)
                     return plain(QString(), SharingTone::primary, UploadRows::sentHelp(at(r)));
                 return plain(FileSize::text(at(r).sent), SharingTone::secondary);
             }},
            {QStringLiteral("speed"), [] { return L10n::tr(ru("Скорость")); },
             [at, plain](int r) {
                 return plain(UploadRows::speed(at(r)),
                              at(r).state == UploadRecord::State::running ? SharingTone::primary : SharingTone::secondary);
             }},
            {QStringLiteral("status"), [] { return L10n::tr(ru("Состояние")); }, [at](int r) { return UploadRows::state(at(r)); }},
        },
        this);
    styleSharingTable(m_uploads);
    m_uploads->setModel(m_uploadsModel);
    m_uploads->setObjectName(QStringLiteral("sharing.uploads"));
    // 5 is the zero-based position of the sent column in the list above, so it has to change if a
    // column is added or moved before it. The view does not own its delegates, hence the explicit
    // parent.
    m_uploads->setItemDelegateForColumn(5, new SentDelegate(
                                               [this](int r) -> std::optional<double> {
                                                   // A row beyond m_rows yields no progress, so a paint
                                                   // request for a row that is already gone falls back
                                                   // to the plain cell.
                                                   if (r >= m_rows.size() || m_rows[r].state != UploadRecord::State::running)
                                                       return std::nullopt;
                                                   return UploadRows::progress(m_rows[r]);
                                               },
                                               m_uploads));
    QHeaderView *header = m_uploads->horizontalHeader();
    // Each entry holds a column id, its minimum width and its starting width. The order must
    // follow the model's columns, because the starting widths are applied by position, while the
    // minimums are applied by id.
    const QList<std::tuple<QString, int, int>> bounds = {
        {QStringLiteral("name"), 140, 180}, {QStringLiteral("folder"), 60, 100}, {QStringLiteral("user"), 70, 95},
        {QStringLiteral("hub"), 60, 100},   {QStringLiteral("size"), 60, 70},    {QStringLiteral("Отдано"), 60, 90},
        {QStringLiteral("speed"), 60, 70},  {QStringLiteral("status"), 90, 120}};
    for (int i = 0; i < bounds.size(); ++i)
        header->resizeSection(i, std::get<2>(bounds[i]));
    auto *layout = new NativeTableColumnLayout(header, columnsKey, QStringLiteral("name"), defaults, true, this);
    for (const auto &[id, minimum, ideal] : bounds)
        layout->setBounds(id, minimum, QWIDGETSIZE_MAX);
    // Comes after the starting widths and the bounds, so that restoring has the last word on the
    // layout.
    layout->restore();
    // Connected after setModel(), which creates the selection model. Setting another model later
    // would replace that object and drop this connection.
    connect(m_uploads->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // refreshUploads() rebuilds the table's selection from m_selection. Reacting to that would
        // write half-updated state back into the set.
        if (m_syncingSelection)
            return;
        // Rows hidden by the filter keep their place in the selection.
        QSet<QUuid> shown;
        for (const UploadRecord &r : m_rows)
            shown.insert(r.id);
        // Starts from the selected ids the table does not show and adds the rows selected now.
        // With A and B selected and a filter showing B and C, a click on C keeps A, drops B and
        // adds C.
        QSet<QUuid> kept;
        for (const QUuid &id : m_selection)
            if (!shown.contains(id))
                kept.insert(id);
        for (const QModelIndex &index : m_uploads->selectionModel()->selectedRows())
            kept.insert(index.data(SharingTableModel::keyRole).toUuid());
        m_selection = kept;
        // The stop action is the only one whose enabled state depends on the selection, so a full
        // refresh is not needed here.
        m_stop->setEnabled(!stoppable().isEmpty());
    });
    connect(m_uploads, &QWidget::customContextMenuRequested, this, &SharingSectionView::showUploadsMenu);

    m_uploadsPlaceholder = new PlaceholderView(QStringLiteral("sharing.uploads.placeholder"), QString(), {});
    m_uploadsPlaceholder->overlay(m_uploads);

    auto *bar = new QWidget(holder);
    bar->setObjectName(QStringLiteral("sharing.status"));
    auto *row = new QHBoxLayout(bar);
    row->setSpacing(12);
    auto *state = new QHBoxLayout;
    state->setSpacing(6);
    // The hashing bar only moves forward; a new run starts a fresh bar.
    m_hashing = new ForwardProgressBar(bar);
    m_hashing->setFixedSize(48, 10);
    m_shareState = new ElidedLabel(bar);
    // Ignoring the width hint keeps a long state text from widening the window. The label takes
    // whatever space the stretch gives it and elides the rest.
    m_shareState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    state->addWidget(m_hashing);
    state->addWidget(m_shareState, 1);
    row->addLayout(state, 1);
    row->addSpacing(12);
    m_uploadCount = new QLabel(bar);
    m_finished = new QLabel(bar);
    m_finished->setForegroundRole(QPalette::PlaceholderText);
    m_answers = new QLabel(bar);
    m_answers->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_uploadCount);
    row->addWidget(m_finished);
    row->addWidget(m_answers);
    WorkspaceStatusBar::workspaceStatusBar(bar);

    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_uploads, 1);
    column->addWidget(sharingDivider(holder));
    column->addWidget(bar);
    return holder;
}

// Sets every translated text again, at construction and on each language change. Texts computed
// from data, such as the status line and the placeholder, follow through the final refresh().
void SharingSectionView::retitle()
{
    m_tabs->setAccessibleName(L10n::tr(ru("Раздел раздачи")));
    m_tabs->setTabs({L10n::tr(ru("Мои файлы")), L10n::tr(ru("Отдача")), L10n::tr(ru("Слежка"))}, {});
    m_clearSearches->setText(L10n::tr(ru("Очистить")));
    m_clearSearches->setToolTip(L10n::tr(ru("Убрать показанные запросы")));
    m_stop->setText(L10n::tr(ru("Остановить")));
    m_stop->setToolTip(L10n::tr(ru("Закрыть соединение выбранной отдачи")));
    m_clearFinished->setText(L10n::tr(ru("Убрать завершённые")));
    m_clearFinished->setToolTip(L10n::tr(ru("Убрать из списка всё, что уже не отдаётся")));
    m_settings->setText(L10n::tr(ru("Настройки раздачи…")));
    // Both bars hold a button with this object name, so the search is made within each bar and its
    // result is used without a null check.
    for (QWidget *notice : {m_shareNotice, m_dropNotice})
        notice->findChild<QPushButton *>(QStringLiteral("notice.dismiss"))->setText(L10n::tr(ru("Понятно")));
    m_uploadsModel->retitle();
    refresh();
}

// Passes the filter to whichever pane is alive now. A pane created later gets m_filter from
// showScope() instead.
void SharingSectionView::setFilter(const QString &filter)
{
    m_filter = filter;
    if (m_files)
        m_files->setFilter(filter);
    if (m_spy)
        m_spy->setFilter(filter);
    refresh();
}

void SharingSectionView::setScope(SharingScope scope)
{
    // Choosing the current tab again must not go on to showScope(), which would throw away the
    // open pane and its state.
    if (scope == m_scope)
        return;
    m_scope = scope;
    showScope();
}

void SharingSectionView::showScope()
{
    m_tabs->setSelectedSegment(int(m_scope));
    // The own-files pane and the spy start afresh every time their scope is shown.
    delete m_files;
    // Cleared at once, because setFilter() and the accessors treat a null pointer as "this pane is
    // not shown". At most one of the two panes exists at a time.
    m_files = nullptr;
    delete m_spy;
    m_spy = nullptr;
    if (m_scope == SharingScope::files) {
        // openSettings is looked up when the pane calls back, not now: the first pane is created
        // inside the constructor, before the host can assign the function.
        m_files = new SharedFilesPane(m_share, m_defaults, m_filter, [this] { if (openSettings) openSettings(); }, m_filesHolder);
        m_filesHolder->layout()->addWidget(m_files);
    } else if (m_scope == SharingScope::spy) {
        m_spy = new SearchSpyView(m_searches, m_defaults, m_filter, m_spyHolder);
        m_spyHolder->layout()->addWidget(m_spy);
    }
    m_stack->setCurrentIndex(int(m_scope));
    refresh();
}

// The one place that decides which actions belong to a scope. refresh() derives visibility from
// it, so the buttons on the strip and the list given to the window agree.
QList<QAction *> SharingSectionView::toolbarActions() const
{
    switch (m_scope) {
    case SharingScope::files: return {m_settings};
    case SharingScope::uploads: return {m_stop, m_clearFinished, m_settings};
    case SharingScope::spy: return {m_clearSearches, m_settings};
    }
    return {};
}

// Recomputes everything from the current sources, whichever scope is shown, so the uploads page is
// already up to date when the user switches to it.
void SharingSectionView::refresh()
{
    const QList<QAction *> shown = toolbarActions();
    for (QAction *action : {m_clearSearches, m_stop, m_clearFinished, m_settings})
        action->setVisible(shown.contains(action));
    m_clearSearches->setEnabled(m_searches && !m_searches->seen().isEmpty());
    m_stop->setEnabled(!stoppable().isEmpty());
    m_clearFinished->setEnabled(UploadRows::anyFinished(m_server.records()));
    refreshUploads();
    refreshStatus();
    refreshNotices();
}

QList<UploadRecord> SharingSectionView::rows() const { return UploadRows::rows(m_server.records(), m_filter); }

// Works on the full record list rather than on m_rows, so a selected upload hidden by the filter
// can still be stopped.
QSet<QUuid> SharingSectionView::stoppable() const { return UploadRows::stoppable(m_server.records(), m_selection); }

// Replaces the whole selection, including ids the filter hides at the moment.
void SharingSectionView::setSelection(const QSet<QUuid> &ids)
{
    m_selection = ids;
    refreshUploads();
    // The selection handler is muted during refreshUploads(), so the stop action is updated by
    // hand.
    m_stop->setEnabled(!stoppable().isEmpty());
}

// Rebuilds the rows, restores the selection by id and decides whether the placeholder lies over
// the table. m_selection itself is not changed: with A and B selected and A filtered out, only B
// is highlighted, and A is highlighted again once the filter lets it through.
void SharingSectionView::refreshUploads()
{
    // Must come before setKeys(), since cells are read from m_rows as soon as the model announces
    // its new rows.
    m_rows = rows();
    QList<QVariant> keys;
    for (const UploadRecord &r : m_rows)
        keys.append(r.id);
    m_syncingSelection = true;
    m_uploadsModel->setKeys(keys);
    QItemSelection restored;
    for (int r = 0; r < m_rows.size(); ++r) {
        // Each match adds one range from the first to the last column, so the whole row counts as
        // selected and selectedRows() reports it.
        if (m_selection.contains(m_rows[r].id))
            restored.select(m_uploadsModel->index(r, 0), m_uploadsModel->index(r, m_uploadsModel->columnCount() - 1));
    }
    // Replaces the old selection in one step. An empty `restored` simply clears the table's
    // selection.
    m_uploads->selectionModel()->select(restored, QItemSelectionModel::ClearAndSelect);
    m_syncingSelection = false;
    stripeSharingTable(m_uploads, !m_rows.isEmpty());

    if (!m_rows.isEmpty()) {
        m_uploadsPlaceholder->hide();
        return;
    }
    const UploadRows::Placeholder p = UploadRows::placeholder(m_filter, m_server.records(), m_share);
    m_uploadsPlaceholder->show(p.kind == UploadRows::Placeholder::Kind::noResults ? QStringLiteral("edit-find")
                                                                                  : QStringLiteral("document-send"),
                               p.title, p.description);
    // The placeholder is filled anew on every refresh with no rows, so the old buttons go first;
    // otherwise each server signal would add another set.
    m_uploadsPlaceholder->clearButtons();
    if (p.kind == UploadRows::Placeholder::Kind::nothingShared)
        m_uploadsPlaceholder->addButton(L10n::tr(ru("Выбрать папку…")), QStringLiteral("sharing.choose"), false, [this] {
            if (chooseFolders)
                chooseFolders();
        });
    if (p.kind == UploadRows::Placeholder::Kind::nothingShared || p.kind == UploadRows::Placeholder::Kind::preparing)
        m_uploadsPlaceholder->addButton(L10n::tr(ru("Настройки раздачи…")), QStringLiteral("sharing.settings"), true,
                                        [this] { openSharingSettings(); });
}

QProgressBar *SharingSectionView::hashingProgress() const
{
    return m_hashing->bar();
}

// Updates the status bar under the uploads: hashing progress, the state of the share, then the
// upload and search counters.
void SharingSectionView::refreshStatus()
{
    const SharingStatus::ShareState state =
        SharingStatus::shareState(m_share.phase(), m_share.folders(), m_share.catalog(), m_share.outdatedCount());
    m_hashing->setVisible(state.progress.has_value());
    // Progress is a pair of done and total. A total of zero shows an empty bar instead of dividing
    // by it; 3 of 12 gives 0.25, with the casts preventing integer division.
    if (state.progress)
        m_hashing->show(state.progress->second > 0 ? double(state.progress->first) / double(state.progress->second) : 0.0);
    const bool ready = m_share.phase().kind == ShareStore::Phase::Kind::ready;
    // A long line is cut: in the middle when it lists the share, at its end otherwise.
    m_shareState->setFullText(state.text.text, ready ? Qt::ElideMiddle : Qt::ElideRight);
    m_shareState->setToolTip(state.text.help);
    QPalette palette = m_shareState->palette();
    // Ordinary colours come from the application's palette, not the label's own, which may still
    // hold the red of an earlier failure.
    palette.setColor(QPalette::WindowText, state.text.tone == SharingTone::failure ? QColor(Qt::red)
                                           : state.text.tone == SharingTone::secondary
                                               ? QApplication::palette().color(QPalette::PlaceholderText)
                                               : QApplication::palette().color(QPalette::WindowText));
    m_shareState->setPalette(palette);

    const SharingText uploads =
        SharingStatus::uploadCount(m_server.records(), m_server.slotBook().slotCount(), m_server.slotBook().running());
    m_uploadCount->setText(uploads.text);
    m_uploadCount->setToolTip(uploads.help);
    m_finished->setText(SharingStatus::finished(m_server.served(), m_server.bytesSent()));
    // Without a feed, default counters are passed, so the label still gets its text.
    m_answers->setText(SharingStatus::answers(m_searches ? m_searches->counters() : SearchCounters{}));
    m_answers->setToolTip(SharingStatus::searchHelp());
}

// Each bar is visible exactly when its problem has a value. Both are set from state here, so
// callers change the state first and then call this.
void SharingSectionView::refreshNotices()
{
    m_shareNoticeText->setText(m_share.loadProblem().value_or(QString()));
    m_shareNotice->setVisible(m_share.loadProblem().has_value());
    m_dropNoticeText->setText(m_dropProblem.value_or(QString()));
    m_dropNotice->setVisible(m_dropProblem.has_value());
}

// The pane is stored before the window is opened, so that the window can read it on opening.
// Without a host function only the stored value changes.
void SharingSectionView::openSharingSettings()
{
    m_defaults.set(SettingsPanes::key, SettingsPanes::rawValue(SettingsPane::sharing));
    if (openSettings)
        openSettings();
}

bool SharingSectionView::share(const QList<QUrl> &urls)
{
    // There are three outcomes: no value means nothing was shared and any earlier notice stays, an
    // empty string means success without complaints, and other text lists the problems.
    const std::optional<QString> problems = SharingDrop::share(urls, m_share);
    if (!problems)
        return false;
    // An empty text becomes nullopt, so a drop without problems also removes the notice left by a
    // previous one.
    m_dropProblem = problems->isEmpty() ? std::nullopt : problems;
    refreshNotices();
    return true;
}

void SharingSectionView::dismissDropProblem()
{
    m_dropProblem.reset();
    refreshNotices();
}

// Puts one link per line on the clipboard, taken from the full records, so ids hidden by the
// filter are included.
void SharingSectionView::copyMagnets(const QSet<QUuid> &ids)
{
    sharingCopy(UploadRows::magnets(m_server.records(), ids).join(QLatin1Char('\n')));
}

// A click on a selected row acts on the whole selection, a click on another row on that row alone.
// With A and B selected, a menu on C targets only C. Over empty space the set stays empty and is
// passed on to the checks below.
void SharingSectionView::showUploadsMenu(const QPoint &pos)
{
    const QModelIndex index = m_uploads->indexAt(pos);
    QSet<QUuid> ids;
    if (index.isValid()) {
        const QUuid id = index.data(SharingTableModel::keyRole).toUuid();
        ids = m_selection.contains(id) ? m_selection : QSet<QUuid>{id};
    }
    // popup() returns at once, so the menu lives on the heap and deletes itself when closed.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *stop = menu->addAction(L10n::tr(ru("Остановить")));
    stop->setEnabled(UploadRows::anyRunning(m_server.records(), ids));
    // The ids are captured by value, because the selection may change while the menu is open.
    connect(stop, &QAction::triggered, this, [this, ids] { m_server.stop(ids); });
    menu->addSeparator();
    QAction *copy = menu->addAction(L10n::tr(ru("Скопировать magnet-ссылку")));
    copy->setEnabled(!UploadRows::magnets(m_server.records(), ids).isEmpty());
    connect(copy, &QAction::triggered, this, [this, ids] { copyMagnets(ids); });
    // A scroll area reports the position in viewport coordinates, so the viewport, not the table,
    // converts it to the screen.
    menu->popup(m_uploads->viewport()->mapToGlobal(pos));
}

// Shows or hides the highlight. It is resized and raised each time, so that it covers the section
// and lies above its siblings.
void SharingSectionView::setDropping(bool dropping)
{
    m_dropping = dropping;
    m_highlight->setGeometry(rect());
    m_highlight->setVisible(dropping);
    m_highlight->raise();
}

void SharingSectionView::dragEnterEvent(QDragEnterEvent *event)
{
    // Left unaccepted, a drag without URLs brings no drop here. Whether the URLs are local files
    // is not checked until the drop, so the highlight can also appear for other links.
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setDropping(true);
}

void SharingSectionView::dragLeaveEvent(QDragLeaveEvent *) { setDropping(false); }

void SharingSectionView::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the highlight has to be removed here as well.
    setDropping(false);
    // The answer tells the drag's source whether anything was taken. A drop with problems still
    // counts as accepted, and the notice explains them.
    if (share(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void SharingSectionView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manages the highlight, so it follows the section's size by hand, even during a
    // drag.
    m_highlight->setGeometry(rect());
}
