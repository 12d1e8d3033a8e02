// Feeds arbitrary bytes to the file-list reader. The first byte picks the road: odd bytes
// compress the rest first so that the XML checks and the parser are reached through the
// bzip2 decoder too; even bytes hand the rest over as they are (plain XML, or raw "BZh" data).
// Every accepted list must keep the model's invariants.
#include "QueueCore/DCFileListReader.h"
#include "QueueCore/DCFileListXMLDelegate.h"

#include <QCoreApplication>

#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkInvariants(const DCFileList &list, const DCFileListLimits &limits)
{
    require(list.nodeCount() >= 1);
    require(!list.parentID(0) && list.isDirectory(0));
    std::vector<int> seen(std::size_t(list.nodeCount()), 0);
    for (qint64 id = 0; id < list.nodeCount(); ++id) {
        if (id > 0) {
            const auto parent = list.parentID(id);
            require(parent && *parent < id && list.isDirectory(*parent));
            require(DCFileListXMLDelegate::isEntryName(list.nameUtf8(id), limits.nameBytes));
            require(list.path(id).toUtf8().size() <= limits.pathBytes);
        }
        qint64 size = 0, files = list.isDirectory(id) ? 0 : 1;
        for (const auto child : list.children(id)) {
            require(list.parentID(child) == id);
            ++seen[std::size_t(child)];
            size += list.size(child);
            files += list.fileCount(child);
        }
        if (list.isDirectory(id))
            require(size == list.size(id) && files == list.fileCount(id));
        else
            require(list.children(id).empty() && list.fileCount(id) == 1);
    }
    for (qint64 id = 1; id < list.nodeCount(); ++id)
        require(seen[std::size_t(id)] == 1);
}
}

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
    if (data[0] & 1) {
        QByteArray packed(input.size() + input.size() / 100 + 601, '\0');
        unsigned length = unsigned(packed.size());
        if (BZ2_bzBuffToBuffCompress(packed.data(), &length, input.data(), unsigned(input.size()), 1, 0, 0) != BZ_OK)
            return 0;
        packed.truncate(qsizetype(length));
        input = packed;
    }
    if (data[0] & 2) {
        limits.depth = 4;
        limits.entries = 8;
        limits.nameBytes = 8;
        limits.pathBytes = 24;
    }
    const auto result = DCFileListReader::decode(input, limits);
    if (result.ok())
        checkInvariants(result.value(), limits);
    else
        require(!result.error().errorDescription().isEmpty());
    return 0;
}
