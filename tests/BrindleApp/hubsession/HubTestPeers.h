/*
 * Puts both ends of a real connection under a test's control. The calling thread plays the helper
 * with blocking sockets, while a TestHub thread polls its listener, accepts a connection, does the
 * TLS handshake if asked, wraps the socket in a HubStream and runs the handler before taking the
 * next connection. Counters are atomic, and received bytes and server names sit behind a mutex, so
 * a test may read them while the hub runs. Certificates from makeCertificate serve as the hub's
 * identity and, in tests, as trust anchors too.
 */
#pragma once
// Small real peers for the relay tests, all on 127.0.0.1: a blocking helper-side client and a
// scripted hub (plain TCP or TLS through OpenSSL) running on a thread of its own, plus
// certificates made on the spot.
#include "support/TestSockets.h"

#include <QByteArray>
#include <QFile>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace peers {

// Runs Qt's event loop between checks, so objects living on the calling thread can make progress.
// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of 0.
inline bool waitUntil(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the pause keeps the loop from
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// ---- helper-side client (blocking POSIX socket) ----

inline int connectTo(quint16 port) { return kxtest::connectTcp(port); }

// send may take only part of the data, so the loop goes on from the offset reached. Empty input
// succeeds without touching the socket.
inline bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE and end the
        // test process; with it the call just fails.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads until `want` bytes arrived, the peer closed, or `ms` passed. `closed` tells which.
inline QByteArray readSome(int fd, qsizetype want, int ms, bool *closed = nullptr)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    if (closed)
        *closed = false;
    // Unlike waitUntil, this loop does not run Qt events, so the awaited bytes have to be produced
    // on another thread.
    while (got.size() < want && clock.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        // Short slices let the deadline be checked about every 20 ms while the peer is silent.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[65536];
        // Asking for no more than is still wanted leaves later bytes in the socket for the next
        // read.
        const ssize_t n = ::recv(fd, buffer, std::min<qsizetype>(sizeof buffer, want - got.size()), 0);
        // An orderly close (0) and a receive error (negative) both count as closed; bytes that
        // came earlier are still returned.
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        got.append(buffer, n);
    }
    return got;
}

// True once the peer has closed the connection (within `ms`).
inline bool closedWithin(int fd, int ms)
{
    bool closed = false;
    // The wanted size is far beyond what a test sends, so only a close or the time limit ends the
    // read. Data that arrives meanwhile is dropped.
    readSome(fd, 1 << 30, ms, &closed);
    return closed;
}

inline QByteArray handshake(const QString &token) { return "VorrenHubRelay-v1 " + token.toLatin1() + "\n"; }

// ---- certificates ----

struct TestCertificate {
    // Copies share one key and one X509; the deleters given in makeCertificate run when the last
    // copy goes.
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> x509;

    QByteArray pem() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, x509.get());
        char *data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        // The pointer refers to memory owned by the BIO, so the bytes must be copied before
        // BIO_free.
        QByteArray out(data, int(n));
        BIO_free(bio);
        return out;
    }
    QSslCertificate qt() const { return QSslCertificate(pem(), QSsl::Pem); }
};

// A self-signed certificate for `name`, valid from `fromDays` to `untilDays` days from now.
inline TestCertificate makeCertificate(const char *name, int fromDays = -1, int untilDays = 30)
{
    TestCertificate c;
    c.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
    c.x509.reset(X509_new(), X509_free);
    X509 *x = c.x509.get();
    // The field is zero-based: 2 means X.509 v3, which the extensions below require.
    X509_set_version(x, 2);
    static std::atomic<long> serial = 1;
    // Serials count up across the process, so two certificates for the same name still differ.
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Offsets may be negative: -10 and -1 give a certificate that began ten days ago and ended
    // yesterday.
    X509_gmtime_adj(X509_getm_notBefore(x), long(fromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x), long(untilDays) * 86400);
    X509_set_pubkey(x, c.key.get());
    X509_NAME *subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(name), -1, -1, 0);
    X509_set_issuer_name(x, subject);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    // Host name checks look at the alternative name first, so the name goes here as well as in CN.
    const std::string san = std::string("DNS:") + name;
    if (X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str())) {
        // X509_add_ext stores a copy, so the extension made here is still ours to free.
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE")) {
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers everything set above, so it has to come last.
    X509_sign(x, c.key.get(), EVP_sha256());
    return c;
}

// The certificate and its private key as PEM files, for a hub configured with file paths.
inline bool writePemFiles(const TestCertificate &c, const QString &certificatePath, const QString &keyPath)
{
    QFile cert(certificatePath), key(keyPath);
    if (!cert.open(QIODevice::WriteOnly) || !key.open(QIODevice::WriteOnly))
        return false;
    cert.write(c.pem());
    BIO *bio = BIO_new(BIO_s_mem());
    // With no cipher the key is written unencrypted, and no passphrase is needed to load it.
    PEM_write_bio_PrivateKey(bio, c.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    key.write(data, n);
    BIO_free(bio);
    return true;
}

// ---- the hub ----

// One accepted hub connection, plain or TLS, with blocking reads that give up after a while.
class HubStream {
public:
    HubStream(int fd, SSL *ssl) : m_fd(fd), m_ssl(ssl) {}
    // Bytes, or empty on end of stream, error or after `ms` without data.
    QByteArray read(int ms = 3000)
    {
        char buffer[65536];
        // Bytes OpenSSL has already decrypted no longer make the socket readable, so polling then
        // could wait out the whole limit with data at hand.
        if (!m_ssl || SSL_pending(m_ssl) == 0) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                return {};
        }
        const int n = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer) : int(::recv(m_fd, buffer, sizeof buffer, 0));
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }
    bool write(const QByteArray &bytes)
    {
        if (m_ssl)
            return SSL_write(m_ssl, bytes.constData(), int(bytes.size())) == bytes.size();
        return sendAll(m_fd, bytes);
    }

