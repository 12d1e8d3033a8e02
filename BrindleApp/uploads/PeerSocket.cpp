#include "BrindleApp/uploads/PeerSocket.h"

#include "BrindleApp/peers/InboundPeer.h"
#include "BrindleApp/peers/OneShot.h"
#include "BrindleApp/peers/PeerTLSSocket.h"
#include "BrindleApp/uploads/UploadRequests.h"

#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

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
    if (auto *tls = qobject_cast<PeerTLSSocket *>(socket))
        QObject::connect(tls, &PeerTLSSocket::encrypted, &watch, alive);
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
    noDelay();
}

// An answer goes out as a short header and then its data: with Nagle's rule the data's last
// segment would wait for the peer's delayed acknowledgement of the header, some 40 ms per small file.
void PeerSocket::noDelay()
{
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

std::shared_ptr<PeerSocket> PeerSocket::dial(const HubEndpoint &endpoint, int idleMilliseconds,
                                             std::unique_ptr<PeerTLSSocket> tls)
{
    const bool secure = tls != nullptr;
    std::unique_ptr<QTcpSocket> socket;
    if (tls)
        socket = std::move(tls);
    else
        socket = std::make_unique<QTcpSocket>();
    // A peer's own address is never reached through a proxy.
    socket->setProxy(QNetworkProxy::NoProxy);
    auto made = std::make_shared<PeerSocket>(std::move(socket), idleMilliseconds, QByteArray(), secure, false);
    made->m_target = endpoint;
    return made;
}

std::shared_ptr<PeerSocket> PeerSocket::adopt(InboundPeer &peer, int idleMilliseconds)
{
    std::unique_ptr<QTcpSocket> connection = peer.take();
    if (!connection)
        return nullptr;
    auto made = std::make_shared<PeerSocket>(std::move(connection), idleMilliseconds, peer.prefix, peer.secure, peer.greeted);
    made->m_inboundRemote = peer.remote.ip();
    return made;
}

PeerSocket::~PeerSocket() { close(); }

QCoro::Task<bool> PeerSocket::waitUntil(bool (*ready)(const QTcpSocket &), int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!ready(*m_socket) && m_socket->state() != QAbstractSocket::UnconnectedState) {
        const int left = int(deadline.remainingTime());
        if (left <= 0)
            co_return false;
        co_await activity(m_socket.get(), left);
    }
    co_return ready(*m_socket);
}

QCoro::Task<std::optional<PeerUploadError>> PeerSocket::open()
{
    // Ready means connected, and for TLS the handshake done: only then may the first words go out.
    const auto ready = [](const QTcpSocket &socket) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return false;
        const auto *tls = qobject_cast<const PeerTLSSocket *>(&socket);
        return !tls || tls->isEncrypted();
    };
    if (m_target && m_socket->state() == QAbstractSocket::UnconnectedState) {
        const HubEndpoint target = *m_target;
        m_target.reset();
        auto *tls = qobject_cast<PeerTLSSocket *>(m_socket.get());
        if (m_secure && tls)
            tls->connectToHostEncrypted(target.ip(), quint16(target.port()));
        else
            m_socket->connectToHost(target.ip(), quint16(target.port()));
        // The TCP connection has its own, shorter bound; the idle time bounds the whole opening.
        const bool connected = co_await waitUntil(
            [](const QTcpSocket &s) { return s.state() == QAbstractSocket::ConnectedState; },
            std::min(m_idle, connectMilliseconds));
        if (!connected && m_socket->state() != QAbstractSocket::UnconnectedState) {
            m_timedOut = true;
            m_socket->abort();
            co_return failure();
        }
    }
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        co_return PeerUploadError::connectionFailed;
    if (co_await waitUntil(ready, m_idle)) {
        noDelay();
        co_return std::nullopt;
    }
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
        const bool closed = m_socket->state() != QAbstractSocket::ConnectedState;
        // A stream that broke is not trusted for what it delivered last; one the peer closed
        // hands out every byte first.
        const bool broken = closed && m_socket->error() != QAbstractSocket::RemoteHostClosedError
            && m_socket->error() != QAbstractSocket::UnknownSocketError;
        if (broken)
            co_return Out::failure(failure());
        if (m_socket->bytesAvailable() > 0)
            co_return Out(std::optional<QByteArray>(m_socket->read(std::min(maximum, readLimit))));
        if (closed)
            co_return Out(std::optional<QByteArray>(std::nullopt));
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
    if (auto *tls = qobject_cast<PeerTLSSocket *>(m_socket.get())) {
        tls->send(bytes);
        // A short message (a header, a refusal) is out before the call returns, as on a plain socket.
        co_return co_await waitForRoom(bytes.size() >= PeerTLSSocket::handOff ? sendWindow : 0);
    }
    const qint64 direct = writeDirect(bytes);
    if (direct < bytes.size()) {
        if (m_socket->write(bytes.constData() + direct, bytes.size() - direct) != bytes.size() - direct)
            co_return failure();
        // Hand the bytes on now: while the kernel has room (the usual case) the send is over
        // without a pass through the event loop.
        m_socket->flush();
    }
    co_return co_await waitForRoom(0);
}

