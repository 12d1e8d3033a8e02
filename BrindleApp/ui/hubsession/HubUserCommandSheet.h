#pragma once
// Asks the answers of a hub user command before it is sent: one field per prompt, a preview of
// the line exactly as the hub will get it, a warning that the hub wrote the command, and Send,
// enabled only while the line can be built. The sheet is window-modal.
#include "BrindleApp/hubs/HubUserCommand.h"

#include <QDialog>

#include <functional>
#include <optional>

class HubBrowserStore;
class QLabel;
class QLineEdit;
class QPushButton;

class HubUserCommandSheet : public QDialog {
    Q_OBJECT
public:
    HubUserCommandSheet(HubUserCommandRequest request, std::function<void(const HubUserCommandSubject &)> send,
                        QWidget *parent = nullptr);
    // The sheet of a command the hub's store asked for (HubBrowserStore::runOrAsk), sending the
    // answers to that store while it lives; deleted when closed, not yet opened.
    static HubUserCommandSheet *forStore(HubUserCommandRequest request, HubBrowserStore &store, QWidget *parent);

    const HubUserCommandRequest &request() const { return m_request; }
    std::optional<QString> line() const;
    QString previewText() const;
    QPushButton *sendButton() const { return m_send; }
    QList<QLineEdit *> fields() const;

private:
    void update();

    HubUserCommandRequest m_request;
    std::function<void(const HubUserCommandSubject &)> m_sendHook;
    QLabel *m_preview;
    QPushButton *m_send;
};
