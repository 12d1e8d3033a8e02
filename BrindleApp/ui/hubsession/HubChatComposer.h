#pragma once
// The foot of the chat pane: the status line (the chat error in red, else the pane's notice for
// ten seconds), the emoticon menu and the draft line of the selected conversation, which sends
// with Return, completes nicks with Tab and keeps every edit in the hub's drafts.
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class HubBrowserStore;
class QLabel;
class QPushButton;
class QToolButton;

// The draft field: Return sends, Tab completes (or moves the focus), 1 to 4 lines high.
class HubChatDraftEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit HubChatDraftEdit(QWidget *parent = nullptr);
    std::function<void()> submit;
    std::function<std::optional<QString>(const QString &)> complete;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    int linesHeight(int lines) const;
};

class HubChatComposer : public QWidget {
    Q_OBJECT
public:
    static constexpr int noticeSeconds = 10;

    HubChatComposer(HubBrowserStore &store, std::function<QString()> scope, QWidget *parent = nullptr);

    // The line a draft sends: line breaks of every kind made single line feeds, then trimmed.
    static QString normalized(const QString &draft);
    // "Сообщение для bob" or "Сообщение в общий чат".
    QString prompt() const;
    bool canSend() const;

    void setNotice(std::optional<QString> text);
    const std::optional<QString> &notice() const { return m_notice; }
    QString statusText() const;

    // The pane's operations on the selected conversation's draft.
    void send();
    void insert(const QString &text);
    void address(const QString &nick);
    std::optional<QString> complete(const QString &draft) const;

    // Reads the store again (the pane calls it on every change).
    void refresh();

    HubChatDraftEdit *field() const { return m_field; }
    QPushButton *sendButton() const { return m_send; }

private:
    QString draft() const;
    void setDraft(const QString &text);
    void showStatus();

    HubBrowserStore &m_store;
    std::function<QString()> m_scope;
    std::optional<QString> m_notice;
    QTimer m_noticeTimer;
    QLabel *m_status;
    QToolButton *m_emoticons;
    HubChatDraftEdit *m_field;
    QPushButton *m_send;
    bool m_writing = false;
};
