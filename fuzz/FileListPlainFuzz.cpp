// Feeds plain XML to the file-list reader under the standard limits, the ones every caller
// uses, so that faults which only large or deep texts reach are in range: a byte 0x01 marks
// off a unit that is repeated, and the byte b after the second 0x01 picks how far:
//     prefix 0x01 unit 0x01 b suffix
// b below 0xF8 gives 256 bytes times 2 to the power b mod 8 (at most 32 KiB, so most runs
// stay quick); 0xF8 and above give 64 KiB to 2 MiB, past the bound on one markup token. (0x01
// never matters otherwise: the reader turns such control characters into U+0085.)
//
// Whatever is accepted must keep every limit: the model's invariants, and, measured on the
// text itself by a lexer of its own, no element nested deeper than the depth limit (elements
// the reader skips included) and no tag, comment, instruction or reference longer than the
// markup bound. Memory is held to a tighter bound than the general fuzz run asks for.
#include "FileListInvariants.h"
#include "QueueCore/DCFileListReader.h"
#include "QueueCore/MarkupTokenGauge.h"

#include <QCoreApplication>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // libFuzzer reads its flags after this call and the last one given wins.
    static std::vector<char *> args;
    static char rss[] = "-rss_limit_mb=768";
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
    const unsigned b = static_cast<unsigned char>(input[close + 1]);
    const std::size_t target = b < 0xF8 ? std::size_t(256) << (b % 8) : std::size_t(65'536) << ((b - 0xF8) % 6);
    // As many whole units as it takes to reach the target, copied in doubling runs: a unit of
    // one byte repeated to 2 MiB would otherwise cost millions of appends per input.
    const std::size_t body = unit.empty() ? 0 : (target + unit.size() - 1) / unit.size() * unit.size();
    const std::string_view suffix = input.substr(close + 2);
    QByteArray out(qsizetype(open + body + suffix.size()), Qt::Uninitialized);
    char *const repeated = out.data() + open;
    std::memcpy(out.data(), input.data(), open);
    if (body != 0) {
        std::memcpy(repeated, unit.data(), unit.size());
        for (std::size_t filled = unit.size(); filled < body;) {
            const std::size_t n = std::min(filled, body - filled);
            std::memcpy(repeated + filled, repeated, n);
            filled += n;
        }
    }
    if (!suffix.empty())
        std::memcpy(repeated + body, suffix.data(), suffix.size());
    return out;
}

// The deepest element nesting and the longest markup token of a text the reader accepted (so
// well-formed, without CDATA or declarations).
struct Shape {
    qint64 depth = 0;
    std::size_t longestToken = 0;
};

Shape shapeOf(std::string_view text)
{
    Shape shape;
    qint64 open = 0;
    auto end = [&](std::size_t from, std::string_view close) {
        const std::size_t at = text.find(close, from);
        return at == std::string_view::npos ? text.size() : at + close.size();
    };
    for (std::size_t i = 0; i < text.size();) {
        std::size_t next;
        if (text[i] == '&') {
            next = end(i, ";");
        } else if (text[i] != '<') {
            ++i;
            continue;
        } else if (text.substr(i, 4) == "<!--") {
            next = end(i + 4, "-->");
        } else if (text.substr(i, 2) == "<?") {
            next = end(i + 2, "?>");
        } else if (text.substr(i, 2) == "</") {
            next = end(i, ">");
            --open;
        } else {
            char quote = 0;
            next = i + 1;
            for (; next < text.size() && (quote || text[next] != '>'); ++next) {
                if (quote && text[next] == quote)
                    quote = 0;
                else if (!quote && (text[next] == '"' || text[next] == '\''))
                    quote = text[next];
            }
            const bool empty = text[next - 1] == '/';
            ++next;
            shape.depth = std::max(shape.depth, open + 1);
            if (!empty)
                ++open;
        }
        shape.longestToken = std::max(shape.longestToken, next - i);
        i = next;
    }
    return shape;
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
    if (result.ok()) {
        fuzzcheck::checkInvariants(result.value(), limits);
        const Shape shape = shapeOf(std::string_view(xml.constData(), std::size_t(xml.size())));
        fuzzcheck::require(shape.depth <= limits.depth);
        fuzzcheck::require(shape.longestToken <= MarkupTokenGauge::maximumBytes);
    } else
        fuzzcheck::require(!result.error().errorDescription().isEmpty());
    fuzzcheck::checkBothRoads(xml, limits, std::size_t(xml.size()) / 2, result);
    return 0;
}
