#include "BrindleApp/ui/hubsession/HubChatView.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/links/IncomingLink.h"
#include "BrindleApp/ui/hubsession/HubChatComposer.h"
#include "BrindleApp/ui/hubsession/HubChatLine.h"
#include "BrindleApp/ui/hubsession/UserMenuFill.h"
#include "BrindleApp/ui/hubsession/HubSessionLook.h"

#include <QDesktopServices>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// A conversation row: icon and title, and the unread count in a capsule at the right end.
class ConversationRow : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), 26));
        return size;
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const qint64 unread = index.data(HubChatView::unreadRole).toLongLong();
        QStyleOptionViewItem row = option;
        QString badge;
        QRect capsule;
        QFont small = option.font;
        small.setPointSizeF(small.pointSizeF() * 0.85);
        if (unread > 0) {
            badge = L10n::locale().toString(unread);
            const QFontMetrics metrics(small);
            const int width = metrics.horizontalAdvance(badge) + 12;
            const int height = metrics.height() + 2;
            capsule = QRect(option.rect.right() - 8 - width, option.rect.center().y() - height / 2, width, height);
            row.rect.setRight(capsule.left() - 4);
        }
        QStyledItemDelegate::paint(painter, option.state & QStyle::State_Selected ? option : row, index);
        if (badge.isEmpty())
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = option.palette.color(QPalette::Highlight);
        fill.setAlphaF(0.18f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
        painter->setFont(small);
        painter->setPen(option.state & QStyle::State_Selected ? option.palette.color(QPalette::HighlightedText)
                                                              : option.palette.color(QPalette::Text));
        painter->drawText(capsule, Qt::AlignCenter, badge);
        painter->restore();
    }
};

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

HubChatView::HubChatView(HubBrowserStore &store, bool single, std::optional<UserMenuContext> userMenu,
                         std::function<void(const QString &)> openLink, QWidget *parent)
    : QWidget(parent), m_store(store), m_single(single), m_userMenu(std::move(userMenu)), m_openLink(std::move(openLink)),
      m_split(new QSplitter(Qt::Horizontal, this)), m_list(new QListWidget(m_split)), m_scroll(new QScrollArea),
      m_rows(new QWidget), m_rowsLayout(new QVBoxLayout(m_rows)), m_notice(captionLabel(m_rows)), m_empty(new QLabel),
      m_composer(new HubChatComposer(store, [this] { return m_selection; }))
{
    setObjectName(QStringLiteral("chat.pane"));
    openWeb = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_split);

    m_list->setObjectName(QStringLiteral("chat.conversations"));
    m_list->setMinimumWidth(150);
    m_list->setMaximumWidth(280);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setItemDelegate(new ConversationRow(m_list));
    m_list->setIconSize(QSize(16, 16));
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        if (m_filling)
            return;
        const QList<QListWidgetItem *> chosen = m_list->selectedItems();
        setSelection(chosen.isEmpty() ? QString() : chosen.front()->data(scopeRole).toString());
    });

    auto *column = new QWidget(m_split);
    column->setMinimumWidth(320);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto *over = new QGridLayout;
    m_scroll->setObjectName(QStringLiteral("chat.transcript"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsLayout->setContentsMargins(12, 12, 12, 12);
    m_rowsLayout->setSpacing(6);
    m_notice->setObjectName(QStringLiteral("chat.notice"));
    m_notice->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_notice, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(this);
        const QString text = m_notice->text();
        menu.addAction(L10n::tr(ru("Скопировать")), &menu, [text] { UserMenuFill::copy(text); });
        menu.exec(m_notice->mapToGlobal(at));
    });
    m_rowsLayout->addWidget(m_notice);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rows);
    over->addWidget(m_scroll, 0, 0);
    m_empty->setObjectName(QStringLiteral("chat.empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont large = m_empty->font();
    large.setPointSizeF(large.pointSizeF() * 1.4);
    large.setWeight(QFont::DemiBold);
    m_empty->setFont(large);
    HubSessionLook::dim(m_empty);
    over->addWidget(m_empty, 0, 0, Qt::AlignCenter);
    stack->addLayout(over, 1);
    auto *line = new QFrame(column);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    stack->addWidget(line);
    m_composer->setParent(column);
    stack->addWidget(m_composer);
    m_split->addWidget(column);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({190, 600});
    m_split->setChildrenCollapsible(false);

    watchScroll();
    connect(&m_store, &HubBrowserStore::aboutToChange, this, &HubChatView::refresh, Qt::QueuedConnection);
    connect(&m_store.drafts(), &HubChatDrafts::aboutToChange, m_composer, &HubChatComposer::refresh, Qt::QueuedConnection);
    refresh();
    scrollToEnd();
}

void HubChatView::watchScroll()
{
    QScrollBar *bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { m_atBottom = bar->maximum() - value <= followSlack; });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        // Content that grows under a reader at the end keeps the end in view.
        if (m_atBottom || m_followPending)
            bar->setValue(maximum);
    });
}

