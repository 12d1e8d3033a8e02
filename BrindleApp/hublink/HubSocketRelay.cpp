#include "BrindleApp/hublink/HubSocketRelay.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubCertificateDecision.h"
#include "BrindleApp/hublink/LoopbackPeerOwner.h"

#include <QCoroFuture>
#include <QFuture>
#include <QHostAddress>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <vector>

namespace {

using StartPromise = std::shared_ptr<QPromise<Result<int, HubError>>>;
using StopPromise = std::shared_ptr<QPromise<void>>;

// One thread serves every relay: each relay's state is touched only there, so it needs no lock,
// and copying hub traffic never competes with the interface for the main thread.
QThread *relayThread()
{
    static QThread *thread = [] {
        auto *t = new QThread;
        t->setObjectName(QStringLiteral("Brindle.HubSocketRelay"));
        t->start();
        return t;
    }();
    return thread;
}

HubError unavailable(const LocalizedMessage &reason) { return HubError::unavailable(L10n::tr(reason)); }

bool isToken(const QString &token)
{
    if (token.size() != 32)
        return false;
    for (QChar c : token) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// OpenSSL's words for a peer that does not speak TLS 1.2 or newer: a plain service answering
// with text, a protocol-version alert, or a server that offers only an older version.
bool looksLikeNoTLS(const QString &error)
{
    static const char *const signs[] = {"wrong version number", "unsupported protocol", "alert protocol version",
                                        "version too low", "no protocols available"};
    for (const char *sign : signs) {
        if (error.contains(QLatin1String(sign), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

}

class HubSocketRelayWorker;

// The handle both sides share: the main thread posts work to the worker through it for as long
// as the worker exists, and reads how the relay ended.
struct HubSocketRelayShared {
    std::mutex lock;
    HubSocketRelayWorker *worker = nullptr;
    std::optional<HubError> ending;

    // Runs `job` on the relay thread with the worker; false when the worker is gone.
    bool post(std::function<void(HubSocketRelayWorker *)> job);
};

class HubSocketRelayWorker : public QObject {
public:
    HubSocketRelayWorker(std::shared_ptr<HubSocketRelayShared> shared, HubEndpoint endpoint, QString token,
                         std::optional<HubTransportSecurity> security, HubSocketRelay::Options options,
                         std::shared_ptr<HubTransportReport> report)
        : m_shared(std::move(shared)), m_endpoint(std::move(endpoint)), m_token(std::move(token)),
          m_security(std::move(security)), m_options(std::move(options)), m_report(std::move(report))
    {
    }

    ~HubSocketRelayWorker() override
    {
        {
            std::lock_guard guard(m_shared->lock);
            m_shared->worker = nullptr;
        }
        // Nobody may be left waiting on a relay that is gone.
        if (m_startPromise)
            resolveStart(Result<int, HubError>::failure(HubError::Kind::stopped));
        for (const StopPromise &p : m_stopPromises)
            p->finish();
    }

    void start(const StartPromise &promise)
    {
        if (m_started || m_stopped) {
            promise->addResult(Result<int, HubError>::failure(HubError::Kind::stopped));
            promise->finish();
            return;
        }
        m_started = true;
        m_startPromise = promise;
        if (!isToken(m_token)) {
            finish(unavailable(ru("некорректный ключ локального транспорта")));
            return;
        }
        m_listener = new QTcpServer(this);
        m_listener->setMaxPendingConnections(HubSocketRelay::maximumAttempts);
        m_listener->setListenBacklogSize(HubSocketRelay::maximumAttempts);
        connect(m_listener, &QTcpServer::newConnection, this, &HubSocketRelayWorker::acceptPending);
        connect(m_listener, &QTcpServer::acceptError, this,
                [this] { finish(unavailable(ru("локальный транспорт остановлен"))); });
        if (!m_listener->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
            finish(unavailable(ru("не удалось открыть локальный транспорт")));
            return;
        }
        m_clientDeadline = deadline(m_options.clientDeadline, [this] {
            if (!m_authenticated)
                finish(HubError::Kind::timeout);
        });
        resolveStart(int(m_listener->serverPort()));
    }

    void stop(const StopPromise &promise)
    {
        m_stopPromises.push_back(promise);
        finish(HubError::Kind::stopped);
    }

    // The relay object is gone: end, and go once drained.
    void orphan()
    {
        m_orphaned = true;
        finish(HubError::Kind::stopped);
    }

    void finish(const HubError &error)
    {
        if (!m_stopped) {
            m_stopped = true;
            cancelDeadline(m_clientDeadline);
            cancelDeadline(m_authenticationDeadline);
            cancelDeadline(m_connectDeadline);
            if (m_startPromise)
                resolveStart(Result<int, HubError>::failure(error));
            m_authentication.clear();
            m_initialPayload.clear();
            closeListener();
            const QSet<QTcpSocket *> all = m_connections;
            m_candidate = nullptr;
            m_upstream = nullptr;
            m_relaying = false;
            {
                // Published once the listener is closed, before anyone can see the relay drained.
                std::lock_guard guard(m_shared->lock);
                m_shared->ending = error;
            }
            for (QTcpSocket *s : all)
                closeSocket(s);
        }
        completeStopIfDrained();
    }

private:
    void resolveStart(const Result<int, HubError> &result)
    {
        StartPromise promise = std::move(m_startPromise);
        m_startPromise.reset();
        promise->addResult(result);
        promise->finish();
    }

    void completeStopIfDrained()
    {
        if (!m_stopped || m_listener || !m_connections.isEmpty())
            return;
        for (const StopPromise &p : std::exchange(m_stopPromises, {}))
            p->finish();
        if (m_orphaned && !m_deleting) {
            m_deleting = true;
            deleteLater();
        }
    }

    QTimer *deadline(std::chrono::milliseconds after, std::function<void()> action)
    {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, std::move(action));
        timer->start(after);
        return timer;
    }

    static void cancelDeadline(QPointer<QTimer> &timer)
    {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        timer = nullptr;
    }

    void closeListener()
    {
        if (!m_listener)
            return;
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }

    // --- the helper's side ---

    void acceptPending()
    {
        while (m_listener && m_listener->hasPendingConnections()) {
            if (QTcpSocket *s = m_listener->nextPendingConnection())
                accept(s);
        }
    }

    void accept(QTcpSocket *s)
    {
        s->setParent(this);
        m_connections.insert(s);
        connect(s, &QAbstractSocket::stateChanged, this,
                [this, s](QAbstractSocket::SocketState state) { clientChanged(s, state); });
        connect(s, &QIODevice::readyRead, this, [this, s] { clientReadable(s); });
        connect(s, &QIODevice::bytesWritten, this, [this] { pump(m_upstream, m_candidate); });
        if (m_stopped || m_authenticated) {
            cancelSocket(s);
            return;
        }
        // The token travels on the helper's command line, which other users of this machine can
        // read. Only a socket of our own user may even try it, and others do not use up the
        // helper's attempts.
        if (!LoopbackPeerOwner::peerIsOurs(*s)) {
            cancelSocket(s);
            return;
        }
        ++m_attempts;
        if (m_candidate || m_attempts > HubSocketRelay::maximumAttempts) {
            cancelSocket(s);
            if (m_attempts >= HubSocketRelay::maximumAttempts)
                finish(unavailable(ru("слишком много локальных подключений")));
            return;
        }
        m_candidate = s;
        m_authentication.clear();
        // The handshake needs no more than this; later bytes wait in the system's buffer.
        s->setReadBufferSize(HubSocketRelay::handshakeBytes);
        cancelDeadline(m_authenticationDeadline);
        m_authenticationDeadline = deadline(m_options.authenticationDeadline, [this, p = QPointer<QTcpSocket>(s)] {
            if (p && m_candidate == p && !m_authenticated)
                reject(p);
        });
        readAuthentication(s);
    }

    void clientReadable(QTcpSocket *s)
    {
        if (m_stopped || s != m_candidate)
            return;
        if (!m_authenticated)
            readAuthentication(s);
        else
            pump(m_candidate, m_upstream);
    }

    void clientChanged(QTcpSocket *s, QAbstractSocket::SocketState state)
    {
        if (state != QAbstractSocket::UnconnectedState)
            return;
        if (s == m_candidate && !m_stopped) {
            if (m_authenticated) {
                // What the helper sent before closing still goes to the hub, then both end; with
                // nothing left to deliver there is no reason to wait for the hub.
                if (m_relaying)
                    pump(m_candidate, m_upstream);
                else if (s->bytesAvailable() == 0 && m_initialPayload.isEmpty())
                    finish(HubError::Kind::stopped);
                return;
            }
            readAuthentication(s); // bytes that came before the close may still complete the line
            if (s == m_candidate && !m_authenticated && !m_stopped)
                reject(s);
            return;
        }
        if (s != m_candidate && s != m_upstream)
            removeConnection(s);
    }

    // True when the helper closed its side and nothing more is waiting to be read.
    static bool endedAfterLine(QTcpSocket *s)
    {
        if (s->state() != QAbstractSocket::ConnectedState)
            return s->bytesAvailable() == 0;
        if (s->bytesAvailable() > 0)
            return false;
        char byte;
        const ssize_t n = ::recv(int(s->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0;
    }

    void readAuthentication(QTcpSocket *s)
    {
        const QByteArray expected = HubSocketRelay::handshakePrefix() + m_token.toLatin1() + '\n';
        while (!m_stopped && s == m_candidate && !m_authenticated && s->bytesAvailable() > 0) {
            const QByteArray got = s->read(HubSocketRelay::handshakeBytes - m_authentication.size());
            if (got.isEmpty())
                break;
            m_authentication += got;
            const qsizetype n = std::min(m_authentication.size(), expected.size());
            if (QByteArrayView(m_authentication).first(n) != QByteArrayView(expected).first(n)) {
                reject(s); // at the first wrong byte, without waiting for the rest
                return;
            }
            if (m_authentication.size() < expected.size())
                continue;
            m_authenticated = true;
            m_initialPayload = m_authentication.mid(expected.size());
            m_authentication.clear();
            cancelDeadline(m_authenticationDeadline);
            cancelDeadline(m_clientDeadline);
            closeListener(); // no further helper can connect
            // A helper that closed right after the line has nothing for the hub: do not dial it.
            if (m_initialPayload.isEmpty() && endedAfterLine(s)) {
                finish(HubError::Kind::stopped);
                return;
            }
            s->setReadBufferSize(HubSocketRelay::chunkSize);
            openUpstream();
            return;
        }
    }

    void reject(QTcpSocket *s)
    {
        if (s == m_candidate) {
            m_candidate = nullptr;
            m_authentication.clear();
            cancelDeadline(m_authenticationDeadline);
        }
        cancelSocket(s);
        if (m_attempts >= HubSocketRelay::maximumAttempts)
            finish(unavailable(ru("не удалось подтвердить локальное подключение")));
    }

    // --- the hub's side ---

    void openUpstream()
    {
        if (m_stopped)
            return;
        if (!HubAddress::isCanonicalIPv4(m_endpoint.ip()) || m_endpoint.port() < 1 || m_endpoint.port() > 65535) {
            finish(HubError::Kind::resolutionFailed);
            return;
        }
        QTcpSocket *up = m_security ? new QSslSocket(this) : new QTcpSocket(this);
        m_upstream = up;
        m_connections.insert(up);
        up->setReadBufferSize(HubSocketRelay::chunkSize);
        connect(up, &QAbstractSocket::stateChanged, this,
                [this, up](QAbstractSocket::SocketState state) { upstreamChanged(up, state); });
        connect(up, &QAbstractSocket::errorOccurred, this,
                [this, up](QAbstractSocket::SocketError error) { upstreamFailed(up, error); });
        connect(up, &QIODevice::readyRead, this, [this] { pump(m_upstream, m_candidate); });
        connect(up, &QIODevice::bytesWritten, this, [this] { pump(m_candidate, m_upstream); });
        m_connectDeadline = deadline(m_options.connectDeadline, [this] {
            if (!m_upstreamReady)
                finish(HubError::Kind::timeout);
        });
        if (!m_security) {
            connect(up, &QAbstractSocket::connected, this, [this, up] { upstreamReady(up); });
            up->connectToHost(QHostAddress(m_endpoint.ip()), quint16(m_endpoint.port()));
            return;
        }
        auto *ssl = static_cast<QSslSocket *>(up);
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setProtocol(QSsl::TlsV1_2OrLater);
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (m_security->pin)
            conf.setCaCertificates({}); // the keyprint alone decides; no root is consulted
        else if (m_options.trustAnchors)
            conf.setCaCertificates(*m_options.trustAnchors);
        if (HubAddress::isCanonicalIPv4(m_security->serverName))
            conf.setSslOption(QSsl::SslOptionDisableServerNameIndication, true);
        ssl->setSslConfiguration(conf);
        // Only a hub that took the connection can fail the handshake; one that refused it, or
        // could not be reached, is merely not there.
        connect(ssl, &QAbstractSocket::connected, this, [this, ssl] {
            if (ssl == m_upstream)
                m_upstreamReached = true;
        });
        connect(ssl, &QSslSocket::sslErrors, this, [this, ssl](const QList<QSslError> &errors) { verify(ssl, errors); });
        connect(ssl, &QSslSocket::encrypted, this, [this, ssl] { upstreamReady(ssl); });
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] { pump(m_candidate, m_upstream); });
        ssl->connectToHostEncrypted(m_endpoint.ip(), quint16(m_endpoint.port()), m_security->serverName);
    }

    // The certificate decision, taken inside the handshake before any hub byte is passed on.
    // Not ignoring the errors makes the socket abort the handshake.
    void verify(QSslSocket *ssl, const QList<QSslError> &errors)
    {
        if (m_stopped || ssl != m_upstream || !m_security)
            return;
        const auto decision = HubCertificateDecision::decide(*m_security, ssl->peerCertificateChain(), errors);
        if (!decision) {
            m_report->failed(decision.error());
            return;
        }
        m_accepted = decision.value();
        ssl->ignoreSslErrors();
    }

    void noteHandshakeFailure(QAbstractSocket::SocketError error, const QString &text)
    {
        if (!m_security || m_upstreamReady || !m_upstreamReached)
            return;
        if (error == QAbstractSocket::SslHandshakeFailedError && looksLikeNoTLS(text))
            m_report->failed(HubTransportFailure::noTLS());
        else
            m_report->failed(HubTransportFailure::handshake());
    }

    // The hub's address took no connection at all: the session's ending says so rather than that
    // the hub closed it.
    void notReached()
    {
        if (!m_upstreamReached)
            m_report->notReached(unavailable(ru("не удалось соединиться с выбранным хабом")));
    }

    void upstreamFailed(QTcpSocket *up, QAbstractSocket::SocketError error)
    {
        if (m_stopped || up != m_upstream)
            return;
        if (!m_upstreamReady) {
            noteHandshakeFailure(error, up->errorString());
            notReached();
            finish(unavailable(ru("не удалось соединиться с выбранным хабом")));
            return;
        }
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // the hub closed its side: the copying delivers what is left, then ends
        finish(HubError::Kind::stopped);
    }

    void upstreamChanged(QTcpSocket *up, QAbstractSocket::SocketState state)
    {
        if (state != QAbstractSocket::UnconnectedState)
            return;
        if (up != m_upstream || m_stopped) {
            removeConnection(up);
            return;
        }
        if (m_relaying) {
            pump(m_upstream, m_candidate);
            return;
        }
        if (!m_upstreamReady) {
            noteHandshakeFailure(up->error(), up->errorString());
            notReached();
            finish(unavailable(ru("не удалось соединиться с выбранным хабом")));
        }
    }

    static std::optional<QString> negotiatedVersion(const QSslSocket *ssl)
    {
        switch (ssl->sessionProtocol()) {
        case QSsl::TlsV1_2:
            return QStringLiteral("TLS 1.2");
        case QSsl::TlsV1_3:
            return QStringLiteral("TLS 1.3");
        default:
            return std::nullopt;
        }
    }

    void upstreamReady(QTcpSocket *up)
    {
        if (m_stopped || up != m_upstream || !m_candidate)
            return;
        cancelDeadline(m_connectDeadline);
        m_upstreamReady = true;
        m_upstreamReached = true;
        if (m_security) {
            auto *ssl = static_cast<QSslSocket *>(up);
            if (!m_accepted) {
                // The handshake raised no verification error (a trusted chain): decide now, still
                // before any hub byte is passed on.
                const auto decision = HubCertificateDecision::decide(*m_security, ssl->peerCertificateChain(), {});
                if (!decision) {
                    m_report->failed(decision.error());
                    finish(unavailable(ru("не удалось соединиться с выбранным хабом")));
                    return;
                }
                m_accepted = decision.value();
            }
            const auto version = negotiatedVersion(ssl);
            if (!version) {
                m_report->failed(HubTransportFailure::handshake());
                finish(unavailable(ru("не удалось проверить защищённое соединение с хабом")));
                return;
            }
            m_report->setReport(HubTLSReport{*version, m_accepted->certificate, m_accepted->trust});
        }
        m_relaying = true;
        pump(m_upstream, m_candidate);
        if (!m_initialPayload.isEmpty()) {
            // Hub bytes that came with the handshake line go first; the helper's later bytes
            // follow once these have been handed to the system.
            const QByteArray first = std::exchange(m_initialPayload, {});
            if (m_upstream->write(first) != first.size()) {
                finish(HubError::Kind::stopped);
                return;
            }
        }
        pump(m_candidate, m_upstream);
    }

    // --- copying ---

    static qint64 inFlight(QTcpSocket *s)
    {
        qint64 n = s->bytesToWrite();
        if (auto *ssl = qobject_cast<QSslSocket *>(s))
            n += ssl->encryptedBytesToWrite();
        return n;
    }

    // Moves the next chunk from `from` to `to` once `to` has handed the previous one to the
    // system: one chunk in flight per direction, so a slow side holds back the other instead of
    // filling memory. The end of either side, after its last bytes are delivered, ends both.
    void pump(QTcpSocket *from, QTcpSocket *to)
    {
        if (m_stopped || !m_relaying || !from || !to)
            return;
        if (inFlight(to) > 0)
            return;
        if (from->bytesAvailable() > 0) {
            const QByteArray data = from->read(HubSocketRelay::chunkSize);
            if (to->state() != QAbstractSocket::ConnectedState || to->write(data) != data.size())
                finish(HubError::Kind::stopped);
            return;
        }
        if (from->state() != QAbstractSocket::ConnectedState)
            finish(HubError::Kind::stopped);
    }

    // --- connection ends ---

    void removeConnection(QTcpSocket *s)
    {
        if (!m_connections.remove(s))
            return;
        s->disconnect(this);
        s->deleteLater();
        completeStopIfDrained();
    }

    // Refusal: drop the connection at once.
    void cancelSocket(QTcpSocket *s)
    {
        if (s->state() != QAbstractSocket::UnconnectedState)
            s->abort();
        if (s->state() == QAbstractSocket::UnconnectedState)
            removeConnection(s);
    }

    // The relay's end: let what was already handed over leave, but never wait long for it.
    void closeSocket(QTcpSocket *s)
    {
        if (s->state() != QAbstractSocket::UnconnectedState)
            s->disconnectFromHost();
        if (s->state() == QAbstractSocket::UnconnectedState) {
            removeConnection(s);
            return;
        }
        QTimer::singleShot(1000, s, [this, s] {
            s->abort();
            removeConnection(s);
        });
    }

    std::shared_ptr<HubSocketRelayShared> m_shared;
    const HubEndpoint m_endpoint;
    const QString m_token;
    const std::optional<HubTransportSecurity> m_security;
    const HubSocketRelay::Options m_options;
    const std::shared_ptr<HubTransportReport> m_report;
    std::optional<HubCertificateDecision::Accepted> m_accepted;
    bool m_upstreamReady = false;
    bool m_upstreamReached = false; // the hub's TCP connection came up
    QTcpServer *m_listener = nullptr;
    QSet<QTcpSocket *> m_connections;
    QTcpSocket *m_candidate = nullptr;
    QTcpSocket *m_upstream = nullptr;
    QByteArray m_authentication;
    QByteArray m_initialPayload;
    bool m_authenticated = false;
    bool m_relaying = false;
    int m_attempts = 0;
    bool m_started = false;
    bool m_stopped = false;
    bool m_orphaned = false;
    bool m_deleting = false;
    StartPromise m_startPromise;
    std::vector<StopPromise> m_stopPromises;
    QPointer<QTimer> m_clientDeadline;
    QPointer<QTimer> m_authenticationDeadline;
    QPointer<QTimer> m_connectDeadline;
};

bool HubSocketRelayShared::post(std::function<void(HubSocketRelayWorker *)> job)
{
    std::lock_guard guard(lock);
    if (!worker)
        return false;
    // The event dies with the worker if it is deleted before it runs.
    QMetaObject::invokeMethod(worker, [w = worker, job = std::move(job)] { job(w); }, Qt::QueuedConnection);
    return true;
}

HubSocketRelay::HubSocketRelay(HubEndpoint endpoint, QString token, std::optional<HubTransportSecurity> security,
                               Options options)
    : m_report(std::make_shared<HubTransportReport>()), m_shared(std::make_shared<HubSocketRelayShared>())
{
    auto *worker = new HubSocketRelayWorker(m_shared, std::move(endpoint), std::move(token), std::move(security),
                                            std::move(options), m_report);
    worker->moveToThread(relayThread());
    std::lock_guard guard(m_shared->lock);
    m_shared->worker = worker;
}

HubSocketRelay::~HubSocketRelay()
{
    m_shared->post([](HubSocketRelayWorker *w) { w->orphan(); });
}

void HubSocketRelay::cancel()
{
    m_shared->post([](HubSocketRelayWorker *w) { w->finish(HubError::Kind::stopped); });
}

std::optional<HubError> HubSocketRelay::ending() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->ending;
}

QCoro::Task<Result<int, HubError>> HubSocketRelay::start(std::stop_token cancel)
{
    auto promise = std::make_shared<QPromise<Result<int, HubError>>>();
    promise->start();
    QFuture<Result<int, HubError>> future = promise->future();
    // Registered first, so that a caller who has already cancelled ends the relay before it listens.
    std::stop_callback onCancel(cancel, [shared = m_shared] {
        shared->post([](HubSocketRelayWorker *w) { w->finish(HubError::Kind::stopped); });
    });
    if (!m_shared->post([promise](HubSocketRelayWorker *w) { w->start(promise); }))
        co_return Result<int, HubError>::failure(HubError::Kind::stopped);
    auto result = co_await future;
    if (cancel.stop_requested())
        co_return Result<int, HubError>::failure(HubError::Kind::stopped);
    co_return result;
}

QCoro::Task<> HubSocketRelay::stop()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    if (!m_shared->post([promise](HubSocketRelayWorker *w) { w->stop(promise); }))
        co_return;
    co_await future;
}
