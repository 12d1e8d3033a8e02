/*
 * Keeps the transcript of one conversation in step with the hub store and asks before a web
 * address goes to the browser. Store changes arrive queued and end in refresh(), which has
 * fillTranscript() reuse or rebuild the row widgets, then marks the conversation read and decides
 * whether to scroll. Three shared states steer scrolling: being at the end, a pending jump to the
 * end, and an anchor row; the scroll bar handlers in watchScroll() consult them. Links take a path
 * of their own, from follow() through the question and answerFollowing() to open().
 */
#include "BrindleApp/ui/hubsession/HubChatView.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/links/IncomingLink.h"
#include "BrindleApp/ui/hubsession/HubChatComposer.h"
#include "BrindleApp/ui/hubsession/HubChatLine.h"
#include "BrindleApp/ui/search/UserMenuActions.h"
#include "BrindleApp/ui/hubsession/HubSessionLook.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Plain text format keeps angle brackets in a notice or a gap line literal; QLabel would otherwise
// guess whether the text is markup.
QLabel *captionLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont caption = label->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    label->setFont(caption);
    return HubSessionLook::dimmed(label);
}
}

// The main chat is the conversation with the empty selection, and this form counts as on screen
// from the start.
HubChatView::HubChatView(HubBrowserStore &store, std::optional<UserMenuContext> userMenu,
                         std::function<void(const QString &)> openLink, QWidget *parent)
    : HubChatView(store, QString(), true, std::move(userMenu), std::move(openLink), parent)
{
}

// Members are initialised in the header's order, so m_rows exists before the layout and the notice
// that are built on it. The composer gets a callback into this view for the selection, so it must
// not outlive the view; setParent(this) below sees to that.
HubChatView::HubChatView(HubBrowserStore &store, QString selection, bool onScreen,
                         std::optional<UserMenuContext> userMenu, std::function<void(const QString &)> openLink, QWidget *parent)
    : QWidget(parent), m_store(store), m_userMenu(std::move(userMenu)), m_openLink(std::move(openLink)),
      m_selection(std::move(selection)), m_onScreen(onScreen), m_scroll(new QScrollArea),
      m_rows(new QWidget), m_rowsLayout(new QVBoxLayout(m_rows)), m_notice(captionLabel(m_rows)), m_empty(new QLabel),
      m_composer(new HubChatComposer(store, [this] { return m_selection; }))
{
    setObjectName(QStringLiteral("chat.pane"));
    openWeb = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto *over = new QGridLayout;
    m_scroll->setObjectName(QStringLiteral("chat.transcript"));
    // The rows widget takes the viewport's width, so long texts wrap; with the horizontal bar off
    // there would be no way to reach text that ran past the edge.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsLayout->setContentsMargins(12, 12, 12, 12);
    m_rowsLayout->setSpacing(6);
    m_notice->setObjectName(QStringLiteral("chat.notice"));
    m_notice->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_notice, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(this);
        // Taken before the menu opens: exec() runs an event loop in which a refresh may replace
        // the notice, and the user should copy what was clicked.
        const QString text = m_notice->text();
        menu.addAction(L10n::tr(ru("Скопировать")), &menu, [text] { UserMenuActions::copy(text); });
        menu.exec(m_notice->mapToGlobal(at));
    });
    m_rowsLayout->addWidget(m_notice);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rows);
    over->addWidget(m_scroll, 0, 0);
    m_empty->setObjectName(QStringLiteral("chat.empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    // The label shares the grid cell with the scroll area and lies over it; mouse events have to
    // pass through to the transcript.
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont large = m_empty->font();
    large.setPointSizeF(large.pointSizeF() * 1.4);
    large.setWeight(QFont::DemiBold);
    m_empty->setFont(large);
    HubSessionLook::dim(m_empty);
    over->addWidget(m_empty, 0, 0, Qt::AlignCenter);
    stack->addLayout(over, 1);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    stack->addWidget(line);
    m_composer->setParent(this);
    stack->addWidget(m_composer);

    watchScroll();
    // Queued, so refresh() runs from the event loop after the code that emitted the signal has
    // returned, and reads the store as it is then rather than in the middle of a change.
    connect(&m_store, &HubBrowserStore::aboutToChange, this, &HubChatView::refresh, Qt::QueuedConnection);
    connect(&m_store.drafts(), &HubChatDrafts::aboutToChange, m_composer, &HubChatComposer::refresh, Qt::QueuedConnection);
    refresh();
    scrollToEnd();
}

void HubChatView::watchScroll()
{
    QScrollBar *bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        // With a slack of 32 and a maximum of 1000, values from 968 up count as the end, so a
        // reader a line or so short of it still follows new messages.
        m_atBottom = bar->maximum() - value <= followSlack;
        // The reader moved: the row held in place is let go.
        if (m_anchor && !m_placingAnchor)
            m_anchor.clear();
        // The reader reached the oldest row made: the rows above it are made now.
        if (value == bar->minimum() && bar->maximum() > 0 && !m_anchor && !m_followPending && !madeAllRows()) {
            // The anchor is set before rows are added, because the new layout changes the range
            // and the handler below needs it. A row at y 12 with value 0 gives offset 12; once new
            // rows push it to y 4012, the bar is set to 4000 and the row stays 12 below the top.
            HubChatLine *reading = lines().isEmpty() ? nullptr : lines().front();
            m_anchor = reading;
            m_anchorOffset = reading ? reading->y() - value : 0;
            m_rowsWanted += rowsAtOnce;
            fillTranscript();
        }
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        // Rows made above keep what the reader looks at in place.
        if (m_anchor) {
            // setValue() emits valueChanged at once, and without this flag the handler above would
            // take it for the reader scrolling and drop the anchor after the first layout step.
            m_placingAnchor = true;
            bar->setValue(m_anchor->y() - m_anchorOffset);
            m_placingAnchor = false;
            return;
        }
        // Content that grows under a reader at the end keeps the end in view.
        if (m_atBottom || m_followPending)
            bar->setValue(maximum);
    });
}

