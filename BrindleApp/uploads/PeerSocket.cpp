#include "BrindleApp/uploads/PeerSocket.h"

#include "BrindleApp/peers/OneShot.h"

#include <QSslSocket>
#include <QTimer>

QCoro::Task<bool> PeerSocket::activity(QAbstractSocket *socket, int milliseconds)
{
    OneShot<bool> shot;
    QObject watch; // every connection below ends with it
    const auto alive = [shot] { shot.answer(true); };
    QObject::connect(socket, &QIODevice::readyRead, &watch, alive);
    QObject::connect(socket, &QIODevice::bytesWritten, &watch, alive);
    QObject::connect(socket, &QAbstractSocket::connected, &watch, alive);
    QObject::connect(socket, &QAbstractSocket::disconnected, &watch, alive);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &watch, alive);
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        QObject::connect(tls, &QSslSocket::encrypted, &watch, alive);
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, &watch, alive);
    }
    QTimer::singleShot(milliseconds, &watch, [shot] { shot.answer(false); });
    co_return co_await shot;
}

QCoro::Task<std::unique_ptr<QTcpSocket>> PeerSocket::accept(QTcpServer &listener, int milliseconds)
{
    if (!listener.hasPendingConnections()) {
        OneShot<bool> shot;
        QObject watch;
        QObject::connect(&listener, &QTcpServer::pendingConnectionAvailable, &watch, [shot] { shot.answer(true); });
        QTimer::singleShot(milliseconds, &watch, [shot] { shot.answer(false); });
        co_await shot;
    }
    QTcpSocket *socket = listener.nextPendingConnection();
    if (socket)
        socket->setParent(nullptr);
    co_return std::unique_ptr<QTcpSocket>(socket);
}

PeerSocket::PeerSocket(std::unique_ptr<QTcpSocket> socket, int idleMilliseconds, QByteArray prefix, bool secure,
                       bool greeted)
    : m_socket(std::move(socket))
    , m_idle(idleMilliseconds)
    , m_prefix(std::move(prefix))
    , m_secure(secure)
    , m_greeted(greeted)
{
    m_socket->setReadBufferSize(readAhead);
}

PeerSocket::~PeerSocket() { close(); }

QCoro::Task<std::optional<PeerUploadError>> PeerSocket::open()
{
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        co_return std::nullopt;
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        co_return PeerUploadError::connectionFailed;
    while (m_socket->state() != QAbstractSocket::UnconnectedState && m_socket->state() != QAbstractSocket::ConnectedState) {
        const bool alive = co_await activity(m_socket.get(), m_idle);
        if (!alive)
            break;
    }
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        co_return std::nullopt;
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_timedOut = true;
        m_socket->abort();
    }
    co_return failure();
}

QCoro::Task<Result<std::optional<QByteArray>, PeerUploadError>> PeerSocket::receive(qint64 maximum)
{
    using Out = Result<std::optional<QByteArray>, PeerUploadError>;
    if (!m_prefix.isEmpty()) {
        const QByteArray bytes = m_prefix.first(std::min(maximum, qint64(m_prefix.size())));
        m_prefix.remove(0, bytes.size());
        co_return Out(std::optional<QByteArray>(bytes));
    }
    for (;;) {
        if (m_timedOut)
            co_return Out::failure(PeerUploadError::timeout);
        if (m_socket->bytesAvailable() > 0)
            co_return Out(std::optional<QByteArray>(m_socket->read(std::min(maximum, readLimit))));
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            if (m_socket->error() == QAbstractSocket::RemoteHostClosedError
                || m_socket->error() == QAbstractSocket::UnknownSocketError)
                co_return Out(std::optional<QByteArray>(std::nullopt));
            co_return Out::failure(failure());
        }
        const bool alive = co_await activity(m_socket.get(), m_idle);
        if (!alive && m_socket->bytesAvailable() == 0 && m_socket->state() == QAbstractSocket::ConnectedState) {
            m_timedOut = true;
            m_socket->abort();
        }
    }
}

QCoro::Task<std::optional<PeerUploadError>> PeerSocket::send(QByteArray bytes)
{
    if (bytes.isEmpty())
        co_return std::nullopt;
    if (m_timedOut || m_socket->state() != QAbstractSocket::ConnectedState)
        co_return failure();
    if (m_socket->write(bytes) != bytes.size())
        co_return failure();
    while (m_socket->bytesToWrite() > 0) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            co_return failure();
        const bool alive = co_await activity(m_socket.get(), m_idle);
        if (!alive) {
            if (m_socket->state() == QAbstractSocket::ConnectedState) {
                m_timedOut = true;
                m_socket->abort();
            }
            co_return failure();
        }
    }
    co_return std::nullopt;
}

void PeerSocket::close()
{
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}
