#pragma once
// The NMDC hub side of the peer tests: a bare login to the scripted hub (which brokers
// connection requests), and a reverse connection request answered with the port to dial.
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "NcdcPeer.h"

#include <QTcpSocket>

#include <optional>

namespace interop {

// A bare NMDC hub login as "kxdl", enough to ask for and receive connection requests.
struct HubLogin {
    QTcpSocket socket;
    QByteArray seen;
    bool login(quint16 port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!waitFor([&] { return (seen += socket.readAll()).contains("$Lock "); }, 5000))
            return false;
        const qsizetype at = seen.indexOf("$Lock ") + 6;
        const QByteArray lock = seen.mid(at, seen.indexOf(' ', at) - at);
        socket.write("$Key " + PeerFileListProtocol::key(lock) + "|$ValidateNick kxdl|");
        if (!waitFor([&] { return (seen += socket.readAll()).contains("$Hello kxdl|"); }, 5000))
            return false;
        socket.write("$Version 1,0091|$MyINFO $ALL kxdl <kx V:1,M:A,H:1/0/0,S:1>$ $100\x11$$0$|");
        return socket.waitForBytesWritten(2000);
    }
    // The port and TLS mark of the peer's answer to one "$RevConnectToMe".
    std::optional<std::pair<int, bool>> reverse(const QByteArray &peer)
    {
        seen.clear();
        socket.write("$RevConnectToMe kxdl " + peer + "|");
        std::optional<std::pair<int, bool>> found;
        waitFor(
            [&] {
                seen += socket.readAll();
                const qsizetype at = seen.indexOf("$ConnectToMe kxdl 127.0.0.1:");
                if (at < 0 || seen.indexOf('|', at) < 0)
                    return false;
                // "<port>" or "<port>S" (TLS); anything else after the digits is ignored.
                const QByteArray rest = seen.mid(at + 28, seen.indexOf('|', at) - at - 28);
                qsizetype digits = 0;
                while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
                    ++digits;
                found = std::make_pair(rest.left(digits).toInt(), rest.mid(digits).startsWith('S'));
                return true;
            },
            4000);
        return found;
    }
};

}