void HubChatView::setOnScreen(bool onScreen)
{
    // The flag is part of Shown, so refresh() sees a difference and marks the conversation read on
    // coming into view, even when no entry arrived meanwhile.
    m_onScreen = onScreen;
    refresh();
}

void HubChatView::refresh()
{
    fillTranscript();
    m_composer->refresh();

    const HubConversation *conversation = nullptr;
    if (auto it = m_store.chat().conversations.constFind(m_selection); it != m_store.chat().conversations.constEnd())
        conversation = &*it;
    std::optional<qint64> last;
    if (conversation && !conversation->entries.empty())
        last = conversation->entries.back().id;
    const Shown shown{m_store.identity(), m_selection, last, m_onScreen};
    // An unset m_shown differs from any value, so the first refresh counts as a change. The new
    // value is stored before marking read, so a further refresh caused by the marking finds
    // nothing new and the two do not chase each other.
    if (shown != m_shown) {
        m_shown = shown;
        if (m_onScreen)
            m_store.markChatRead(m_selection);
    }
    // Only a different last entry can move the view. A reader who scrolled up stays there when
    // others write, but the user's own message brings the end into view; a gap entry has no
    // message and so counts as not own.
    if (last != m_lastEntry) {
        const HubChatMessage *message = conversation && last ? conversation->entries.back().message() : nullptr;
        if (m_atBottom || (message && message->own))
            scrollToEnd();
    }
    m_lastEntry = last;
}

