// Serves one file of the given size over loopback to a fake ADC downloader that only counts,
// through the whole upload path (conversation, serving, throttle, pread, socket), plain and TLS.
#include "BrindleApp/peers/PeerTLS.h"
#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/uploads/UploadConnection.h"
#include "BrindleApp/uploads/UploadServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString own = QString(38, QLatin1Char('A')) + QLatin1Char('Q');
const QString root = QString(38, QLatin1Char('C')) + QLatin1Char('I');

double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakRssKiB()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// One run: returns the seconds the transfer took, or a negative number on failure.
double run(const UploadShare &share, qint64 bytes, bool tls, qint64 limitKiB)
{
    std::shared_ptr<const PeerTLSIdentity> ours, theirs;
    std::unique_ptr<QTcpServer> listener;
    if (tls) {
        ours = PeerTLSIdentity::makeNow().value();
        theirs = PeerTLSIdentity::makeNow().value();
        auto secure = std::make_unique<QSslServer>();
        QSslConfiguration c = PeerTLS::clientConfiguration(ours);
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        secure->setSslConfiguration(c);
        listener = std::move(secure);
    } else {
        listener = std::make_unique<QTcpServer>();
    }
    listener->listen(QHostAddress::LocalHost, 0);
    UploadServer server(share, 1, nullptr);
    auto throttle = TransferThrottle::make();
    throttle->setLimit(limitKiB * 1024);

    QSslSocket peer;
    qint64 received = 0;
    QElapsedTimer clock;
    double seconds = -1;
    QObject::connect(&peer, &QIODevice::readyRead, [&] {
        received += peer.readAll().size();
        if (received >= bytes && seconds < 0) {
            seconds = double(clock.nsecsElapsed()) / 1e9;
            peer.disconnectFromHost();
        }
    });
    const auto greet = [&] {
        clock.start();
        peer.write("CSUP ADBASE ADTIGR\nCINF ID" + QByteArray(38, 'B') + "Y\nCGET file TTH/" + root.toLatin1() + " 0 -1\n");
    };
    if (tls) {
        QObject::connect(&peer, &QSslSocket::encrypted, greet);
        PeerTLS::secure(peer, theirs, HubKeyprint::fromText(ours->keyprint()));
        peer.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener->serverPort());
    } else {
        QObject::connect(&peer, &QAbstractSocket::connected, greet);
        peer.connectToHost(QHostAddress::LocalHost, listener->serverPort());
    }

    auto upload = [&]() -> QCoro::Task<> {
        std::unique_ptr<QTcpSocket> accepted = co_await PeerSocket::accept(*listener, 30000);
        if (!accepted)
            co_return;
        UploadConnection connection;
        connection.ownCID = own;
        connection.socket = std::make_shared<PeerSocket>(std::move(accepted), 30000);
        connection.serving.throttle = throttle;
        const QUuid id = QUuid::createUuid();
        UploadServer *s = &server;
        connection.serving.resolve = [s, id](PeerUploadProtocol::Request r, UploadPeerInfo p) {
            return s->resolve(r, p, UploadOrigin{}, id);
        };
        co_await connection.run();
    };
    QCoro::waitFor(upload());
    return seconds;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 limitKiB = argc > 2 ? QByteArray(argv[2]).toLongLong() : 0;
    const qint64 bytes = mib << 20;

    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/share");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/big.bin");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(bytes))
            return 1;
    }
    struct stat st {};
    ::stat(QFile::encodeName(folder).constData(), &st);
    ShareIndex index;
    index.rootPath = folder;
    index.rootDevice = quint64(st.st_dev);
    index.rootInode = quint64(st.st_ino);
    ::lstat(QFile::encodeName(path).constData(), &st);
    const ShareIndex::Entry entry{QStringLiteral("big.bin"),
                                  {qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec), quint64(st.st_dev), quint64(st.st_ino)},
                                  root, std::nullopt};
    UploadShare share;
    share.loaded = [] { return true; };
    share.file = [index, entry](const QString &) { return std::optional(ShareStore::SharedFile{index, entry}); };
    share.tree = [](QString) -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; };
    share.list = []() -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; };
    share.markOutdated = [](const ShareIndex &, const ShareIndex::Entry &, bool) {};

    double plain = 0;
    for (const bool tls : {false, true}) {
        const double cpu0 = cpuSeconds();
        const double seconds = run(share, bytes, tls, limitKiB);
        const double cpu = cpuSeconds() - cpu0;
        if (seconds <= 0) {
            std::printf("%s: failed\n", tls ? "TLS" : "plain");
            return 1;
        }
        const double rate = double(mib) / seconds;
        std::printf("%-5s %lld MiB in %.2f s: %.1f MiB/s, %.3f ms CPU per MiB, peak RSS %ld KiB\n", tls ? "TLS" : "plain",
                    static_cast<long long>(mib), seconds, rate, cpu * 1000 / double(mib), peakRssKiB());
        if (limitKiB > 0)
            std::printf("      limit %lld KiB/s: %.1f %% of it\n", static_cast<long long>(limitKiB), rate * 1024 * 100 / double(limitKiB));
        if (!tls)
            plain = rate;
        else
            std::printf("TLS / plain: %.2f\n", plain > 0 ? rate / plain : 0.0);
    }
    return 0;
}
