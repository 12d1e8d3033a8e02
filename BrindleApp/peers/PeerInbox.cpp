#include "BrindleApp/peers/PeerInbox.h"

#include "BrindleApp/peers/AdcPeerProtocol.h"
#include "BrindleApp/peers/IPFilterRules.h"
#include "BrindleApp/peers/PeerTLSSocket.h"

#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Our sockets, timers and notifiers may be ended from inside their own signals: they go later.
template <typename T>
void dropLater(std::unique_ptr<T> &object)
{
    if (object)
        object.release()->deleteLater();
}

void closeLater(std::unique_ptr<QTcpSocket> socket)
{
    if (!socket)
        return;
    socket->abort();
    dropLater(socket);
}

constexpr auto refusalGrace = std::chrono::seconds(5);

std::optional<HubEndpoint> remoteOf(qintptr descriptor)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
        return std::nullopt;
    auto endpoint = HubEndpoint::make(QString::fromLatin1(text), ntohs(address.sin_port));
    if (!endpoint.ok())
        return std::nullopt;
    return endpoint.value();
}

} // namespace

struct PeerInbox::Greeting {
    Greeting(HubEndpoint remote, PeerGreeting classifier) : remote(std::move(remote)), classifier(std::move(classifier)) {}
    ~Greeting()
    {
        dropLater(notifier);
        if (socket)
            closeLater(std::move(socket));
        else if (descriptor >= 0)
            ::close(static_cast<int>(descriptor));
    }
    HubEndpoint remote;
    PeerGreeting classifier;
    std::optional<QByteArray> adcGreeting;
    qintptr descriptor = -1;                   // until a socket owns it
    std::unique_ptr<QSocketNotifier> notifier; // the first-byte peek
    std::unique_ptr<QTcpSocket> socket;
    bool secure = false;
    bool finishing = false;
};

PeerInbox::PeerInbox(std::chrono::milliseconds greetingTimeout, QObject *parent)
    : QObject(parent), greetingPlaces(greetingLimit, greetingsPerAddress, greetingTimeout)
{
    m_greetingTimer.setSingleShot(true);
    connect(&m_greetingTimer, &QTimer::timeout, this, &PeerInbox::giveUpOverdueGreetings);
}

// Ending a greeting aborts its socket, whose signals reach this inbox: they are ended here,
// while the inbox is whole, rather than by the destruction of the map they look up.
PeerInbox::~PeerInbox() { closeGreetings(); }

QByteArray PeerInbox::secureRequired() { return QByteArrayLiteral("$Error Secure connection required!|"); }

QByteArray PeerInbox::adcRefusal()
{
    return AdcPeerProtocol::status(AdcPeerProtocol::Trouble::notServed, QStringLiteral("ADC transfers are not served here"));
}

QByteArray PeerInbox::adcSecureRefusal()
{
    return AdcPeerProtocol::status(AdcPeerProtocol::Trouble::notServed, QStringLiteral("Secure connection required"));
}

std::shared_ptr<PeerInbox::Expectation> PeerInbox::expect(QByteArray nickname, Arrival onArrival, const QString &address)
{
    if (nickname.isEmpty())
        return nullptr;
    // A full table: our own download takes the place of a caller that had its time to come.
    if (static_cast<int>(m_expectations.size() + m_adcDownloads.size()) >= expectationLimit
        && !giveUpACallerFor(now()))
        return nullptr;
    auto e = std::make_shared<Expectation>();
    e->nickname = std::move(nickname);
    e->onArrival = std::move(onArrival);
    e->address = address;
    m_expectations.push_back(e);
    return e;
}

