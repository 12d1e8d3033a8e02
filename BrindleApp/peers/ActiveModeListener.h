#pragma once
// Active mode: one port number on which other clients reach us, TCP for their connections and
// UDP for their search results, and from which our UDP answers leave. Inbound connections are
// admitted at a bounded rate and passed on as descriptors (to the peer inbox); datagrams are
// read with their true size on a thread of their own, so a flood never holds the main thread,
// and handed to it in bounded batches. The object itself belongs to the main thread.
#include "BrindleApp/hublink/HubEndpoint.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QTcpServer;
class DatagramReader;

class ActiveModeListener : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype datagramLimit = 1600;
    static constexpr int readsPerEvent = 32;
    static constexpr int batchLimit = 32;
    static constexpr qsizetype pendingLimit = 8192;
    // New connections taken per second from one address, so a host reconnecting as fast as it
    // can leaves the others their turn. There is no total over all addresses: any total can be
    // spent by enough addresses, and would then shut out the peers we answered, the ones we
    // invited and the sources we download from. What connections may hold is bounded where they
    // wait to greet (the inbox: 16 at once, shared by address). At most `addressesPerSecond`
    // addresses are counted in one second; a further one is refused until the next.
    static constexpr int connectionsPerAddressPerSecond = 4;
    static constexpr int addressesPerSecond = 4096;
    // Connections past an address's rate wait for the next second rather than being closed, up
    // to as many again per address and `deferredLimit` in all (when full, the address holding
    // the most gives up its newest, as `PeerGiveWay` allows): users behind one router answered
    // together all get in, and a flood gains nothing, its waiting ones counting in its next
    // second's share.
    static constexpr int deferredLimit = 64;

    struct Datagram {
        QByteArray bytes;
        QString sourceIP;
        bool operator==(const Datagram &) const = default;
    };
    struct State {
        enum class Kind { off, listening, failed };
        Kind kind = Kind::off;
        int port = 0;
        QString reason;
        bool operator==(const State &) const = default;
    };

    explicit ActiveModeListener(QObject *parent = nullptr);
    ~ActiveModeListener() override;

    // Port 0 lets the system choose (up to five tries for a TCP port whose UDP twin is free).
    void start(int port, std::function<void(Datagram)> onDatagram, std::function<void(qintptr)> onPeer);
    void stop();
    const State &state() const { return m_state; }
    // 1 to 1600 bytes, from the active port when listening; nothing reports the outcome.
    void send(const QByteArray &bytes, const HubEndpoint &to);

    qsizetype pendingDatagrams() const;
    qint64 droppedDatagrams() const;

    struct Intake; // shared with the reading thread

signals:
    // The state changed on its own: the port was lost while listening (the system closed the
    // TCP listener or the UDP socket). The sockets are then closed and the state is failed.
    void stateChanged();

private:
    bool bindUDP(int port);
    void closeSockets();
    void deliverBatch();
    // What the reading thread posts: a batch to hand on, or the news that the socket is gone.
    Q_INVOKABLE void takeIntake();
    // Counts a connection of `address` in this second; false when the address had its share.
    bool allowConnection(quint32 address);
    void incoming(qintptr descriptor);
    // Keeps a connection past its address's rate for the next second; false when it cannot wait.
    bool defer(quint32 address, qintptr descriptor);
    void takeDeferred();
    void restartWindowIfDue();
    void closeDeferred();
    void lose();

    State m_state;
    std::unique_ptr<QTcpServer> m_server;
    int m_udp = -1;
    std::shared_ptr<Intake> m_intake;
    std::unique_ptr<DatagramReader> m_reader;
    std::function<void(Datagram)> m_onDatagram;
    std::function<void(qintptr)> m_onPeer;
    std::map<quint32, int> m_connectionsByAddress; // this second's, by the peer's IPv4 address
    std::map<quint32, std::vector<qintptr>> m_deferred; // waiting for the next second, oldest first
    int m_deferredCount = 0;
    QTimer m_deferredTimer;
    QElapsedTimer m_window;
};
