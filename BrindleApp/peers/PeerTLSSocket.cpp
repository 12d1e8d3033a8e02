#include "BrindleApp/peers/PeerTLSSocket.h"

#include "BrindleApp/peers/PeerTLS.h"
#include "BrindleApp/platform/LogCategories.h"
#include "BrindleApp/platform/ThreadSanitizer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QNetworkProxy>
#include <QPointer>
#include <QSocketNotifier>
#include <QVariant>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <sys/socket.h>
#include <sys/uio.h>

Q_DECLARE_LOGGING_CATEGORY(lcPeerTransfer)

namespace {

// How much of what arrived is decrypted at a time, and the most one read takes from the kernel.
constexpr qint64 decryptPiece = 65536;
constexpr qint64 plainPull = 262144;
// The socket's thread is woken to send once this much is encrypted (or nothing more waits): one
// wake-up and one large write to the kernel instead of one per piece, and fewer, fuller reads for
// the peer.
constexpr qint64 sendBatch = 262144;

// The encrypting thread's word to the socket's thread that records are ready. Qt's posted-event
// queue orders the hand-over inside a library that ThreadSanitizer cannot see into, so under that
// sanitizer it is told here: made and released on the encrypting thread, acquired on the socket's
// thread before anything of it is read, and freed there by Qt after that.
class SendEvent final : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const QEvent::Type registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    SendEvent() : QEvent(kind()) { threadsanitizer::release(this); }
};

// OpenSSL keeps its errors in a queue per thread, shared with every other user of it on that
// thread (Qt's own TLS for downloads among them), and `SSL_get_error` reads any error there as
// this session's. Each call on the session starts with the queue empty, so what another user
// left behind does not turn a routine "want more bytes" into a failed connection.
void freshErrors() { ERR_clear_error(); }

QString lastOpenSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("TLS error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

// The records OpenSSL makes are appended straight to the buffer the kernel is later given. A
// memory BIO would hold each record in a buffer of its own first (zeroed as it grows) and copy it
// out again: two more passes over every byte sent, most of the encrypting thread's time besides
// the cipher itself.
int appendRecords(BIO *bio, const char *data, size_t size, size_t *written)
{
    static_cast<QByteArray *>(BIO_get_data(bio))->append(data, qsizetype(size));
    *written = size;
    return 1;
}

long recordsControl(BIO *, int command, long, void *)
{
    // Everything written is already ours: a flush always succeeds, nothing waits inside.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int recordsCreated(BIO *bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD *recordSink()
{
    static const BIO_METHOD *const method = [] {
        BIO_METHOD *made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "peer-tls records");
        if (made && (BIO_meth_set_write_ex(made, appendRecords) != 1 || BIO_meth_set_ctrl(made, recordsControl) != 1
                     || BIO_meth_set_create(made, recordsCreated) != 1)) {
            BIO_meth_free(made);
            made = nullptr;
        }
        return made;
    }();
    return method;
}

// Room for the records of `size` plain bytes: full records of 16 KiB, each with its header, type
// and tag, so that appending them never moves what came before.
qsizetype recordRoom(qint64 size) { return qsizetype(size + (size / 16384 + 2) * 64); }

}

struct PeerTLSSocket::Session {
    SSL_CTX *context = nullptr;
    SSL *ssl = nullptr;
    BIO *in = nullptr;  // what the peer sent, for OpenSSL to read
    BIO *out = nullptr; // appends the records OpenSSL makes to `records`
    QByteArray records; // made, not yet queued for the kernel

    ~Session()
    {
        SSL_free(ssl); // frees both BIOs
        SSL_CTX_free(context);
    }

