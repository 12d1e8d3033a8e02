/*
 * Runs one daemon process and talks to it over HTTP. `start` writes the settings, launches the
 * daemon and polls it through `call` until it answers; `stop` asks it to quit through the same
 * `call` and kills it if it does not. All of them share the process and its RPC port, so `call` is
 * of use only between `start` and `stop`. Every wait has a time limit, and waiting in `call` runs
 * the Qt event loop, so a `QCoreApplication` must exist.
 */
#pragma once
// eiskaltdcpp-daemon as a real peer: its own config folder, its JSON-RPC on a free loopback
// port, stopped by the PID we started. It sometimes dies at start, so starting is retried a few
// times.
#include "support/FreePort.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <optional>

namespace searchinterop {

class EiskaltPeer {
public:
    ~EiskaltPeer() { stop(); }

    // Nick, active mode on 127.0.0.1 (or `incoming` 3: passive) and a share folder; true once the
    // JSON-RPC answers.
    bool start(const QString &folder, const QString &nick, int incoming = 0)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Ends what the previous attempt left behind. Each attempt also gets its own config
            // folder and fresh ports, so nothing half-written or still bound carries over.
            stop();
            const QString config = folder + QStringLiteral("/config%1").arg(attempt);
            QDir().mkpath(config);
            const quint16 tcp = kxtest::freePort(true);
            const quint16 udp = kxtest::freePort(true);
            QFile settings(config + QStringLiteral("/DCPlusPlus.xml"));
            if (!settings.open(QIODevice::WriteOnly))
                return false;
            // `arg` fills the lowest-numbered placeholder left, not the next one in the text.
            // `incoming` is therefore passed last although %4 stands second in the file.
            settings.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                                          "<DCPlusPlus><Settings>\n"
                                          "<Nick type=\"string\">%1</Nick>\n"
                                          "<IncomingConnections type=\"int\">%4</IncomingConnections>\n"
                                          "<ExternalIp type=\"string\">127.0.0.1</ExternalIp>\n"
                                          "<BindAddress type=\"string\">127.0.0.1</BindAddress>\n"
                                          "<TCPPort type=\"int\">%2</TCPPort>\n"
                                          "<UDPPort type=\"int\">%3</UDPPort>\n"
                                          "<TLSPort type=\"int\">0</TLSPort>\n"
                                          "<RequireTLS type=\"int\">0</RequireTLS>\n"
                                          "<HashingStartDelay type=\"int\">0</HashingStartDelay>\n"
                                          "</Settings></DCPlusPlus>\n")
                               .arg(nick)
                               .arg(tcp)
                               .arg(udp)
                               .arg(incoming)
                               .toUtf8());
            // Closing flushes the file, so the daemon reads complete settings when it starts.
            settings.close();
            m_port = kxtest::freePort();
            m_process = std::make_unique<QProcess>();
            m_process->setProcessChannelMode(QProcess::MergedChannels);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
            m_process->setProcessEnvironment(env);
            m_process->start(QStringLiteral("eiskaltdcpp-daemon"),
                             {QStringLiteral("-c"), config, QStringLiteral("-L"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("-P"), QString::number(m_port)});
            if (!m_process->waitForStarted(5000))
                continue;
            QElapsedTimer clock;
            clock.start();
            // A daemon that dies ends the loop early and the next attempt begins at once. The
            // event processing inside `call` also lets `QProcess` notice the exit, which `msleep`
            // alone would not.
            while (clock.elapsed() < 8000 && m_process->state() == QProcess::Running) {
                if (call(QStringLiteral("show.version"), {}))
                    return true;
                QThread::msleep(100);
            }
        }
        // After the last attempt the process may still be held; `stop` or the destructor clears it
        // away.
        return false;
    }
    bool running() const { return m_process && m_process->state() == QProcess::Running; }

    std::optional<QJsonValue> call(const QString &method, const QJsonObject &params)
    {
        // Declared before `reply`, so it is destroyed after it. The manager is the reply's parent
        // and would otherwise delete it a first time.
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
        // Shorter than the 4 seconds of the loop below, so a silent daemon normally ends as a
        // network error and not as an unfinished reply.
        request.setTransferTimeout(3000);
        const QJsonObject body{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                               {QStringLiteral("id"), 1},
                               {QStringLiteral("method"), method},
                               {QStringLiteral("params"), params}};
        std::unique_ptr<QNetworkReply> reply(network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
        QElapsedTimer clock;
        clock.start();
        // The reply only advances while events are processed; a plain sleep here would never see
        // it finish.
        while (!reply->isFinished() && clock.elapsed() < 4000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!reply->isFinished() || reply->error() != QNetworkReply::NoError)
            return std::nullopt;
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        // An error answer has no `result`, and text that is not JSON parses to an empty object, so
        // both give none. A `result` of null still counts as an answer.
        if (!answer.contains(QStringLiteral("result")))
            return std::nullopt;
        return answer.value(QStringLiteral("result"));
    }

    void stop()
    {
        if (!m_process)
            return;
        if (m_process->state() == QProcess::Running) {
            // The reply is ignored, because the daemon may quit before sending it; the wait for
            // its exit decides.
            call(QStringLiteral("daemon.stop"), {});
            if (!m_process->waitForFinished(5000)) {
                ::kill(pid_t(m_process->processId()), SIGKILL);
                m_process->waitForFinished(3000);
            }
        }
        // Leaves `running()` false and makes a second `stop` do nothing.
        m_process.reset();
    }

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

} // namespace searchinterop
