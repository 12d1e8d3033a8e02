#pragma once
// SIGTERM, SIGINT and SIGHUP (the session ending sends SIGTERM, SIGHUP or both) turned into a Qt
// signal on the main thread, so they take the same road as Quit. The handler only writes to a
// pipe. The handlers stay until the instance is gone: keep it alive through the stores' teardown
// so that a late signal of the same session end cannot cut that teardown short.
#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one instance per process.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

signals:
    void received(int signal);

private:
    QSocketNotifier *m_notifier = nullptr;
};