// Builds the wanted list of rows by moving unchanged widgets over from m_drawn and making the
// others, deletes what was not moved, and touches the layout only if its contents or order differ.
void HubChatView::fillTranscript()
{
    const HubChatLog &chat = m_store.chat();
    const HubConversation *conversation = nullptr;
    if (auto it = chat.conversations.constFind(m_selection); it != chat.conversations.constEnd())
        conversation = &*it;
    const bool noticeShown = m_selection.isEmpty() && m_store.notice().has_value();
    m_notice->setVisible(noticeShown);
    m_notice->setText(noticeShown ? *m_store.notice() : QString());

    // The address and the nickname are both part of a row's value, so a change of either rebuilds
    // the message rows, whose mention marks depend on the nickname.
    const std::optional<QString> hub = m_store.activeAddress() ? std::optional(m_store.activeAddress()->canonicalURL()) : std::nullopt;
    std::vector<Row> next;
    QHash<qint64, size_t> drawnAt;
    drawnAt.reserve(qsizetype(m_drawn.size()));
    for (size_t i = 0; i < m_drawn.size(); ++i)
        drawnAt.insert(m_drawn[i].id, i);
    if (conversation) {
        const size_t total = conversation->entries.size();
        // Only the tail gets rows: of 250 entries with 100 wanted, first is 150; after one growth
        // to 200 it is 50, and at 300 it is 0.
        const size_t first = total > size_t(m_rowsWanted) ? total - size_t(m_rowsWanted) : 0;
        next.reserve(total - first);
        for (size_t i = first; i < total; ++i) {
            const HubChatEntry &entry = conversation->entries[i];
            // Rows whose value is unchanged are kept as they are.
            const auto at = drawnAt.constFind(entry.id);
            // A drawn row whose widget is already null was taken earlier in this pass, so a
            // repeated id gets a new widget instead of sharing one.
            const auto old = at == drawnAt.constEnd() || !m_drawn[*at].widget ? m_drawn.end() : m_drawn.begin() + qsizetype(*at);
            if (const HubChatMessage *message = entry.message()) {
                const HubChatLine::Value value{*message, entry.time, m_store.activeNickname(), hub};
                if (old != m_drawn.end() && !old->gap) {
                    auto *line = qobject_cast<HubChatLine *>(old->widget);
                    if (line && line->value() == value) {
                        next.push_back(*old);
                        // Nulling the pointer hands the widget over to `next`; left set, it would
                        // be deleted with the stale rows below.
                        old->widget = nullptr;
                        continue;
                    }
                }
                // The report outlives the row and this view: a comparison with the queue started
                // from the row reports as its lists come, maybe after another conversation
                // replaced this view.
                HubChatLine::Hooks hooks{[this](const QString &nick) { m_composer->address(nick); },
                                         [this](const QString &link) { follow(link); },
                                         [view = QPointer<HubChatView>(this)](const QString &text) {
                                             if (view)
                                                 view->m_composer->setNotice(text);
                                         }};
                next.push_back({entry.id, new HubChatLine(value, m_userMenu, std::move(hooks), m_rows), std::nullopt});
            } else {
                const qint64 missed = entry.gap().value_or(0);
                const QString text = L10n::tr(ru("Пропущено сообщений: {0}", L10n::locale().toString(missed)));
                // The finished text is compared, not the number, so a changed language or number
                // format also rebuilds the line.
                if (old != m_drawn.end() && old->gap && old->gap->second == text) {
                    next.push_back(*old);
                    old->widget = nullptr;
                    continue;
                }
                QLabel *label = captionLabel(m_rows);
                label->setObjectName(QStringLiteral("chat.gap"));
                label->setText(text);
                next.push_back({entry.id, label, std::pair(missed, text)});
            }
        }
    }
    // A widget still set here was not reused: it is deleted, and the layout has to be redone. Rows
    // 1, 2, 3 that all carry over leave the layout alone, while adding row 4 fails the size check.
    bool sameOrder = true;
    for (Row &row : m_drawn) {
        sameOrder = sameOrder && !row.widget;
        delete row.widget;
    }
    sameOrder = sameOrder && next.size() == m_drawn.size();
    // Item 0 is the notice, so row i sits at layout index i + 1.
    for (size_t i = 0; sameOrder && i < next.size(); ++i)
        sameOrder = m_rowsLayout->itemAt(int(i) + 1) && m_rowsLayout->itemAt(int(i) + 1)->widget() == next[i].widget;
    m_drawn = std::move(next);
    if (sameOrder) {
        finishTranscript(conversation, noticeShown);
        return;
    }
    // Layout order: the notice, the rows in log order, then the stretch that keeps them at the top.
    while (m_rowsLayout->count() > 1) {
        // Deleting a layout item does not delete the widget it held, so reused rows survive and
        // are added again below.
        QLayoutItem *item = m_rowsLayout->takeAt(1);
        delete item;
    }
    for (const Row &row : m_drawn)
        m_rowsLayout->addWidget(row.widget);
    m_rowsLayout->addStretch(1);
    finishTranscript(conversation, noticeShown);
}