std::shared_ptr<PeerInbox::Expectation> PeerInbox::expectCaller(QByteArray nickname, const QUuid &hub, int hubs,
                                                                std::chrono::milliseconds lifetime, Arrival onArrival,
                                                                const QString &address)
{
    if (nickname.isEmpty() || hub.isNull())
        return nullptr;
    const Clock::time_point at = now();
    // Ended on our clock as well as by their timers, so the table never holds an expired one.
    std::vector<std::shared_ptr<Expectation>> ended;
    for (const auto &e : m_expectations)
        if (!e->hub.isNull() && e->endsAt <= at)
            ended.push_back(e);
    for (const auto &e : ended)
        forget(e);
    const auto arm = [&](const std::shared_ptr<Expectation> &e) {
        e->answeredAt = at;
        e->endsAt = at + lifetime;
        QTimer::singleShot(lifetime, this, [this, weak = std::weak_ptr(e), endsAt = e->endsAt] {
            // A renewed expectation outlives the timers of its earlier answers.
            if (auto held = weak.lock(); held && held->endsAt == endsAt)
                forget(held);
        });
    };
    // A caller answered again keeps its one expectation, renewed and counted as the newest:
    // however often it is answered, it holds one place.
    // One met already (kept for other greeters where the hub told no address) is not renewed.
    const auto same = std::find_if(m_expectations.begin(), m_expectations.end(), [&](const auto &e) {
        return e->hub == hub && e->nickname == nickname && e->open && !e->peer && !e->met;
    });
    if (same != m_expectations.end()) {
        auto e = *same;
        m_expectations.erase(same);
        m_expectations.push_back(e);
        e->onArrival = std::move(onArrival);
        e->address = address;
        arm(e);
        return e;
    }
    const int share = callerShare(hubs);
    std::map<QUuid, int> held;
    int callers = 0;
    // One met already, kept only for other greeters of an untold address, holds no caller's place.
    for (const auto &e : m_expectations)
        if (!e->hub.isNull() && !e->met) {
            ++held[e->hub];
            ++callers;
        }
    const int part = std::min(callerPart(hubs), expectationLimit - downloadsHeld());
    auto oldestOf = [&](auto holder) {
        // Oldest first: expectations are kept in the order their answers went out. One whose
        // caller has not yet had its time to come is never given up.
        return std::find_if(m_expectations.begin(), m_expectations.end(), [&](const auto &e) {
            return !e->hub.isNull() && !e->met && holder(e->hub) && at - e->answeredAt >= callerComesWithin;
        });
    };
    if (callers >= part) {
        // A hub holding its share gives its own oldest to its new caller: its callers that do
        // not come must not shut out the next one. A hub holding less takes the oldest of the hub
        // holding the most, where that one holds at least two more than it (as `PeerGiveWay`
        // allows), and when none of those had its time to come, gives its own oldest that had it.
        const auto own = oldestOf([&](const QUuid &h) { return h == hub; });
        auto given = m_expectations.end();
        if (held[hub] < share) {
            int most = 0;
            for (auto e = m_expectations.begin(); e != m_expectations.end(); ++e) {
                const QUuid &h = (*e)->hub;
                if (h.isNull() || (*e)->met || h == hub || at - (*e)->answeredAt < callerComesWithin
                    || !PeerGiveWay::gives(held[h], held[hub]) || held[h] <= most)
                    continue;
                given = e;
                most = held[h];
            }
        }
        if (given == m_expectations.end())
            given = own;
        if (given == m_expectations.end())
            return nullptr;
        forget(std::shared_ptr<Expectation>(*given));
    }
    auto e = expect(std::move(nickname), std::move(onArrival));
    if (!e)
        return nullptr;
    e->hub = hub;
    e->address = address;
    arm(e);
    return e;
}

std::shared_ptr<PeerInbox::Expectation> PeerInbox::expectADC(const QString &token)
{
    if (token.isEmpty() || m_adcDownloads.count(token))
        return nullptr;
    if (static_cast<int>(m_expectations.size() + m_adcDownloads.size()) >= expectationLimit
        && !giveUpACallerFor(now()))
        return nullptr;
    auto e = std::make_shared<Expectation>();
    e->nickname = token.toUtf8();
    m_adcDownloads.emplace(token, e);
    return e;
}

void PeerInbox::forget(const std::shared_ptr<Expectation> &expectation)
{
    if (!expectation)
        return;
    std::erase(m_expectations, expectation);
    expectation->open = false;
    if (auto peer = std::exchange(expectation->peer, nullptr))
        closeLater(peer->take());
}

void PeerInbox::forgetADC(const QString &token)
{
    auto it = m_adcDownloads.find(token);
    if (it == m_adcDownloads.end())
        return;
    auto e = it->second;
    m_adcDownloads.erase(it);
    forget(e);
}

int PeerInbox::downloadsHeld() const
{
    return static_cast<int>(m_adcDownloads.size())
           + static_cast<int>(std::count_if(m_expectations.begin(), m_expectations.end(),
                                            [](const auto &e) { return e->hub.isNull(); }));
}

