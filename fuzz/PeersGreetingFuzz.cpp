// The inbound greeting classifier fed any bytes in pieces, with and without TLS detection and
// our own ADC greeting. What must hold: the buffer never grows past its limit, our greeting
// goes out at most once, and a decision is final.
#include "BrindleApp/peers/PeerGreeting.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0];
    const qsizetype piece = (mode >> 2) % 64 + 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    std::optional<QByteArray> own;
    if (mode & 2)
        own = AdcDoor::greeting(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFG"));
    PeerGreeting g((mode & 1) != 0, own);
    int sent = 0;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const auto chunk = QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)).first(
            std::min(std::min(piece, bytes.size() - at), g.room()));
        const auto step = g.consume(chunk, at + piece >= bytes.size());
        if (!step.send.isEmpty())
            ++sent;
        if (sent > 1 || g.room() < 0)
            std::abort();
        if (step.kind == PeerGreeting::Step::Kind::finished) {
            if (!step.outcome || step.outcome->prefix.size() > PeerGreeting::bufferLimit)
                std::abort();
            return 0;
        }
        if (step.kind == PeerGreeting::Step::Kind::closed)
            return 0;
    }
    return 0;
}
