/*
 * Drives one peer connection from its opening through a queue of requests to its end. Socket
 * signals lead to pump, which reads bounded pieces, under a throttle grant where a rate applies,
 * and passes them to handle; handle feeds the protocol parser and acts on what it returns.
 * Requests run one at a time: fetch queues them and startNext begins the next when the current one
 * ends. A failure is final: fail records the first one and drops the socket, and drain then
 * answers whoever still waits, once no throttle callback is outstanding. A session is opened once,
 * before any fetch.
 */
#include "BrindleApp/peers/PeerSession.h"

#include "BrindleApp/peers/PeerFileListClient.h"
#include "BrindleApp/peers/PeerTLSSocket.h"

#include <QHostAddress>
#include <QSslSocket>

#include <cmath>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {
// Joins several lambdas into one visitor, so std::visit picks the branch written for the dialect
// the parser holds.
template <typename... F>
struct Overload : F... {
    using F::operator()...;
};
template <typename... F>
Overload(F...) -> Overload<F...>;

// Has the kernel acknowledge what the peer sends at once. On a connection that carries requests
// and answers, Linux delays an acknowledgement by up to 40 ms in the hope of sending it with
// data; a peer that writes an answer's header and its bytes apart with Nagle's algorithm on
// holds the bytes until that acknowledgement comes, which costs every small file 40 ms. Made
// after a read, it sends the acknowledgement due then; the kernel drops the setting again by
// itself. Only small reads ask for it (a header, a short answer, an answer's tail): in a bulk
// transfer acknowledgements flow by themselves, and one sent for every read costs CPU.
void acknowledgeAtOnce(QTcpSocket &socket)
{
    const auto *tls = qobject_cast<const PeerTLSSocket *>(&socket);
    const qintptr descriptor = tls ? tls->kernelDescriptor() : socket.socketDescriptor();
    if (descriptor < 0)
        return;
    const int on = 1;
    // Only a hint: a socket that refuses it is served as before.
    (void)::setsockopt(int(descriptor), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}
// The largest read that asks for it: one TLS record's bytes.
constexpr qsizetype quickAckUpTo = 16384;
} // namespace

// Members are initialised in the order of their declaration: m_parser copies talk and m_dialect
// moves from it, so m_parser has to be declared first. An inbound connection is never marked
// secure here, since its TLS was already terminated before it reached the session.
PeerSession::PeerSession(const PeerOffer &offer, PeerTalk talk, std::shared_ptr<TransferThrottle> throttle)
    : m_endpointIP(offer.endpoint.ip()), m_endpointPort(offer.endpoint.port()), m_inbound(offer.inbound),
      m_secure(offer.inbound ? false : offer.secure), m_tls(offer.tls), m_keyprint(offer.keyprint), m_parser(talk),
      m_dialect(std::move(talk)), m_diagnosticID(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_throttle(std::move(throttle))
{
    m_requestStarted.start();
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        // The timer may fire before the real deadline, because arm moves m_deadlineAt without
        // restarting it. With a 30 s limit and a chunk after 10 s, the timer still fires at 30 s,
        // finds 10 s left and is started again for those.
        if (const qint64 left = m_deadlineAt.remainingTime(); left > 0) {
            m_deadlineFires = QDeadlineTimer(left, Qt::PreciseTimer);
            m_deadline.start(int(left));
            return;
        }
        fail(PeerFileListError::Kind::timeout);
    });
}

PeerSession::~PeerSession()
{
    // Signals are cut before the abort, which would otherwise call pump on an object being
    // destroyed.
    if (m_connection) {
        m_connection->disconnect(this);
        m_connection->abort();
    }
    // The throttle's callback carries a plain pointer to this session as its target, so a request
    // still waiting there is withdrawn before the object goes.
    if (m_throttleTicket)
        m_throttle->cancel(*m_throttleTicket);
}

