#include "BrindleApp/peers/ActiveModeListener.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/LogCategories.h"

#include <QSocketNotifier>
#include <QTcpServer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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

ActiveModeListener::ActiveModeListener(QObject *parent) : QObject(parent) {}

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
        if (!server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port)))
            continue;
        const int bound = server->serverPort();
        if (bound > 0 && bindUDP(bound)) {
            m_server = std::move(server);
            m_window.start();
            m_connectionsThisSecond = 0;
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
    ++m_generation; // batches already on their way are dropped
    m_server.reset();
    m_udpNotifier.reset();
    if (m_udp >= 0)
        ::close(m_udp);
    m_udp = -1;
    m_pending.clear();
    m_delivering = false;
    m_reportedOverflow = false;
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
    m_udpNotifier = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Read);
    connect(m_udpNotifier.get(), &QSocketNotifier::activated, this, &ActiveModeListener::readDatagrams);
    return true;
}

void ActiveModeListener::readDatagrams()
{
    if (m_udp < 0)
        return;
    char buffer[datagramLimit + 1];
    // A bounded number of reads per wake-up, so a flood cannot hold the event loop.
    for (int i = 0; i < readsPerEvent; ++i) {
        sockaddr_in source{};
        socklen_t length = sizeof source;
        // MSG_TRUNC reports the datagram's true size, so an oversized one is dropped whole
        // rather than delivered cut.
        const auto n = ::recvfrom(m_udp, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr *>(&source), &length);
        if (n <= 0)
            break;
        if (n > datagramLimit)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (source.sin_family != AF_INET || !::inet_ntop(AF_INET, &source.sin_addr, text, sizeof text))
            continue;
        if (static_cast<qsizetype>(m_pending.size()) >= pendingLimit) {
            ++m_dropped;
            if (!m_reportedOverflow) {
                m_reportedOverflow = true;
                qCCritical(lcSearchIngress) << "Search reply buffer full; incoming UDP results are being dropped";
            }
            continue;
        }
        m_pending.push_back(Datagram{QByteArray(buffer, static_cast<qsizetype>(n)), QString::fromLatin1(text)});
    }
    drainDatagrams();
}

void ActiveModeListener::drainDatagrams()
{
    if (m_delivering || m_pending.empty())
        return;
    m_delivering = true;
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation] {
            if (generation != m_generation)
                return;
            std::vector<Datagram> batch;
            for (int i = 0; i < batchLimit && !m_pending.empty(); ++i) {
                batch.push_back(std::move(m_pending.front()));
                m_pending.pop_front();
            }
            if (m_pending.empty())
                m_reportedOverflow = false; // the next overflow is worth a line again
            for (auto &d : batch)
                if (m_onDatagram && generation == m_generation)
                    m_onDatagram(std::move(d));
            if (generation != m_generation)
                return;
            m_delivering = false;
            drainDatagrams();
        },
        Qt::QueuedConnection);
}

bool ActiveModeListener::allowConnection()
{
    if (m_window.nsecsElapsed() >= 1000000000) {
        m_window.restart();
        m_connectionsThisSecond = 0;
    }
    if (m_connectionsThisSecond >= connectionsPerSecond)
        return false;
    ++m_connectionsThisSecond;
    return true;
}

void ActiveModeListener::incoming(qintptr descriptor)
{
    if (!allowConnection() || !m_onPeer) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    m_onPeer(descriptor);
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