    static std::unique_ptr<Session> make(const std::shared_ptr<const PeerTLSIdentity> &identity, bool server)
    {
        auto made = std::make_unique<Session>();
        made->context = SSL_CTX_new(TLS_method());
        if (!made->context)
            return nullptr;
        SSL_CTX_set_min_proto_version(made->context, TLS1_2_VERSION);
        // Every connection is a new one: no tickets, no session cache.
        SSL_CTX_set_num_tickets(made->context, 0);
        SSL_CTX_set_session_cache_mode(made->context, SSL_SESS_CACHE_OFF);
        // All three TLS 1.3 suites stay on offer. AES-128-GCM comes first, and ours is the order
        // when a peer dials us: on a fast link the cipher is a large share of both ends' work,
        // and it takes two thirds of AES-256-GCM's time on processors with AES instructions
        // (uploads measured 15 % faster).
        SSL_CTX_set_ciphersuites(made->context, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
        SSL_CTX_set_options(made->context, SSL_OP_CIPHER_SERVER_PREFERENCE);
        // Peers bring self-signed certificates; a dialled peer is held to its keyprint once
        // the handshake is over, and a peer that dials us is not asked for one.
        SSL_CTX_set_verify(made->context, SSL_VERIFY_NONE, nullptr);
        if (identity && !identity->certificate().isNull()) {
            const QByteArray der = identity->certificate().toDer();
            const auto *c = reinterpret_cast<const unsigned char *>(der.constData());
            X509 *certificate = d2i_X509(nullptr, &c, long(der.size()));
            QByteArray keyDer = identity->key().toDer();
            const auto *k = reinterpret_cast<const unsigned char *>(keyDer.constData());
            EVP_PKEY *key = d2i_AutoPrivateKey(nullptr, &k, long(keyDer.size()));
            keyDer.fill('\0');
            const bool used = certificate && key && SSL_CTX_use_certificate(made->context, certificate) == 1
                && SSL_CTX_use_PrivateKey(made->context, key) == 1 && SSL_CTX_check_private_key(made->context) == 1;
            X509_free(certificate);
            EVP_PKEY_free(key);
            if (!used) {
                ERR_clear_error();
                return nullptr;
            }
        } else if (server) {
            return nullptr; // a server without a certificate has nothing to offer
        }
        made->ssl = SSL_new(made->context);
        made->in = BIO_new(BIO_s_mem());
        const BIO_METHOD *sink = recordSink();
        made->out = sink ? BIO_new(sink) : nullptr;
        if (made->out)
            BIO_set_data(made->out, &made->records);
        if (!made->ssl || !made->in || !made->out) {
            BIO_free(made->in);
            BIO_free(made->out);
            return nullptr;
        }
        // An empty input is "try again later", not the end of the stream.
        BIO_set_mem_eof_return(made->in, -1);
        SSL_set_bio(made->ssl, made->in, made->out);
        if (server)
            SSL_set_accept_state(made->ssl);
        else
            SSL_set_connect_state(made->ssl);
        return made;
    }
};

std::unique_ptr<PeerTLSSocket> PeerTLSSocket::client(const std::shared_ptr<const PeerTLSIdentity> &identity,
                                                     const std::optional<HubKeyprint> &expected, PeerCheck check)
{
    auto session = Session::make(identity, false);
    if (!session)
        return nullptr;
    if (check == PeerCheck::keyprint && !expected)
        qCInfo(lcPeerTransfer, "peer-tls without expected keyprint: any certificate is accepted");
    std::unique_ptr<PeerTLSSocket> socket(new PeerTLSSocket(std::move(session), check, expected));
    return socket;
}

std::unique_ptr<PeerTLSSocket> PeerTLSSocket::server(qintptr descriptor,
                                                     const std::shared_ptr<const PeerTLSIdentity> &identity)
{
    auto session = Session::make(identity, true);
    if (!session)
        return nullptr;
    std::unique_ptr<PeerTLSSocket> socket(new PeerTLSSocket(std::move(session), PeerCheck::none, std::nullopt));
    if (!socket->m_plain->setSocketDescriptor(descriptor))
        return nullptr;
    socket->plainConnected();
    // Bytes of the handshake may already wait in the kernel.
    QMetaObject::invokeMethod(socket.get(), &PeerTLSSocket::plainReadable, Qt::QueuedConnection);
    return socket;
}

PeerTLSSocket::PeerTLSSocket(std::unique_ptr<Session> session, PeerCheck check, std::optional<HubKeyprint> expected)
    : m_session(std::move(session)), m_plain(std::make_unique<QTcpSocket>()), m_check(check),
      m_expected(std::move(expected))
{
    // A peer's own address is never reached through a proxy.
    m_plain->setProxy(QNetworkProxy::NoProxy);
    setProxy(QNetworkProxy::NoProxy);
    watchPlain();
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &PeerTLSSocket::deadlinePassed);
}