bool HubChatView::showsConversations() const
{
    if (m_single)
        return false;
    int count = 0;
    for (const QString &scope : m_store.chat().order)
        count += m_store.chat().conversations.contains(scope) ? 1 : 0;
    return count > 1;
}

void HubChatView::setSelection(const QString &scope)
{
    if (scope == m_selection)
        return;
    m_selection = scope;
    emit selectionChanged(scope);
    refresh();
    scrollToEnd();
}

void HubChatView::setOnScreen(bool onScreen)
{
    m_onScreen = onScreen;
    refresh();
}

void HubChatView::refresh()
{
    const bool lists = showsConversations();
    if (m_showedList && !lists && !m_selection.isEmpty()) {
        m_showedList = lists;
        setSelection(QString());
        return;
    }
    m_showedList = lists;
    m_list->setVisible(lists);
    fillList();
    fillTranscript();
    m_composer->refresh();

    const HubConversation *conversation = nullptr;
    if (auto it = m_store.chat().conversations.constFind(m_selection); it != m_store.chat().conversations.constEnd())
        conversation = &*it;
    std::optional<qint64> last;
    if (conversation && !conversation->entries.empty())
        last = conversation->entries.back().id;
    const Shown shown{m_store.identity(), m_selection, last, m_onScreen};
    if (shown != m_shown) {
        m_shown = shown;
        if (m_onScreen)
            m_store.markChatRead(m_selection);
    }
    if (m_lastScope == m_selection && last != m_lastEntry) {
        const HubChatMessage *message = conversation && last ? conversation->entries.back().message() : nullptr;
        if (m_atBottom || (message && message->own))
            scrollToEnd();
    }
    m_lastScope = m_selection;
    m_lastEntry = last;
}

void HubChatView::fillList()
{
    m_filling = true;
    const HubChatLog &chat = m_store.chat();
    int row = 0;
    for (const QString &scope : chat.order) {
        auto it = chat.conversations.constFind(scope);
        if (it == chat.conversations.constEnd())
            continue;
        QListWidgetItem *item = row < m_list->count() ? m_list->item(row) : new QListWidgetItem(m_list);
        const QString title = scope.isEmpty() ? L10n::tr(ru("Общий чат")) : scope;
        item->setData(scopeRole, scope);
        item->setData(unreadRole, it->unread);
        item->setText(title);
        item->setIcon(QIcon::fromTheme(scope.isEmpty() ? QStringLiteral("network-workgroup") : QStringLiteral("avatar-default")));
        item->setToolTip(scope.isEmpty() ? L10n::tr(ru("Общий чат хаба")) : L10n::tr(ru("Личные сообщения: {0}", scope)));
        QFont font = item->font();
        font.setBold(it->unread > 0);
        item->setFont(font);
        item->setSelected(scope == m_selection);
        ++row;
    }
    while (m_list->count() > row)
        delete m_list->takeItem(m_list->count() - 1);
    m_filling = false;
}

