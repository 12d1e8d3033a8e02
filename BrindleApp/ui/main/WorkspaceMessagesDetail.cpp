/*
 * Shows one content widget at a time, either a conversation or the empty state, and replaces it
 * instead of updating it. refresh() resolves the selected conversation to its hub's store,
 * describes the outcome as a Shown value and rebuilds only when that differs from the last one.
 * Signals from the tabs and from the watched store reach it through m_later, while the owner may
 * also call it directly. The chat, the person button and the store are held as guarded pointers,
 * since each can be deleted independently of this pane.
 */
#include "BrindleApp/ui/main/WorkspaceMessagesDetail.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/ui/app/PlaceholderView.h"
#include "BrindleApp/ui/app/ScreenPresence.h"
#include "BrindleApp/ui/hubsession/HubChatComposer.h"
#include "BrindleApp/ui/hubsession/HubChatView.h"
#include "BrindleApp/ui/search/UserMenuActions.h"
#include "BrindleApp/ui/main/NextTurn.h"
#include "BrindleApp/ui/main/WorkspaceIcons.h"
#include "BrindleApp/ui/main/WorkspaceSurfaces.h"
#include "BrindleApp/workspace/WorkspaceConversations.h"
#include "BrindleApp/workspace/WorkspaceHubFacts.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

WorkspaceMessagesDetail::WorkspaceMessagesDetail(WorkspaceTabs &tabs, Inputs inputs, QWidget *parent)
    : QWidget(parent), m_tabs(tabs), m_in(std::move(inputs)), m_box(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("messages.detail"));
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(0);
    // m_later and m_presence must exist before the first refresh() below: it calls the one at once
    // and, when it builds a conversation, reads the other.
    m_later = new NextTurn(this, [this] { refresh(); });
    m_presence = new ScreenPresence(this, [this](bool onScreen) {
        // There is no chat while the empty state shows; one built later is given the current state
        // in its constructor.
        if (m_chat)
            m_chat->setOnScreen(onScreen);
    });
    connect(&m_tabs, &WorkspaceTabs::changed, m_later, &NextTurn::request);
    refresh();
}

HubChatView *WorkspaceMessagesDetail::chat() const { return m_chat; }

QToolButton *WorkspaceMessagesDetail::personMenu() const { return m_person; }

bool WorkspaceMessagesDetail::isOnScreen() const { return m_presence->onScreen(); }

// Null without a selection or without a registry, and whatever the registry answers for the
// selected hub otherwise.
HubBrowserStore *WorkspaceMessagesDetail::selectedStore() const
{
    const std::optional<WorkspaceConversation> &key = m_tabs.selectedConversation();
    if (!key || !m_in.hubs)
        return nullptr;
    return m_in.hubs->store(key->hub);
}