PeerTLSSocket::~PeerTLSSocket()
{
    stopEncrypting();
    dropPlain();
    // Gone without a word: nobody is told of a connection that ends with its owner.
    setSocketState(QAbstractSocket::UnconnectedState);
}

void PeerTLSSocket::dropPlain()
{
    // The notifier watches the plain socket's descriptor: it goes before the descriptor does.
    // What never went out stays counted in `bytesToWrite`: a writer waiting for it to drain must
    // learn that it did not, not that it did.
    m_writable.reset();
    m_plain->disconnect(this);
    m_plain->abort();
}

void PeerTLSSocket::watchPlain()
{
    QTcpSocket *plain = m_plain.get();
    connect(plain, &QAbstractSocket::connected, this, &PeerTLSSocket::plainConnected);
    connect(plain, &QIODevice::readyRead, this, &PeerTLSSocket::plainReadable);
    connect(plain, &QAbstractSocket::disconnected, this, &PeerTLSSocket::plainEnded);
    connect(plain, &QAbstractSocket::errorOccurred, this, &PeerTLSSocket::plainFailed);
    connect(plain, &QIODevice::bytesWritten, this, [this](qint64 n) {
        QPointer alive(this);
        emit bytesWritten(n);
        if (alive && m_closing)
            finishClosing();
    });
}

void PeerTLSSocket::connectToHostEncrypted(const QString &host, quint16 port)
{
    if (state() != QAbstractSocket::UnconnectedState)
        return;
    setPeerName(host);
    setPeerPort(port);
    // Open from the start, as a socket is: what is written before the handshake ends waits.
    QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    setSocketState(QAbstractSocket::ConnectingState);
    emit stateChanged(QAbstractSocket::ConnectingState);
    m_plain->connectToHost(host, port);
}

void PeerTLSSocket::plainConnected()
{
    setLocalAddress(m_plain->localAddress());
    setLocalPort(m_plain->localPort());
    setPeerAddress(m_plain->peerAddress());
    setPeerPort(m_plain->peerPort());
    if (!isOpen())
        QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    setSocketState(QAbstractSocket::ConnectedState);
    QPointer alive(this);
    emit stateChanged(QAbstractSocket::ConnectedState);
    if (!alive)
        return;
    emit connected();
    if (!alive)
        return;
    if (m_closing && state() != QAbstractSocket::ClosingState) {
        // A close asked for while connecting: it waits for the handshake, as the writes before it do.
        setSocketState(QAbstractSocket::ClosingState);
        emit stateChanged(QAbstractSocket::ClosingState);
        if (!alive)
            return;
    }
    handshake();
}

void PeerTLSSocket::plainReadable()
{
    m_pullPosted = false;
    if (state() == QAbstractSocket::UnconnectedState)
        return;
    if (m_ourSideEnded) {
        dropIncoming();
        return;
    }
    const qint64 before = m_inBytes;
    if (!takeIn())
        return;
    if (m_inBytes > before)
        emit readyRead();
}

bool PeerTLSSocket::takeIn()
{
    while (m_plain->bytesAvailable() > 0 && (m_readLimit <= 0 || m_inBytes < m_readLimit)) {
        const QByteArray bytes = m_plain->read(std::min(m_plain->bytesAvailable(), plainPull));
        {
            std::lock_guard ssl(m_sslLock);
            BIO_write(m_session->in, bytes.constData(), int(bytes.size()));
        }
        if (!m_encrypted && !handshake())
            return false;
        if (m_encrypted && !decrypt())
            return false;
    }
    return true;
}

