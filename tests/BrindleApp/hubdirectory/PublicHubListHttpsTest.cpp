// The built-in loader against a real HTTPS server on 127.0.0.1 with a certificate made here.
#include "BrindleApp/hubdirectory/PublicHubListDownloader.h"
#include "PublicHubTestSupport.h"
#include "AppLocalization/L10n.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <bzlib.h>

using namespace publichubtest;

namespace {
// One scripted answer. The member order lets tests write a status and a body in one pair of
// braces. With streamBytes at zero the body goes out with its length, so an empty body is
// announced as length 0.
struct Route {
    int status = 200;
    QByteArray body;
    qint64 streamBytes = 0; // a body of this many bytes, sent as it drains, without a length
};

// The certificate and key must be set before the first connection, because incomingConnection()
// hands them to each new socket. The handlers run in the event loop of the thread that owns the
// server, so a test has to keep that loop turning while it waits for an answer.
class LoopbackHttps : public QTcpServer {
public:
    // Keyed by the request target as sent, leading slash and query included. A target that isn't
    // listed gets a 404.
    QHash<QByteArray, Route> routes;
    QList<QByteArray> requests;
    // Counts bytes handed to a socket, not bytes the client has read. It is one total for the
    // server and is not reset between requests.
    qint64 streamed = 0;
    bool streamClosed = false;
    QSslCertificate certificate;
    QSslKey key;

protected:
    // Takes over the raw descriptor because the base class would make a plain TCP socket of it.
    // Nothing is queued as a pending connection; the lambdas below do all the work. The server is
    // the socket's parent, so a socket still open at the end of a test is deleted with it.
    void incomingConnection(qintptr descriptor) override
    {
        auto *s = new QSslSocket(this);
        s->setSocketDescriptor(descriptor);
        s->setLocalCertificate(certificate);
        s->setPrivateKey(key);
        // A request may arrive in several pieces, so the bytes are gathered in a buffer that the
        // handler's capture keeps alive between calls.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QSslSocket::readyRead, s, [this, s, buffer] {
            *buffer += s->readAll();
            if (!buffer->contains("\r\n\r\n") || buffer->isEmpty())
                return;
            requests.append(*buffer);
            // Splitting "GET /over HTTP/1.1" at blanks leaves "/over" at index 1. With no blank,
            // value(1) is empty and the lookup below falls through to the 404.
            const QByteArray path = buffer->split(' ').value(1);
            buffer->clear();
            const Route route = routes.value(path, Route{404, "missing"});
            QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nConnection: close\r\n" +
                              "Set-Cookie: tracker=1\r\n";
            if (route.streamBytes == 0) {
                s->write(head + "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n\r\n" + route.body);
                // Closes only after the bytes already written have gone out, so the body isn't cut
                // short.
                s->disconnectFromHost();
                return;
            }
            s->write(head + "\r\n");
            const qint64 total = route.streamBytes;
            // Keeps the socket's queue near 1 MiB instead of queueing the whole body at once. From
            // empty, four chunks of 256 KiB reach the mark and the loop stops until some have
            // drained.
            auto more = [this, s, total] {
                while (streamed < total && s->bytesToWrite() < (1 << 20)) {
                    s->write(QByteArray(1 << 18, 'x'));
                    streamed += 1 << 18;
                }
            };
            QObject::connect(s, &QSslSocket::encryptedBytesWritten, s, more);
            more();
        });
        QObject::connect(s, &QSslSocket::disconnected, s, [this, s] {
            streamClosed = true;
            // The socket is still emitting its own signal here, so it can't be deleted directly.
            s->deleteLater();
        });
        // Comes last, when the certificate, the key and the handlers are in place, since this
        // starts the server side of the handshake.
        s->startServerEncryption();
    }
};

QByteArray bzip2(const QByteArray &plain)
{
    // The worst case libbzip2 asks for: one percent more than the input plus 600 bytes. 1000 bytes
    // of input get 1610.
    unsigned int size = unsigned(plain.size() + plain.size() / 100 + 600);
    QByteArray out(qsizetype(size), '\0');
    // size goes in as the room available and comes back as the length used. The cast is there
    // because the C interface takes a non-const source.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(plain.constData()), unsigned(plain.size()), 9,
                                       0, 0),
              BZ_OK);
    out.resize(qsizetype(size));
    return out;
}

struct Https : ::testing::Test {
    QTemporaryDir dir;
    LoopbackHttps server;
    Profile profile;
    QList<QSslCertificate> trusted;