QCoro::Task<std::optional<PeerUploadError>> PeerSocket::drained()
{
    if (const auto failed = co_await waitForRoom(0))
        co_return failed;
    co_return co_await delivered();
}

int PeerSocket::descriptor() const
{
    const auto *tls = qobject_cast<const PeerTLSSocket *>(m_socket.get());
    return int(tls ? tls->kernelDescriptor() : m_socket->socketDescriptor());
}

namespace {

// The kernel's TCP_INFO goes on past what the C library's `tcp_info` declares; the count of
// acknowledged bytes (Linux 4.1 on) follows the two pacing rates. The kernel's own header cannot
// be included beside the C library's.
struct KernelTcpInfo {
    tcp_info known;
    std::uint64_t pacingRate;
    std::uint64_t maxPacingRate;
    std::uint64_t bytesAcked;
};
static_assert(offsetof(KernelTcpInfo, bytesAcked) == 120, "the kernel's layout of struct tcp_info");

// The connection's TCP state, when it is one that may still deliver what it holds.
std::optional<KernelTcpInfo> liveTcpInfo(int fd)
{
    KernelTcpInfo info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || (info.known.tcpi_state != TCP_ESTABLISHED && info.known.tcpi_state != TCP_CLOSE_WAIT))
        return std::nullopt; // reset, closed, or not TCP at all: what the kernel still held is lost
    if (length < offsetof(KernelTcpInfo, bytesAcked) + sizeof info.bytesAcked)
        info.bytesAcked = std::uint64_t(-1); // a kernel too old to count
    return info;
}

}

std::optional<qint64> PeerSocket::kernelUnsent(int fd)
{
    if (!liveTcpInfo(fd))
        return std::nullopt;
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQ, &unsent) != 0)
        return std::nullopt; // the kernel cannot tell: nothing says the peer got it
    return unsent;
}

std::optional<qint64> PeerSocket::kernelAcknowledged(int fd)
{
    const std::optional<KernelTcpInfo> info = liveTcpInfo(fd);
    if (!info || info->bytesAcked == std::uint64_t(-1))
        return std::nullopt;
    return qint64(info->bytesAcked);
}

bool PeerSocket::peerClosed() const
{
    return !m_closed && m_socket->state() != QAbstractSocket::ConnectedState
        && m_socket->error() == QAbstractSocket::RemoteHostClosedError;
}

