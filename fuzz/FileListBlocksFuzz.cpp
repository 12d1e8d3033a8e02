// Arbitrary bytes as a bzip2 stream cut into blocks: the first byte picks whether the rest is
// compressed first (blocks of 100 kB, so larger inputs give several) or taken as it is. Whatever
// the layout search finds, every block is framed and decoded on its own; when all of them decode
// and the stream CRC matches, their bytes must be exactly what the ordinary decoder gives.
#include "FileListInvariants.h"
#include "QueueCore/BZip2Blocks.h"
#include "QueueCore/DCFileListReader.h"


#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (data[0] & 1) {
        auto packed = fuzzcheck::compressed(input);
        if (!packed)
            return 0;
        input = *packed;
    }
    const std::string_view bytes(input.constData(), std::size_t(input.size()));
    const auto layout = BZip2Blocks::scan(bytes, 2);
    if (!layout)
        return 0;
    QByteArray all;
    std::uint32_t combined = 0;
    const qint64 cap = 1 << 22;
    for (std::size_t k = 0; k < layout->starts.size(); ++k) {
        const std::uint64_t end = k + 1 < layout->starts.size() ? layout->starts[k + 1] : layout->end;
        if (end <= layout->starts[k])
            std::abort(); // starts are ascending and end before the end marker
        const std::string framed = BZip2Blocks::standalone(bytes, layout->level, layout->starts[k], end);
        char piece[4096];
        const auto outcome = BZip2Blocks::decode(
            framed, sizeof piece, [&]() -> char * { return piece; },
            [&](std::size_t n) {
                all.append(piece, qsizetype(n));
                return all.size() <= cap;
            });
        if (outcome != BZip2Blocks::Outcome::complete)
            return 0;
        combined = BZip2Blocks::combine(combined, BZip2Blocks::blockCRC(bytes, layout->starts[k]));
    }
    if (combined != layout->streamCRC)
        return 0;
    const auto ordinary = DCFileListReader::decompressBZip2(input, cap);
    if (!ordinary || ordinary.value() != all)
        std::abort();
    return 0;
}
