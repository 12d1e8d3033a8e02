/*
 * Keeps one running copy per identity by holding an exclusive flock on a file in m_folder, and
 * lets a later copy pass its arguments to the running one over a local socket beside that file.
 * claim() settles which side this process is on: the lock's winner listens, a loser becomes the
 * client in handOver(). The exchange is one line of JSON, an array of strings, answered with
 * "ok\n". On the listening side accept() gives a connection a buffer in m_buffers, readFrom()
 * fills it up to the newline, and argumentsReceived then carries the checked list out through the
 * event loop.
 */
#include "BrindleApp/platform/SingleInstance.h"

#include "BrindleApp/platform/LogCategories.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SingleInstance::SingleInstance(QString identity, QStringList earlierIdentities, QString folder, QObject *parent)
    : QObject(parent), m_identity(std::move(identity)), m_earlier(std::move(earlierIdentities)), m_folder(std::move(folder))
{
    m_earlier.removeAll(m_identity);
}

SingleInstance::~SingleInstance()
{
    // The server goes first, while the lock is still held: closing it removes the socket file,
    // which after the unlock could already be that of a new copy.
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the lock
}

QString SingleInstance::lockPath(const QString &identity) const { return m_folder + QLatin1Char('/') + identity + QStringLiteral(".lock"); }
QString SingleInstance::socketPath(const QString &identity) const { return m_folder + QLatin1Char('/') + identity + QStringLiteral(".sock"); }

bool SingleInstance::isHeld(const QString &identity) const
{
    // Without O_CREAT a probe leaves no file behind, and a missing one counts as not held.
    // O_NONBLOCK keeps the open from hanging on a FIFO of that name.
    const int fd = ::open(QFile::encodeName(lockPath(identity)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // A shared lock is refused with EWOULDBLOCK while another process holds the exclusive one; any
    // other error counts as not held. If it is granted, the close gives it back.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

SingleInstance::Claim SingleInstance::claim(const QStringList &arguments, int handOverTimeoutMs)
{
    // An object that has become primary cannot claim again.
    if (m_folder.isEmpty() || m_lockFd >= 0)
        return Claim::unavailable;

    // Earlier identities are asked before our own lock file is touched, so two copies under
    // different names do not run side by side.
    for (const QString &earlier : std::as_const(m_earlier)) {
        if (isHeld(earlier)) {
            qCInfo(lcSingleInstance) << "a copy runs under the earlier identity" << earlier;
            return handOver(socketPath(earlier), arguments, handOverTimeoutMs) ? Claim::handedOver : Claim::otherRunning;
        }
    }

    // O_CLOEXEC: helper processes must not inherit the lock and keep it after we are gone.
    const int fd = ::open(QFile::encodeName(lockPath(m_identity)).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        qCWarning(lcSingleInstance) << "cannot open the lock file" << lockPath(m_identity) << qt_error_string(errno);
        return Claim::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close() may overwrite errno, so it is saved first.
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) {
            qCWarning(lcSingleInstance) << "cannot lock" << lockPath(m_identity) << qt_error_string(err);
            return Claim::unavailable;
        }
        return handOver(socketPath(m_identity), arguments, handOverTimeoutMs) ? Claim::handedOver : Claim::otherRunning;
    }
    m_lockFd = fd;
    // The process id, for people looking at the folder; nothing reads it.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Truncating first matters for a shorter id: "99\n" written over "12345\n" would leave
    // "99\n45\n".
    if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), size_t(pid.size())) < 0)
        qCDebug(lcSingleInstance) << "could not note the process id in the lock file";

    // We hold the lock, so a socket file left there belongs to a copy that is gone.
    const QString path = socketPath(m_identity);
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(maxConnections);
    // A failed listen still leaves this copy primary, since the lock decides; later copies then
    // run into their timeout and get otherRunning.
    if (!m_server->listen(path))
        qCWarning(lcSingleInstance) << "cannot listen on" << path << m_server->errorString()
                                    << "- later copies will not be able to hand over links";
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return Claim::primary;
}