bool PeerTLSSocket::handshake()
{
    int done = 0;
    int error = SSL_ERROR_NONE;
    {
        std::lock_guard ssl(m_sslLock);
        freshErrors();
        done = SSL_do_handshake(m_session->ssl);
        if (done != 1)
            error = SSL_get_error(m_session->ssl, done);
        drainRecords();
    }
    sendRecords(false);
    if (done != 1) {
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            return true;
        fail(QAbstractSocket::SslHandshakeFailedError, lastOpenSslError());
        return false;
    }
    QByteArray presented;
    if (X509 *certificate = SSL_get1_peer_certificate(m_session->ssl)) {
        unsigned char *der = nullptr;
        const int n = i2d_X509(certificate, &der);
        if (n > 0 && der)
            presented = QByteArray(reinterpret_cast<const char *>(der), n);
        OPENSSL_free(der);
        X509_free(certificate);
    }
    if (m_check == PeerCheck::keyprint && m_expected
        && (presented.isEmpty() || HubKeyprint::fromCertificate(presented) != *m_expected)) {
        qCWarning(lcPeerTransfer, "peer-tls keyprint mismatch");
        fail(QAbstractSocket::SslHandshakeFailedError, QStringLiteral("keyprint mismatch"));
        return false;
    }
    m_encrypted = true;
    m_deadline.stop();
    // What was written while the handshake ran goes out first, in order, before anyone told of
    // the handshake can write more; a close asked for meanwhile has waited for it.
    QPointer alive(this);
    while (!m_early.empty()) {
        const QByteArray bytes = std::move(m_early.front());
        m_early.pop_front();
        {
            std::lock_guard queue(m_queueLock);
            m_earlyBytes -= bytes.size();
        }
        sendEncrypted(bytes);
        if (!alive || state() == QAbstractSocket::UnconnectedState)
            return false;
    }
    emit encrypted();
    if (!alive || state() == QAbstractSocket::UnconnectedState)
        return false;
    if (m_closing)
        finishClosing();
    return alive && state() != QAbstractSocket::UnconnectedState;
}

bool PeerTLSSocket::decrypt()
{
    bool ended = false;
    bool broken = false;
    {
        std::lock_guard ssl(m_sslLock);
        for (;;) {
            if (m_in.empty() || m_in.back().size() >= decryptPiece) {
                m_in.emplace_back();
                m_in.back().reserve(decryptPiece);
            }
            QByteArray &tail = m_in.back();
            const qsizetype had = tail.size();
            tail.resize(decryptPiece);
            freshErrors();
            const int n = SSL_read(m_session->ssl, tail.data() + had, int(decryptPiece - had));
            tail.resize(had + std::max(n, 0));
            if (n > 0) {
                m_inBytes += n;
                continue;
            }
            const int error = SSL_get_error(m_session->ssl, n);
            if (error == SSL_ERROR_ZERO_RETURN)
                ended = true; // the peer's close_notify: what came before it stands
            else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                broken = true;
            break;
        }
        if (m_in.size() > 1 && m_in.back().isEmpty())
            m_in.pop_back();
        drainRecords();
    }
    sendRecords(false);
    if (broken) {
        fail(QAbstractSocket::SslInternalError, lastOpenSslError());
        return false;
    }
    if (ended)
        QMetaObject::invokeMethod(this, &PeerTLSSocket::plainEnded, Qt::QueuedConnection);
    return true;
}

void PeerTLSSocket::plainEnded()
{
    if (state() == QAbstractSocket::UnconnectedState)
        return;
    if (m_ourSideEnded) {
        // Both ends are closed, ours with everything it had before it: a clean end.
        dropIncoming();
        m_deadline.stop();
        dropPlain();
        becomeUnconnected();
        return;
    }
    // Everything the peer sent before it closed is handed out.
    const qint64 before = m_inBytes;
    m_readLimit = 0;
    if (!takeIn())
        return;
    stopEncrypting();
    dropPlain();
    QPointer alive(this);
    if (m_inBytes > before)
        emit readyRead();
    if (!alive)
        return;
    // Our own close ends cleanly once everything went out; a peer that leaves before then ends it
    // as it would any time, and what never went out stays counted.
    if (state() == QAbstractSocket::ClosingState && bytesToWrite() == 0) {
        becomeUnconnected();
        return;
    }
    setSocketError(QAbstractSocket::RemoteHostClosedError);
    setErrorString(QStringLiteral("The remote host closed the connection"));
    emit errorOccurred(QAbstractSocket::RemoteHostClosedError);
    if (alive)
        becomeUnconnected();
}

