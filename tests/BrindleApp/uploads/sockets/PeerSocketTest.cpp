#include "BrindleApp/uploads/PeerSocket.h"

#include "BrindleApp/peers/PeerTLS.h"
#include "BrindleApp/peers/PeerTLSSocket.h"
#include "support/SyncWait.h"

#include <QDir>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// A loopback pair: the peer's plain socket and ours wrapped in a PeerSocket.
struct Pair {
    QTcpServer listener;
    QTcpSocket peer;
    std::shared_ptr<PeerSocket> ours;

    explicit Pair(int idle, QByteArray prefix = {})
    {
        EXPECT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        peer.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        std::unique_ptr<QTcpSocket> accepted = syncwait::wait(PeerSocket::accept(listener, 5000));
        EXPECT_TRUE(accepted);
        ours = std::make_shared<PeerSocket>(std::move(accepted), idle, std::move(prefix));
        EXPECT_FALSE(syncwait::wait(ours->open()));
    }
    // What `receive` gave: the bytes, "<end>" or the error's number.
    std::string receive(qint64 maximum)
    {
        const auto got = syncwait::wait(ours->receive(maximum));
        if (!got)
            return "error " + std::to_string(int(got.error()));
        return got.value() ? got.value()->toStdString() : "<end>";
    }
};

// A peer's raw socket with a small receive buffer, connected to our listener, and our end of it
// as accepted; the test closes `peer`.
struct RawPair {
    QTcpServer listener;
    int peer = -1;
    std::unique_ptr<QTcpSocket> accepted;

    RawPair()
    {
        EXPECT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        peer = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_GE(peer, 0);
        const int small = 4096;
        EXPECT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listener.serverPort());
        EXPECT_EQ(::connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        accepted = syncwait::wait(PeerSocket::accept(listener, 20000));
        EXPECT_TRUE(accepted);
    }
};

// While it lives, this process can open no more descriptors: its limit is lowered to just above
// the highest one open, and every free one below is taken.
struct NoDescriptorsLeft {
    rlimit saved{};
    std::vector<int> taken;

    NoDescriptorsLeft()
    {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(spare, 0);
        taken.push_back(spare);
        int highest = spare;
        const auto all = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
        for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(all))
            highest = std::max(highest, name.toInt());
        const rlimit low{rlim_t(highest + 4), saved.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd; (fd = ::fcntl(spare, F_DUPFD_CLOEXEC, 0)) >= 0;)
            taken.push_back(fd);
        EXPECT_EQ(errno, EMFILE);
    }
    ~NoDescriptorsLeft()
    {
        for (const int fd : taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    NoDescriptorsLeft(const NoDescriptorsLeft &) = delete;
    NoDescriptorsLeft &operator=(const NoDescriptorsLeft &) = delete;
};

// A TLS 1.2 peer on a thread of its own (OpenSSL, blocking) that answers our handshake and at
// once asks for a new one, then reads nothing more until it is told to go. Once our side took
// the request and answered it, our TLS session waits for the peer's reply and takes no data to
// encrypt: a write then fails.
struct RenegotiatingPeer {
    int listening = -1;
    quint16 port = 0;
    std::atomic<bool> answered = false; // our answer to the request is with the peer
    std::atomic<bool> stop = false;
    std::thread thread;

    explicit RenegotiatingPeer(const std::shared_ptr<const PeerTLSIdentity> &identity)
    {
        listening = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(listening, 1) != 0 || ::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        const QByteArray certificate = identity->certificate().toDer();
        const QByteArray key = identity->key().toDer();
        thread = std::thread([this, certificate, key] { serve(certificate, key); });
    }
    ~RenegotiatingPeer()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        ::close(listening);
    }
    bool waitFor(int fd, short events) const
    {
        while (!stop) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    void serve(const QByteArray &certificateDer, const QByteArray &keyDer)
    {
        if (!waitFor(listening, POLLIN))
            return;
        const int fd = ::accept(listening, nullptr, nullptr);
        SSL_CTX *context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION); // TLS 1.3 has no new handshake
        const auto *c = reinterpret_cast<const unsigned char *>(certificateDer.constData());
        X509 *certificate = d2i_X509(nullptr, &c, long(certificateDer.size()));
        const auto *k = reinterpret_cast<const unsigned char *>(keyDer.constData());
        EVP_PKEY *key = d2i_AutoPrivateKey(nullptr, &k, long(keyDer.size()));
        SSL_CTX_use_certificate(context, certificate);
        SSL_CTX_use_PrivateKey(context, key);
        SSL *ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        bool asked = SSL_accept(ssl) == 1 && SSL_renegotiate(ssl) == 1;
        if (asked) {
            // The request goes out; the peer's answer is left unread.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            const int sent = SSL_do_handshake(ssl);
            asked = sent == 1 || SSL_get_error(ssl, sent) == SSL_ERROR_WANT_READ;
        }
        if (asked && waitFor(fd, POLLIN)) {
            answered = true;
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // idle until told to go
        }
        SSL_free(ssl);
        EVP_PKEY_free(key);
        X509_free(certificate);
        SSL_CTX_free(context);
        ::close(fd);
    }
};

}

