#pragma once
// Active mode: one port number on which other clients reach us, TCP for their connections and
// UDP for their search results, and from which our UDP answers leave. Inbound connections are
// admitted at a bounded rate and passed on as descriptors (to the peer inbox); datagrams are
// read with their true size on a thread of their own, so a flood never holds the main thread,
// and handed to it in bounded batches. The object itself belongs to the main thread.
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/peers/ListenerAdmission.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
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
    // Inbound connections are let in by `ListenerAdmission`'s rule: so many a second per address,
    // those past it waiting for the next second.
    static constexpr int connectionsPerAddressPerSecond = ListenerAdmission::connectionsPerAddressPerSecond;
    static constexpr int addressesPerSecond = ListenerAdmission::addressesPerSecond;
    static constexpr int deferredLimit = ListenerAdmission::deferredLimit;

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
    void incoming(qintptr descriptor);
    // Lets in the connections that waited, once their second has come.
    void takeDeferred();
    void closeDeferred();
    void lose();

    State m_state;
    std::unique_ptr<QTcpServer> m_server;
    int m_udp = -1;
    std::shared_ptr<Intake> m_intake;
    std::unique_ptr<DatagramReader> m_reader;
    std::function<void(Datagram)> m_onDatagram;
    std::function<void(qintptr)> m_onPeer;
    ListenerAdmission m_admission;
    QTimer m_deferredTimer;
};