// The kernel keeps what it was handed until the peer acknowledges it, and a peer that resets
// the connection first never gets it. There is no wake-up for an acknowledgement: the kernel
// is asked again on any sign of life of the socket (the peer's next request, usually) or on a
// short timer that backs off, until the idle time passes without the peer taking any of it.
QCoro::Task<std::optional<PeerUploadError>> PeerSocket::delivered()
{
    const int fd = descriptor();
    if (fd < 0 || m_socket->state() != QAbstractSocket::ConnectedState)
        co_return failure();
    std::optional<qint64> unsent = kernelUnsent(fd);
    if (!unsent)
        co_return failure();
    if (*unsent == 0)
        co_return std::nullopt;
    // A peer that got everything often closes at once, its acknowledgement travelling with its
    // end, and Qt closes its descriptor as soon as it reads that end. A duplicate keeps the
    // connection to ask the kernel about until the wait is over.
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0)
        co_return failure(); // no descriptor to be had (too many open): nothing says the peer got it
    const auto release = qScopeGuard([held] { ::close(held); });
    QDeadlineTimer deadline(m_idle);
    int pause = 1;
    for (;;) {
        const int left = int(deadline.remainingTime());
        if (left <= 0) {
            m_timedOut = true;
            m_socket->abort();
            co_return failure();
        }
        co_await activity(m_socket.get(), std::min(pause, left));
        pause = std::min(pause * 2, deliveryPauseLimit);
        // Our own end (a time-out, a stop) or a broken connection ends the wait; the peer's end
        // does not, its acknowledgement may have come with it.
        const bool peerEnded = m_socket->state() == QAbstractSocket::UnconnectedState
            && m_socket->error() == QAbstractSocket::RemoteHostClosedError;
        if (m_timedOut || m_closed || (m_socket->state() != QAbstractSocket::ConnectedState && !peerEnded))
            co_return failure();
        const std::optional<qint64> before = std::exchange(unsent, kernelUnsent(held));
        if (!unsent)
            co_return failure();
        if (*unsent == 0)
            co_return std::nullopt;
        if (*unsent < *before)
            deadline.setRemainingTime(m_idle);
    }
}

// Waits until no more than `left` bytes wait to go out; a peer that takes nothing for the idle
// time ends the connection. What it takes is what its side acknowledged, asked of the kernel
// every little while: Qt tells of room only once the kernel has freed a good part of its send
// buffer, which grows to megabytes, and anything the peer sends us meanwhile is no sign that
// it reads. Where the kernel keeps no such count any sign of life of the socket counts instead.
QCoro::Task<std::optional<PeerUploadError>> PeerSocket::waitForRoom(qint64 left)
{
    std::optional<qint64> acknowledged = kernelAcknowledged(descriptor());
    if (!acknowledged) {
        static std::once_flag told;
        std::call_once(told, [] {
            qCInfo(lcSharing, "the kernel gives no count of what an upload peer acknowledged: a stalled send is "
                              "judged by any sign of life of its connection");
        });
    }
    QDeadlineTimer deadline(m_idle);
    while (unsent() > left) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            co_return failure();
        const int rest = int(deadline.remainingTime());
        if (rest <= 0) {
            m_timedOut = true;
            m_socket->abort();
            co_return failure();
        }
        const bool alive = co_await activity(m_socket.get(), acknowledged ? std::min(rest, acknowledgedPauseLimit) : rest);
        if (acknowledged) {
            const std::optional<qint64> now = kernelAcknowledged(descriptor());
            if (now && *now > *acknowledged)
                deadline.setRemainingTime(m_idle);
            if (now)
                acknowledged = now;
        } else if (alive) {
            deadline.setRemainingTime(m_idle);
        }
    }
    if (m_timedOut)
        co_return failure();
    co_return std::nullopt;
}

qint64 PeerSocket::writeDirect(const QByteArray &bytes)
{
    // A plain socket with nothing queued takes the bytes straight from ours into the kernel,
    // without a copy through Qt's write buffer; what the kernel has no room for goes that way.
    if (m_secure || m_socket->bytesToWrite() > 0)
        return 0;
    const int fd = int(m_socket->socketDescriptor());
    if (fd < 0)
        return 0;
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // full, or an error that Qt reports through the socket once it writes the rest
    }
    return done;
}

void PeerSocket::close()
{
    m_closed = true;
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}
