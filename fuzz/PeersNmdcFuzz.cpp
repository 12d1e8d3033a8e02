// The NMDC downloader: the peer's bytes after a complete handshake, in pieces, against one of
// the four request kinds. Checks what must hold whatever the peer sends: no more payload than
// announced, never more than the request's maximum, and an exact range length when it finishes.
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "PeersFuzzInput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto in = peersfuzz::split(data, size);
    auto p = PeerFileListProtocol::make(QByteArray("me"), QByteArray("peer"), in.request % 2 == 0).value();
    auto hello = p.consume("$MyNick peer|$Lock EXTENDEDPROTOCOLfuzz Pk=x|$Supports ADCGet XmlBZList TTHL|"
                           "$Direction Upload 1|$Key k|");
    if (!hello || !p.handshakeComplete())
        std::abort();
    const PeerTransferRequest requests[] = {PeerTransferRequest::fileList(), PeerTransferRequest::tree(peersfuzz::root()),
                                            PeerTransferRequest::file(peersfuzz::root(), 7, 1000),
                                            PeerTransferRequest::recursiveFileList()};
    const PeerTransferRequest &request = requests[in.request];
    if (!p.begin(request))
        std::abort();
    qint64 received = 0;
    for (qsizetype at = 0; at < in.bytes.size(); at += in.piece) {
        auto r = p.consume(in.bytes.mid(at, in.piece));
        if (!r)
            return 0;
        if (r->chunk)
            received += r->chunk->size();
        if (received > request.maximumLength)
            std::abort();
        if (r->finished) {
            if (request.expectedLength && received != *request.expectedLength)
                std::abort();
            if (!request.expectedLength && (!r->payload || r->payload->size() != received))
                std::abort();
            return 0;
        }
        if (r->refused)
            return 0;
    }
    return 0;
}