Result<std::shared_ptr<PeerSession>, PeerFileListError>
PeerSession::make(const PeerOffer &offer, const QString &expectedNickname, std::shared_ptr<TransferThrottle> throttle)
{
    using R = Result<std::shared_ptr<PeerSession>, PeerFileListError>;
    // Only a connection we dial has an endpoint to check; an inbound one is already connected.
    if (!offer.inbound) {
        auto checked = PeerFileListClient::validateEndpoint(offer.endpoint, offer.allowLoopback);
        if (!checked)
            return R::failure(checked.error());
    }
    auto protocol = PeerFileListProtocol::make(offer.ownNickname, offer.encoding, expectedNickname, offer.peerEncoding,
                                               !offer.inbound);
    if (!protocol)
        return R::failure(protocol.error());
    return std::shared_ptr<PeerSession>(new PeerSession(offer, PeerTalk(std::move(protocol).value()), std::move(throttle)));
}

Result<std::shared_ptr<PeerSession>, PeerFileListError>
PeerSession::makeADC(const PeerOffer &offer, const QString &ownCID, const QString &expectedCID,
                     std::optional<QString> token, std::shared_ptr<TransferThrottle> throttle)
{
    using R = Result<std::shared_ptr<PeerSession>, PeerFileListError>;
    if (!offer.inbound) {
        auto checked = PeerFileListClient::validateEndpoint(offer.endpoint, offer.allowLoopback);
        if (!checked)
            return R::failure(checked.error());
    }
    // The last argument tells the protocol whether the inbound peer's greeting was already dealt
    // with, so that it starts from the right point of the handshake.
    auto protocol = AdcDownloadProtocol::make(ownCID, expectedCID, std::move(token), !offer.inbound,
                                              offer.inbound && offer.inbound->greeted);
    if (!protocol)
        return R::failure(protocol.error());
    return std::shared_ptr<PeerSession>(new PeerSession(offer, PeerTalk(std::move(protocol).value()), std::move(throttle)));
}

bool PeerSession::handshakeComplete() const
{
    return std::visit([](const auto &p) { return p.handshakeComplete(); }, m_parser);
}

std::optional<qint64> PeerSession::payloadLength() const
{
    return std::visit([](const auto &p) { return p.payloadLength(); }, m_parser);
}

PeerFileListError PeerSession::refusalError() const
{
    return std::visit([](const auto &p) { return p.refusalError(); }, m_parser);
}

// Gives the bytes that the dialling side sends first. It is empty when the peer dialled us, and
// send ignores empty bytes.
QByteArray PeerSession::greeting() const
{
    return std::visit(Overload{[](const PeerFileListProtocol &p) { return p.dialledByUs() ? p.identity() : QByteArray(); },
                               [](const AdcDownloadProtocol &p) {
                                   return p.dialledByUs() ? AdcDownloadProtocol::support() : QByteArray();
                               }},
                      m_parser);
}

