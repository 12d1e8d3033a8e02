#pragma once
// The one door of inbound client-to-client connections. A connection is admitted only while
// some transfer expects a peer, within the greeting limits; its greeting is read and sorted
// (TLS, NMDC or ADC) and the connection goes to the one receiver that expects it, or is refused.
// Inbound TLS is terminated here: the first byte is peeked and a record byte turns the socket
// into a server-side TLS socket with this run's identity. Main thread only.
#include "BrindleApp/peers/AdcRendezvous.h"
#include "BrindleApp/peers/GreetingPlaces.h"
#include "BrindleApp/peers/InboundPeer.h"
#include "BrindleApp/peers/PeerGiveWay.h"
#include "BrindleApp/peers/PeerGreeting.h"
#include "BrindleApp/peers/PeerTLS.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class PeerInbox : public QObject {
    Q_OBJECT
public:
    // Greetings under way at once. A greeting is a descriptor and a small buffer; so many that
    // silent connections from many addresses, each holding one, cannot push a peer out before
    // it had the round trips its greeting needs, unless they come by hundreds a second from
    // hundreds of addresses.
    static constexpr int greetingLimit = 256;
    // One host re-opening slow sockets must not hold every greeting slot.
    static constexpr int greetingsPerAddress = 4;
    // An expectation is a nickname, an address and a timer: room for every hub of a user on
    // many to keep its callers' share below.
    static constexpr int expectationLimit = 256;
    // Of the expectations, what reverse calls (peers we answered through a hub) hold at least
    // room for; with many hubs answering, their part grows so that each hub keeps room for
    // `callerNeeds`, up to all but `downloadsKept` of the table.
    static constexpr int callerLimit = 32;
    // What one hub needs for an honest caller behind eight that never come to be answered in the
    // next window of the hub helper's answers (eight per ten seconds): each of those holds its
    // place for `callerComesWithin`, so a hub with fewer places answers them in rounds of ten
    // seconds each and the honest caller after the last round (with one place a hub, 80 s).
    static constexpr int callerNeeds = 8;
    // Places reverse calls never take, so our own downloads always find one at once.
    static constexpr int downloadsKept = 4;
    // TLS sockets alive: every greeting may be a TLS one, beside the uploads and downloads.
    static constexpr int secureLimit = greetingLimit + 64;
    // A caller we answered has this long to come before its expectation may go to another.
    static constexpr std::chrono::seconds callerComesWithin{10};
    // Where the hub tells no address, a greeting names its caller by nickname alone, and anyone
    // may type it: a reverse call's expectation there is not used up by the first greeting that
    // meets it. Until its caller had `callerComesWithin` to come, greetings from up to this many
    // addresses in all meet it (one each), so a login racing the caller with its nickname
    // cannot shut the caller out.
    static constexpr int untoldGreeters = 3;
    using Clock = std::chrono::steady_clock;

    using Arrival = std::function<void(std::shared_ptr<InboundPeer>)>;
    struct Expectation {
        QByteArray nickname; // NMDC nickname as the hub encodes it, or an ADC token's UTF-8
        std::shared_ptr<InboundPeer> peer;
        bool open = true;
        bool met = false; // its peer came
        Arrival onArrival;
        QUuid hub; // the hub session of a reverse call; null for our own downloads
        // Where the hub told us the expected peer is: only a greeting from that address meets the
        // expectation. Empty where the hub told none: a greeting from anywhere does.
        QString address;
        Clock::time_point answeredAt{}; // a reverse call's: when its answer went out
        Clock::time_point endsAt = Clock::time_point::max();
        // A reverse call's, where the hub told no address: the addresses whose greetings met it.
        std::vector<QString> metFrom;
    };

    explicit PeerInbox(std::chrono::milliseconds greetingTimeout = std::chrono::seconds(15), QObject *parent = nullptr);
    ~PeerInbox() override;

    static QByteArray secureRequired();  // "$Error Secure connection required!|"
    static QByteArray adcRefusal();      // the ADC "not served here" status line
    static QByteArray adcSecureRefusal();

    bool requireTLS = false;
    // Set while inbound TLS is terminated here; without it a record byte closes the connection.
    std::shared_ptr<const PeerTLSIdentity> tlsIdentity;
    AdcRendezvous adc;
    std::function<bool(std::shared_ptr<InboundPeer>)> serveADC;
    std::function<std::optional<QString>()> adcIdentity;
    // The places of the connections greeting now, `greetingLimit` in all and `greetingsPerAddress`
    // for one address, each for the greeting time-out.
    GreetingPlaces greetingPlaces;

    // Our own download's expectation; `address` as for a reverse call's.
    std::shared_ptr<Expectation> expect(QByteArray nickname, Arrival onArrival = {}, const QString &address = QString());
    // Where a greeting must come from: the address the hub told, unless that is our own (the peer
    // is behind our router, or on our machine, and reaches us from inside it, at an address the
    // hub never saw); empty for anywhere. `own`: the address the session tells the hub as ours.
    static QString greetingAddress(const QString &told, const QString &own) { return told == own ? QString() : told; }
    // A reverse call's expectation, made as its answer goes out: the caller, answered through
    // the hub session `hub`, is to come within `lifetime`; none when there is no room for it
    // now. A caller answered again on the same session keeps its one expectation, renewed.
    // Reverse calls hold at most `callerPart(hubs)` expectations and never what our own
    // downloads hold; while they hold fewer, any hub session takes the room it needs. Once they
    // hold them all, each of the `hubs` sessions that answer calls now is sure of an even share
    // (at least one): a session holding its share gives its own oldest to its new caller, and
    // one holding less takes the oldest of a session holding more than its share, so a flood on
    // one hub cannot shut out the callers of the others. Only an expectation whose caller had
    // `callerComesWithin` to come is given up: an answer never leads to a closed door, and a
    // caller there is no room for yet is answered once there is. `address`: where the hub told
    // us the caller is (empty where it told none); a greeting from elsewhere does not meet it.
    std::shared_ptr<Expectation> expectCaller(QByteArray nickname, const QUuid &hub, int hubs,
                                              std::chrono::milliseconds lifetime, Arrival onArrival,
                                              const QString &address = QString());
    static int callerPart(int hubs)
    {
        return std::clamp(std::max(1, hubs) * callerNeeds, callerLimit, expectationLimit - downloadsKept);
    }
    static int callerShare(int hubs) { return std::max(1, callerPart(hubs) / std::max(1, hubs)); }
    std::shared_ptr<Expectation> expectADC(const QString &token);
    // The clock of the reverse calls' expectations; tests set their own.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    void forget(const std::shared_ptr<Expectation> &expectation);
    // A greeted NMDC peer goes to the oldest open expectation of its nickname that its address
    // meets, which leaves the table (its arrival called, or the peer kept for it); false, and
    // the connection closed, when nobody expects that nickname from there. A reverse call's
    // expectation where the hub told no address stays for greetings from other addresses
    // (`untoldGreeters`), `met` from the first.
    bool deliver(std::shared_ptr<InboundPeer> peer);
    void forgetADC(const QString &token);

    // A place for a new connection from `ip` to greet in: none while nobody is expected, or when
    // no place is open to it. The address's share of places grows by the peers expected from it
    // that have not come. A place that gave way to it is left: its owner ends that connection.
    std::optional<GreetingPlaces::Taken> placeFor(const QString &ip);
    // A connected TCP descriptor from the public listener; the inbox owns it from here on.
    void accept(qintptr descriptor);
    void closeGreetings();

    int greetingsRunning() const { return static_cast<int>(m_greetings.size()); }
    int secureRunning() const { return *m_secure; }

