#include "BrindleApp/hublink/LoopbackPeerOwner.h"

#include <QAbstractSocket>
#include <QFile>
#include <QHostAddress>
#include <QList>

#include <arpa/inet.h>
#include <unistd.h>

namespace LoopbackPeerOwner {

namespace {
// A machine with very many sockets still fits; anything larger is not a table we trust.
constexpr qint64 maximumTableBytes = 64 * 1024 * 1024;

// "0100007F:1F90": the address as the kernel prints the 32-bit value it stores (network order
// read as a native integer), then the port in host order.
QByteArray endpointText(std::uint32_t hostOrderAddress, std::uint16_t port)
{
    const std::uint32_t stored = htonl(hostOrderAddress);
    return QByteArray::number(stored, 16).toUpper().rightJustified(8, '0') + ':' +
           QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
}
}

std::optional<std::uint32_t> ownerIn(const QByteArray &table, const Connection &socket)
{
    const QByteArray local = endpointText(socket.localAddress, socket.localPort);
    const QByteArray remote = endpointText(socket.remoteAddress, socket.remotePort);
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (fields.size() < 10 || fields[1] != local || fields[2] != remote)
            continue;
        bool ok = false;
        const qulonglong uid = fields[7].toULongLong(&ok, 10);
        if (!ok || uid > 0xFFFFFFFFull)
            return std::nullopt;
        return std::uint32_t(uid);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> peerOwner(const QAbstractSocket &accepted)
{
    bool peerOk = false, localOk = false;
    const std::uint32_t peer = accepted.peerAddress().toIPv4Address(&peerOk);
    const std::uint32_t local = accepted.localAddress().toIPv4Address(&localOk);
    if (!peerOk || !localOk)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/self/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A proc file reports no size; read it to the end, bounded.
    QByteArray table;
    while (table.size() < maximumTableBytes) {
        const QByteArray chunk = file.read(65536);
        if (chunk.isEmpty())
            break;
        table += chunk;
    }
    return ownerIn(table, Connection{peer, accepted.peerPort(), local, accepted.localPort()});
}

bool peerIsOurs(const QAbstractSocket &accepted)
{
    const auto owner = peerOwner(accepted);
    return owner && *owner == ::geteuid();
}

}
