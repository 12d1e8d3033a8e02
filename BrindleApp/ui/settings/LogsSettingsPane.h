#pragma once
// The logs tab: which events are written to the log files, which ones raise a desktop
// notification, the log store's status and the log folder.
#include <QWidget>

#include <functional>

class QCheckBox;
class SessionLog;
class SessionNotifications;
class SettingsNote;

class LogsSettingsPane : public QWidget {
    Q_OBJECT
public:
    // `reveal` shows a folder in the file manager (the desktop's own by default).
    LogsSettingsPane(SessionLog &logs, SessionNotifications &notices, std::function<void(const QString &)> reveal = {},
                     QWidget *parent = nullptr);

private:
    void refresh();
    SessionLog &m_logs;
    SessionNotifications &m_notices;
    std::function<void(const QString &)> m_reveal;
    QList<QCheckBox *> m_logBoxes;
    QList<QCheckBox *> m_noticeBoxes;
    SettingsNote *m_refused;
    SettingsNote *m_status;
};
