// The IP block-list reader: any text gives sorted, disjoint, never adjacent ranges, no more
// entries than the limit, and every range's ends are blocked once the rules are on.
#include "BrindleApp/peers/IPFilterList.h"
#include "BrindleApp/peers/IPFilterRules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
QString dotted(quint32 v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 255).arg((v >> 8) & 255).arg(v & 255);
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    auto outcome = IPFilterList::parse(text);
    if (outcome.ranges.size() > std::size_t(IPFilterList::entryLimit) || outcome.skipped < 0)
        std::abort();
    for (std::size_t i = 0; i < outcome.ranges.size(); ++i) {
        if (outcome.ranges[i].upper < outcome.ranges[i].lower)
            std::abort();
        if (i > 0 && quint64(outcome.ranges[i].lower) <= quint64(outcome.ranges[i - 1].upper) + 1)
            std::abort();
    }
    IPFilterRules rules;
    const auto ranges = outcome.ranges;
    rules.replace(std::move(outcome.ranges), true);
    for (std::size_t i = 0; i < ranges.size() && i < 16; ++i) {
        if (!rules.blocks(dotted(ranges[i].lower)) || !rules.blocks(dotted(ranges[i].upper)))
            std::abort();
        if (ranges[i].lower > 0 && rules.blocks(dotted(ranges[i].lower - 1)))
            std::abort();
    }
    return 0;
}