QCoro::Task<Result<Unit, PeerFileListError>> PeerSession::open(double timeout, const TaskCancel *cancel)
{
    using R = Result<Unit, PeerFileListError>;
    // A session opens once. A second call reports the failure that ended the session, or busy when
    // there was none.
    if (m_started)
        co_return R::failure(m_failure.value_or(PeerFileListError::Kind::busy));
    m_started = true;
    OneShot<R> answer;
    m_opening = answer;
    TaskCancelScope scope(cancel, postTo(this, [this] { fail(PeerFileListError::Kind::cancelled); }));
    // A close or cancel may have come before open. There is no socket and no callback to wait for
    // then, so drain answers at once with the recorded failure.
    if (m_failure) {
        drain();
        co_return co_await answer;
    }
    arm(timeout);
    if (m_inbound) {
        m_connection = m_inbound->take();
        if (!m_connection) {
            fail(PeerFileListError::Kind::connectionFailed);
            co_return co_await answer;
        }
    } else {
        QHostAddress address;
        // Only a literal IPv4 address gets through, so no name is ever looked up here.
        if (!address.setAddress(m_endpointIP) || address.protocol() != QAbstractSocket::IPv4Protocol) {
            fail(PeerFileListError::Kind::disallowedEndpoint);
            co_return co_await answer;
        }
        if (m_secure) {
            auto socket = std::make_unique<QSslSocket>();
            PeerTLS::secure(*socket, m_tls, m_keyprint);
            m_connection = std::move(socket);
        } else {
            m_connection = std::make_unique<QTcpSocket>();
        }
    }
    QTcpSocket *socket = m_connection.get();
    // Bounded: the socket stops reading from the kernel when this much waits, so a slow sink
    // or the throttle holds the peer back through TCP instead of growing our memory.
    socket->setReadBufferSize(readSize);
    if (qobject_cast<QSslSocket *>(socket)) {
        // TLS hands over one decrypted record (a few KiB) per signal; reading from the event
        // loop's next turn lets the records of one network read gather into one chunk.
        connect(socket, &QAbstractSocket::readyRead, this, [this] {
            // While one pump is posted, further signals add nothing. The flag is cleared before
            // pump runs, so a record that arrives during it posts another.
            if (std::exchange(m_pumpPosted, true))
                return;
            QMetaObject::invokeMethod(this, [this] { m_pumpPosted = false; pump(); }, Qt::QueuedConnection);
        });
    } else {
        connect(socket, &QAbstractSocket::readyRead, this, &PeerSession::pump);
    }
    // A closed connection also goes through pump, which reads what is still buffered before it
    // reports the close. The last bytes of a payload often arrive together with the close.
    connect(socket, &QAbstractSocket::disconnected, this, &PeerSession::pump);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            pump();
        else
            fail(PeerFileListError::Kind::connectionFailed);
    });
    if (m_inbound) {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            fail(PeerFileListError::Kind::connectionFailed);
            co_return co_await answer;
        }
        m_readied = true;
        // The prefix goes to the parser before pump reads from the socket, which keeps the byte
        // order. When handle returns false the session has failed, and the answer awaited here
        // carries that failure.
        if (!m_inbound->prefix.isEmpty() && !handle(m_inbound->prefix))
            co_return co_await answer;
        pump();
    } else if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        // Waits for encrypted rather than connected, so the greeting follows a finished TLS
        // handshake.
        connect(tls, &QSslSocket::encrypted, this, &PeerSession::ready);
        connect(tls, &QSslSocket::sslErrors, this, [this] {
            // Errors that the keyprint check did not set aside end the connection.
            if (m_connection && !m_connection->isOpen())
                fail(PeerFileListError::Kind::connectionFailed);
        });
        tls->connectToHostEncrypted(m_endpointIP, quint16(m_endpointPort));
    } else {
        connect(socket, &QAbstractSocket::connected, this, &PeerSession::ready);
        socket->connectToHost(QHostAddress(m_endpointIP), quint16(m_endpointPort));
    }
    co_return co_await answer;
}

// Opens the gate for pump, which reads nothing until m_readied is set, and greets the peer first.
// A repeated signal or one after a failure does nothing.
void PeerSession::ready()
{
    if (m_failure || m_readied)
        return;
    m_readied = true;
    send(greeting());
    pump();
}

QCoro::Task<Result<qint64, PeerFileListError>> PeerSession::fetch(PeerTransferRequest request,
                                                                  PeerTransferTimeout timeout, Sink sink,
                                                                  Progress progress, Progress announced,
                                                                  const TaskCancel *cancel)
{
    using R = Result<qint64, PeerFileListError>;
    const QUuid id = QUuid::createUuid();
    TaskCancelScope scope(cancel, postTo(this, [this, id] { cancelRequest(id); }));
    // A cancel may run before the request is in the queue. cancelRequest then finds no such id and
    // leaves it in m_abandoned, where it is picked up here.
    if (m_abandoned.erase(id) || (cancel && cancel->isCancelled()))
        co_return R::failure(PeerFileListError::Kind::cancelled);
    if (m_failure)
        co_return R::failure(*m_failure);
    // A request needs a finished open: while the opening is unanswered or the handshake
    // incomplete, it is turned away and not queued.
    if (m_opening || !handshakeComplete() || !m_connection)
        co_return R::failure(PeerFileListError::Kind::connectionFailed);
    OneShot<R> answer;
    m_waiting.push_back(Pending{id, std::move(request), timeout, answer, std::move(sink), std::move(progress),
                                std::move(announced), 0, false});
    // The request may start, and even end, inside this call when its bytes already wait in the
    // socket; the result is then held in answer.
    startNext();
    co_return co_await answer;
}