void WorkspaceMessagesDetail::refresh()
{
    m_later->done();
    HubBrowserStore *store = selectedStore();
    // The conversation's hub announces a conversation opened or closed there.
    if (store != m_watched) {
        // Drops only the old store's connections to m_later and leaves those other objects made. A
        // store deleted meanwhile reads as null here, and Qt has already ended its connections.
        if (m_watched)
            disconnect(m_watched, nullptr, m_later, nullptr);
        m_watched = store;
        if (store)
            connect(store, &HubBrowserStore::aboutToChange, m_later, &NextTurn::request);
    }
    Shown shown;
    const std::optional<WorkspaceConversation> &key = m_tabs.selectedConversation();
    // A selection alone is not enough: if the hub no longer holds a conversation with that nick,
    // the key stays unset and the empty state shows.
    if (store && key && store->chat().conversations.contains(key->nick)) {
        shown.key = key;
    } else {
        const QList<WorkspaceHubFacts> connected = m_in.hubs ? WorkspaceHubFacts::of(m_in.hubs->connectedStores())
                                                             : QList<WorkspaceHubFacts>{};
        shown.emptyTitle = WorkspaceConversations::emptyTitle(connected);
        // One connected hub is enough to begin a message: with two hubs of which only the second
        // is connected, the result goes from false to true and stays there.
        for (const WorkspaceHubFacts &facts : connected)
            shown.canBegin = shown.canBegin || facts.connected;
    }
    // An equal description keeps the existing view, and with it whatever that view holds. In the
    // empty state the title and canBegin count too, so the first hub to connect flips canBegin and
    // rebuilds the state with its button enabled. The second test rebuilds if the content was
    // deleted from elsewhere.
    if (m_shown == shown && m_content)
        return;
    m_shown = shown;
    if (m_content) {
        m_box->removeWidget(m_content);
        m_content->hide();
        // Out of the tree at once: until it is deleted, the old view would still be found
        // among this pane's children.
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    // The old widgets live until the event loop deletes them, so their guarded pointers would not
    // be null yet; chat() and personMenu() would go on naming the previous conversation, or one
    // where there is none.
    m_chat = nullptr;
    m_person = nullptr;
    // The store can be dereferenced here because the key is set only when a store was found.
    m_content = shown.key ? conversationView(*store, shown.key->nick) : emptyState(shown);
    m_box->addWidget(m_content, 1);
    m_content->show();
}

QWidget *WorkspaceMessagesDetail::emptyState(const Shown &shown)
{
    auto *begin = new QPushButton(L10n::tr(ru("Новое личное сообщение…")));
    begin->setObjectName(QStringLiteral("messages.begin"));
    begin->setEnabled(shown.canBegin);
    connect(begin, &QPushButton::clicked, this, [this] {
        if (m_in.begin)
            m_in.begin();
    });
    return WorkspaceSurfaces::placeholder(shown.emptyTitle, QStringLiteral("bubble.left.and.bubble.right"), begin, this);
}

QWidget *WorkspaceMessagesDetail::conversationView(HubBrowserStore &store, const QString &nick)
{
    auto *view = new QWidget(this);
    view->setObjectName(QStringLiteral("messages.conversation"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Without a user menu there is no bar at all, and personMenu() stays null.
    if (m_in.userMenu) {
        // The other user's menu, as the people tables offer it.
        auto *bar = new QWidget(view);
        bar->setAutoFillBackground(true);
        bar->setBackgroundRole(QPalette::Window);
        auto *row = new QHBoxLayout(bar);
        row->setContentsMargins(8, 2, 8, 2);
        row->addStretch(1);
        auto *person = new QToolButton(bar);
        person->setObjectName(QStringLiteral("messages.person"));
        person->setText(nick);
        person->setIcon(WorkspaceIcons::icon(QStringLiteral("person.crop.circle")));
        person->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        person->setAutoRaise(true);
        person->setPopupMode(QToolButton::InstantPopup);
        const QString help = L10n::tr(ru("Действия с {0}", nick));
        person->setToolTip(help);
        person->setAccessibleName(help);
        auto *menu = new QMenu(person);
        // Guarded because the menu may still be opened after the store is gone; it then comes up
        // empty.
        QPointer<HubBrowserStore> hub(&store);
        // Filled anew at each opening, so the hub's address is the current one. The context is a
        // private copy, and the lambda is mutable because every opening puts a fresh report
        // function into it. m_chat has to be read through this at that time: when the lambda is
        // made, the chat below does not exist yet.
        connect(menu, &QMenu::aboutToShow, menu, [this, menu, hub, nick, context = *m_in.userMenu]() mutable {
            menu->clear();
            if (!hub)
                return;
            std::optional<QString> address;
            if (hub->activeAddress())
                address = hub->activeAddress()->canonicalURL();
            // What an item did shows under the conversation, as for the menu of a message's
            // sender; a comparison with the queue may report after another conversation replaced
            // this one.
            context.report = [chat = QPointer<HubChatView>(m_chat)](const QString &text) {
                if (chat)
                    chat->composer()->setNotice(text);
            };
            UserMenuActions::fill(menu, {UserMenuPerson{nick, address}}, context, true);
        });
        person->setMenu(menu);
        row->addWidget(person);
        m_person = person;
        column->addWidget(bar);
        auto *line = new QFrame(view);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setForegroundRole(QPalette::Mid);
        column->addWidget(line);
    }
    // Gets the on-screen state as it is now; later changes arrive through the callback given to
    // m_presence.
    auto *chat = new HubChatView(store, nick, m_presence->onScreen(), m_in.userMenu, m_in.openLink, view);
    column->addWidget(chat, 1);
    m_chat = chat;
    return view;
}