void PeerTLSSocket::plainFailed(QAbstractSocket::SocketError error)
{
    // A close by the peer comes as `disconnected` too, after the bytes it sent before.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    fail(error, m_plain->errorString());
}

void PeerTLSSocket::fail(QAbstractSocket::SocketError error, const QString &text)
{
    if (state() == QAbstractSocket::UnconnectedState)
        return;
    stopEncrypting();
    m_deadline.stop();
    dropPlain();
    setSocketError(error);
    setErrorString(text);
    QPointer alive(this);
    emit errorOccurred(error);
    if (alive)
        becomeUnconnected();
}

void PeerTLSSocket::becomeUnconnected()
{
    if (state() == QAbstractSocket::UnconnectedState)
        return;
    const bool wasConnected = state() == QAbstractSocket::ConnectedState || state() == QAbstractSocket::ClosingState;
    setSocketState(QAbstractSocket::UnconnectedState);
    QPointer alive(this);
    emit stateChanged(QAbstractSocket::UnconnectedState);
    if (alive && wasConnected)
        emit disconnected();
}

qint64 PeerTLSSocket::bytesAvailable() const { return m_inBytes + QIODevice::bytesAvailable(); }

qint64 PeerTLSSocket::bytesToWrite() const
{
    std::lock_guard queue(m_queueLock);
    return m_earlyBytes + m_plainOutBytes + m_recordBytes + m_backlogBytes + m_plain->bytesToWrite();
}

qint64 PeerTLSSocket::readData(char *data, qint64 maxSize)
{
    qint64 done = 0;
    while (done < maxSize && !m_in.empty()) {
        QByteArray &front = m_in.front();
        const qint64 n = std::min(maxSize - done, qint64(front.size()) - m_inOffset);
        std::memcpy(data + done, front.constData() + m_inOffset, size_t(n));
        done += n;
        m_inOffset += n;
        if (m_inOffset >= front.size() && (m_in.size() > 1 || front.size() >= decryptPiece)) {
            m_in.pop_front();
            m_inOffset = 0;
        } else if (m_inOffset >= front.size()) {
            front.clear(); // the last piece is filled again in place
            m_inOffset = 0;
            break;
        }
    }
    m_inBytes -= done;
    // Room again: take what the kernel holds, on the next turn so no reader is re-entered.
    if (!m_pullPosted && state() == QAbstractSocket::ConnectedState && m_plain->bytesAvailable() > 0
        && (m_readLimit <= 0 || m_inBytes < m_readLimit)) {
        m_pullPosted = true;
        QMetaObject::invokeMethod(this, &PeerTLSSocket::plainReadable, Qt::QueuedConnection);
    }
    if (done == 0 && state() == QAbstractSocket::UnconnectedState)
        return -1;
    return done;
}

qint64 PeerTLSSocket::skipData(qint64 maxSize)
{
    QByteArray discard(std::min(maxSize, m_inBytes), Qt::Uninitialized);
    return readData(discard.data(), discard.size());
}

bool PeerTLSSocket::writable() const
{
    const auto now = state();
    const bool opening = now == QAbstractSocket::ConnectingState || now == QAbstractSocket::HostLookupState;
    return (now == QAbstractSocket::ConnectedState || opening) && !m_closing;
}

bool PeerTLSSocket::encryptionPending() const
{
    std::lock_guard queue(m_queueLock);
    return m_plainOutBytes > 0;
}

qint64 PeerTLSSocket::writeData(const char *data, qint64 size)
{
    if (!writable())
        return -1;
    // A short write is encrypted from the caller's bytes at once; a long one is copied for the
    // encrypting thread, as is anything behind a handshake or a long write still under way.
    if (m_encrypted && size < handOff && !encryptionPending())
        encryptNow(data, size);
    else
        send(QByteArray(data, size));
    return size;
}