private:
    struct Greeting;
    int expected();
    int downloadsHeld() const;
    // Ends the oldest reverse call's expectation whose caller had its time to come, of the hub
    // session holding the most; false when there is none.
    bool giveUpACallerFor(Clock::time_point at);
    // Wakes when the soonest greeting runs out of time, unless it is set already.
    void watchGreetingTimes();
    void giveUpOverdueGreetings();
    void start(quint64 id);
    void peek(quint64 id);
    void wrapPlain(quint64 id);
    void startTLS(quint64 id);
    void read(quint64 id);
    void finish(quint64 id, std::optional<PeerGreeting::Outcome> outcome);
    void finishLater(quint64 id, std::optional<PeerGreeting::Outcome> outcome);
    void dispatch(Greeting &g, PeerGreeting::Outcome outcome);
    bool deliverADC(const std::shared_ptr<InboundPeer> &peer, const std::optional<QString> &token);
    void refuse(std::unique_ptr<QTcpSocket> socket, const QByteArray &bytes);
    Greeting *find(quint64 id);

    std::vector<std::shared_ptr<Expectation>> m_expectations;
    std::map<QString, std::shared_ptr<Expectation>> m_adcDownloads;
    std::map<quint64, std::unique_ptr<Greeting>> m_greetings;
    QTimer m_greetingTimer;
    std::shared_ptr<int> m_secure = std::make_shared<int>(0); // TLS sockets alive
};
