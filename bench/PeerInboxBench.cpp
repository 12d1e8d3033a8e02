// Abuse of the active port, timed. A client thread holds 16 slow sockets from 127.0.0.1 and
// opens 100 more a second from it, while once a second an expected peer from 127.0.0.2 tries
// (again after each hang-up) until its greeting is answered; then it sends 100,000 datagrams of
// 1600 bytes. Printed: the expected peer's times to be served, and the datagrams delivered,
// dropped and the main thread's busy share while they came.
#include "BrindleApp/peers/ActiveModeListener.h"
#include "BrindleApp/peers/PeerInbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <vector>

namespace {

int dial(const char *from, quint16 port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero from the braces, so bind fixes the address and the kernel picks a free
    // source port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // The order matters: a failed socket is caught before bind sees it, and the branch below
    // closes only a descriptor that was really opened.
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    return s;
}

// Runs the event loop, blocking in it (not spinning), until `done` holds.
void runUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The condition is polled on this thread every 10 ms, so the end is noticed up to about 10 ms
    // late, while other events are still handled in between.
    check.start(10);
    loop.exec();
}

double threadCpu()
{
    // This clock counts only the calling thread, so both readings of a difference must come from
    // the same thread.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// True when the peer's greeting was answered; false when it was hung up or nothing came.
bool served(quint16 port)
{
    const int s = dial("127.0.0.2", port);
    if (s < 0)
        return false;
    // Without this 300 ms limit a connection that is kept open but not answered would block recv,
    // and the caller could not try again.
    timeval wait{0, 300000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    (void)::send(s, "$MyNick good|", 13, MSG_NOSIGNAL);
    char buffer[16];
    const auto n = ::recv(s, buffer, sizeof buffer, 0);
    ::close(s);
    // Zero means the other side hung up and -1 a timeout or error; both count as not served.
    return n > 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is no number reads as 0 and is raised to one second.
    const int stormSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    PeerInbox inbox(std::chrono::seconds(15));
    ActiveModeListener listener;
    std::atomic<qint64> delivered{0};
    // Port 0 asks for a free port, so the real one has to be read back from the listener's state
    // before anyone can dial.
    listener.start(0, [&](ActiveModeListener::Datagram) { ++delivered; }, [&](qintptr d) { inbox.accept(d); });
    const auto port = static_cast<quint16>(listener.state().port);
    // The expectations are registered up front. Probes begin at 0.5 s and then come one a second,
    // so the default ten seconds start at most ten.
    for (int i = 0; i < 60; ++i)
        inbox.expect("good", [](std::shared_ptr<InboundPeer> p) {
            if (auto s = p->take()) {
                s->write("ok|");
                s->flush();
                s->disconnectFromHost();
                // The pointer gives up the socket so that the event loop deletes it later, not the
                // end of this scope while its disconnect may still be pending.
                s.release()->deleteLater();
            }
        });

    // Written by the storm thread alone and read here only after that thread has been joined, so
    // it needs no lock.
    std::vector<double> waits;
    std::atomic<bool> stormDone{false};
    QThread *storm = QThread::create([&] {
        std::vector<int> slow;
        for (int i = 0; i < 16; ++i)
            slow.push_back(dial("127.0.0.1", port));
        // Opening time and descriptor, oldest first, so only the front needs checking for age. At
        // about 100 a second, closed after 2 s, some 200 are held at once.
        std::deque<std::pair<qint64, int>> held;
        QElapsedTimer clock;
        clock.start();
        qint64 nextProbe = 500;
        while (clock.elapsed() < stormSeconds * 1000) {
            held.emplace_back(clock.elapsed(), dial("127.0.0.1", port));
            while (!held.empty() && clock.elapsed() - held.front().first > 2000) {
                ::close(held.front().second);
                held.pop_front();
            }
            if (clock.elapsed() >= nextProbe) {
                QElapsedTimer probe;
                probe.start();
                // A probe that is not answered in time is still recorded, at 5000 ms or slightly
                // more. No new storm sockets open meanwhile, but the held ones stay open.
                while (!served(port) && probe.elapsed() < 5000)
                    QThread::msleep(20);
                waits.push_back(double(probe.elapsed()));
                nextProbe += 1000;
            }
            QThread::msleep(10);
        }
        for (auto &[at, s] : held)
            ::close(s);
        for (const int s : slow)
            ::close(s);
        stormDone = true;
    });
    storm->start();
    runUntil([&] { return stormDone.load(); });
    storm->wait();
    // With an even count the median is the upper middle: ten probes give index 5, the sixth
    // shortest.
    std::sort(waits.begin(), waits.end());
    if (!waits.empty())
        std::printf("expected peer served during the storm: %zu probes, median %.0f ms, worst %.0f ms\n", waits.size(),
                    waits[waits.size() / 2], waits.back());

    constexpr int flood = 100000;
    const QByteArray payload(ActiveModeListener::datagramLimit, 'r');
    std::atomic<bool> floodDone{false};
    QThread *sender = QThread::create([&] {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        for (int i = 0; i < flood; ++i)
            (void)::sendto(s, payload.constData(), size_t(payload.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        ::close(s);
        floodDone = true;
    });
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpu();
    sender->start();
    runUntil([&] { return floodDone.load(); });
    // Half a second more lets datagrams still waiting in queues be handled before the counters are
    // read.
    QElapsedTimer settle;
    settle.start();
    runUntil([&] { return settle.elapsed() >= 500; });
    // CPU seconds over wall seconds, settling time included: 0.3 s of CPU in 1.5 s gives 0.2,
    // printed as 20.0%.
    const double busy = (threadCpu() - cpu0) / (double(wall.elapsed()) / 1000.0);
    sender->wait();
    std::printf("%d datagrams of %lld bytes: %lld delivered, %lld dropped by the full queue, rest lost in the kernel; "
                "main thread busy %.1f%% over %lld ms\n",
                flood, static_cast<long long>(payload.size()), static_cast<long long>(delivered.load()),
                static_cast<long long>(listener.droppedDatagrams()), busy * 100.0, static_cast<long long>(wall.elapsed()));
    delete storm;
    delete sender;
    return 0;
}
