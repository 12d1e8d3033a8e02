// Feeds arbitrary bytes to the file-list reader. The first byte picks the road: odd bytes
// compress the rest first so that the XML checks and the parser are reached through the
// bzip2 decoder too; even bytes hand the rest over as they are (plain XML, or raw "BZh" data).
// Every accepted list must keep the model's invariants, and every text the quick road accepts
// must give expat's list (see checkBothRoads).
#include "FileListInvariants.h"
#include "QueueCore/DCFileListReader.h"

#include <QCoreApplication>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_filelist";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    if (size == 0)
        return 0;
    DCFileListLimits limits(1 << 18, 1 << 20, 20'000, 128, 4096, 1024);
    QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QByteArray plain = input;
    if (data[0] & 1) {
        auto packed = fuzzcheck::compressed(input);
        if (!packed)
            return 0;
        input = *packed;
    }
    if (data[0] & 2) {
        limits.depth = 4;
        limits.entries = 8;
        limits.nameBytes = 8;
        limits.pathBytes = 24;
    }
    const auto result = DCFileListReader::decode(input, limits);
    if (result.ok())
        fuzzcheck::checkInvariants(result.value(), limits);
    else
        fuzzcheck::require(!result.error().errorDescription().isEmpty());
    if (((data[0] & 1) || !plain.startsWith("BZh")) && input.size() <= limits.inputBytes)
        fuzzcheck::checkBothRoads(plain, limits, std::size_t(data[0] >> 2) * 7, result);
    return 0;
}