// Opens, fetches one request and closes again. The close is awaited after a failed open too, so
// nothing of the session is still running when the caller gets its result.
QCoro::Task<Result<qint64, PeerFileListError>> PeerSession::run(PeerTransferRequest request,
                                                                PeerTransferTimeout timeout, Sink sink,
                                                                Progress progress, Progress announced,
                                                                const TaskCancel *cancel)
{
    using R = Result<qint64, PeerFileListError>;
    QElapsedTimer openTime;
    openTime.start();
    auto opening = open(timeout.seconds, cancel);
    auto opened = co_await std::move(opening);
    std::optional<R> result;
    if (!opened) {
        result = R::failure(opened.error());
    } else {
        // A total limit covers the opening as well: of 30 s with 4 s spent on opening, 26 s
        // remain. The floor keeps the rest positive when opening used it all up. An inactivity
        // limit is passed on whole.
        if (timeout.kind == PeerTransferTimeout::Kind::total)
            timeout.seconds = std::max(timeout.seconds - double(openTime.nsecsElapsed()) / 1e9, 0.001);
        auto fetching = fetch(std::move(request), timeout, std::move(sink), std::move(progress), std::move(announced),
                              cancel);
        result = co_await std::move(fetching);
    }
    co_await close();
    co_return std::move(*result);
}

// The first value tells whether a request could be taken now, the second whether none is running
// or queued. A failed session can therefore be idle without being usable.
QCoro::Task<PeerSessionState> PeerSession::state()
{
    co_return PeerSessionState{!m_failure && m_connection && handshakeComplete() && !m_opening,
                               !m_current && m_waiting.empty()};
}

QCoro::Task<> PeerSession::close()
{
    OneShot<bool> closed;
    // Queued before fail, because fail may drain at once and answer whoever is in m_closing. On a
    // session that already failed, the first failure is kept and fail only drains.
    m_closing.push_back(closed);
    fail(PeerFileListError::Kind::cancelled);
    co_await closed;
}

void PeerSession::cancel() { postTo(this, [this] { fail(PeerFileListError::Kind::cancelled); })(); }

void PeerSession::cancelRequest(const QUuid &id)
{
    // Cancelling the running request ends the whole session, as the rest of its answer would still
    // arrive on this connection and be taken for the next one's. A queued request has sent nothing
    // and is simply removed.
    if (m_current && m_current->id == id) {
        fail(PeerFileListError::Kind::cancelled);
        return;
    }
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (it->id == id) {
            // The answer is copied first, since erasing the entry destroys it.
            auto answer = it->answer;
            m_waiting.erase(it);
            answer.answer(Result<qint64, PeerFileListError>::failure(PeerFileListError::Kind::cancelled));
            return;
        }
    }
    m_abandoned.insert(id);
}

// Begins queued requests while none is running. A request that the parser refuses to begin is
// answered with that error alone, and the loop goes on to the next.
void PeerSession::startNext()
{
    while (!m_current && !m_failure && !m_waiting.empty()) {
        Pending next = std::move(m_waiting.front());
        m_waiting.pop_front();
        auto bytes = std::visit([&](auto &p) { return p.begin(next.transfer); }, m_parser);
        if (!bytes) {
            next.answer.answer(Result<qint64, PeerFileListError>::failure(bytes.error()));
            continue;
        }
        const double seconds = next.timeout.seconds;
        // Set before send and pump, since both can end the request and look for it in m_current.
        // The clock restarts here too, so the logged time leaves out the wait in the queue.
        m_current = std::move(next);
        m_requestStarted.restart();
        arm(seconds);
        send(bytes.value());
        pump(); // bytes may already wait in the socket
    }
}

void PeerSession::send(const QByteArray &bytes)
{
    if (m_failure || !m_connection || bytes.isEmpty())
        return;
    if (m_connection->write(bytes) != bytes.size())
        fail(PeerFileListError::Kind::connectionFailed);
}

// A request without an expected length is read at full speed, and so is any request while the
// throttle's rate is below 1.
bool PeerSession::rateLimited() const
{
    return m_current && m_current->transfer.expectedLength && m_throttle && m_throttle->bytesPerSecond() >= 1;
}

