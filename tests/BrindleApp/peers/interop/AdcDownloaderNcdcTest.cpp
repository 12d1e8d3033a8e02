// Our ADC downloader against a real client: ncdc logs in to a real uhub, our test user asks it
// through the hub to connect to us, and the downloader runs the handshake and fetches ncdc's
// file list over that connection. Everything stays on 127.0.0.1; the test starts and stops
// both programs itself.
#include "BrindleApp/peers/AdcDownloadProtocol.h"

#include "Hubwarden/support/AdcTestClient.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

namespace {

// ncdc inside its own tmux server, typed to through send-keys.
class NcdcPeer {
public:
    ~NcdcPeer() { stop(); }

    bool start(const QString &folder)
    {
        m_socket = QStringLiteral("kxpeers-%1").arg(QCoreApplication::applicationPid());
        return tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("nc"),
                     QStringLiteral("-x"), QStringLiteral("200"), QStringLiteral("-y"), QStringLiteral("50"),
                     QStringLiteral("ncdc -c ") + folder});
    }
    bool type(const QString &line)
    {
        return tmux({QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("nc"), line, QStringLiteral("Enter")});
    }
    // ncdc quits on its own, so it has finished writing its session folder when we go on.
    void stop()
    {
        if (m_socket.isEmpty())
            return;
        type(QStringLiteral("/quit"));
        for (int i = 0; i < 100 && tmux({QStringLiteral("has-session"), QStringLiteral("-t"), QStringLiteral("nc")}); ++i)
            QThread::msleep(50);
        tmux({QStringLiteral("kill-server")});
        m_socket.clear();
    }

private:
    bool tmux(QStringList arguments)
    {
        arguments.prepend(m_socket);
        arguments.prepend(QStringLiteral("-L"));
        QProcess p;
        p.start(QStringLiteral("tmux"), arguments);
        return p.waitForFinished(10000) && p.exitCode() == 0;
    }
    QString m_socket;
};

// The value of `field` (two letters) in the BINF line of the user named `nick`, and its SID.
std::optional<std::pair<std::string, std::string>> userField(const std::string &received, const std::string &nick,
                                                             const std::string &field)
{
    std::istringstream lines(received);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("BINF ", 0) != 0 || line.find(" NI" + nick) == std::string::npos)
            continue;
        std::istringstream words(line);
        std::string word;
        std::string sid;
        words >> word >> sid;
        while (words >> word)
            if (word.rfind(field, 0) == 0)
                return std::make_pair(sid, word.substr(field.size()));
    }
    return std::nullopt;
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

}

TEST(AdcDownloaderInterop, FetchesTheFileListOfARealNcdc)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ncdc")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty() || !hubtest::UhubProcess::available())
        GTEST_SKIP() << "ncdc, tmux or uhub is not installed";
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));

    const QString home = kxtest::testHome() + QStringLiteral("/ncdc");
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/session")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/share")));
    QFile shared(home + QStringLiteral("/share/hello.txt"));
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.write("hello from the shared folder\n");
    shared.close();

    NcdcPeer ncdc;
    ASSERT_TRUE(ncdc.start(home + QStringLiteral("/session")));
    QThread::msleep(500);
    ncdc.type(QStringLiteral("/set nick kxpeer"));
    ncdc.type(QStringLiteral("/share files ") + home + QStringLiteral("/share"));
    ncdc.type(QStringLiteral("/open test adc://127.0.0.1:") + QString::number(hub.port()));

    hubtest::AdcTestClient us;
    ASSERT_TRUE(us.login(hub.port(), "kxdownloader", {"SUADC0,TCP4", "I4127.0.0.1"}));
    ASSERT_TRUE(waitFor([&] { return userField(us.received(), "kxpeer", "ID").has_value(); }, 15000))
        << us.received();
    const auto peer = *userField(us.received(), "kxpeer", "ID");
    const auto own = *userField(us.received(), "kxdownloader", "ID");

    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QByteArray list;
    std::optional<PeerFileListError> failure;
    // ncdc may still be hashing its share when we first ask: a refusal is tried again.
    for (int attempt = 0; attempt < 10 && list.isEmpty(); ++attempt) {
        const std::string token = "kx" + std::to_string(attempt);
        ASSERT_TRUE(us.send("DCTM " + own.first + " " + peer.first + " ADC/1.0 " + std::to_string(listener.serverPort())
                            + " " + token));
        ASSERT_TRUE(waitFor([&] { return listener.hasPendingConnections(); }, 10000)) << us.received();
        std::unique_ptr<QTcpSocket> socket(listener.nextPendingConnection());
        auto made = AdcDownloadProtocol::make(QString::fromStdString(own.second), QString::fromStdString(peer.second),
                                              QString::fromStdString(token), false, false);
        ASSERT_TRUE(made);
        AdcDownloadProtocol protocol = made.value();
        bool requested = false;
        bool done = false;
        waitFor(
            [&] {
                if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
                    return true;
                const QByteArray data = socket->readAll();
                if (!data.isEmpty()) {
                    auto r = protocol.consume(data);
                    if (!r) {
                        failure = r.error();
                        return true;
                    }
                    socket->write(r->outgoing);
                    if (r->finished) {
                        list = r->payload.value_or(QByteArray());
                        done = true;
                    }
                    if (r->refused) {
                        failure = protocol.refusalError();
                        return true;
                    }
                }
                if (!requested && protocol.handshakeComplete()) {
                    auto sent = protocol.begin(PeerTransferRequest::adcFileList());
                    if (!sent) {
                        failure = sent.error();
                        return true;
                    }
                    socket->write(sent.value());
                    requested = true;
                }
                return done;
            },
            15000);
        socket->abort();
        if (list.isEmpty())
            QThread::msleep(500);
    }
    ASSERT_FALSE(list.isEmpty()) << (failure ? failure->logName().toStdString() : std::string("no answer"));
    EXPECT_TRUE(list.startsWith("BZh")) << list.left(16).toHex().toStdString();
    us.leave();
    ncdc.stop();
    hub.stop();
}
