/*
 * Mirrors the store's protocol trace in a list, one row a line, and keeps a status text below it.
 * Show, hide and minimize events all go through report(), which tells the store to start or stop
 * watching and then calls refresh(). Store changes reach refresh() too, and it adds and drops rows
 * by comparing sequence numbers instead of rebuilding the list. A language change runs retitle(),
 * which ends in refresh().
 */
#include "BrindleApp/ui/hubs/HubProtocolWindow.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/ui/hubs/HubSheetParts.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QShowEvent>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>

// Qt::Window makes this a window of its own even when a parent is given; the parent then serves
// for ownership and stacking. The actions are created without text, and the retitle() call at the
// end fills them in.
HubProtocolWindow::HubProtocolWindow(HubBrowserStore &store, QWidget *parent)
    : QWidget(parent, Qt::Window), m_store(&store)
{
    setObjectName(QStringLiteral("hub-protocol"));
    setMinimumSize(520, 320);
    resize(760, 520);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_toolbar = new QToolBar(this);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_follow = m_toolbar->addAction(HubSheetParts::themedIcon(QStringLiteral("go-bottom")), QString());
    m_follow->setObjectName(QStringLiteral("protocol.follows"));
    m_follow->setCheckable(true);
    m_follow->setChecked(true);
    m_copy = m_toolbar->addAction(HubSheetParts::themedIcon(QStringLiteral("edit-copy")), QString());
    m_copy->setObjectName(QStringLiteral("protocol.copy"));
    m_clear = m_toolbar->addAction(HubSheetParts::themedIcon(QStringLiteral("edit-clear")), QString());
    m_clear->setObjectName(QStringLiteral("protocol.clear"));
    column->addWidget(m_toolbar);

    m_lines = new QListWidget(this);
    m_lines->setObjectName(QStringLiteral("protocol.lines"));
    m_lines->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_lines->setWordWrap(true);
    // Wrapped lines differ in height, so the list must measure each row instead of reusing the
    // first one's size.
    m_lines->setUniformItemSizes(false);
    m_lines->setSelectionMode(QAbstractItemView::SingleSelection);
    // A bar that is always there keeps the text width constant, so rows do not wrap anew when the
    // list first overflows.
    m_lines->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_lines->setSpacing(0);
    m_lines->setContextMenuPolicy(Qt::CustomContextMenu);
    m_lines->setFrameShape(QFrame::NoFrame);
    m_lines->setStyleSheet(QStringLiteral("QListWidget::item { padding: 0px 10px; }"));
    column->addWidget(m_lines, 1);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("protocol.status"));
    auto *row = new QHBoxLayout(bar);
    row->setSpacing(12);
    m_status = new QLabel(bar);
    m_status->setTextFormat(Qt::PlainText);
    row->addWidget(m_status, 1);
    WorkspaceStatusBar::workspaceStatusBar(bar);
    column->addWidget(bar);

    connect(m_copy, &QAction::triggered, this, &HubProtocolWindow::copyAll);
    connect(m_clear, &QAction::triggered, this, [this] {
        // Forgets what is shown; watching goes on and the next page starts a new trace.
        m_store->clearProtocolTrace();
        refresh();
    });
    connect(m_lines, &QListWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QListWidgetItem *item = m_lines->itemAt(at);
        if (!item)
            return;
        QMenu menu(this);
        QAction *copy = menu.addAction(L10n::tr(ru("Скопировать строку")));
        // exec() returns null when the menu is dismissed, which differs from `copy`. The text
        // comes from Qt::UserRole, where refresh() keeps the line without its arrow.
        if (menu.exec(m_lines->viewport()->mapToGlobal(at)) == copy)
            QApplication::clipboard()->setText(item->data(Qt::UserRole).toString());
    });
    // Queued, so refresh() runs from the event loop once the emitting call has returned, and reads
    // the state the store has by then.
    connect(m_store, &HubBrowserStore::aboutToChange, this, &HubProtocolWindow::refresh, Qt::QueuedConnection);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &HubProtocolWindow::retitle);
    retitle();
}

HubProtocolWindow::~HubProtocolWindow()
{
    // The view goes away: its store stops watching (a second stop changes nothing).
    if (m_store)
        m_store->watchProtocol(false);
}

bool HubProtocolWindow::follows() const { return m_follow->isChecked(); }

// Three cases in this order: no active address, an address with a session, and an address whose
// session is gone. The first test must come first, because the address is dereferenced right after
// it.
QString HubProtocolWindow::status(HubBrowserStore &store)
{
    if (!store.activeAddress())
        return L10n::tr(ru("Хаб не подключён."));
    const QString address = store.activeAddress()->canonicalURL();
    if (store.hasSession())
        return address + QStringLiteral(" · ") + store.protocolTrace().summary();
    return L10n::tr(ru("{0}: соединение закрыто.", address));
}

