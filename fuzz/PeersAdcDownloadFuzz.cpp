// The ADC downloader: the peer's lines and payload after our greeting, in pieces. The same
// properties as the NMDC one: payload bounded by the announcement and the request's maximum.
#include "BrindleApp/peers/AdcDownloadProtocol.h"
#include "PeersFuzzInput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto in = peersfuzz::split(data, size);
    const QString own = QString(38, QLatin1Char('A')) + QLatin1Char('Q');
    const QString peer = QString(38, QLatin1Char('B')) + QLatin1Char('Y');
    auto made = AdcDownloadProtocol::make(own, peer, QStringLiteral("tok"), in.request % 2 == 0, false);
    if (!made)
        std::abort();
    AdcDownloadProtocol p = made.value();
    std::optional<PeerTransferRequest> request;
    const PeerTransferRequest requests[] = {PeerTransferRequest::adcFileList(), PeerTransferRequest::adcTree(peersfuzz::root()),
                                            PeerTransferRequest::adcFile(peersfuzz::root(), 7, 1000),
                                            PeerTransferRequest::adcRecursiveFileList()};
    qint64 received = 0;
    for (qsizetype at = 0; at < in.bytes.size(); at += in.piece) {
        if (!request && p.handshakeComplete()) {
            request = requests[in.request];
            if (!p.begin(*request))
                return 0; // the peer did not announce what this request needs
        }
        auto r = p.consume(in.bytes.mid(at, in.piece));
        if (!r)
            return 0;
        if (r->chunk) {
            if (!request)
                std::abort();
            received += r->chunk->size();
        }
        if (request && received > request->maximumLength)
            std::abort();
        if (r->finished) {
            if (request->expectedLength && received != *request->expectedLength)
                std::abort();
            if (!request->expectedLength && (!r->payload || r->payload->size() != received))
                std::abort();
            return 0;
        }
        if (r->refused)
            return 0;
    }
    return 0;
}
