#pragma once
// A client-to-client TLS connection of our own over OpenSSL, seen by its users as a QTcpSocket:
// they read, write and watch its signals as with a plain one. Unlike QSslSocket, which encrypts
// and sends on one thread, large writes are encrypted on a thread of the connection's own while
// the socket's thread hands the previous records to the kernel, so an upload over TLS is not
// held to the speed of one core doing both. Small writes (commands) are encrypted at once.
//
// The TLS session is only touched under one lock: the socket's thread decrypts what arrives,
// the encrypting thread encrypts, and the records either makes go out in the order they were
// made. Everything else (the state, the signals, the kernel socket) lives on the socket's thread.
//
// Certificates are self-signed and never checked against authorities. A server offers our
// identity and asks the peer for none; a client offers ours and, when the hub told us what to
// expect, holds the peer to that keyprint before any of our data goes out.
#include "BrindleApp/hublink/HubKeyprint.h"

#include <QByteArray>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class PeerTLSIdentity;
class QSocketNotifier;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

class PeerTLSSocket final : public QTcpSocket {
    Q_OBJECT
public:
    // Writes at least this large go to the encrypting thread; smaller ones are encrypted at once.
    static constexpr qint64 handOff = 65536;
    // The most the encrypting thread takes at a time before letting the reader have the session.
    static constexpr qint64 encryptPiece = 65536;
    // A close asked for before the handshake ended waits this long for it, then the connection
    // fails with a time-out: whoever asked for the close may no longer be watching.
    static constexpr int closingHandshakeMilliseconds = 15000;
    // After our close notice and our end of the stream, the peer has this long to end its side
    // before the connection is dropped (everything of ours is with the kernel by then).
    static constexpr int lingerMilliseconds = 10000;

    enum class PeerCheck {
        keyprint, // the expected keyprint, or anything (logged) when none was given
        none,     // NMDC: the hub tells no keyprint, the link is encrypted but the peer unknown
    };

    // A client for `connectToHostEncrypted`; nothing when OpenSSL refuses our identity.
    static std::unique_ptr<PeerTLSSocket> client(const std::shared_ptr<const PeerTLSIdentity> &identity,
                                                 const std::optional<HubKeyprint> &expected,
                                                 PeerCheck check = PeerCheck::keyprint);
    // Takes over the accepted connection `descriptor` and answers its handshake with our
    // identity; nothing (and the descriptor left to the caller) when that cannot start.
    static std::unique_ptr<PeerTLSSocket> server(qintptr descriptor, const std::shared_ptr<const PeerTLSIdentity> &identity);
    ~PeerTLSSocket() override;

    void connectToHostEncrypted(const QString &host, quint16 port);
    // The handshake is over (and the peer passed its check): data flows.
    bool isEncrypted() const { return m_encrypted; }
    // Queues `bytes` without a copy; the same as `write` otherwise.
    void send(const QByteArray &bytes);

    qint64 bytesAvailable() const override;
    // Everything written and not yet taken by the kernel, plain or encrypted.
    qint64 bytesToWrite() const override;
    void close() override;
    // Ends the connection once everything written went out, with a close notice last; the end
    // comes when the peer ended its side too. Before the handshake ends, what was written waits
    // for it (and for the peer's check) and goes out first.
    void disconnectFromHost() override;
    // The kernel socket under the TLS, for asking the kernel what it still holds of ours.
    qintptr kernelDescriptor() const;
    void setReadBufferSize(qint64 size) override;
    void setSocketOption(QAbstractSocket::SocketOption option, const QVariant &value) override;
    QVariant socketOption(QAbstractSocket::SocketOption option) override;

signals:
    void encrypted();

protected:
    bool event(QEvent *e) override;
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 skipData(qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    struct Session;

    PeerTLSSocket(std::unique_ptr<Session> session, PeerCheck check, std::optional<HubKeyprint> expected);
    void watchPlain();
    void dropPlain();
    void plainConnected();
    void plainReadable();
    void plainEnded();
    void plainFailed(QAbstractSocket::SocketError error);
    // Feeds what the plain socket holds through TLS, up to the read limit; false once the
    // connection failed (handshake or record error).
    bool takeIn();
    bool handshake();
    bool decrypt();
    void fail(QAbstractSocket::SocketError error, const QString &text);
    void becomeUnconnected();
    bool writable() const;
    bool encryptionPending() const; // bytes wait for or are with the encrypting thread
    void sendEncrypted(const QByteArray &bytes); // after the handshake, in order
    void queuePlain(const QByteArray &bytes);
    void encryptNow(const char *data, qint64 size);
    void drainRecords(); // under the session lock
    void startEncrypting();
    void encryptLoop(); // the encrypting thread
    void postSend();
    void sendRecords(bool insideWrite);
    qint64 flushBacklog(); // bytes handed to the kernel, or -1 when the connection failed
    void announce();
    void finishClosing();
    void endOurSide();
    void dropIncoming();
    void deadlinePassed();
    void stopEncrypting();

    std::unique_ptr<Session> m_session;
    std::unique_ptr<QTcpSocket> m_plain;
    const PeerCheck m_check;
    const std::optional<HubKeyprint> m_expected;
    bool m_encrypted = false;
    bool m_closing = false; // the user asked for a graceful end once everything is out
    bool m_closeNotified = false; // our close notice is made
    bool m_ourSideEnded = false;  // notice and end of stream are with the kernel; the peer's end awaited
    bool m_pullPosted = false;
    bool m_announcePosted = false;
    qint64 m_announced = 0; // handed to the kernel, bytesWritten not yet told
    std::deque<QByteArray> m_early; // written before the handshake ended
    qint64 m_earlyBytes = 0;
    std::deque<QByteArray> m_in; // decrypted, not yet read
    qint64 m_inBytes = 0;
    qint64 m_inOffset = 0; // into m_in.front()
    qint64 m_readLimit = 0;
    std::deque<QByteArray> m_backlog; // encrypted, the kernel had no room yet
    qint64 m_backlogBytes = 0;
    qint64 m_backlogOffset = 0; // into m_backlog.front()
    std::unique_ptr<QSocketNotifier> m_writable;
    QTimer m_deadline; // a pending close's handshake, or the peer's end after ours

    // Shared with the encrypting thread.
    std::mutex m_sslLock; // the session and its two memory BIOs
    mutable std::mutex m_queueLock;
    std::condition_variable m_work;
    std::deque<QByteArray> m_plainOut; // to encrypt, in order
    qint64 m_plainOutBytes = 0;        // queued or being encrypted
    std::deque<QByteArray> m_records;  // encrypted, for the kernel, in order
    qint64 m_recordBytes = 0;
    bool m_stop = false;
    bool m_broken = false; // the session failed while encrypting
    std::atomic<bool> m_sendPosted = false;
    std::thread m_encrypter;
};