// Called whether or not the rows changed, since the title also depends on the connection and the
// notice.
void HubChatView::finishTranscript(const HubConversation *conversation, bool noticeShown)
{
    const bool empty = !conversation || conversation->entries.empty();
    m_empty->setText(emptyTitle());
    m_empty->setVisible(empty && !noticeShown);
}

QString HubChatView::emptyTitle() const
{
    auto it = m_store.chat().conversations.constFind(m_selection);
    const bool empty = it == m_store.chat().conversations.constEnd() || it->entries.empty();
    if (!empty || (m_selection.isEmpty() && m_store.notice()))
        return {};
    return m_store.isConnected() ? L10n::tr(ru("Сообщений пока нет")) : L10n::tr(ru("Хаб не подключён"));
}

// A conversation the store does not have counts as fully made, so reaching the top does not raise
// m_rowsWanted for nothing.
bool HubChatView::madeAllRows() const
{
    auto it = m_store.chat().conversations.constFind(m_selection);
    return it == m_store.chat().conversations.constEnd() || qsizetype(it->entries.size()) <= m_rowsWanted;
}

QList<HubChatLine *> HubChatView::lines() const
{
    // Gap rows are plain labels, so the cast leaves them out, and the list may be shorter than
    // rowsMade().
    QList<HubChatLine *> out;
    for (const Row &row : m_drawn) {
        if (auto *line = qobject_cast<HubChatLine *>(row.widget))
            out.append(line);
    }
    return out;
}

void HubChatView::scrollToEnd()
{
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // An anchor left in place would win in the range handler and pull the view back from the end.
    // Until the timer fires, m_followPending makes each range change go to the new maximum.
    m_anchor.clear();
    m_followPending = true;
    bar->setValue(bar->maximum());
    // Once more after the rows added in this update are laid out.
    QTimer::singleShot(0, this, [this] {
        QScrollBar *b = m_scroll->verticalScrollBar();
        b->setValue(b->maximum());
        m_followPending = false;
        m_atBottom = true;
    });
}

void HubChatView::follow(const QString &link)
{
    if (IncomingLink::parsing(link).ok()) {
        open(link);
        return;
    }
    // One question is open at a time: a second link replaces the first in m_following and in the
    // open alert's text, so the answer applies to the address on display.
    m_following = link;
    if (m_alert)
        m_alert->setText(link + L10n::tr(ru("\n\nАдрес прислал другой пользователь. Открывается в браузере.")));
    if (m_alert)
        return;
    auto *alert = new QMessageBox(QMessageBox::Question, L10n::tr(ru("Открыть ссылку?")),
                                  link + L10n::tr(ru("\n\nАдрес прислал другой пользователь. Открывается в браузере.")),
                                  QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("chat.followAlert"));
    // The address is another user's text: shown as it came, never as markup.
    alert->setTextFormat(Qt::PlainText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->addButton(L10n::tr(ru("Отмена")), QMessageBox::RejectRole);
    QPushButton *openButton = alert->addButton(L10n::tr(ru("Открыть")), QMessageBox::AcceptRole);
    // Dismissing the box in any way other than the open button counts as a refusal. open() returns
    // at once, so the answer comes through this signal.
    connect(alert, &QMessageBox::finished, this, [this, alert, openButton] { answerFollowing(alert->clickedButton() == openButton); });
    m_alert = alert;
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

void HubChatView::answerFollowing(bool openIt)
{
    // Taking the link out first means a repeated call finds nothing and opens nothing.
    const std::optional<QString> link = std::exchange(m_following, std::nullopt);
    if (m_alert) {
        QMessageBox *alert = m_alert;
        m_alert = nullptr;
        // Closing a dialog that is still open emits finished, which would call this method again;
        // the connection is cut before that.
        alert->disconnect(this);
        alert->close();
    }
    if (openIt && link)
        open(*link);
}

void HubChatView::open(const QString &link)
{
    if (IncomingLink::parsing(link).ok()) {
        if (m_openLink)
            m_openLink(link);
        return;
    }
    // Strict mode rejects a malformed address, where the default tolerant mode would try to repair
    // it.
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return;
    // Compared as written: only these two schemes reach the browser.
    const QString scheme = link.left(link.indexOf(QLatin1Char(':')));
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && openWeb)
        openWeb(url);
}
