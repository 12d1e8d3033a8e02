#pragma once
// SIGTERM and SIGINT (and the session ending, which sends SIGTERM) turned into a Qt signal on
// the main thread, so they take the same road as Quit. The handler only writes to a pipe.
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
