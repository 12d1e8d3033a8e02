#pragma once
// The messages section's pane: the selected private conversation (its transcript and composer,
// with the other user's menu above it), or the empty state with the button that starts a new
// private message. The conversation is looked up afresh whenever the selection, the hubs or the
// conversation's hub change; selecting another conversation builds a new view for it.
#include "BrindleApp/workspace/UserMenu.h"
#include "BrindleApp/workspace/WorkspaceSection.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class HubBrowserStore;
class HubChatView;
class NextTurn;
class QToolButton;
class QVBoxLayout;
class ScreenPresence;
class WorkspaceHubRegistry;
class WorkspaceTabs;

class WorkspaceMessagesDetail : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        WorkspaceHubRegistry *hubs = nullptr;
        // A link clicked in the conversation (hub and magnet links).
        std::function<void(const QString &)> openLink;
        std::optional<UserMenuContext> userMenu;
        // Starts a new private message (the new-conversation form).
        std::function<void()> begin;
    };

    WorkspaceMessagesDetail(WorkspaceTabs &tabs, Inputs inputs, QWidget *parent = nullptr);

    // The shown conversation's chat, none while the empty state shows.
    HubChatView *chat() const;
    // The menu of the conversation's other user, none without a user menu or a conversation.
    QToolButton *personMenu() const;
    bool isOnScreen() const;
    // Reads the selection and the hubs again and shows what they name now.
    void refresh();

private:
    struct Shown {
        std::optional<WorkspaceConversation> key;
        QString emptyTitle;
        bool canBegin = false;
        friend bool operator==(const Shown &, const Shown &) = default;
    };

    HubBrowserStore *selectedStore() const;
    QWidget *conversationView(HubBrowserStore &store, const QString &nick);
    QWidget *emptyState(const Shown &shown);

    WorkspaceTabs &m_tabs;
    Inputs m_in;
    QVBoxLayout *m_box;
    QPointer<QWidget> m_content;
    QPointer<HubChatView> m_chat;
    QPointer<QToolButton> m_person;
    QPointer<HubBrowserStore> m_watched;
    std::optional<Shown> m_shown;
    ScreenPresence *m_presence;
    NextTurn *m_later;
};
