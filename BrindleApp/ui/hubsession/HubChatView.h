#pragma once
// The chat pane of one hub: the list of its conversations beside the transcript of the selected
// one, the composer at its foot, following the newest line while the user reads the end, marking
// the shown conversation read and following links (hub and magnet links to the host, web
// addresses to the browser after asking). Everything it shows is read from the hub store.
#include "BrindleApp/workspace/UserMenu.h"

#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class HubBrowserStore;
class HubChatComposer;
class HubChatLine;
struct HubConversation;
class QLabel;
class QListWidget;
class QMessageBox;
class QScrollArea;
class QSplitter;
class QVBoxLayout;

class HubChatView : public QWidget {
    Q_OBJECT
public:
    static constexpr int followSlack = 32;
    // The conversation list's rows carry their scope and unread count under these roles.
    static constexpr int scopeRole = Qt::UserRole + 1;
    static constexpr int unreadRole = Qt::UserRole + 2;

    HubChatView(HubBrowserStore &store, bool single, std::optional<UserMenuContext> userMenu,
                std::function<void(const QString &)> openLink, QWidget *parent = nullptr);

    const QString &selection() const { return m_selection; }
    void setSelection(const QString &scope);
    void setOnScreen(bool onScreen);
    bool showsConversations() const;
    bool atBottom() const { return m_atBottom; }

    // Following a link a message row offers: an incoming link opens at once, anything else asks.
    void follow(const QString &link);
    void open(const QString &link);
    const std::optional<QString> &following() const { return m_following; }
    void answerFollowing(bool open);
    // Where web addresses go; the desktop's browser unless a test replaces it.
    std::function<void(const QUrl &)> openWeb;

    HubChatComposer *composer() const { return m_composer; }
    QListWidget *conversations() const { return m_list; }
    QScrollArea *transcript() const { return m_scroll; }
    QString emptyTitle() const; // empty while the empty state is hidden
    QList<HubChatLine *> lines() const;
    void refresh();

signals:
    void selectionChanged(const QString &scope);

private:
    struct Row {
        qint64 id = 0;
        QWidget *widget = nullptr;
        std::optional<std::pair<qint64, QString>> gap;
    };
    struct Shown {
        QUuid hub;
        QString scope;
        std::optional<qint64> lastEntry;
        bool onScreen = false;
        friend bool operator==(const Shown &, const Shown &) = default;
    };

    void fillList();
    void fillTranscript();
    void finishTranscript(const HubConversation *conversation, bool noticeShown);
    void scrollToEnd();
    void watchScroll();

    HubBrowserStore &m_store;
    bool m_single;
    std::optional<UserMenuContext> m_userMenu;
    std::function<void(const QString &)> m_openLink;
    QString m_selection;
    bool m_onScreen = true;
    bool m_atBottom = true;
    bool m_followPending = false;
    bool m_showedList = false;
    bool m_filling = false;
    std::optional<QString> m_following;
    std::optional<Shown> m_shown;
    std::optional<qint64> m_lastEntry;
    QString m_lastScope;

    QSplitter *m_split;
    QListWidget *m_list;
    QScrollArea *m_scroll;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QLabel *m_notice;
    QLabel *m_empty;
    HubChatComposer *m_composer;
    std::vector<Row> m_drawn;
    QPointer<QMessageBox> m_alert;
};
