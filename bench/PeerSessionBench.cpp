// One large file range from a local NMDC uploader that runs on its own thread and writes as
// fast as the socket takes it, so the figures are those of our session: its reads, the
// dialect, the sink hand-over and (for TLS) decryption. The sink only counts.
// Then many small answers in turn on one session from an uploader that hands each answer's
// header and bytes to the kernel apart, with Nagle's algorithm on, as some clients do: answers
// per second and the median and longest answer, which show whether our acknowledgements keep
// the uploader waiting.
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/peers/PeerSession.h"

#include "support/SyncWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// A 192-bit Tiger root takes 39 base32 characters, which hold 195 bits; Q is 10000 in binary, so
// the three spare bits are zero. The result is dereferenced unchecked, so the text must stay
// valid. The uploader only echoes the identifier and sends filler bytes.
TigerTreeRoot root() { return *TigerTreeRoot::validating(QString(38, QLatin1Char('B')) + QLatin1Char('Q')); }

// Lives on its own thread: answers the greeting, then one "$ADCGET" with the asked bytes.
class Uploader : public QObject {
public:
    // `split`: each answer's header goes to the kernel before its bytes are written.
    explicit Uploader(std::shared_ptr<const PeerTLSIdentity> tls, bool split = false)
        : m_tls(std::move(tls)), m_split(split)
    {
    }
    // Must run on the uploader's own thread, because the server and its sockets become children of
    // this object and take their events there. Returns the port the system chose.
    quint16 listen()
    {
        if (m_tls) {
            auto *server = new QSslServer(this);
            QSslConfiguration c = PeerTLS::clientConfiguration(m_tls);
            // As the server side, the uploader asks the connecting session for no certificate.
            c.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(c);
            m_server = server;
        } else {
            m_server = new QTcpServer(this);
        }
        m_server->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        // The connections made here share one frame buffer and one count of bytes left, so an
        // uploader serves a single session at a time.
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            QTcpSocket *s = m_server->nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            connect(s, &QTcpSocket::bytesWritten, this, [this, s] { fill(s); });
            // Under TLS, bytesWritten reports plain bytes passed to encryption, while the progress
            // of the encrypted bytes has its own signal. Both refill the queue, or sending could
            // stall with bytes left.
            if (auto *tls = qobject_cast<QSslSocket *>(s))
                connect(tls, &QSslSocket::encryptedBytesWritten, this, [this, s] { fill(s); });
        });
        return m_server->serverPort();
    }

private:
    void read(QTcpSocket *s)
    {
        // TCP may cut a command anywhere, so input is collected and consumed up to each bar; an
        // unfinished tail waits for the next readyRead.
        m_frame += s->readAll();
        qsizetype bar;
        while ((bar = m_frame.indexOf('|')) >= 0) {
            const QByteArray command = m_frame.left(bar);
            m_frame.remove(0, bar + 1);
            // The lock is the word after "$Lock ": for "$Lock abc Pk=x" the search from 6 finds
            // the space at 9, so three bytes, "abc", go into the key.
            if (command.startsWith("$Lock ")) {
                s->write("$MyNick up|$Lock EXTENDEDPROTOCOLfake Pk=fake|$Supports ADCGet XmlBZList TTHL TTHF|"
                         "$Direction Upload 1|$Key "
                         + PeerFileListProtocol::key(command.mid(6, command.indexOf(' ', 6) - 6)) + "|");
            } else if (command.startsWith("$ADCGET")) {
                // The words are command, type, identifier, start and length, so word 4 is the
                // number of bytes owed. A missing word reads as empty and gives 0.
                const QList<QByteArray> w = command.split(' ');
                m_left = w.value(4).toLongLong();
                s->write("$ADCSND " + w.value(1) + ' ' + w.value(2) + ' ' + w.value(3) + ' ' + w.value(4) + '|');
                // The header leaves as a small segment of its own. Nagle's algorithm can then hold
                // the bytes that follow, if they fill less than a segment, until the header is
                // acknowledged.
                if (m_split)
                    s->flush();
                fill(s);
            }
        }
    }
    // Keeps a few MiB queued, no more, so the uploader's own memory stays flat too.
    void fill(QTcpSocket *s)
    {
        static const QByteArray block(1 << 20, 'x');
        auto *tls = qobject_cast<QSslSocket *>(s);
        // Encrypted bytes not yet sent must count too; otherwise the plain queue would look empty
        // while the encrypted one grew.
        auto queued = [&] { return s->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0); };
        // Checked before a block is added, so the queue may pass 4 MiB by less than one block: 3.5
        // MiB queued still takes another 1 MiB.
        while (m_left > 0 && queued() < 4 * block.size()) {
            const qint64 n = std::min<qint64>(m_left, block.size());
            s->write(block.constData(), n);
            m_left -= n;
        }
    }
    std::shared_ptr<const PeerTLSIdentity> m_tls;
    const bool m_split;
    QTcpServer *m_server = nullptr;
    QByteArray m_frame;
    qint64 m_left = 0;
};

