#include "BrindleApp/peers/ActiveModeListener.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/LogCategories.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

KX_LOGGING_CATEGORY(lcSearchIngress, "SearchIngress")

namespace {

class Server : public QTcpServer {
public:
    explicit Server(std::function<void(qintptr)> onDescriptor) : m_onDescriptor(std::move(onDescriptor)) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_onDescriptor(descriptor); }

private:
    std::function<void(qintptr)> m_onDescriptor;
};

void write(int socket, const QByteArray &bytes, const HubEndpoint &to)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(to.port()));
    if (::inet_pton(AF_INET, to.ip().toLatin1().constData(), &address.sin_addr) != 1)
        return;
    (void)::sendto(socket, bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                   reinterpret_cast<const sockaddr *>(&address), sizeof address);
}

QString busy() { return L10n::tr(ru("Порт занят другой программой или закрыт системой.")); }

} // namespace

// Filled by the reading thread, emptied by the main thread, behind one lock.
struct ActiveModeListener::Intake {
    std::mutex lock;
    std::deque<Datagram> pending;
    bool delivering = false;       // a batch is on its way to the main thread
    bool reportedOverflow = false; // the overflow line was written since the queue last emptied
    bool lost = false;             // the reading thread found the socket gone
    qint64 dropped = 0;
};

// The reading thread: waits for readiness of the socket (or the stop pipe) and reads a bounded
// number of datagrams per wake-up. A plain thread, so starting and joining it order everything
// it made before the owner goes on.
class DatagramReader {
public:
    DatagramReader(int socket, std::shared_ptr<ActiveModeListener::Intake> intake, std::function<void()> post)
        : m_socket(socket), m_intake(std::move(intake)), m_post(std::move(post))
    {
        if (::pipe2(m_stop, O_CLOEXEC | O_NONBLOCK) != 0)
            m_stop[0] = m_stop[1] = -1;
        m_thread = std::thread([this] { run(); });
    }
    ~DatagramReader()
    {
        // Without a stop pipe the thread polls this flag; with one, the byte below wakes it.
        m_stopping = true;
        if (m_stop[1] >= 0)
            (void)::write(m_stop[1], "x", 1);
        m_thread.join();
        for (const int fd : m_stop)
            if (fd >= 0)
                ::close(fd);
    }

private:
    void run()
    {
        while (true) {
            pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            const int n = ::poll(fds, m_stop[0] >= 0 ? 2 : 1, m_stop[0] >= 0 ? -1 : 200);
            if (m_stop[0] < 0 ? m_stopping.load() : (n > 0 && fds[1].revents != 0))
                return;
            // The socket is gone or unusable: the port is lost, and the owner must know.
            if ((n < 0 && errno != EINTR) || (n > 0 && (fds[0].revents & POLLNVAL) != 0)) {
                std::lock_guard guard(m_intake->lock);
                m_intake->lost = true;
                m_post();
                return;
            }
            if (n > 0 && (fds[0].revents & POLLERR) != 0) {
                int error = 0;
                socklen_t length = sizeof error;
                (void)::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length); // clears it
            }
            if (n > 0 && fds[0].revents != 0)
                read();
        }
    }

    void read()
    {
        using L = ActiveModeListener;
        char buffer[L::datagramLimit + 1];
        // A bounded number of reads per wake-up; the rest wait for the next one.
        for (int i = 0; i < L::readsPerEvent; ++i) {
            sockaddr_in source{};
            socklen_t length = sizeof source;
            // MSG_TRUNC reports the datagram's true size, so an oversized one is dropped whole
            // rather than delivered cut.
            const auto n = ::recvfrom(m_socket, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr *>(&source), &length);
            if (n <= 0)
                break;
            if (n > L::datagramLimit)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            if (source.sin_family != AF_INET || !::inet_ntop(AF_INET, &source.sin_addr, text, sizeof text))
                continue;
            L::Datagram d{QByteArray(buffer, static_cast<qsizetype>(n)), QString::fromLatin1(text)};
            std::lock_guard guard(m_intake->lock);
            if (static_cast<qsizetype>(m_intake->pending.size()) >= L::pendingLimit) {
                ++m_intake->dropped;
                if (!m_intake->reportedOverflow) {
                    m_intake->reportedOverflow = true;
                    qCCritical(lcSearchIngress) << "Search reply buffer full; incoming UDP results are being dropped";
                }
                continue;
            }
            m_intake->pending.push_back(std::move(d));
            if (!m_intake->delivering) {
                // Posted under the lock: the main thread, which takes it before it looks or
                // stops, is then ordered after everything made for the hand-over.
                m_intake->delivering = true;
                m_post();
            }
        }
    }

    int m_socket;
    std::shared_ptr<ActiveModeListener::Intake> m_intake;
    std::function<void()> m_post;
    int m_stop[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

ActiveModeListener::ActiveModeListener(QObject *parent)
    : QObject(parent),
      m_admission([this](qintptr descriptor) { m_onPeer ? m_onPeer(descriptor) : void(::close(static_cast<int>(descriptor))); },
                  [](qintptr descriptor) { ::close(static_cast<int>(descriptor)); })
{
    m_deferredTimer.setSingleShot(true);
    connect(&m_deferredTimer, &QTimer::timeout, this, [this] { takeDeferred(); });
}

ActiveModeListener::~ActiveModeListener() { closeSockets(); }

void ActiveModeListener::start(int port, std::function<void(Datagram)> onDatagram, std::function<void(qintptr)> onPeer)
{
    if (port < 0 || port > 65535) {
        m_state = State{State::Kind::failed, 0, L10n::tr(ru("Порт вне допустимого диапазона."))};
        return;
    }
    stop();
    m_onDatagram = std::move(onDatagram);
    m_onPeer = std::move(onPeer);
    // A system-chosen TCP port whose UDP twin is taken is given up for another one.
    for (int attempt = 0; attempt < (port == 0 ? 5 : 1); ++attempt) {
        auto server = std::make_unique<Server>([this](qintptr d) { incoming(d); });
        server->setProxy(QNetworkProxy::NoProxy); // peers reach this port directly, never through a proxy
        // Qt stops accepting after a failed accept; the port is then as good as lost. Queued, so
        // the server is not released inside its own signal.
        QObject::connect(server.get(), &QTcpServer::acceptError, this, [this, which = QPointer<QTcpServer>(server.get())] {
            if (which && which == m_server.get())
                lose();
        }, Qt::QueuedConnection);
        if (!server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port)))
            continue;
        const int bound = server->serverPort();
        if (bound > 0 && bindUDP(bound)) {
            m_server = std::move(server);
            m_admission.restart(std::chrono::steady_clock::now());
            m_state = State{State::Kind::listening, bound, {}};
            return;
        }
    }
    m_state = State{State::Kind::failed, 0, busy()};
}