bool PeerInbox::giveUpACallerFor(Clock::time_point at)
{
    std::map<QUuid, int> held;
    for (const auto &e : m_expectations)
        if (!e->hub.isNull())
            ++held[e->hub];
    // One met already goes first: its caller came.
    std::shared_ptr<Expectation> given;
    for (const auto &e : m_expectations)
        if (!e->hub.isNull() && e->met)
            given = e;
    if (!given)
        for (const auto &e : m_expectations)
            if (!e->hub.isNull() && at - e->answeredAt >= callerComesWithin
                && (!given || held[e->hub] > held[given->hub]))
                given = e;
    if (!given)
        return false;
    forget(given);
    return true;
}

int PeerInbox::expected() { return static_cast<int>(m_expectations.size() + m_adcDownloads.size()) + adc.count(); }

PeerInbox::Greeting *PeerInbox::find(quint64 id)
{
    auto it = m_greetings.find(id);
    return it == m_greetings.end() ? nullptr : it->second.get();
}

std::optional<GreetingPlaces::Taken> PeerInbox::placeFor(const QString &ip)
{
    if (expected() < 1)
        return std::nullopt;
    // The peers we asked to come from this address and still wait for: several users behind one
    // router, answered together on a slow link, greet at once beyond one host's share.
    const int awaited = int(std::count_if(m_expectations.cbegin(), m_expectations.cend(),
                                          [&](const auto &e) {
                                              return e->open && !e->met && !e->peer && !e->address.isEmpty()
                                                     && e->address == ip;
                                          }))
                        + adc.awaitedFrom(ip);
    return greetingPlaces.take(ip, awaited);
}

void PeerInbox::accept(qintptr descriptor)
{
    const auto remote = remoteOf(descriptor);
    if (remote && IPFilterRules::shared().blocks(remote->ip())) {
        IPFilterRules::shared().noteRefusal();
        ::close(static_cast<int>(descriptor));
        return;
    }
    // Hanging up before any greeting sends nothing: the peer learns no more than a closed port.
    const std::optional<GreetingPlaces::Taken> taken = remote ? placeFor(remote->ip()) : std::nullopt;
    if (!taken) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    if (taken->gaveWay)
        finish(*taken->gaveWay, std::nullopt);
    std::optional<QByteArray> ours;
    if (adcIdentity)
        if (auto cid = adcIdentity())
            ours = AdcDoor::greeting(*cid);
    const bool detectsTLS = tlsIdentity != nullptr;
    auto g = std::make_unique<Greeting>(*remote, PeerGreeting(detectsTLS, ours));
    g->adcGreeting = ours;
    g->descriptor = descriptor;
    // A greeting goes by the number of its place.
    const quint64 id = taken->place;
    m_greetings.emplace(id, std::move(g));
    start(id);
}

void PeerInbox::watchGreetingTimes()
{
    if (m_greetingTimer.isActive())
        return;
    if (const auto next = greetingPlaces.nextDeadline())
        m_greetingTimer.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(*next - greetingPlaces.now()),
                                       std::chrono::milliseconds(0)));
}

void PeerInbox::giveUpOverdueGreetings()
{
    for (const quint64 id : greetingPlaces.giveUpOverdue())
        finish(id, std::nullopt);
    watchGreetingTimes();
}

void PeerInbox::start(quint64 id)
{
    Greeting &g = *find(id);
    watchGreetingTimes();
    if (!tlsIdentity) {
        wrapPlain(id);
        return;
    }
    g.notifier = std::make_unique<QSocketNotifier>(g.descriptor, QSocketNotifier::Read);
    connect(g.notifier.get(), &QSocketNotifier::activated, this, [this, id] { peek(id); });
}

void PeerInbox::peek(quint64 id)
{
    Greeting *g = find(id);
    if (!g || g->socket)
        return;
    char first = 0;
    const auto n = ::recv(static_cast<int>(g->descriptor), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        g->notifier->setEnabled(false);
        finishLater(id, std::nullopt);
        return;
    }
    g->notifier->setEnabled(false);
    dropLater(g->notifier);
    greetingPlaces.spoke(id);
    if (first == '\x16')
        startTLS(id);
    else
        wrapPlain(id);
}

