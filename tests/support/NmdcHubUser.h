#pragma once
// A bare NMDC hub login for tests: it answers the hub's lock, takes a nickname, tells its
// MyINFO and keeps everything the hub sends it in `seen`.
#include "BrindleApp/peers/PeerFileListProtocol.h"

#include "support/SyncWait.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace kxtest {

struct NmdcHubUser {
    QTcpSocket socket;
    QByteArray seen;

    bool waitFor(const QByteArray &text, int ms = 10000)
    {
        return syncwait::waitUntil([&] { return (seen += socket.readAll()).contains(text); }, ms);
    }
    // Logs in as `nick` from the loopback address `from`; `mode` is the tag's "A" (active) or
    // "P" (passive). True once the MyINFO is written.
    bool login(quint16 port, const QByteArray &nick, char mode, const QString &from = QStringLiteral("127.0.0.1"))
    {
        if (!socket.bind(QHostAddress(from), 0))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!waitFor("$Lock "))
            return false;
        const qsizetype at = seen.indexOf("$Lock ") + 6;
        const QByteArray lock = seen.mid(at, seen.indexOf(' ', at) - at);
        socket.write("$Key " + PeerFileListProtocol::key(lock) + "|$ValidateNick " + nick + "|");
        if (!waitFor("$Hello " + nick + "|"))
            return false;
        const char status = mode == 'A' ? '\x11' : '\x01';
        socket.write("$Version 1,0091|$MyINFO $ALL " + nick + " <kx V:1,M:" + QByteArray(1, mode) + ",H:1/0/0,S:1>$ $100"
                     + QByteArray(1, status) + "$$0$|");
        return socket.waitForBytesWritten(2000);
    }
};

} // namespace kxtest