    // Makes a fresh key and self-signed certificate for each test. The openssl program must be on
    // the path; a failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        // The key is written without a passphrase so that it can be read back directly. The
        // alternative name has to match the host in url(), or the client's host check would refuse
        // the certificate.
        const int rc = QProcess::execute(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
             QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=IP:127.0.0.1")});
        ASSERT_EQ(rc, 0);
        QFile k(key), c(cert);
        ASSERT_TRUE(k.open(QIODevice::ReadOnly) && c.open(QIODevice::ReadOnly));
        // The algorithm must match the kind of key requested above; otherwise the key is null.
        server.key = QSslKey(k.readAll(), QSsl::Ec);
        server.certificate = QSslCertificate(c.readAll());
        ASSERT_FALSE(server.key.isNull());
        // A self-signed certificate is its own root, so this list is what makes the client accept
        // the server.
        trusted = {server.certificate};
        // Port 0 lets the system choose a free port; url() is right only after this call.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    }
    QString url(const char *path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(server.serverPort()).arg(QLatin1String(path));
    }
    PublicHubListFetchResult get(const char *path, QList<QSslCertificate> roots)
    {
        // The temporary downloader lives until the whole expression ends, which covers the wait
        // inside syncwaitFetch().
        return syncwaitFetch(PublicHubListDownloader(std::move(roots)), QUrl(url(path)));
    }
    static PublicHubListFetchResult syncwaitFetch(const PublicHubListDownloader &d, const QUrl &u)
    {
        std::optional<PublicHubListFetchResult> out;
        auto task = d.download(u, std::make_shared<PublicHubListCancel>());
        // The task and the pointer are passed as parameters, not captured: parameters move into
        // the coroutine's frame, while captures would die with the temporary lambda.
        QCoro::Task<> drive = [](QCoro::Task<PublicHubListFetchResult> t,
                                 std::optional<PublicHubListFetchResult> *o) -> QCoro::Task<> { o->emplace(co_await std::move(t)); }(
            std::move(task), &out);
        EXPECT_TRUE(waitUntil([&out] { return out.has_value(); }, 20000));
        // A timeout becomes an ordinary failure, so callers can still read its text.
        return out.value_or(PublicHubListFetchResult{std::nullopt, {QStringLiteral("no answer in time"), false}});
    }
};
}

TEST_F(Https, RefreshLoadsTheSelectedListOverHttps)
{
    server.routes["/hublist.xml.bz2"] = Route{200, bzip2(listOf({{"dchub://alpha.example", 12, "Alpha"}}))};
    profile.defaults->set(PublicHubListStore::sourceKey(), url("/hublist.xml.bz2"));
    PublicHubListStore store(*profile.defaults, PublicHubListDownloader(trusted).fetch());
    store.refresh();
    EXPECT_TRUE(store.isLoading());
    ASSERT_TRUE(waitUntil([&store] { return !store.isLoading(); }, 20000));
    ASSERT_FALSE(store.error()) << store.error()->toStdString();
    ASSERT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(store.entries()[0].name, QStringLiteral("Alpha"));
    EXPECT_TRUE(store.updatedAt());
    // Our own name goes out; the cookie the server set is not sent back.
    store.refresh();
    ASSERT_TRUE(waitUntil([&store] { return !store.isLoading(); }, 20000));
    // Two requests show that the second refresh went to the server again.
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_TRUE(server.requests[0].contains("User-Agent: KestrixDC++ (public hub lists)\r\n"));
    // Header names ignore case, so the request is lowered before the search.
    EXPECT_FALSE(server.requests[1].toLower().contains("cookie"));
}

TEST_F(Https, AnswersOtherThanAGoodListAreErrors)
{
    server.routes["/gone"] = Route{404, "nothing"};
    const auto gone = get("/gone", trusted);
    ASSERT_FALSE(gone.body);
    EXPECT_TRUE(gone.failure.text.contains(L10n::tr(ru("код {0}", QStringLiteral("404")))))
        << gone.failure.text.toStdString();

    // A certificate we do not trust is a transport failure with the platform's own text.
    server.routes["/list"] = Route{200, listOf({{"dchub://a.example", 1}})};
    // The route holds a good list, so only the empty set of roots can make this fail.
    const auto untrusted = get("/list", {});
    ASSERT_FALSE(untrusted.body);
    EXPECT_FALSE(untrusted.failure.text.isEmpty());
    EXPECT_FALSE(untrusted.failure.cancelled);
}

TEST_F(Https, BodyLimitIsCheckedWhileReading)
{
    // A fetch result carries its failure as text, so the limit error is recognised by its wording.
    const QString tooLarge = PublicHubListError(PublicHubListError::Kind::tooLarge).errorDescription();
    // The limit is inclusive: exactly this many bytes pass and one more fails. Blanks will do,
    // because the downloader doesn't parse the body.
    server.routes["/exact"] = Route{200, QByteArray(PublicHubListParser::maximumBodyBytes, ' ')};
    server.routes["/over"] = Route{200, QByteArray(PublicHubListParser::maximumBodyBytes + 1, ' ')};
    const auto exact = get("/exact", trusted);
    ASSERT_TRUE(exact.body) << exact.failure.text.toStdString();
    EXPECT_EQ(exact.body->size(), PublicHubListParser::maximumBodyBytes);
    const auto over = get("/over", trusted);
    ASSERT_FALSE(over.body);
    EXPECT_EQ(over.failure.text, tooLarge);

    // A body without a length is cut off as soon as it passes the limit, not read to its end.
    server.routes["/endless"] = Route{200, {}, qint64(256) << 20};
    const auto endless = get("/endless", trusted);
    ASSERT_FALSE(endless.body);
    EXPECT_EQ(endless.failure.text, tooLarge);
    ASSERT_TRUE(waitUntil([this] { return server.streamClosed; }, 20000));
    // Well short of the 256 MiB the server offers, even when the machine is busy and the server
    // fills the loopback buffers before the reader gets to run.
    EXPECT_LT(server.streamed, qint64(128) << 20);
}
