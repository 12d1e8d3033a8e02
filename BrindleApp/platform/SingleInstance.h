#pragma once
// Keeps one running copy of the application per user. The first copy holds an flock'ed lock file
// and listens on a local socket, both in a folder only this user can reach; a later copy finds the
// lock held, hands its command-line arguments (links to open) to the running copy over the socket
// and is then expected to leave. Copies running under earlier identities of the application are
// found the same way through their own lock files.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        primary,       // this is the only copy; it now listens for later copies
        handedOver,    // another copy runs and took the arguments
        otherRunning,  // another copy runs but did not answer in time
        unavailable,   // no private folder or lock: run without the guard
    };

    // Bounds on what a later copy may send, so a stuck or runaway sender cannot hold memory or a
    // connection for long: at most 16 links (the most the link router holds before the window
    // is up), each at most 64 KiB as written in the message. That is far above what a link may
    // be (4 KiB), so a link that is too long still arrives and is refused with its own text.
    static constexpr int maxArguments = 16;
    static constexpr qsizetype maxArgumentBytes = 64 * 1024;
    static constexpr qsizetype maxMessageBytes = maxArguments * (maxArgumentBytes + 3) + 2;
    static constexpr int maxConnections = 16;
    static constexpr int connectionTimeoutMs = 5000;

    // `identity` names the lock and socket ("<identity>.lock", "<identity>.sock") in `folder`;
    // `earlierIdentities` are only checked, never claimed.
    SingleInstance(QString identity, QStringList earlierIdentities, QString folder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Decides whether this process is the running copy. Blocks at most `handOverTimeoutMs` while
    // handing the arguments over. Call once.
    Claim claim(const QStringList &arguments, int handOverTimeoutMs = connectionTimeoutMs);

    QString lockPath(const QString &identity) const;
    QString socketPath(const QString &identity) const;

signals:
    // A later copy was started with these arguments (possibly none): the running copy should come
    // to the front and open them.
    void argumentsReceived(const QStringList &arguments);

private:
    bool isHeld(const QString &identity) const;
    static bool handOver(const QString &socketPath, const QStringList &arguments, int timeoutMs);
    // The hand-over message: the first maxArguments arguments, each cut to fit maxArgumentBytes.
    static QByteArray message(const QStringList &arguments);
    void accept();
    void readFrom(QLocalSocket *socket);

    QString m_identity;
    QStringList m_earlier;
    QString m_folder;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
    QHash<QLocalSocket *, QByteArray> m_buffers;
};