TEST(PeerSocket, APeerThatSendsAndClosesIsReadToTheEndThenSendsFail)
{
    Pair pair(10000);
    pair.peer.write(QByteArray(100, 'a'));
    pair.peer.disconnectFromHost();
    EXPECT_EQ(pair.receive(16384), std::string(100, 'a'));
    EXPECT_EQ(pair.receive(16384), "<end>");
    EXPECT_EQ(syncwait::wait(pair.ours->send("late")), PeerUploadError::connectionFailed);
}

TEST(PeerSocket, TheGreetingsBytesComeFirstInPiecesOfTheAskedSize)
{
    Pair pair(10000, "0123456789abcdefghijklmno"); // 25 bytes the inbox read
    pair.peer.write("after");
    EXPECT_EQ(pair.receive(10), "0123456789");
    EXPECT_EQ(pair.receive(10), "abcdefghij");
    EXPECT_EQ(pair.receive(10), "klmno");
    EXPECT_EQ(pair.receive(10), "after");
}

TEST(PeerSocket, ASilentPeerTimesOutForGood)
{
    Pair pair(300);
    // Nothing written and the watchdog untouched: an empty send is no sign of life.
    EXPECT_FALSE(syncwait::wait(pair.ours->send({})));
    const std::string timeout = "error " + std::to_string(int(PeerUploadError::timeout));
    EXPECT_EQ(pair.receive(16384), timeout);
    pair.peer.write("too late");
    EXPECT_EQ(pair.receive(16384), timeout);
    EXPECT_EQ(syncwait::wait(pair.ours->send("x")), PeerUploadError::timeout);
}

TEST(PeerSocket, AFloodingPeerIsHeldBackByTheReadAheadBound)
{
    Pair pair(10000);
    const QByteArray flood(64 << 20, 'f'); // more than both kernels buffer
    pair.peer.write(flood);
    // The peer cannot hand everything over while we take nothing: we buffer at most the
    // read-ahead, the kernels some more, and the rest waits on the peer's side.
    syncwait::waitUntil([&] { return false; }, 300);
    EXPECT_GT(pair.peer.bytesToWrite(), 0);
    qint64 taken = 0;
    while (taken < flood.size()) {
        const auto got = syncwait::wait(pair.ours->receive(16384));
        ASSERT_TRUE(got && got.value());
        EXPECT_LE(got.value()->size(), 16384);
        taken += got.value()->size();
    }
    EXPECT_EQ(taken, flood.size());
}

// A short message over TLS that could not be encrypted never went out: the send and `drained`
// say so, and an answer is not counted as served on a connection that died.
TEST(PeerSocket, AShortTlsMessageThatCannotBeEncryptedIsNotSent)
{
    const auto identity = PeerTLSIdentity::makeNow().value();
    RenegotiatingPeer peer(identity);
    ASSERT_NE(peer.port, 0);
    const auto endpoint = HubEndpoint::make(QStringLiteral("127.0.0.1"), peer.port);
    ASSERT_TRUE(endpoint);
    auto ours = PeerSocket::dial(*endpoint, 10000, PeerTLSSocket::client(identity, HubKeyprint::fromText(identity->keyprint())));
    ASSERT_TRUE(ours->secure());
    EXPECT_FALSE(syncwait::wait(ours->open()));
    ASSERT_TRUE(syncwait::waitUntil([&] { return peer.answered.load(); }, 20000));
    EXPECT_EQ(syncwait::wait(ours->send("$ADCSND file TTH/X 0 5|")), PeerUploadError::connectionFailed);
    EXPECT_EQ(syncwait::wait(ours->drained()), PeerUploadError::connectionFailed);
}

