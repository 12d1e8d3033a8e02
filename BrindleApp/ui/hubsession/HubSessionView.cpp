#include "BrindleApp/ui/hubsession/HubSessionView.h"

#include "BrindleApp/ui/hubsession/HubChatView.h"
#include "BrindleApp/ui/hubsession/RememberedSplit.h"

#include <QVBoxLayout>

HubSessionView::HubSessionView(HubBrowserStore &store, UserDefaults &defaults, HubUsersSectionView::Stores stores,
                               Hooks hooks, QWidget *parent)
    : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("hub.session"));
    const HubUsersSectionView::Hooks users{hooks.openFileList, hooks.fetchFileList, hooks.writeMessage};
    // The chat's user menu has no list fetching: that is the user table's alone.
    const UserMenuContext menu = HubUsersSectionView::menuContext(stores, {hooks.openFileList, {}, hooks.writeMessage});
    // The chat shows the main chat only; private conversations have their own panes.
    m_chat = new HubChatView(store, menu, hooks.openLink);
    m_users = new HubUsersSectionView(store, defaults, std::move(stores), users, false);
    m_split = new RememberedSplit(defaults, fractionKey, initialFraction, chatMinimum, usersMinimum, m_chat, m_users, this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_split);
}

void HubSessionView::setUsersFilter(const QString &filter) { m_users->setFilter(filter); }

void HubSessionView::setOnScreen(bool onScreen) { m_chat->setOnScreen(onScreen); }