void PeerTLSSocket::send(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !writable())
        return;
    if (!m_encrypted) {
        m_early.push_back(bytes);
        std::lock_guard queue(m_queueLock);
        m_earlyBytes += bytes.size();
        return;
    }
    sendEncrypted(bytes);
}

void PeerTLSSocket::sendEncrypted(const QByteArray &bytes)
{
    if (bytes.size() < handOff && !encryptionPending())
        encryptNow(bytes.constData(), bytes.size());
    else
        queuePlain(bytes);
}

void PeerTLSSocket::encryptNow(const char *data, qint64 size)
{
    bool broken = false;
    {
        std::lock_guard ssl(m_sslLock);
        freshErrors();
        m_session->records.reserve(recordRoom(size));
        broken = SSL_write(m_session->ssl, data, int(size)) != int(size);
        drainRecords();
        if (broken) {
            // Never sent: it stays counted in `bytesToWrite`, as what the encrypting thread
            // could not encrypt does, so a writer waiting for it learns that it did not go out.
            std::lock_guard queue(m_queueLock);
            m_plainOutBytes += size;
        }
    }
    if (broken) {
        fail(QAbstractSocket::SslInternalError, lastOpenSslError());
        return;
    }
    sendRecords(true);
}

void PeerTLSSocket::drainRecords()
{
    if (m_session->records.isEmpty())
        return;
    QByteArray records = std::exchange(m_session->records, QByteArray());
    std::lock_guard queue(m_queueLock);
    m_recordBytes += records.size();
    m_records.push_back(std::move(records));
}

void PeerTLSSocket::queuePlain(const QByteArray &bytes)
{
    if (!m_encrypter.joinable()) {
        try {
            m_encrypter = std::thread([this] { encryptLoop(); });
        } catch (const std::system_error &) {
            // No thread to be had: slower, but the bytes still go out, in order.
            if (!encryptionPending()) {
                encryptNow(bytes.constData(), bytes.size());
                return;
            }
        }
    }
    {
        std::lock_guard queue(m_queueLock);
        m_plainOut.push_back(bytes);
        m_plainOutBytes += bytes.size();
    }
    m_work.notify_one();
}

void PeerTLSSocket::encryptLoop()
{
    for (;;) {
        QByteArray piece;
        {
            std::unique_lock queue(m_queueLock);
            m_work.wait(queue, [this] { return m_stop || !m_plainOut.empty(); });
            if (m_stop)
                return;
            piece = m_plainOut.front();
            m_plainOut.pop_front();
        }
        for (qint64 at = 0; at < piece.size();) {
            const qint64 n = std::min(encryptPiece, piece.size() - at);
            bool handOver = true;
            {
                std::lock_guard ssl(m_sslLock);
                freshErrors();
                m_session->records.reserve(recordRoom(n));
                const bool written = SSL_write(m_session->ssl, piece.constData() + at, int(n)) == int(n);
                QByteArray records = std::exchange(m_session->records, QByteArray());
                std::lock_guard queue(m_queueLock);
                if (!written) {
                    m_broken = true;
                    m_stop = true;
                } else {
                    m_recordBytes += records.size();
                    if (!records.isEmpty())
                        m_records.push_back(std::move(records));
                    m_plainOutBytes -= n;
                    handOver = m_recordBytes >= sendBatch || (at + n >= piece.size() && m_plainOut.empty());
                }
            }
            if (handOver)
                postSend();
            {
                std::lock_guard queue(m_queueLock);
                if (m_stop)
                    return;
            }
            at += n;
        }
    }
}

void PeerTLSSocket::postSend()
{
    if (m_sendPosted.exchange(true))
        return;
    // Every connection's encrypting thread posts to the same socket thread's queue.
    threadsanitizer::PostingLock posting(thread());
    QCoreApplication::postEvent(this, new SendEvent);
}

