#pragma once
// The small form that starts a private conversation by nick: the hub to use (when there are
// several), the nick, the reason it cannot be opened yet, and Open.
#include <QDialog>

#include <functional>
#include <optional>

class HubBrowserStore;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class HubNewConversationForm : public QDialog {
    Q_OBJECT
public:
    // `opened` receives the hub and the nick once the conversation exists.
    HubNewConversationForm(HubBrowserStore &store, QList<HubBrowserStore *> hubs,
                           std::function<void(HubBrowserStore *, const QString &)> opened, QWidget *parent = nullptr);

    HubBrowserStore *target() const;
    QString trimmedNickname() const;
    // Why the typed nick cannot be opened on the target, or nothing.
    std::optional<QString> problem() const;
    void openConversation();

    QLineEdit *nicknameField() const { return m_nickname; }
    QComboBox *hubPicker() const { return m_picker; }
    QPushButton *openButton() const { return m_open; }
    QLabel *problemLabel() const { return m_problem; }

private:
    void refresh();

    HubBrowserStore &m_store;
    QList<HubBrowserStore *> m_hubs;
    std::function<void(HubBrowserStore *, const QString &)> m_opened;
    QComboBox *m_picker = nullptr;
    QLineEdit *m_nickname;
    QLabel *m_problem;
    QPushButton *m_open;
};
