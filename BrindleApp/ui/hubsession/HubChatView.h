#pragma once
// The chat pane of one conversation of a hub (its main chat, or a private conversation): the
// transcript with the composer at its foot, following the newest line while the user reads the
// end, marking the conversation read while it is on screen and following links (hub and magnet
// links to the host, web addresses to the browser after asking). Everything it shows is read from
// the hub store. The window's messages section lists the conversations of every hub and shows
// each one in a pane of its own, so the pane never lists them itself.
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
class QMessageBox;
class QScrollArea;
class QVBoxLayout;

class HubChatView : public QWidget {
    Q_OBJECT
public:
    static constexpr int followSlack = 32;
    // Rows are made from the end of a conversation, this many at a time: more are made when the
    // reader scrolls up to the oldest row made so far.
    static constexpr int rowsAtOnce = 100;
    // The hub's main chat.
    HubChatView(HubBrowserStore &store, std::optional<UserMenuContext> userMenu,
                std::function<void(const QString &)> openLink, QWidget *parent = nullptr);
    // The conversation `selection` (a nickname; empty: the main chat), on screen or not.
    HubChatView(HubBrowserStore &store, QString selection, bool onScreen, std::optional<UserMenuContext> userMenu,
                std::function<void(const QString &)> openLink, QWidget *parent = nullptr);

    const QString &selection() const { return m_selection; }
    void setOnScreen(bool onScreen);
    bool atBottom() const { return m_atBottom; }

    // Following a link a message row offers: an incoming link opens at once, anything else asks.
    void follow(const QString &link);
    void open(const QString &link);
    const std::optional<QString> &following() const { return m_following; }
    void answerFollowing(bool open);
    // Where web addresses go; the desktop's browser unless a test replaces it.
    std::function<void(const QUrl &)> openWeb;

    HubChatComposer *composer() const { return m_composer; }
    QScrollArea *transcript() const { return m_scroll; }
    QString emptyTitle() const; // empty while the empty state is hidden
    QList<HubChatLine *> lines() const;
    // How many of the conversation's last entries have rows now.
    qsizetype rowsMade() const { return qsizetype(m_drawn.size()); }
    void refresh();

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

    void fillTranscript();
    void finishTranscript(const HubConversation *conversation, bool noticeShown);
    void scrollToEnd();
    bool madeAllRows() const;
    void watchScroll();

    HubBrowserStore &m_store;
    std::optional<UserMenuContext> m_userMenu;
    std::function<void(const QString &)> m_openLink;
    QString m_selection;
    bool m_onScreen = true;
    bool m_atBottom = true;
    bool m_followPending = false;
    std::optional<QString> m_following;
    std::optional<Shown> m_shown;
    std::optional<qint64> m_lastEntry;
    qsizetype m_rowsWanted = rowsAtOnce;
    // After rows were made above: the row the reader was at and its distance below the view's top,
    // kept through every step of the new layout until the reader scrolls.
    QPointer<QWidget> m_anchor;
    int m_anchorOffset = 0;
    bool m_placingAnchor = false;

    QScrollArea *m_scroll;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QLabel *m_notice;
    QLabel *m_empty;
    HubChatComposer *m_composer;
    std::vector<Row> m_drawn;
    QPointer<QMessageBox> m_alert;
};