void HubChatView::fillTranscript()
{
    const HubChatLog &chat = m_store.chat();
    const HubConversation *conversation = nullptr;
    if (auto it = chat.conversations.constFind(m_selection); it != chat.conversations.constEnd())
        conversation = &*it;
    const bool noticeShown = m_selection.isEmpty() && m_store.notice().has_value();
    m_notice->setVisible(noticeShown);
    m_notice->setText(noticeShown ? *m_store.notice() : QString());

    const std::optional<QString> hub = m_store.activeAddress() ? std::optional(m_store.activeAddress()->canonicalURL()) : std::nullopt;
    std::vector<Row> next;
    QHash<qint64, size_t> drawnAt;
    drawnAt.reserve(qsizetype(m_drawn.size()));
    for (size_t i = 0; i < m_drawn.size(); ++i)
        drawnAt.insert(m_drawn[i].id, i);
    if (conversation) {
        next.reserve(conversation->entries.size());
        for (const HubChatEntry &entry : conversation->entries) {
            // Rows whose value is unchanged are kept as they are.
            const auto at = drawnAt.constFind(entry.id);
            const auto old = at == drawnAt.constEnd() || !m_drawn[*at].widget ? m_drawn.end() : m_drawn.begin() + qsizetype(*at);
            if (const HubChatMessage *message = entry.message()) {
                const HubChatLine::Value value{*message, entry.time, m_store.activeNickname(), hub};
                if (old != m_drawn.end() && !old->gap) {
                    auto *line = qobject_cast<HubChatLine *>(old->widget);
                    if (line && line->value() == value) {
                        next.push_back(*old);
                        old->widget = nullptr;
                        continue;
                    }
                }
                HubChatLine::Hooks hooks{[this](const QString &nick) { m_composer->address(nick); },
                                         [this](const QString &link) { follow(link); },
                                         [this](const QString &text) { m_composer->setNotice(text); }};
                next.push_back({entry.id, new HubChatLine(value, m_userMenu, std::move(hooks), m_rows), std::nullopt});
            } else {
                const qint64 missed = entry.gap().value_or(0);
                const QString text = L10n::tr(ru("Пропущено сообщений: {0}", L10n::locale().toString(missed)));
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
    bool sameOrder = true;
    for (Row &row : m_drawn) {
        sameOrder = sameOrder && !row.widget;
        delete row.widget;
    }
    sameOrder = sameOrder && next.size() == m_drawn.size();
    for (size_t i = 0; sameOrder && i < next.size(); ++i)
        sameOrder = m_rowsLayout->itemAt(int(i) + 1) && m_rowsLayout->itemAt(int(i) + 1)->widget() == next[i].widget;
    m_drawn = std::move(next);
    if (sameOrder) {
        finishTranscript(conversation, noticeShown);
        return;
    }
    // Layout order: the notice, the rows in log order, then the stretch that keeps them at the top.
    while (m_rowsLayout->count() > 1) {
        QLayoutItem *item = m_rowsLayout->takeAt(1);
        delete item;
    }
    for (const Row &row : m_drawn)
        m_rowsLayout->addWidget(row.widget);
    m_rowsLayout->addStretch(1);
    finishTranscript(conversation, noticeShown);
}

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

QList<HubChatLine *> HubChatView::lines() const
{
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
    m_following = link;
    if (m_alert)
        m_alert->setText(link + L10n::tr(ru("\n\nАдрес прислал другой пользователь. Открывается в браузере.")));
    if (m_alert)
        return;
    auto *alert = new QMessageBox(QMessageBox::Question, L10n::tr(ru("Открыть ссылку?")),
                                  link + L10n::tr(ru("\n\nАдрес прислал другой пользователь. Открывается в браузере.")),
                                  QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("chat.followAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->addButton(L10n::tr(ru("Отмена")), QMessageBox::RejectRole);
    QPushButton *openButton = alert->addButton(L10n::tr(ru("Открыть")), QMessageBox::AcceptRole);
    connect(alert, &QMessageBox::finished, this, [this, alert, openButton] { answerFollowing(alert->clickedButton() == openButton); });
    m_alert = alert;
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

void HubChatView::answerFollowing(bool openIt)
{
    const std::optional<QString> link = std::exchange(m_following, std::nullopt);
    if (m_alert) {
        QMessageBox *alert = m_alert;
        m_alert = nullptr;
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
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return;
    // Compared as written: only these two schemes reach the browser.
    const QString scheme = link.left(link.indexOf(QLatin1Char(':')));
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && openWeb)
        openWeb(url);
}
