#pragma once
// The session of one connected hub: its main chat on the left and its users on the right, with
// a divider whose position is kept under "hubView.chatFraction.v2" for every such pane.
#include "BrindleApp/ui/hubsession/HubUsersSectionView.h"

#include <QWidget>

class HubChatView;
class RememberedSplit;

class HubSessionView : public QWidget {
    Q_OBJECT
public:
    static inline const QString fractionKey = QStringLiteral("hubView.chatFraction.v2");
    static constexpr double initialFraction = 0.72;
    static constexpr double chatMinimum = 280;
    static constexpr double usersMinimum = 220;

    struct Hooks {
        std::function<void(const QString &)> openLink;
        HubUsersSectionView::StoreNick openFileList;
        HubUsersSectionView::StoreNick fetchFileList; // the user list's only
        HubUsersSectionView::StoreNick writeMessage;
    };

    HubSessionView(HubBrowserStore &store, UserDefaults &defaults, HubUsersSectionView::Stores stores, Hooks hooks,
                   QWidget *parent = nullptr);

    void setUsersFilter(const QString &filter);
    // Whether the window shows the pane; the chat marks lines read only then.
    void setOnScreen(bool onScreen);

    HubBrowserStore &store() const { return m_store; }
    HubChatView *chat() const { return m_chat; }
    HubUsersSectionView *users() const { return m_users; }
    RememberedSplit *split() const { return m_split; }

private:
    HubBrowserStore &m_store;
    HubChatView *m_chat;
    HubUsersSectionView *m_users;
    RememberedSplit *m_split;
};
