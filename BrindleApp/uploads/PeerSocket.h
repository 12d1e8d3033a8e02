#pragma once
// The byte pipe of one upload connection over a QTcpSocket or a PeerTLSSocket (its TLS set-up
// belongs to whoever made it). Reading ahead is bounded: Qt stops taking bytes from the kernel
// once 64 KiB wait, so a peer that floods us is held back by TCP. A peer silent for the idle
// time ends the connection with `timeout`; every other network problem is `connectionFailed`.
// One reader and one writer at a time, on the socket's own thread.
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/uploads/UploadTypes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <optional>

class InboundPeer;
class PeerTLSSocket;

class PeerSocket {
public:
    static constexpr qint64 readAhead = 65536;
    static constexpr qint64 readLimit = 16384;
    // A dialled peer that has not answered the TCP connection by then is given up.
    static constexpr int connectMilliseconds = 15000;
    // Over TLS a send may return while this much still waits to be encrypted or sent, so the
    // next chunk is read while the last one is encrypted; `drained` waits for the rest.
    static constexpr qint64 sendWindow = 1048576;
    // The longest pause between two looks at what the kernel still holds of ours.
    static constexpr int deliveryPauseLimit = 20;
    // How often a send waiting for room asks the kernel what the peer acknowledged.
    static constexpr int acknowledgedPauseLimit = 500;

    // `prefix`: bytes an inbound greeting already read, handed out before anything else.
    PeerSocket(std::unique_ptr<QTcpSocket> socket, int idleMilliseconds, QByteArray prefix = {}, bool secure = false,
               bool greeted = false);
    // A connection to `endpoint` that `open()` makes: plain TCP, or TLS over the given socket,
    // which carries its TLS set-up already.
    static std::shared_ptr<PeerSocket> dial(const HubEndpoint &endpoint, int idleMilliseconds,
                                            std::unique_ptr<PeerTLSSocket> tls = nullptr);
    // The connection of a peer that the inbox greeted, with the bytes the greeting read; none
    // when someone took the connection already.
    static std::shared_ptr<PeerSocket> adopt(InboundPeer &peer, int idleMilliseconds);
    ~PeerSocket();
    PeerSocket(const PeerSocket &) = delete;
    PeerSocket &operator=(const PeerSocket &) = delete;

    bool secure() const { return m_secure; }
    bool greeted() const { return m_greeted; }
    // The address of a peer that connected to us; none for one we dialled.
    const std::optional<QString> &inboundRemote() const { return m_inboundRemote; }

    // Waits until the connection is up (bounded by the idle time).
    QCoro::Task<std::optional<PeerUploadError>> open();
    // Up to `maximum` bytes; nothing when the peer closed the stream and every byte was taken.
    QCoro::Task<Result<std::optional<QByteArray>, PeerUploadError>> receive(qint64 maximum);
    // Returns once the connection has taken the bytes (over TLS: all but `sendWindow` of them).
    QCoro::Task<std::optional<PeerUploadError>> send(QByteArray bytes);
    // Returns once every byte sent left us and the peer's side acknowledged it: an answer is
    // served then, not while its tail still waits in the kernel. An error when that cannot be
    // told (no descriptor to be had to ask the kernel with, or the kernel does not answer).
    QCoro::Task<std::optional<PeerUploadError>> drained();
    void close();

    // Whether the peer closed its side while we still had the connection (Qt then counts it
    // unconnected, though what the kernel holds of ours may still be on its way).
    bool peerClosed() const;
    // What the peer acknowledged of ours so far, as the kernel counts it; none when it cannot
    // tell (the connection is gone, or the kernel is too old to count).
    std::optional<qint64> acknowledged() const { return kernelAcknowledged(descriptor()); }

    // Resumes on the next sign of life of `socket` (bytes read or written, connected, closed,
    // an error): true; or after `milliseconds` of silence: false.
    static QCoro::Task<bool> activity(QAbstractSocket *socket, int milliseconds);
    // The next connection of `listener` (for a TLS listener, once its handshake is over), owned
    // by the caller; nothing after `milliseconds` without one.
    static QCoro::Task<std::unique_ptr<QTcpSocket>> accept(QTcpServer &listener, int milliseconds);

private:
    PeerUploadError failure() const { return m_timedOut ? PeerUploadError::timeout : PeerUploadError::connectionFailed; }

    void noDelay();
    qint64 unsent() const { return m_socket->bytesToWrite(); }
    QCoro::Task<std::optional<PeerUploadError>> waitForRoom(qint64 left);
    int descriptor() const; // the kernel socket, under the TLS if any
    // Bytes the kernel holds on `fd` that the peer did not acknowledge; none when the
    // connection is gone or the kernel cannot tell.
    static std::optional<qint64> kernelUnsent(int fd);
    // The bytes of `fd` the peer acknowledged so far, as the kernel counts them (over TLS the
    // encrypted bytes); none when the connection is gone, on a socket that is not TCP and on a
    // kernel too old to count.
    static std::optional<qint64> kernelAcknowledged(int fd);
    QCoro::Task<std::optional<PeerUploadError>> delivered();
    qint64 writeDirect(const QByteArray &bytes);
    QCoro::Task<bool> waitUntil(bool (*ready)(const QTcpSocket &), int milliseconds);

    std::unique_ptr<QTcpSocket> m_socket;
    std::optional<HubEndpoint> m_target; // dialled, not yet connected
    std::optional<QString> m_inboundRemote;
    int m_idle;
    QByteArray m_prefix;
    bool m_secure;
    bool m_greeted;
    bool m_timedOut = false;
    bool m_closed = false; // closed by us
};