private:
    // Both handles are borrowed: TestHub::run frees them after the handler returns, so a stream
    // must not be kept beyond that.
    int m_fd;
    SSL *m_ssl;
};

class TestHub {
public:
    enum class Tls { none, modern, onlyOld };
    using Handler = std::function<void(HubStream &)>;

    // Listens on 127.0.0.1; every connection runs `handler` (by default: echo, recording what
    // arrives). With TLS the handshake comes first; `certificate` is what the hub presents.
    explicit TestHub(Handler handler = {}, Tls tls = Tls::none, const TestCertificate *certificate = nullptr)
        : m_handler(std::move(handler))
    {
        // Listening starts before the thread does, so port() is valid and clients can queue as
        // soon as the constructor returns.
        m_listener = kxtest::listenTcp(16);
        m_port = kxtest::portOf(m_listener);
        if (tls != Tls::none) {
            m_ctx = SSL_CTX_new(TLS_server_method());
            // A certificate must be given whenever TLS is on. OpenSSL takes its own references to
            // it and its key, so the caller's object need not outlive the constructor.
            SSL_CTX_use_certificate(m_ctx, certificate->x509.get());
            SSL_CTX_use_PrivateKey(m_ctx, certificate->key.get());
            if (tls == Tls::onlyOld) {
                // TLS 1.0 and 1.1 may be refused at OpenSSL's default security level, even when
                // the version range allows them.
                SSL_CTX_set_security_level(m_ctx, 0);
                SSL_CTX_set_min_proto_version(m_ctx, TLS1_VERSION);
                SSL_CTX_set_max_proto_version(m_ctx, TLS1_1_VERSION);
            }
        }
        if (!m_handler) {
            m_handler = [this](HubStream &s) {
                for (QByteArray got = s.read(); !got.isEmpty(); got = s.read()) {
                    // Recording before echoing means that a client holding the echo can rely on
                    // received() containing those bytes.
                    record(got);
                    s.write(got);
                }
            };
        }
        // Started last, because run() reads the handler, the listener and the TLS context without
        // a lock.
        m_thread = std::thread([this] { run(); });
    }

    ~TestHub()
    {
        m_stop = true;
        // The thread uses the listener and the context, so both are released only after the join.
        // A handler still running delays this until it returns.
        m_thread.join();
        ::close(m_listener);
        if (m_ctx)
            SSL_CTX_free(m_ctx);
    }

    quint16 port() const { return m_port; }
    int accepted() const { return m_accepted; }
    int handshakes() const { return m_handshakes; }
    QByteArray received() const
    {
        std::lock_guard guard(m_lock);
        return m_received;
    }
    // The server name each TLS client asked for (empty when it sent none).
    QStringList serverNames() const
    {
        std::lock_guard guard(m_lock);
        return m_serverNames;
    }
    void record(const QByteArray &bytes)
    {
        std::lock_guard guard(m_lock);
        m_received += bytes;
    }

private:
    void run()
    {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            // The short wait lets an idle hub notice m_stop within about 20 ms.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Counted before TLS, so a failed handshake raises accepted() but not handshakes().
            ++m_accepted;
            SSL *ssl = nullptr;
            bool ok = true;
            if (m_ctx) {
                ssl = SSL_new(m_ctx);
                SSL_set_fd(ssl, fd);
                ok = SSL_accept(ssl) == 1;
                if (ok) {
                    ++m_handshakes;
                    // The name belongs to the SSL object and is copied before that is freed.
                    const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                    std::lock_guard guard(m_lock);
                    m_serverNames.append(name ? QString::fromLatin1(name) : QString());
                }
            }
            if (ok) {
                HubStream stream(fd, ssl);
                m_handler(stream);
            }
            if (ssl) {
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            ::close(fd);
        }
    }

    Handler m_handler;
    int m_listener = -1;
    quint16 m_port = 0;
    SSL_CTX *m_ctx = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_accepted = 0;
    std::atomic<int> m_handshakes = 0;
    mutable std::mutex m_lock;
    QByteArray m_received;
    QStringList m_serverNames;
};

// A port on 127.0.0.1 that nothing listens on (just released).
inline quint16 closedPort()
{
    // Listening briefly makes the system pick a free port; after the close, a connection to it is
    // refused.
    const int fd = kxtest::listenTcp();
    const quint16 port = kxtest::portOf(fd);
    ::close(fd);
    return port;
}

}
