#pragma once
// Shared by the peer protocol fuzz targets: the first byte picks a request, the second the size
// of the pieces the rest arrives in, so split reads are explored as well as whole ones.
#include "BrindleApp/peers/PeerTransferRequest.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace peersfuzz {

inline TigerTreeRoot root() { return *TigerTreeRoot::validating(QString(38, QLatin1Char('C')) + QLatin1Char('I')); }

struct Input {
    int request = 0;        // 0..3
    qsizetype piece = 1;    // 1..256
    QByteArray bytes;
};

inline Input split(const std::uint8_t *data, std::size_t size)
{
    Input in;
    if (size >= 1)
        in.request = data[0] % 4;
    if (size >= 2)
        in.piece = qsizetype(data[1]) + 1;
    if (size > 2)
        in.bytes = QByteArray(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    return in;
}

}