// A peer with a small receive buffer that stops reading: our answer fits in the kernels, so
// nothing of it waits with us any more, yet the peer has not got it. A peer that then closes
// without reading resets the connection and the bytes are lost: the answer was not served. One
// that reads it all later got it, also when it closes at once, its end coming with its
// acknowledgement. While no descriptor can be had to follow the connection with, nothing says
// the peer got it: not served either.
TEST(PeerSocket, AnAnswerIsDrainedOnlyOnceThePeerGotItsBytes)
{
    enum class Peer { closesUnread, readsAll, readsAllAndCloses, unreadWithNoDescriptorLeft };
    for (const Peer how :
         {Peer::closesUnread, Peer::readsAll, Peer::readsAllAndCloses, Peer::unreadWithNoDescriptorLeft}) {
        SCOPED_TRACE(int(how));
        RawPair raw;
        ASSERT_TRUE(raw.accepted);
        int peer = raw.peer;
        std::unique_ptr<QTcpSocket> accepted = std::move(raw.accepted);
        PeerSocket ours(std::move(accepted), 20000);
        ASSERT_FALSE(syncwait::wait(ours.open()));
        const QByteArray answer(65536, 'u');
        ASSERT_FALSE(syncwait::wait(ours.send(answer)));
        std::thread reader;
        std::atomic<qint64> got = 0;
        if (how == Peer::closesUnread) {
            ::close(std::exchange(peer, -1));
        } else if (how != Peer::unreadWithNoDescriptorLeft) {
            reader = std::thread([&peer, &got, how, size = answer.size()] {
                char buffer[4096];
                while (got < size) {
                    const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
                    if (n <= 0)
                        break;
                    got += n;
                }
                if (how == Peer::readsAllAndCloses)
                    ::close(std::exchange(peer, -1));
            });
        }
        std::optional<NoDescriptorsLeft> exhausted;
        if (how == Peer::unreadWithNoDescriptorLeft)
            exhausted.emplace();
        const auto drained = syncwait::wait(ours.drained());
        exhausted.reset();
        if (reader.joinable())
            reader.join();
        if (peer >= 0)
            ::close(peer);
        if (how == Peer::closesUnread || how == Peer::unreadWithNoDescriptorLeft) {
            EXPECT_EQ(drained, PeerUploadError::connectionFailed);
        } else {
            EXPECT_EQ(got, answer.size());
            EXPECT_FALSE(drained);
        }
    }
}

// A peer that reads steadily but slowly: Qt tells of room for more only once a third of the
// kernel's send buffer is free, and the kernel holds the answer's tail until the peer took it,
// both far longer than the idle time here, yet the peer takes some all the time. Neither the send
// nor the wait for the answer's last bytes takes it for gone. Sent: more than the kernel holds
// (the rest waits with Qt), or less (the kernel takes it all at once).
TEST(PeerSocket, APeerReadingSlowlyButSteadilyIsNotTakenForGone)
{
    struct Case {
        const char *name;
        qint64 size;
    };
    const Case cases[] = {{"more than the kernel holds", 384 * 1024}, {"what the kernel takes at once", 96 * 1024}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawPair raw;
        ASSERT_TRUE(raw.accepted);
        int peer = raw.peer;
        std::unique_ptr<QTcpSocket> accepted = std::move(raw.accepted);
        const int buffer = 131072; // the kernel makes it twice that
        ASSERT_EQ(::setsockopt(int(accepted->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
        // Steadily a KiB every 20 ms: some 50 KiB in the idle time, nearly two seconds for a
        // third of the send buffer, several to drain it.
        PeerSocket ours(std::move(accepted), 1000);
        ASSERT_FALSE(syncwait::wait(ours.open()));
        const QByteArray answer(c.size, 'u');
        std::atomic<qint64> got = 0;
        std::thread reader([&peer, &got, size = answer.size()] {
            char bytes[1024];
            while (got < size) {
                const ssize_t n = ::recv(peer, bytes, sizeof bytes, 0);
                if (n <= 0)
                    break;
                got += n;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto sent = syncwait::wait(ours.send(answer));
        const auto drained = sent ? sent : syncwait::wait(ours.drained());
        ::shutdown(peer, SHUT_RDWR); // a reader left waiting ends
        reader.join();
        ::close(peer);
        EXPECT_FALSE(sent);
        EXPECT_FALSE(drained);
        EXPECT_EQ(got, answer.size());
    }
}

// A peer that reads nothing more yet sends us a byte now and then: what it sends is no sign
// that it takes our answer, so the send times out after the idle time while it still sends.
TEST(PeerSocket, APeerThatTakesNothingButSendsNowAndThenTimesOut)
{
    RawPair raw;
    ASSERT_TRUE(raw.accepted);
    int peer = raw.peer;
    std::unique_ptr<QTcpSocket> accepted = std::move(raw.accepted);
    PeerSocket ours(std::move(accepted), 1000);
    ASSERT_FALSE(syncwait::wait(ours.open()));
    // A byte every 200 ms, for at most 20 s.
    std::atomic<bool> sending = true;
    std::atomic<bool> stop = false;
    std::thread sender([&] {
        for (int i = 0; i < 100 && !stop; ++i) {
            if (::send(peer, "x", 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        sending = false;
    });
    const auto sent = syncwait::wait(ours.send(QByteArray(8 * 1024 * 1024, 'u')));
    const bool endedWhileSending = sending;
    stop = true;
    sender.join();
    ::close(peer);
    EXPECT_EQ(sent, PeerUploadError::timeout);
    EXPECT_TRUE(endedWhileSending);
}