// Reads what the socket holds, one bounded read at a time, each handed to the dialect whole.
void PeerSession::pump()
{
    while (!m_failure && m_connection && m_readied) {
        if (m_waitingForGrant)
            return;
        qint64 allowance = readSize;
        const bool limited = rateLimited();
        if (limited && m_grant == 0) {
            if (m_connection->bytesAvailable() == 0 && m_connection->state() == QAbstractSocket::ConnectedState)
                return; // ask for bytes only once there are some to read
            // A total limit keeps running during the wait. The inactivity limit is armed anew in
            // granted.
            if (m_current->timeout.kind == PeerTransferTimeout::Kind::inactivity)
                disarm(); // waiting for the rate limit is not inactivity
            m_waitingForGrant = true;
            // Counts a callback that is still to come. drain holds back all answers until the
            // count is zero again, so nobody is told the session is over while a grant is on its
            // way.
            ++m_pendingCallbacks;
            QPointer<PeerSession> self(this);
            QObject *home = this;
            auto ticket = m_throttle->take(readSize, [self, home](qint64 grant) {
                // The grant is always queued, so granted never runs inside take, even if the
                // throttle calls back at once.
                QMetaObject::invokeMethod(
                    home, [self, grant] { if (self) self->granted(grant); }, Qt::QueuedConnection);
            });
            if (ticket)
                m_throttleTicket = ticket;
            return;
        }
        if (limited)
            allowance = m_grant;
        const qint64 available = m_connection->bytesAvailable();
        if (available == 0) {
            if (m_connection->state() != QAbstractSocket::ConnectedState)
                peerClosed();
            return;
        }
        const QByteArray data = m_connection->read(std::min(available, allowance));
        if (data.size() <= quickAckUpTo)
            acknowledgeAtOnce(*m_connection);
        if (limited) {
            // What the read left of the grant goes back: with 10000 granted and 4000 bytes
            // waiting, 6000 are refunded. The next read asks for a new grant.
            m_throttle->refund(m_grant - data.size());
            m_grant = 0;
        }
        if (!handle(data))
            return;
    }
}

void PeerSession::granted(qint64 grant)
{
    --m_pendingCallbacks;
    m_waitingForGrant = false;
    m_throttleTicket.reset();
    // The session may have ended while the grant was under way. The bytes go back to the throttle,
    // and drain is called because this may be the last callback it was waiting for.
    if (m_failure || !m_connection || grant < 1) {
        m_throttle->refund(grant);
        drain();
        return;
    }
    if (m_current && m_current->timeout.kind == PeerTransferTimeout::Kind::inactivity)
        arm(m_current->timeout.seconds);
    m_grant = grant;
    pump();
}

// A close during a request or the opening cuts something short; on an idle session it only means
// the connection is gone.
void PeerSession::peerClosed()
{
    fail((m_current || m_opening) ? PeerFileListError::Kind::truncated : PeerFileListError::Kind::connectionFailed);
}

// Passes one read to the parser and acts on the result in a fixed order: reply bytes, announced
// length, payload, end of the request, end of the opening. It returns false once the session has
// failed, which tells pump to stop.
bool PeerSession::handle(const QByteArray &data)
{
    auto consumed = std::visit([&](auto &p) { return p.consume(data); }, m_parser);
    if (!consumed) {
        fail(consumed.error());
        return false;
    }
    PeerConsumed &out = consumed.value();
    send(out.outgoing);
    // The length is announced once per request, and before the sink sees any payload.
    if (m_current && !m_current->toldLength) {
        if (const auto length = payloadLength()) {
            m_current->toldLength = true;
            if (m_current->announced)
                m_current->announced(*length);
        }
    }
    // A failed write ends the session: nothing of this read reaches the sink any more.
    if (m_failure)
        return false;
    if (out.chunk && !out.chunk->isEmpty()) {
        // Payload that no request asked for ends the session.
        if (!m_current) {
            fail(PeerFileListError::Kind::invalidResponse);
            return false;
        }
        if (!m_current->sink(*out.chunk)) {
            fail(PeerFileListError::Kind::writeFailed);
            return false;
        }
        m_current->received += out.chunk->size();
        if (m_current->timeout.kind == PeerTransferTimeout::Kind::inactivity)
            arm(m_current->timeout.seconds);
        if (m_current->progress)
            m_current->progress(m_current->received);
    }
    if (out.finished && m_current && !m_current->toldLength) {
        // The header and the whole payload came in one read, and the parser let go of the length
        // with the transfer: what arrived is the length.
        m_current->toldLength = true;
        if (m_current->announced)
            m_current->announced(m_current->received);
    }
    // A refusal ends only this request and the connection stays in use. reportEnd reads m_current,
    // so it comes before the move.
    if ((out.finished || out.refused) && m_current) {
        reportEnd(out.finished ? QStringLiteral("complete") : refusalError().logName());
        Pending done = std::move(*m_current);
        m_current.reset();
        disarm();
        if (out.finished)
            done.answer.answer(done.received);
        else
            done.answer.answer(Result<qint64, PeerFileListError>::failure(refusalError()));
        startNext();
    }
    if (m_opening && handshakeComplete()) {
        auto opening = std::move(*m_opening);
        m_opening.reset();
        disarm();
        opening.answer(Unit{});
    }
    // Checked again because startNext may have failed the session on the way.
    return !m_failure;
}

