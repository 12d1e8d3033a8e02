#pragma once
// The one menu of user commands wherever other users are shown: open a list, match lists with
// the queue, write, copy nicks, friends, slot grants, and taking users off the queue's sources.
// Everything is derived afresh from the people and the stores each time the menu is built.
#include "BrindleApp/app/SlotGrant.h"
#include "BrindleApp/app/UserQueueCommands.h"
#include "BrindleApp/hubdirectory/FavoriteUser.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class FavoriteUserStore;
class HubBrowserStore;
class WorkspaceHubRegistry;

struct UserMenuPerson {
    QString nick;
    std::optional<QString> hub; // canonical address, when the view knows it
    friend bool operator==(const UserMenuPerson &, const UserMenuPerson &) = default;
};

struct UserMenuContext {
    // The queue's two commands for the menu: matching one hub's users (the fetch stops when the
    // token asks), and taking one nickname off the sources.
    struct Queue {
        std::function<UserQueueCommands::MatchOne(HubBrowserStore *, std::stop_token)> matchOn;
        UserQueueCommands::RemoveOne removeOne;
    };
    // The upload side: a grant until a moment, an invitation, and whether anything is shared.
    struct Sharing {
        std::function<void(const FavoriteUserKey &, double seconds)> grantSlot;
        std::function<void(const QString &nick, HubBrowserStore *)> invite;
        std::function<bool()> hasAdvert;
    };

    WorkspaceHubRegistry *registry = nullptr;
    std::optional<Queue> queue;
    std::optional<Sharing> sharing;
    FavoriteUserStore *favorites = nullptr;
    std::function<void(HubBrowserStore *, const QString &)> openFileList;
    std::function<void(HubBrowserStore *, const QString &)> writeMessage;
    std::function<void(const QString &)> report = [](const QString &) {};
    std::function<void()> queueChanged = [] {};
    // Where copied nicks go; the view sets the clipboard.
    std::function<void(const QString &)> copy = [](const QString &) {};
};

struct UserMenuItem {
    enum class Kind { openFileList, match, writeMessage, copyNicks, divider, friends, grant, removeSources };
    Kind kind;
    QString title;
    bool enabled = true;
    QString toolTip;
    QList<SlotGrant> grants; // the submenu of `grant`
};

// A running "compare with queue": at most `limit` users, one after another, stoppable.
class UserMenuMatch {
public:
    static constexpr qsizetype limit = 50;
    // Stops after the list being fetched; the report says the comparison stopped.
    void cancel() { m_stop.request_stop(); }
    // Stops and reports nothing more: for a view that goes away while the comparison runs.
    void abandon()
    {
        m_abandoned = true;
        cancel();
    }
    bool isAbandoned() const { return m_abandoned; }
    bool isCancelled() const { return m_stop.stop_requested(); }
    bool isFinished() const { return m_finished; }
    std::stop_token token() const { return m_stop.get_token(); }
    void finish() { m_finished = true; }

private:
    std::stop_source m_stop;
    bool m_finished = false;
    bool m_abandoned = false;
};

struct UserMenuTarget {
    UserMenuPerson person;
    HubBrowserStore *store = nullptr;
};

class UserMenuItems {
public:
    UserMenuItems(QList<UserMenuPerson> people, UserMenuContext context, bool opensFileList);

    HubBrowserStore *singleStore() const { return m_single; }
    const QList<UserMenuTarget> &targets() const { return m_targets; }
    const QList<FavoriteUserKey> &friendKeys() const { return m_friendKeys; }
    // True when the friends item adds (every key already a friend makes it remove).
    bool addsFriends() const;
    QList<UserMenuItem> items() const;

    // The actions of the items; `grant` needs the period.
    void openFileList() const;
    std::shared_ptr<UserMenuMatch> match() const;
    void writeMessage() const;
    void copyNicks() const;
    void setFriends() const;
    void grant(SlotGrant period) const;
    void removeSources() const;

private:
    QList<UserMenuPerson> m_people;
    UserMenuContext m_context;
    bool m_opensFileList;
    HubBrowserStore *m_single = nullptr;
    QList<UserMenuTarget> m_targets;
    QList<FavoriteUserKey> m_friendKeys;
};

struct UserMenuCommands {
    // Distinct nicks, sorted, one per line.
    static QString copiedNicks(const QList<UserMenuPerson> &people);
    // Matches the first `UserMenuMatch::limit` targets, grouped by hub store; the report ends it.
    static std::shared_ptr<UserMenuMatch> match(const QList<UserMenuTarget> &targets, const UserMenuContext &context);
    static void setFriends(const QList<FavoriteUserKey> &keys, bool on, FavoriteUserStore &favorites,
                           const UserMenuContext &context);
    static void grant(const QList<UserMenuTarget> &targets, SlotGrant period, const UserMenuContext &context);
};
