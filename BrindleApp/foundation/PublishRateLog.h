#pragma once
// A diagnostic aid for stores that make the interface redraw too often: when the environment
// variable VORREN_PUBLISH_LOG names a file, every will-change announcement of the long-lived
// stores is counted, and every 30 seconds one line with the announcements per second of each
// store is appended to that file. Without the variable none of this runs.
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

// One will-change publisher: a way to subscribe to a store's announcements.
struct PublishSource {
    QString name;
    // Connects `announce` to the store's will-change signal for as long as `context` lives.
    std::function<QMetaObject::Connection(QObject *context, std::function<void()> announce)> subscribe;

    // The source for a Qt signal, e.g. PublishSource::of("queue", store, &DownloadQueueStore::aboutToChange).
    template <typename T, typename Signal>
    static PublishSource of(const QString &name, T *object, Signal signal)
    {
        return {name, [object, signal](QObject *context, std::function<void()> announce) {
                    return QObject::connect(object, signal, context, [announce = std::move(announce)] { announce(); });
                }};
    }
};

// What the log needs of the hub registry: its own announcements and its connected hub stores,
// each with the announcements of the store and of its user list.
struct PublishRateHubs {
    struct Hub {
        const void *identity = nullptr; // the store; a store is watched once for the log's life
        PublishSource store;
        PublishSource users;
    };
    PublishSource registry;
    std::function<QList<Hub>()> connectedStores;
};

class PublishRateLog : public QObject {
    Q_OBJECT
public:
    static constexpr const char *environmentVariable = "VORREN_PUBLISH_LOG";
    static constexpr int periodSeconds = 30;
    using WallClock = std::function<QDateTime()>;

    // Starts the log when the environment asks for it and none runs yet. Main thread, once the
    // stores exist.
    static void startIfAsked(const PublishRateHubs &hubs, const QList<PublishSource> &stores,
                             const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // The log of this process, if one was started.
    static PublishRateLog *running();

    PublishRateLog(const QString &file, PublishRateHubs hubs, const QList<PublishSource> &stores, WallClock clock = {},
                   QObject *parent = nullptr);
    ~PublishRateLog() override;

    QString file() const { return m_file; }
    // Writes one line for the period now ending and starts a new period (the timer calls this).
    void write();
    // One line: "<time> per second: a 1.5, b 0.1\n".
    static QString line(const QString &timeText, const QMap<QString, qint64> &counts, double seconds);

private:
    void count(const PublishSource &source);
    void watchHubs();
    QString timeText(const QDateTime &now) const;

    QString m_file;
    PublishRateHubs m_hubs;
    WallClock m_clock;
    QMap<QString, qint64> m_counts;
    QList<QMetaObject::Connection> m_watches;
    QSet<const void *> m_watchedHubs;
    QTimer m_timer;
    QDateTime m_since;
};