namespace {
// The most bytes one character can take in the JSON message: control characters are written
// as \uXXXX, quotes and backslashes get a backslash.
qsizetype jsonWidth(char32_t c)
{
    if (c < 0x20 || c == 0x7F)
        return 6;
    if (c == U'"' || c == U'\\')
        return 2;
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// The longest start of `text` whose JSON form fits `limit` bytes. Cutting keeps a link that is
// far too long far too long, so the router still refuses it by name rather than it vanishing.
QString cutToFit(const QString &text, qsizetype limit)
{
    // With a limit of 4, the text a"bc is cut to a"b: the widths 1, 2 and 1 add up to 4, and c
    // would make 5. A surrogate pair is counted and kept as one character, so a cut never splits
    // it.
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[end], text[end + 1]) : text[end].unicode();
        used += jsonWidth(c);
        if (used > limit)
            break;
        end += pair ? 2 : 1;
    }
    return end == text.size() ? text : text.left(end);
}
}

QByteArray SingleInstance::message(const QStringList &arguments)
{
    QJsonArray list;
    // Arguments past maxArguments are left out. The bound covers an argument's characters; its
    // quotes and commas come on top, and maxMessageBytes must leave room for them.
    for (qsizetype i = 0; i < arguments.size() && i < maxArguments; ++i)
        list.append(cutToFit(arguments[i], maxArgumentBytes));
    // JSON escapes line breaks inside strings and the compact form adds none, so the first raw
    // newline ends the message.
    return QJsonDocument(list).toJson(QJsonDocument::Compact) + '\n';
}

bool SingleInstance::handOver(const QString &path, const QStringList &arguments, int timeoutMs)
{
    const QByteArray message = SingleInstance::message(arguments);

    const QDeadlineTimer deadline(timeoutMs);
    // The running copy takes its lock a moment before it listens: retry until the deadline.
    while (!deadline.hasExpired()) {
        // Each try uses a new socket and sends the whole message again, also after a connection
        // that closed without "ok". A timeout of 0 makes no try at all.
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            QThread::msleep(50);
            continue;
        }
        socket.write(message);
        QByteArray reply;
        while (!deadline.hasExpired() && !reply.contains('\n')) {
            if (socket.bytesToWrite() > 0)
                socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
            else if (socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                reply += socket.readAll();
            else if (socket.state() != QLocalSocket::ConnectedState)
                break;
        }
        if (reply.startsWith("ok\n")) {
            qCInfo(lcSingleInstance) << "handed" << qMin(arguments.size(), qsizetype(maxArguments)) << "argument(s) to the running copy";
            return true;
        }
    }
    qCWarning(lcSingleInstance) << "the running copy did not take the arguments in time";
    return false;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (m_buffers.size() >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_buffers.insert(socket, {});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        // With the socket as context the timer dies with it. It frees the slot of a client that
        // connects but never finishes its line.
        QTimer::singleShot(connectionTimeoutMs, socket, [this, socket] {
            m_buffers.remove(socket);
            socket->abort();
            socket->deleteLater();
        });
        // Bytes that came in before readyRead was connected may bring no further signal.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    // The one extra byte is for the newline: were the maximum 10, ten bytes and a newline pass,
    // while eleven bytes without one are dropped.
    it->append(socket->read(maxMessageBytes + 1 - it->size()));
    const qsizetype end = it->indexOf('\n');
    if (end < 0) {
        if (it->size() > maxMessageBytes) {
            qCWarning(lcSingleInstance) << "dropped an oversized hand-over message";
            // The entry goes before abort(), whose disconnected signal removes it too and would
            // leave the iterator dangling.
            m_buffers.erase(it);
            socket->abort();
        }
        return;
    }
    const QByteArray message = it->left(end);
    m_buffers.erase(it);
    const QJsonDocument doc = QJsonDocument::fromJson(message);
    QStringList arguments;
    // Broken JSON gives a null document, which is no array. An empty array is valid, so a copy
    // started without arguments is still answered and announced.
    bool valid = doc.isArray() && doc.array().size() <= maxArguments;
    if (valid) {
        for (const QJsonValue &v : doc.array()) {
            // Our own copies cut every argument to the bound; a longer one is not from them.
            if (!v.isString() || v.toString().toUtf8().size() > maxArgumentBytes) {
                valid = false;
                break;
            }
            arguments.append(v.toString());
        }
    }
    if (!valid) {
        qCWarning(lcSingleInstance) << "dropped a malformed hand-over message";
        socket->abort();
        return;
    }
    // The answer leaves before the signal is emitted, so slow slots do not use up the sender's
    // timeout.
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    emit argumentsReceived(arguments);
}