bool PeerTLSSocket::event(QEvent *e)
{
    threadsanitizer::acquire(e); // before anything of the event is read here
    if (e->type() != SendEvent::kind())
        return QTcpSocket::event(e);
    m_sendPosted = false;
    sendRecords(false);
    return true;
}

void PeerTLSSocket::sendRecords(bool insideWrite)
{
    bool broken = false;
    {
        std::lock_guard queue(m_queueLock);
        for (QByteArray &records : m_records) {
            m_backlogBytes += records.size();
            m_backlog.push_back(std::move(records));
        }
        m_records.clear();
        m_recordBytes = 0;
        broken = m_broken;
    }
    if (broken) {
        fail(QAbstractSocket::SslInternalError, QStringLiteral("TLS encryption failed"));
        return;
    }
    const qint64 handed = flushBacklog();
    if (handed < 0)
        return; // failed
    m_announced += handed;
    if (m_announced == 0)
        return;
    // Inside a write the news waits for the next turn, as a socket's own would.
    if (insideWrite) {
        if (!std::exchange(m_announcePosted, true))
            QMetaObject::invokeMethod(this, &PeerTLSSocket::announce, Qt::QueuedConnection);
        return;
    }
    if (!m_announcePosted)
        announce();
}

void PeerTLSSocket::announce()
{
    m_announcePosted = false;
    const qint64 n = std::exchange(m_announced, 0);
    QPointer alive(this);
    if (n > 0)
        emit bytesWritten(n);
    if (alive && m_closing)
        finishClosing();
}

qint64 PeerTLSSocket::flushBacklog()
{
    // Straight from our buffers into the kernel, as many records as it takes in one call; the
    // rest waits here (never copied into the plain socket) until the kernel has room again.
    const int fd = int(m_plain->socketDescriptor());
    qint64 handed = 0;
    while (!m_backlog.empty() && fd >= 0) {
        iovec pieces[64];
        int count = 0;
        for (auto it = m_backlog.begin(); it != m_backlog.end() && count < 64; ++it, ++count) {
            const qint64 skip = count == 0 ? m_backlogOffset : 0;
            pieces[count].iov_base = const_cast<char *>(it->constData()) + skip;
            pieces[count].iov_len = size_t(it->size() - skip);
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = size_t(count);
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            const int error = errno;
            fail(error == EPIPE || error == ECONNRESET ? QAbstractSocket::RemoteHostClosedError
                                                        : QAbstractSocket::NetworkError,
                 QString::fromLocal8Bit(std::strerror(error)));
            return -1;
        }
        handed += n;
        m_backlogBytes -= n;
        qint64 left = n;
        while (left > 0) {
            const qint64 rest = m_backlog.front().size() - m_backlogOffset;
            if (left >= rest) {
                left -= rest;
                m_backlog.pop_front();
                m_backlogOffset = 0;
            } else {
                m_backlogOffset += left;
                left = 0;
            }
        }
    }
    if (!m_backlog.empty() && fd >= 0) {
        if (!m_writable) {
            m_writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
            connect(m_writable.get(), &QSocketNotifier::activated, this, [this] { sendRecords(false); });
        }
        m_writable->setEnabled(true);
    } else if (m_writable) {
        m_writable->setEnabled(false);
    }
    return handed;
}

void PeerTLSSocket::disconnectFromHost()
{
    if (state() == QAbstractSocket::UnconnectedState || m_closing || m_ourSideEnded)
        return;
    const bool encryptedNow = m_encrypted && state() == QAbstractSocket::ConnectedState;
    if (!encryptedNow) {
        // Before the handshake ends, with nothing written there is nothing to wait for.
        if (m_encrypted || m_early.empty()) {
            close();
            return;
        }
        // What was written waits for the handshake (and the peer's check) and goes out first,
        // then the close follows as below; a handshake that does not end in time fails.
        m_closing = true;
        m_deadline.start(closingHandshakeMilliseconds);
        // Still connecting: the socket turns to closing once connected.
        if (state() != QAbstractSocket::ConnectedState)
            return;
        setSocketState(QAbstractSocket::ClosingState);
        emit stateChanged(QAbstractSocket::ClosingState);
        return;
    }
    m_closing = true;
    setSocketState(QAbstractSocket::ClosingState);
    emit stateChanged(QAbstractSocket::ClosingState);
    finishClosing();
}