void ActiveModeListener::stop()
{
    closeSockets();
    m_state = State{};
}

void ActiveModeListener::closeSockets()
{
    closeDeferred();
    m_server.reset();
    m_reader.reset(); // stops and joins the reading thread
    if (m_udp >= 0)
        ::close(m_udp);
    m_udp = -1;
    if (m_intake) {
        // Under the lock, so what the reader queued last is seen as handed over before it goes.
        std::lock_guard guard(m_intake->lock);
        m_intake->pending.clear();
    }
    m_intake.reset(); // batches already on their way find no intake and deliver nothing
}

qsizetype ActiveModeListener::pendingDatagrams() const
{
    if (!m_intake)
        return 0;
    std::lock_guard guard(m_intake->lock);
    return static_cast<qsizetype>(m_intake->pending.size());
}

qint64 ActiveModeListener::droppedDatagrams() const
{
    if (!m_intake)
        return 0;
    std::lock_guard guard(m_intake->lock);
    return m_intake->dropped;
}

bool ActiveModeListener::bindUDP(int port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::fcntl(s, F_SETFL, O_NONBLOCK) != 0) {
        ::close(s);
        return false;
    }
    m_udp = s;
    m_intake = std::make_shared<Intake>();
    // Posted by name, so the call carries nothing the reading thread made: all it hands over
    // travels in the intake, behind its lock. A post that outlives its intake finds the next one
    // (or none) and does no harm there.
    m_reader = std::make_unique<DatagramReader>(s, m_intake, [this] {
        QMetaObject::invokeMethod(this, "takeIntake", Qt::QueuedConnection);
    });
    return true;
}

void ActiveModeListener::lose()
{
    if (m_state.kind != State::Kind::listening)
        return;
    closeSockets();
    m_state = State{State::Kind::failed, 0, busy()};
    emit stateChanged();
}

void ActiveModeListener::deliverBatch()
{
    std::vector<Datagram> batch;
    {
        std::lock_guard guard(m_intake->lock);
        for (int i = 0; i < batchLimit && !m_intake->pending.empty(); ++i) {
            batch.push_back(std::move(m_intake->pending.front()));
            m_intake->pending.pop_front();
        }
    }
    const std::weak_ptr<Intake> current = m_intake;
    for (auto &d : batch) {
        if (current.expired() || current.lock() != m_intake)
            return; // stopped from inside a callback
        if (m_onDatagram)
            m_onDatagram(std::move(d));
    }
    if (current.lock() != m_intake || !m_intake)
        return;
    std::lock_guard guard(m_intake->lock);
    if (m_intake->pending.empty()) {
        m_intake->delivering = false;
        m_intake->reportedOverflow = false; // the next overflow is worth a line again
        return;
    }
    QMetaObject::invokeMethod(this, "takeIntake", Qt::QueuedConnection);
}

void ActiveModeListener::takeIntake()
{
    if (!m_intake)
        return;
    bool lost = false;
    {
        std::lock_guard guard(m_intake->lock);
        lost = m_intake->lost;
    }
    if (lost)
        lose();
    else
        deliverBatch();
}

void ActiveModeListener::takeDeferred()
{
    const auto at = std::chrono::steady_clock::now();
    m_admission.turnIfDue(at);
    // The second may turn a moment after the timer: look again then.
    if (m_admission.waiting() > 0)
        m_deferredTimer.start(m_admission.untilTurn(at));
}

void ActiveModeListener::closeDeferred()
{
    m_deferredTimer.stop();
    m_admission.closeWaiting();
}

void ActiveModeListener::incoming(qintptr descriptor)
{
    const auto at = std::chrono::steady_clock::now();
    m_admission.turnIfDue(at);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const bool known = ::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr *>(&peer), &length) == 0
        && peer.sin_family == AF_INET;
    const quint32 address = known ? ntohl(peer.sin_addr.s_addr) : 0;
    if (!m_onPeer) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    switch (m_admission.admit(address, descriptor, at)) {
    case ListenerAdmission::Door::taken:
        m_onPeer(descriptor);
        return;
    case ListenerAdmission::Door::waits:
        if (!m_deferredTimer.isActive())
            m_deferredTimer.start(m_admission.untilTurn(at));
        return;
    case ListenerAdmission::Door::refused:
        ::close(static_cast<int>(descriptor));
        return;
    }
}

void ActiveModeListener::send(const QByteArray &bytes, const HubEndpoint &to)
{
    if (bytes.isEmpty() || bytes.size() > datagramLimit)
        return;
    if (m_udp >= 0) {
        write(m_udp, bytes, to);
        return;
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    write(s, bytes, to);
    ::close(s);
}
