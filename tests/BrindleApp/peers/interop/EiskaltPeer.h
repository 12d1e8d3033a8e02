#pragma once
// eiskaltdcpp-daemon as a real peer: its own config folder (settings written before start, so
// it listens on 127.0.0.1 only), driven through its JSON-RPC interface on a loopback port, and
// stopped by the PID the test started. It sometimes dies while starting; a few starts are tried.
#include "BrindleApp/peers/PeerTLS.h"
#include "support/FreePort.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <optional>

namespace interop {

class EiskaltPeer {
public:
    ~EiskaltPeer() { stop(); }

    // `extraSettings`: more elements for the Settings section, written as given.
    bool start(const QString &folder, const QString &nick, bool tls, const QString &extraSettings = {})
    {
        QDir().mkpath(folder);
        // A certificate of our making: the daemon's own is made while it starts, and when that
        // takes too long it never opens its TLS port.
        QString certificate;
        QString key;
        if (tls) {
            const auto identity = PeerTLSIdentity::makeNow();
            if (!identity)
                return false;
            certificate = folder + QStringLiteral("/client.crt");
            key = folder + QStringLiteral("/client.key");
            QFile c(certificate), k(key);
            if (!c.open(QIODevice::WriteOnly) || !k.open(QIODevice::WriteOnly))
                return false;
            c.write(identity.value()->certificate().toPem());
            k.write(identity.value()->key().toPem());
        }
        // Written again before every start: nothing a start that failed left behind is read.
        const QByteArray text = QStringLiteral(
                           "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<DCPlusPlus>\n<Settings>\n"
                           "<Nick type=\"string\">%1</Nick>\n<BindAddress type=\"string\">127.0.0.1</BindAddress>\n"
                           "<ExternalIp type=\"string\">127.0.0.1</ExternalIp>\n<NoIpOverride type=\"int\">1</NoIpOverride>\n"
                           "<IncomingConnections type=\"int\">0</IncomingConnections>\n<UseTLS type=\"int\">%2</UseTLS>\n"
                           "<RequireTLS type=\"int\">%2</RequireTLS>\n"
                           "<TLSCertificateFile type=\"string\">%3</TLSCertificateFile>\n"
                           "<TLSPrivateKeyFile type=\"string\">%4</TLSPrivateKeyFile>\n"
                           "<InPort type=\"int\">%5</InPort>\n<TLSPort type=\"int\">%6</TLSPort>\n"
                           "<UDPPort type=\"int\">%5</UDPPort>\n"
                           "<Slots type=\"int\">5</Slots>\n%7</Settings>\n</DCPlusPlus>\n")
                           .arg(nick)
                           .arg(tls ? 1 : 0)
                           .arg(certificate, key)
                           // Ports of our choosing: left to itself the daemon sometimes opens none.
                           .arg(kxtest::freePort(true))
                           .arg(kxtest::freePort(true))
                           .arg(extraSettings)
                           .toUtf8();
        for (int attempt = 0; attempt < 4; ++attempt) {
            QFile settings(folder + QStringLiteral("/DCPlusPlus.xml"));
            if (!settings.open(QIODevice::WriteOnly) || settings.write(text) != text.size())
                return false;
            settings.close();
            m_port = kxtest::freePort();
            m_process = std::make_unique<QProcess>();
            m_process->setProcessChannelMode(QProcess::MergedChannels);
            m_process->start(QStringLiteral("eiskaltdcpp-daemon"),
                             {QStringLiteral("-c"), folder, QStringLiteral("-P"), QString::number(m_port),
                              QStringLiteral("-L"), QStringLiteral("127.0.0.1")});
            if (!m_process->waitForStarted(5000))
                return false;
            for (int i = 0; i < 50 && m_process->state() == QProcess::Running; ++i) {
                if (call(QStringLiteral("show.version"), {}))
                    return true;
                m_process->waitForFinished(100);
            }
            stop(); // died or never answered: try again
        }
        return false;
    }

    // One JSON-RPC call; the result, or nothing on any error.
    std::optional<QJsonValue> call(const QString &method, const QJsonObject &params)
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(3000);
        const QJsonObject body{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), 1},
                               {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
        std::unique_ptr<QNetworkReply> reply(m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->error() != QNetworkReply::NoError)
            return std::nullopt;
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        if (!answer.contains(QStringLiteral("result")))
            return std::nullopt;
        return answer.value(QStringLiteral("result"));
    }

    // The daemon starts with its hasher paused ("hash.pause" toggles it) and offers only hashed
    // files. Sets the hasher running; whether it has nothing left to hash (false when the daemon
    // does not answer).
    bool hashingIdle()
    {
        const auto status = call(QStringLiteral("hash.status"), {});
        if (!status)
            return false;
        const QJsonObject s = status->toObject();
        if (s.value(QStringLiteral("status")).toString() == QLatin1String("pause"))
            call(QStringLiteral("hash.pause"), {});
        return s.value(QStringLiteral("filesleft")).toInt(-1) == 0 && s.value(QStringLiteral("currentfile")).toString().isEmpty();
    }
    // Lets the hasher run and reads the shared folders again.
    void refreshShare()
    {
        hashingIdle();
        call(QStringLiteral("share.refresh"), {});
    }
    // Shares `folder` under `virtname`, then waits (up to 15 s) until the hasher has been busy and
    // is idle again and reads the share once more: the daemon offers a file only once it is
    // hashed. False when the daemon did not take the folder.
    bool shareHashed(const QString &folder, const QString &virtname)
    {
        if (!call(QStringLiteral("share.add"), {{QStringLiteral("directory"), folder}, {QStringLiteral("virtname"), virtname}}))
            return false;
        call(QStringLiteral("share.refresh"), {});
        bool hashing = false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() <= 15000) {
            const bool idle = hashingIdle();
            hashing = hashing || !idle;
            if (hashing && idle)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        call(QStringLiteral("share.refresh"), {});
        return true;
    }

    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    QByteArray output() const { return m_process ? m_process->readAll() : QByteArray(); }

    // By the PID this object started.
    void stop()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(5000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
    }

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QNetworkAccessManager m_network;
};

}
