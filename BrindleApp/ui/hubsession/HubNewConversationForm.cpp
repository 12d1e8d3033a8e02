/*
 * Asks for a nick, and for a hub when there are several, and opens a private conversation there.
 * Edits, hub choices and store changes all lead to refresh(), which shows the reason from
 * problem() and enables the button. openConversation() repeats the check, asks the target store
 * for the conversation, and reports and closes only once it exists.
 */
#include "BrindleApp/ui/hubsession/HubNewConversationForm.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubPeerRequest.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/ui/hubsession/HubSessionLook.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// The hubs are kept as plain pointers, so they must outlive the form.
HubNewConversationForm::HubNewConversationForm(HubBrowserStore &store, QList<HubBrowserStore *> hubs,
                                               std::function<void(HubBrowserStore *, const QString &)> opened, QWidget *parent)
    : QDialog(parent), m_store(store), m_hubs(std::move(hubs)), m_opened(std::move(opened)), m_nickname(new QLineEdit(this)),
      m_problem(new QLabel(this)), m_open(new QPushButton(L10n::tr(ru("Открыть")), this))
{
    setObjectName(QStringLiteral("chat.newConversation"));
    setWindowTitle(L10n::tr(ru("Новое личное сообщение")));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto *title = new QLabel(L10n::tr(ru("Новое личное сообщение")), this);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    column->addWidget(title);
    if (m_hubs.size() > 1) {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(L10n::tr(ru("Хаб")), this));
        m_picker = new QComboBox(this);
        m_picker->setFixedWidth(260);
        for (HubBrowserStore *hub : m_hubs)
            m_picker->addItem(hub->title());
        // indexOf() gives -1 for a store outside the list, and max() turns that into the first
        // hub. The index is set before the signal is connected, so refresh() does not run on a
        // half-built form.
        m_picker->setCurrentIndex(std::max(0, int(m_hubs.indexOf(&m_store))));
        connect(m_picker, &QComboBox::currentIndexChanged, this, &HubNewConversationForm::refresh);
        row->addWidget(m_picker);
        column->addLayout(row);
    }
    m_nickname->setPlaceholderText(L10n::tr(ru("Ник собеседника")));
    m_nickname->setFixedWidth(260);
    connect(m_nickname, &QLineEdit::textChanged, this, &HubNewConversationForm::refresh);
    column->addWidget(m_nickname);
    HubSessionLook::dim(m_problem);
    m_problem->setWordWrap(true);
    column->addWidget(m_problem);
    connect(m_open, &QPushButton::clicked, this, &HubNewConversationForm::openConversation);
    HubSessionLook::addButtons(column, this, m_open);
    // A hub that connects or drops while the form is open changes what it says.
    for (HubBrowserStore *hub : m_hubs.isEmpty() ? QList<HubBrowserStore *>{&m_store} : m_hubs)
        connect(hub, &HubBrowserStore::aboutToChange, this, &HubNewConversationForm::refresh, Qt::QueuedConnection);
    // Starts with the button disabled and the reason hidden, as the nick is still empty.
    refresh();
    m_nickname->setFocus();
}

HubBrowserStore *HubNewConversationForm::target() const
{
    // Items were added in the order of m_hubs, so the picker's index is also the list's; without a
    // picker the form's own store is the target.
    if (m_picker && m_picker->currentIndex() >= 0 && m_picker->currentIndex() < m_hubs.size())
        return m_hubs.at(m_picker->currentIndex());
    return &m_store;
}

QString HubNewConversationForm::trimmedNickname() const { return m_nickname->text().trimmed(); }

std::optional<QString> HubNewConversationForm::problem() const
{
    const QString nick = trimmedNickname();
    // An empty field is no problem to report, yet refresh() still keeps the button disabled for
    // it. The other checks run in order, so a dropped hub is named before a bad nick such as
    // "a|b".
    if (nick.isEmpty())
        return std::nullopt;
    const HubBrowserStore *hub = target();
    if (!hub->isConnected())
        return L10n::tr(ru("Хаб не подключён."));
    if (nick == hub->activeNickname())
        return L10n::tr(ru("Это ваш ник."));
    if (!HubPeerRequest::validateNickname(nick).ok())
        return L10n::tr(ru("Такого ника не бывает: пробел или знак | $ < >."));
    return std::nullopt;
}

void HubNewConversationForm::refresh()
{
    const std::optional<QString> reason = problem();
    m_problem->setText(reason.value_or(QString()));
    m_problem->setVisible(reason.has_value());
    m_open->setEnabled(!trimmedNickname().isEmpty() && !reason);
}

void HubNewConversationForm::openConversation()
{
    const QString nick = trimmedNickname();
    // Checked again because the method is public and a hub may have dropped before its queued
    // refresh ran.
    if (nick.isEmpty() || problem())
        return;
    HubBrowserStore *hub = target();
    hub->openConversation(nick);
    // The store's call is judged by its result: if no conversation appeared, the form stays open
    // with the nick as typed.
    if (!hub->chat().conversations.contains(nick))
        return;
    if (m_opened)
        m_opened(hub, nick);
    accept();
}