void PeerInbox::wrapPlain(quint64 id)
{
    Greeting &g = *find(id);
    auto socket = std::make_unique<QTcpSocket>();
    socket->setProxy(QNetworkProxy::NoProxy);
    if (!socket->setSocketDescriptor(g.descriptor)) {
        finish(id, std::nullopt);
        return;
    }
    g.descriptor = -1;
    g.socket = std::move(socket);
    connect(g.socket.get(), &QTcpSocket::readyRead, this, [this, id] { read(id); });
    connect(g.socket.get(), &QTcpSocket::disconnected, this, [this, id] { read(id); });
    connect(g.socket.get(), &QTcpSocket::errorOccurred, this, [this, id] { read(id); });
    // Bytes may already wait in the kernel; look at them now rather than at the next arrival.
    QMetaObject::invokeMethod(this, [this, id] { read(id); }, Qt::QueuedConnection);
}

void PeerInbox::startTLS(quint64 id)
{
    Greeting &g = *find(id);
    if (*m_secure >= secureLimit || !tlsIdentity) {
        finish(id, std::nullopt);
        return;
    }
    // Peers bring self-signed certificates or none: they are not asked for one.
    std::unique_ptr<PeerTLSSocket> socket = PeerTLSSocket::server(g.descriptor, tlsIdentity);
    if (!socket) {
        finish(id, std::nullopt);
        return;
    }
    g.descriptor = -1;
    // Counted until the socket is gone, whoever owns it by then; the inbox may be gone first.
    ++*m_secure;
    QObject::connect(socket.get(), &QObject::destroyed, [count = std::weak_ptr(m_secure)] {
        if (auto held = count.lock())
            --*held;
    });
    PeerTLSSocket *raw = socket.get();
    g.socket = std::move(socket);
    connect(raw, &PeerTLSSocket::encrypted, this, [this, id] {
        Greeting *held = find(id);
        if (!held)
            return;
        // The decrypted greeting starts afresh: no TLS detection, and a full time-out of its own.
        held->secure = true;
        held->classifier = PeerGreeting(false, held->adcGreeting);
        greetingPlaces.renew(id);
        connect(held->socket.get(), &QTcpSocket::readyRead, this, [this, id] { read(id); });
        read(id);
    });
    connect(raw, &QTcpSocket::disconnected, this, [this, id] { finishLater(id, std::nullopt); });
    connect(raw, &QTcpSocket::errorOccurred, this, [this, id] { finishLater(id, std::nullopt); });
}

void PeerInbox::read(quint64 id)
{
    Greeting *g = find(id);
    if (!g || !g->socket || g->finishing)
        return;
    QTcpSocket &s = *g->socket;
    while (true) {
        const QByteArray bytes = s.read(g->classifier.room());
        const bool ended = bytes.isEmpty() && s.state() != QAbstractSocket::ConnectedState;
        if (bytes.isEmpty() && !ended)
            return;
        if (!bytes.isEmpty())
            greetingPlaces.spoke(id);
        const auto step = g->classifier.consume(bytes, ended);
        if (!step.send.isEmpty())
            s.write(step.send);
        if (step.kind == PeerGreeting::Step::Kind::finished) {
            finishLater(id, step.outcome);
            return;
        }
        if (step.kind == PeerGreeting::Step::Kind::closed) {
            finishLater(id, std::nullopt);
            return;
        }
    }
}

void PeerInbox::closeGreetings()
{
    std::vector<quint64> ids;
    for (const auto &entry : m_greetings)
        ids.push_back(entry.first);
    for (const quint64 id : ids)
        finish(id, std::nullopt);
}

// Called from the socket's own signals: the socket must outlive the signal it is emitting, so
// the outcome is handled once control is back in the event loop.
void PeerInbox::finishLater(quint64 id, std::optional<PeerGreeting::Outcome> outcome)
{
    Greeting *g = find(id);
    if (!g || g->finishing)
        return;
    g->finishing = true;
    greetingPlaces.settling(id);
    if (g->socket)
        g->socket->disconnect(this);
    QMetaObject::invokeMethod(this, [this, id, outcome = std::move(outcome)] { finish(id, outcome); }, Qt::QueuedConnection);
}

void PeerInbox::finish(quint64 id, std::optional<PeerGreeting::Outcome> outcome)
{
    auto it = m_greetings.find(id);
    if (it == m_greetings.end())
        return;
    std::unique_ptr<Greeting> g = std::move(it->second);
    m_greetings.erase(it);
    greetingPlaces.leave(id);
    dropLater(g->notifier);
    if (g->socket)
        g->socket->disconnect(this);
    // A TLS record on a plain greeting cannot happen here: the first byte was peeked first.
    if (!outcome || !g->socket || outcome->kind == PeerGreeting::Outcome::Kind::tls)
        return; // the greeting's destructor closes the connection
    dispatch(*g, std::move(*outcome));
}

