#pragma once
// One chat message of a conversation: time, sender and text with its links, the mention mark,
// and the sender's and the text's context menus. Rows with equal values are not rebuilt.
#include "BrindleApp/foundation/HubChatMessage.h"
#include "BrindleApp/hubs/ChatText.h"
#include "BrindleApp/workspace/UserMenu.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;

class HubChatLine : public QWidget {
    Q_OBJECT
public:
    struct Value {
        HubChatMessage message;
        QDateTime time;
        QString nickname; // the user's own nick on the hub, for mentions
        std::optional<QString> hub;
        friend bool operator==(const Value &, const Value &) = default;
    };
    struct Hooks {
        std::function<void(const QString &nick)> address;
        std::function<void(const QString &link)> follow;
        std::function<void(const QString &text)> report;
    };

    HubChatLine(Value value, std::optional<UserMenuContext> userMenu, Hooks hooks, QWidget *parent = nullptr);

    const Value &value() const { return m_value; }
    // "/me " followed by at least one character.
    static std::optional<QString> actionText(const QString &text);
    static bool isMention(const Value &value);
    // The shown paragraph as rich text: a link that parses as a URL is clickable, its href the
    // index of the link among `pieces`; one that does not is underlined in the accent colour.
    static QString paragraph(const std::vector<ChatText::Piece> &pieces, const QColor &accent);
    static QStringList links(const std::vector<ChatText::Piece> &pieces);

    void fillSenderMenu(QMenu &menu) const;
    void fillTextMenu(QMenu &menu) const;
    QLabel *sender() const { return m_sender; }
    QLabel *text() const { return m_text; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Value m_value;
    std::optional<UserMenuContext> m_userMenu;
    Hooks m_hooks;
    std::vector<ChatText::Piece> m_pieces;
    bool m_mention = false;
    QLabel *m_sender = nullptr;
    QLabel *m_text = nullptr;
};