void PeerTLSSocket::finishClosing()
{
    if (!m_closing || !m_encrypted)
        return; // the handshake first
    {
        std::lock_guard queue(m_queueLock);
        if (m_plainOutBytes > 0 || m_recordBytes > 0 || !m_records.empty())
            return; // the rest of the data first
    }
    if (m_backlogBytes > 0)
        return;
    if (!m_closeNotified) {
        m_closeNotified = true;
        stopEncrypting();
        {
            std::lock_guard ssl(m_sslLock);
            freshErrors();
            SSL_shutdown(m_session->ssl);
            drainRecords();
        }
        QPointer alive(this);
        sendRecords(false);
        if (!alive || !m_closing || m_backlogBytes > 0)
            return; // ended already, or the close notice waits for room in the kernel
    }
    m_closing = false;
    endOurSide();
}

void PeerTLSSocket::endOurSide()
{
    // Everything, the close notice last, is with the kernel: our end of the stream follows it.
    // The descriptor stays open until the peer ends its side, and what the peer still sends is
    // read and dropped meanwhile: closing a socket with unread bytes resets the connection, and
    // the kernel then throws away what it had not yet delivered of ours.
    const int fd = int(m_plain->socketDescriptor());
    if (fd < 0 || ::shutdown(fd, SHUT_WR) != 0) {
        m_plain->disconnectFromHost(); // gone already: its end ends ours
        return;
    }
    m_ourSideEnded = true;
    m_plain->setReadBufferSize(0);
    m_deadline.start(lingerMilliseconds);
    dropIncoming();
}

void PeerTLSSocket::dropIncoming()
{
    if (m_plain->bytesAvailable() > 0)
        m_plain->skip(m_plain->bytesAvailable());
}

void PeerTLSSocket::deadlinePassed()
{
    if (state() == QAbstractSocket::UnconnectedState)
        return;
    if (m_ourSideEnded) {
        // The peer keeps its side open: ours is over all the same, everything went to the kernel.
        dropIncoming();
        dropPlain();
        becomeUnconnected();
        return;
    }
    if (m_closing && !m_encrypted)
        fail(QAbstractSocket::SocketTimeoutError, QStringLiteral("TLS handshake timed out"));
}

qintptr PeerTLSSocket::kernelDescriptor() const { return m_plain->socketDescriptor(); }

void PeerTLSSocket::close()
{
    stopEncrypting();
    dropPlain();
    {
        std::lock_guard queue(m_queueLock);
        m_plainOut.clear();
        m_plainOutBytes = 0;
        m_records.clear();
        m_recordBytes = 0;
        m_earlyBytes = 0;
    }
    m_backlog.clear();
    m_backlogBytes = 0;
    m_backlogOffset = 0;
    m_early.clear();
    m_in.clear();
    m_inBytes = 0;
    m_inOffset = 0;
    m_closing = false;
    m_ourSideEnded = false;
    m_deadline.stop();
    QIODevice::close();
    becomeUnconnected();
}

void PeerTLSSocket::stopEncrypting()
{
    {
        std::lock_guard queue(m_queueLock);
        m_stop = true;
    }
    m_work.notify_all();
    if (m_encrypter.joinable())
        m_encrypter.join();
    std::lock_guard queue(m_queueLock);
    // Still queued after the thread stopped: it will not go out.
    m_stop = false;
}

void PeerTLSSocket::setReadBufferSize(qint64 size)
{
    QAbstractSocket::setReadBufferSize(size);
    m_readLimit = size;
    m_plain->setReadBufferSize(size);
}

void PeerTLSSocket::setSocketOption(QAbstractSocket::SocketOption option, const QVariant &value)
{
    m_plain->setSocketOption(option, value);
}

QVariant PeerTLSSocket::socketOption(QAbstractSocket::SocketOption option) { return m_plain->socketOption(option); }
