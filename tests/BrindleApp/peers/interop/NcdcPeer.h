#pragma once
// ncdc as a real peer for the client-to-client tests: run inside a tmux server of its own and
// typed to with send-keys; its screen is read back with capture-pane.
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include "BrindleApp/peers/PeerFileListError.h"
#include "BrindleApp/peers/PeerTransferRequest.h"
#include "QueueCore/DCFileListReader.h"
#include "support/FreePort.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <QTcpSocket>

#include <functional>
#include <optional>

namespace interop {

// The setting that has ncdc listen on a port free for TCP and UDP on 127.0.0.1 right now. Left
// to pick its own, ncdc tries one at random and joins passive for good when that one is taken.
inline QString activePortLine() { return QStringLiteral("/set active_port ") + QString::number(kxtest::freePort(true)); }

// ncdc inside its own tmux server, typed to through send-keys.
class NcdcPeer {
public:
    ~NcdcPeer() { stop(); }

    bool start(const QString &folder)
    {
        // A socket of its own per start: a test that starts ncdc twice never meets the
        // previous server while it shuts down.
        static int starts = 0;
        m_socket = QStringLiteral("kxpeers-%1-%2").arg(QCoreApplication::applicationPid()).arg(++starts);
        const bool started = tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("nc"),
                     QStringLiteral("-x"), QStringLiteral("200"), QStringLiteral("-y"), QStringLiteral("50"),
                     QStringLiteral("ncdc -c ") + folder});
        // Typing before ncdc reads its keyboard would lose the first commands.
        for (int i = 0; started && i < 200 && !screen().contains(QStringLiteral("Using working directory")); ++i)
            QThread::msleep(50);
        return started;
    }
    QString screen()
    {
        QProcess p;
        p.start(QStringLiteral("tmux"), {QStringLiteral("-L"), m_socket, QStringLiteral("capture-pane"), QStringLiteral("-p"),
                                         QStringLiteral("-t"), QStringLiteral("nc")});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    bool key(const QString &name)
    {
        return tmux({QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("nc"), name});
    }
    bool type(const QString &line)
    {
        return tmux({QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("nc"), line, QStringLiteral("Enter")});
    }
    // ncdc joins as passive for good when its listening port was taken by the time it bound it
    // (a free port is only free when picked): it is given a port free now, told to listen, and
    // logs in anew. Telling it to listen on the same port again changes nothing.
    void listenAgain()
    {
        type(activePortLine());
        type(QStringLiteral("/set active true"));
        type(QStringLiteral("/reconnect"));
    }
    // Opens a hub tab and waits until `joined` says ncdc is on the hub; under load its first
    // attempt sometimes goes nowhere, so it is told to reconnect once.
    bool openHub(const QString &name, const QString &url, const std::function<bool()> &joined);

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

bool waitFor(const std::function<bool()> &done, int ms);

// Whether ncdc's own list in its session folder names every one of `names`: it writes the list
// in the background once it has hashed its share, and sends nothing newer before that.
inline bool ncdcLists(const QString &session, const QStringList &names)
{
    QFile f(session + QStringLiteral("/files.xml.bz2"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const auto xml = DCFileListReader::decompressBZip2(f.readAll(), 1 << 20);
    if (!xml)
        return false;
    for (const QString &name : names)
        if (!xml->contains(name.toUtf8()))
            return false;
    return true;
}

inline bool NcdcPeer::openHub(const QString &name, const QString &url, const std::function<bool()> &joined)
{
    type(QStringLiteral("/open ") + name + QLatin1Char(' ') + url);
    if (waitFor(joined, 10000))
        return true;
    type(QStringLiteral("/reconnect"));
    return waitFor(joined, 15000);
}

inline bool waitFor(const std::function<bool()> &done, int ms)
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

// Drives one downloader (NMDC or ADC) over a connection the peer opened: handshake, then
// `request`, until the payload is complete. Returns the payload; on a refusal or error, empty
// with `failure` set.
template <typename Protocol>
QByteArray fetch(QTcpSocket &socket, Protocol &protocol, const PeerTransferRequest &request,
                 std::optional<PeerFileListError> &failure)
{
    QByteArray payload;
    bool requested = false;
    bool done = false;
    waitFor(
        [&] {
            if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
                return true;
            const QByteArray data = socket.readAll();
            if (!data.isEmpty()) {
                auto r = protocol.consume(data);
                if (!r) {
                    failure = r.error();
                    return true;
                }
                socket.write(r->outgoing);
                if (r->finished) {
                    payload = r->payload.value_or(QByteArray());
                    done = true;
                }
                if (r->refused) {
                    failure = protocol.refusalError();
                    return true;
                }
            }
            if (!requested && protocol.handshakeComplete()) {
                auto sent = protocol.begin(request);
                if (!sent) {
                    failure = sent.error();
                    return true;
                }
                socket.write(sent.value());
                requested = true;
            }
            return done;
        },
        15000);
    return payload;
}

// Starts ncdc in `session` as `nick`, active on 127.0.0.1 without TLS, sharing the folder `share`
// (after any `extra` settings lines), and waits until its own list names every one of `names`.
inline bool startSharingFolder(NcdcPeer &ncdc, const QString &session, const QString &share, const QString &nick,
                               const QStringList &names, const QStringList &extra = {})
{
    if (!QDir().mkpath(session) || !ncdc.start(session))
        return false;
    QStringList lines{QStringLiteral("/set nick ") + nick, QStringLiteral("/set local_address 127.0.0.1"),
                      QStringLiteral("/set active_ip 127.0.0.1"), activePortLine(),
                      QStringLiteral("/set active true"), QStringLiteral("/set tls_policy disabled")};
    for (const QString &line : lines + extra)
        ncdc.type(line);
    ncdc.type(QStringLiteral("/share files ") + share);
    ncdc.type(QStringLiteral("/refresh"));
    // ncdc hashes at some 17 MB/s on an idle core, far slower on a loaded one, and a /refresh
    // typed while it hashes slows the hashing down further: the wait grows with what it must
    // hash, and a refresh is typed again only while ncdc shows no work under way. Its own list names
    // a file only after a refresh that finds the file hashed, so once hashing ends one more refresh
    // is typed at once rather than after a long pause.
    qint64 bytes = 0;
    for (const QString &name : names)
        bytes += QFileInfo(share + QLatin1Char('/') + name).size();
    const int deadline = int(90000 + bytes * 300000 / (qint64(1) << 30));
    QElapsedTimer sinceRefresh;
    sinceRefresh.start();
    return waitFor(
        [&] {
            if (ncdcLists(session, names))
                return true;
            if (sinceRefresh.elapsed() > 2000) {
                const QString shown = ncdc.screen();
                if (!shown.contains(QStringLiteral("Refreshing")) && !shown.contains(QStringLiteral("Hashing"))) {
                    ncdc.type(QStringLiteral("/refresh"));
                    sinceRefresh.restart();
                }
            }
            return false;
        },
        deadline);
}

}
