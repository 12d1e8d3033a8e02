#pragma once
// The free space of the downloads folder, read away from the main thread every 30 seconds while
// the section is shown, and at once when the folder changes.
#include <QObject>
#include <QString>

#include <optional>

class DownloadQueueStore;
class QTimer;

class QueueFreeSpaceWatch : public QObject {
    Q_OBJECT
public:
    explicit QueueFreeSpaceWatch(DownloadQueueStore &store, QObject *parent = nullptr);

    std::optional<qint64> available() const { return m_available; }
    // Reads the free space now.
    void measure();
    // Shown: a reading now and every 30 seconds after.
    void start();
    void stop();
    // A new downloads folder: its old figure goes at once and it is read again.
    void followRoot();

signals:
    void changed();

private:
    DownloadQueueStore &m_store;
    QTimer *m_timer;
    std::optional<qint64> m_available;
    std::optional<QString> m_measuredRoot;
};
