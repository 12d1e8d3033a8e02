// Feeds plain XML to the file-list reader under the standard limits, the ones every caller
// uses, so that faults which only large or deep texts reach are in range: a byte 0x01 marks
// off a unit that is repeated, and the byte after the second 0x01 picks how far, (b + 1) ×
// 64 KiB, that is up to 16 MiB:
//     prefix 0x01 unit 0x01 b suffix
// (0x01 never matters otherwise: the reader turns such control characters into U+0085.)
// Whatever is accepted must keep every limit; memory is held to a tighter bound than the
// general fuzz run, so a text that makes the parser hoard memory is caught as a crash.
#include "FileListInvariants.h"
#include "QueueCore/DCFileListReader.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // libFuzzer reads its flags after this call and the last one given wins.
    static std::vector<char *> args;
    static char rss[] = "-rss_limit_mb=1024";
    args.assign(*argv, *argv + *argc);
    args.push_back(rss);
    args.push_back(nullptr);
    *argc = int(args.size() - 1);
    *argv = args.data();
    return 0;
}

namespace {
QByteArray expanded(std::string_view input)
{
    const std::size_t open = input.find('\x01');
    const std::size_t close = open == std::string_view::npos ? open : input.find('\x01', open + 1);
    if (close == std::string_view::npos || close + 1 >= input.size())
        return QByteArray(input.data(), qsizetype(input.size()));
    const std::string_view unit = input.substr(open + 1, close - open - 1);
    const std::size_t target = (std::size_t(static_cast<unsigned char>(input[close + 1])) + 1) * 65'536;
    QByteArray out(input.data(), qsizetype(open));
    if (!unit.empty()) {
        out.reserve(qsizetype(open + target + unit.size() + input.size()));
        for (std::size_t grown = 0; grown < target; grown += unit.size())
            out.append(unit.data(), qsizetype(unit.size()));
    }
    out.append(input.data() + close + 2, qsizetype(input.size() - close - 2));
    return out;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_filelist_plain";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QByteArray xml = expanded(std::string_view(reinterpret_cast<const char *>(data), size));
    if (xml.startsWith("BZh"))
        xml.prepend(' '); // plain XML only; the other target covers bzip2
    const DCFileListLimits limits = DCFileListLimits::standard();
    const auto result = DCFileListReader::decode(xml, limits);
    if (result.ok())
        fuzzcheck::checkInvariants(result.value(), limits);
    else
        fuzzcheck::require(!result.error().errorDescription().isEmpty());
    return 0;
}
