#pragma once
// Asks the questions of a hub command before it is sent: one field per prompt, a preview of the
// line as the hub will get it, and Send. Main thread only.
#include "BrindleApp/hubs/HubUserCommand.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;

class HubCommandPromptDialog : public QDialog {
    Q_OBJECT
public:
    HubCommandPromptDialog(HubUserCommandRequest request, std::function<void(const HubUserCommandSubject &)> send,
                           QWidget *parent = nullptr);

    HubUserCommandSubject subject() const;

private:
    void preview();

    HubUserCommandRequest m_request;
    std::vector<std::pair<QString, QLineEdit *>> m_fields;
    QLabel *m_preview;
};