// Takes the text from the store's trace and not from the rows, so the arrows that refresh() puts
// before them play no part.
void HubProtocolWindow::copyAll() { QApplication::clipboard()->setText(m_store->protocolTrace().text()); }

void HubProtocolWindow::retitle()
{
    setWindowTitle(L10n::tr(ru("Протокол хаба")));
    m_follow->setText(L10n::tr(ru("Следить за концом")));
    m_follow->setToolTip(L10n::tr(ru("Показывать последнюю строку по мере того, как они идут")));
    m_copy->setText(L10n::tr(ru("Скопировать")));
    m_copy->setToolTip(L10n::tr(ru("Скопировать всё, что показано")));
    m_clear->setText(L10n::tr(ru("Очистить")));
    m_clear->setToolTip(L10n::tr(ru("Забыть показанное; слежение продолжается")));
    // The status text is translated as well, so it has to be made again in the new language.
    refresh();
}

void HubProtocolWindow::refresh()
{
    const HubProtocolTrace &trace = m_store->protocolTrace();
    // Lines only ever arrive at the end and leave at the start: keep the rows in step with that.
    qint64 firstSeq = trace.lines.empty() ? -1 : trace.lines.front().seq;
    // With an empty trace firstSeq is -1 and all rows go. Otherwise rows older than the trace's
    // first line go: with rows 5 to 9 and a trace starting at 7, rows 5 and 6 are removed.
    // takeItem() hands over ownership, hence the delete.
    while (m_lines->count() > 0 && (firstSeq < 0 || m_lines->item(0)->data(Qt::UserRole + 1).toLongLong() < firstSeq))
        delete m_lines->takeItem(0);
    const qint64 shownLast = m_lines->count() > 0 ? m_lines->item(m_lines->count() - 1)->data(Qt::UserRole + 1).toLongLong() : -1;
    // A trace that ends before the last row has started over. With rows 5 to 9 and a new trace 1
    // to 3, the loop above removes nothing, as 5 is not below 1, yet 3 < 9 shows the rows are
    // stale.
    if (shownLast >= 0 && (trace.lines.empty() || trace.lines.back().seq < shownLast))
        m_lines->clear();
    const QColor accent = palette().color(QPalette::Highlight);
    for (const HubTraceLine &line : trace.lines) {
        // Lines already shown are skipped by number, which relies on seq growing along the trace;
        // a line repeating the last row's number would be skipped too.
        if (m_lines->count() > 0 && line.seq <= m_lines->item(m_lines->count() - 1)->data(Qt::UserRole + 1).toLongLong())
            continue;
        auto *item = new QListWidgetItem((line.out ? QStringLiteral("→  ") : QStringLiteral("←  ")) + line.text);
        item->setData(Qt::UserRole, line.text);
        item->setData(Qt::UserRole + 1, line.seq);
        item->setForeground(line.out ? accent : palette().color(QPalette::Text));
        m_lines->addItem(item);
    }
    const qint64 last = trace.lines.empty() ? -1 : trace.lines.back().seq;
    // Scrolling happens just when the last number changed. A refresh for another reason, such as a
    // new status, leaves the user's scroll position alone.
    if (last != m_lastSeq) {
        m_lastSeq = last;
        if (follows() && m_lines->count() > 0)
            m_lines->scrollToBottom();
    }
    m_copy->setEnabled(!trace.lines.empty());
    m_clear->setEnabled(!trace.lines.empty());
    const QString text = status(*m_store);
    // The label may still be very narrow before its first layout, so at least 200 pixels are
    // assumed. The tooltip has the text uncut.
    m_status->setText(m_status->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(200, m_status->width())));
    m_status->setToolTip(text);
}

// Acts on changes alone, since several events can report the same state: a minimized window that
// is then hidden reports false twice, and the second call returns at once. The store is switched
// before refresh(), so the rows show what it holds afterwards.
void HubProtocolWindow::report(bool onScreen)
{
    if (onScreen == m_onScreen)
        return;
    m_onScreen = onScreen;
    m_store->watchProtocol(onScreen);
    refresh();
}

void HubProtocolWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window can be shown in the minimized state, so being shown is not enough to start
    // watching.
    report(!isMinimized());
}

void HubProtocolWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    report(false);
}

void HubProtocolWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Qt counts a minimized window as visible, hence both tests. Maximizing also arrives here and
    // changes nothing, because report() ignores a repeated state.
    if (event->type() == QEvent::WindowStateChange)
        report(isVisible() && !isMinimized());
}