double threadCPU()
{
    // Only the calling thread is counted, which keeps the uploader's thread out of the session's
    // CPU figure.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long peakRSSKiB()
{
    // The value is the peak of the whole process, in KiB on Linux, and does not fall. The TLS run
    // therefore starts from the peak the plain run left.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double run(bool tls, qint64 bytes)
{
    QThread thread;
    thread.start();
    std::shared_ptr<const PeerTLSIdentity> identity;
    if (tls)
        identity = PeerTLSIdentity::makeNow().value();
    // Created without a parent, since an object with one cannot be moved to another thread.
    auto *uploader = new Uploader(identity);
    uploader->moveToThread(&thread);
    quint16 port = 0;
    // Blocks until listen has returned on the other thread, so the port is set before it is read
    // and the captured reference stays valid.
    QMetaObject::invokeMethod(uploader, [&] { port = uploader->listen(); }, Qt::BlockingQueuedConnection);

    PeerOffer offer{HubEndpoint::make(QStringLiteral("127.0.0.1"), port).value(), QStringLiteral("bench")};
    offer.allowLoopback = true;
    // Both ends use the same identity, so the keyprint expected of the uploader is taken from the
    // session's own certificate.
    offer.secure = tls;
    offer.tls = identity;
    if (tls)
        offer.keyprint = HubKeyprint::fromText(identity->keyprint());
    auto session = PeerSession::make(offer, QStringLiteral("up"), TransferThrottle::make()).value();
    if (!syncwait::wait(session->open(10))) {
        std::fprintf(stderr, "open failed\n");
        return 0;
    }
    qint64 received = 0;
    qint64 chunks = 0;
    const long rssBefore = peakRSSKiB();
    // The clocks start after the session is open, which leaves connecting and the TLS handshake
    // out of the figures.
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCPU();
    auto fetched = syncwait::wait(session->fetch(PeerTransferRequest::file(root(), 0, bytes),
                                                 PeerTransferTimeout::inactivity(30), [&](const QByteArray &c) {
                                                     received += c.size();
                                                     ++chunks;
                                                     return true;
                                                 }));
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = threadCPU() - cpu0;
    // A fetch that reports success is still checked by its byte count; "short" marks that case.
    if (!fetched || received != bytes)
        std::fprintf(stderr, "transfer failed: %s\n", fetched ? "short" : qPrintable(fetched.error().logName()));
    const double mib = double(bytes) / (1 << 20);
    // CPU time is given per MiB: 2 s for 1024 MiB is 1.953 ms/MiB. The average chunk divides by at
    // least 1, so a transfer without chunks does not divide by zero.
    std::printf("%-5s %8.0f MiB in %6.2f s: %7.1f MiB/s, session CPU %6.3f ms/MiB, %lld chunks "
                "(%.0f KiB avg), peak RSS %ld KiB before / %ld KiB after\n",
                tls ? "TLS" : "plain", mib, seconds, mib / seconds, cpu * 1000 / mib, static_cast<long long>(chunks),
                double(bytes) / double(std::max<qint64>(chunks, 1)) / 1024, rssBefore, peakRSSKiB());
    QCoro::waitFor(session->close());
    // The sockets belong to the uploader's thread, so they are deleted there while its event loop
    // still runs. Quitting first would leave this blocking call without an answer.
    QMetaObject::invokeMethod(uploader, [uploader] { delete uploader; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return mib / seconds;
}

// All answers use one open session, and a request goes out only after the previous answer is
// complete. A held-back acknowledgement thus shows directly in an answer's time instead of hiding
// behind others in flight.
void smallAnswers(int count, qint64 bytes)
{
    QThread thread;
    thread.start();
    auto *uploader = new Uploader(nullptr, true);
    uploader->moveToThread(&thread);
    quint16 port = 0;
    QMetaObject::invokeMethod(uploader, [&] { port = uploader->listen(); }, Qt::BlockingQueuedConnection);
    PeerOffer offer{HubEndpoint::make(QStringLiteral("127.0.0.1"), port).value(), QStringLiteral("bench")};
    offer.allowLoopback = true;
    auto session = PeerSession::make(offer, QStringLiteral("up"), TransferThrottle::make()).value();
    if (!syncwait::wait(session->open(10))) {
        std::fprintf(stderr, "open failed\n");
        return;
    }
    std::vector<double> took;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < count; ++i) {
        QElapsedTimer one;
        one.start();
        qint64 received = 0;
        auto fetched = syncwait::wait(session->fetch(PeerTransferRequest::file(root(), 0, bytes),
                                                     PeerTransferTimeout::inactivity(30), [&](const QByteArray &c) {
                                                         received += c.size();
                                                         return true;
                                                     }));
        // The first failure ends the series, and the median and longest answer cover only those
        // completed before it.
        if (!fetched || received != bytes) {
            std::fprintf(stderr, "answer %d failed: %s\n", i, fetched ? "short" : qPrintable(fetched.error().logName()));
            break;
        }
        took.push_back(double(one.nsecsElapsed()) / 1e6);
    }
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    if (!took.empty()) {
        // The median is the upper middle: of 200 answers, index 100, the 101st shortest.
        std::sort(took.begin(), took.end());
        std::printf("small %lld KiB answers, header and bytes written apart: %zu in %.2f s: %.0f answers/s, "
                    "median %.2f ms, longest %.2f ms\n",
                    static_cast<long long>(bytes / 1024), took.size(), seconds, double(took.size()) / seconds,
                    took[took.size() / 2], took.back());
    }
    QCoro::waitFor(session->close());
    QMetaObject::invokeMethod(uploader, [uploader] { delete uploader; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The argument is in MiB, and the shift by 20 below makes bytes of it: 1024 becomes
    // 1,073,741,824.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const double plain = run(false, mib << 20);
    const double tls = run(true, mib << 20);
    std::printf("TLS / plain: %.2f\n", plain > 0 ? tls / plain : 0.0);
    // 16 KiB is less than one full segment on Linux loopback, so Nagle's algorithm can hold the
    // body back after its separate header.
    smallAnswers(200, 16 * 1024);
    return 0;
}