void PeerSession::arm(double seconds)
{
    // Rounded up and at least 1 ms: 0.0015 s becomes 2 ms, and 0 becomes 1 ms.
    const qint64 ms = std::max<qint64>(1, qint64(std::ceil(seconds * 1000.0)));
    m_deadlineAt = QDeadlineTimer(ms, Qt::PreciseTimer);
    // Armed again for every chunk that arrives: restarting the timer each time would take it out
    // of the thread's timer list and put it back, many times a second.
    if (m_deadline.isActive() && m_deadlineFires.deadlineNSecs() <= m_deadlineAt.deadlineNSecs())
        return;
    m_deadlineFires = m_deadlineAt;
    m_deadline.start(int(ms));
}

void PeerSession::disarm() { m_deadline.stop(); }

// Ends the session for good. Only the first error is kept; later calls just try to drain.
void PeerSession::fail(const PeerFileListError &error)
{
    if (!m_failure) {
        // Logged while m_current is still there, as drain clears it.
        reportEnd(error.logName());
        m_failure = error;
        disarm();
        if (m_connection) {
            // Disconnected first, so that the abort's own signals do not come back into pump or
            // fail.
            m_connection->disconnect(this);
            m_connection->abort();
            // Often called from a signal of this very socket, so deletion waits for the event
            // loop. Releasing it also empties m_connection, which drain requires.
            m_connection.release()->deleteLater();
        }
        if (m_throttleTicket) {
            const quint64 ticket = *m_throttleTicket;
            m_throttleTicket.reset();
            m_throttle->cancel(ticket);
        }
        // A grant not yet read against would otherwise stay charged to the shared throttle.
        if (m_grant > 0) {
            m_throttle->refund(m_grant);
            m_grant = 0;
        }
    }
    drain();
}

void PeerSession::drain()
{
    if (!m_failure || m_connection || m_pendingCallbacks > 0)
        return;
    using R = Result<qint64, PeerFileListError>;
    if (m_opening) {
        // Here and below, the member is cleared before its answer is given, so that code run by
        // the answer does not find the old entry.
        auto opening = std::move(*m_opening);
        m_opening.reset();
        opening.answer(Result<Unit, PeerFileListError>::failure(*m_failure));
    }
    if (m_current) {
        auto answer = m_current->answer;
        m_current.reset();
        answer.answer(R::failure(*m_failure));
    }
    while (!m_waiting.empty()) {
        auto answer = m_waiting.front().answer;
        m_waiting.pop_front();
        answer.answer(R::failure(*m_failure));
    }
    // Closers come last, after the opening and all requests have been answered. The list is
    // swapped out first, so a close added during the loop does not disturb it.
    for (auto &closing : std::exchange(m_closing, {}))
        closing.answer(true);
}

void PeerSession::reportEnd(const QString &end)
{
    // Without a running request there is nothing to report, so closing an idle session logs
    // nothing.
    if (!m_current)
        return;
    const QString kind = m_current->transfer.identifier == QLatin1String("files.xml.bz2") ? QStringLiteral("list")
        : m_current->transfer.kind == QLatin1String("tthl")                                 ? QStringLiteral("tree")
                                                                                            : QStringLiteral("file");
    // The session id is random, so lines of one session can be matched without naming the peer. A
    // limit of 0 is logged when there is no throttle.
    qCInfo(lcPeerTransfer, "kind=%s session=%s end=%s bytes=%lld ms=%lld limit=%lld", qPrintable(kind),
           qPrintable(m_diagnosticID), qPrintable(end), static_cast<long long>(m_current->received),
           static_cast<long long>(m_requestStarted.elapsed()),
           static_cast<long long>(m_throttle ? m_throttle->bytesPerSecond() : 0));
}