void PeerInbox::dispatch(Greeting &g, PeerGreeting::Outcome outcome)
{
    const bool plainRefused = requireTLS && !g.secure;
    if (outcome.kind == PeerGreeting::Outcome::Kind::hello) {
        if (plainRefused) {
            refuse(std::move(g.socket), secureRequired());
            return;
        }
        deliver(std::make_shared<InboundPeer>(outcome.nickname, g.remote, outcome.prefix, g.secure, false, std::move(g.socket)));
        return;
    }
    // ADC. A plain peer is refused when TLS is required, even one a download expects: handing
    // it over would let the switch be bypassed by anyone who learnt a token from the hub.
    if (plainRefused) {
        refuse(std::move(g.socket), outcome.token && m_adcDownloads.count(*outcome.token) ? adcSecureRefusal() : adcRefusal());
        return;
    }
    auto peer = std::make_shared<InboundPeer>(QByteArray(), g.remote, outcome.prefix, g.secure, outcome.greeted, std::move(g.socket));
    if (deliverADC(peer, outcome.token))
        return;
    // Only a token we invited goes on to the upload side: a stranger's connection never reaches it.
    if (!outcome.token || !adc.holds(*outcome.token) || !serveADC || !serveADC(peer)) {
        if (auto socket = peer->take())
            refuse(std::move(socket), adcRefusal());
    }
}

bool PeerInbox::deliverADC(const std::shared_ptr<InboundPeer> &peer, const std::optional<QString> &token)
{
    if (!token)
        return false;
    auto it = m_adcDownloads.find(*token);
    if (it == m_adcDownloads.end() || !it->second->open || it->second->peer)
        return false;
    auto e = it->second;
    m_adcDownloads.erase(it);
    e->peer = peer;
    return true;
}

bool PeerInbox::deliver(std::shared_ptr<InboundPeer> peer)
{
    for (auto it = m_expectations.begin(); it != m_expectations.end(); ++it) {
        auto e = *it;
        // A nickname is anyone's to type: where the hub told us the peer's address, a greeting
        // from another one is someone else's, and must not take the caller's answer or our
        // download's connection.
        if (!e->open || e->peer || e->nickname != peer->nickname
            || (!e->address.isEmpty() && e->address != peer->remote.ip()))
            continue;
        // Where the hub told no address, the nickname is all a greeting proves: the caller may
        // come after someone else who typed it, from another address, until it had its time.
        const bool untold = !e->hub.isNull() && e->address.isEmpty() && e->onArrival;
        const Clock::time_point keptUntil = e->answeredAt + callerComesWithin;
        if (untold && e->met
            && (now() >= keptUntil
                || std::find(e->metFrom.begin(), e->metFrom.end(), peer->remote.ip()) != e->metFrom.end()))
            continue;
        if (untold && now() < keptUntil) {
            e->metFrom.push_back(peer->remote.ip());
            if (int(e->metFrom.size()) < untoldGreeters) {
                e->met = true;
                if (e->endsAt > keptUntil) {
                    // Kept no longer than its caller's time to come: the place is another's then.
                    e->endsAt = keptUntil;
                    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(keptUntil - now()), this,
                                       [this, weak = std::weak_ptr(e), keptUntil] {
                                           if (auto held = weak.lock(); held && held->endsAt == keptUntil)
                                               forget(held);
                                       });
                }
                const Arrival arrival = e->onArrival;
                arrival(std::move(peer));
                return true;
            }
        }
        m_expectations.erase(it);
        e->met = true;
        if (e->onArrival) {
            e->open = false;
            e->onArrival(std::move(peer));
        } else {
            e->peer = std::move(peer);
        }
        return true;
    }
    closeLater(peer->take()); // nobody named this peer, or not from there: nothing is sent
    return false;
}

void PeerInbox::refuse(std::unique_ptr<QTcpSocket> socket, const QByteArray &bytes)
{
    if (!socket)
        return;
    QTcpSocket *s = socket.release();
    s->setParent(this);
    connect(s, &QTcpSocket::bytesWritten, s, [s] {
        if (s->bytesToWrite() == 0)
            s->disconnectFromHost();
    });
    connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    QTimer::singleShot(refusalGrace, s, [s] {
        s->abort();
        s->deleteLater();
    });
    s->write(bytes);
}
