// Link texts as other programs and chat hand them over. Besides not crashing, what the grammar
// accepts must hold its promises: a magnet link's root is a canonical TTH, its size is within
// 8 TiB, its name is usable, and writing the link and reading it again gives the same file; a
// hub address reads back as itself; percent coding round-trips.
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/links/HubLink.h"
#include "BrindleApp/links/IncomingLink.h"
#include "BrindleApp/links/TransferLinkText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkMagnet(const MagnetLink &link)
{
    check(TigerTreeRoot::validating(link.root()).has_value());
    if (link.size())
        check(*link.size() >= 1 && *link.size() <= MagnetLink::maximumSize);
    if (link.name()) {
        check(!link.name()->isEmpty());
        check(!TransferLinkText::hasControlCharacters(*link.name()));
        check(TransferLinkText::utf8Size(*link.name()) <= MagnetLink::maximumNameBytes);
    }
    if (const auto file = link.fileName()) {
        check(!file->contains(QLatin1Char('/')) && !file->contains(QLatin1Char('\\')));
        check(*file != u"." && *file != u".." && !file->isEmpty());
    }
    const auto written = MagnetLink::text(link.name().value_or(QString()), link.size().value_or(0), link.root());
    check(written.has_value());
    const auto again = MagnetLink::parsing(*written);
    // Written links stay within the bound only when the name is short; a long one may not.
    if (TransferLinkText::utf8Size(*written) <= MagnetLink::maximumBytes) {
        check(again.ok());
        check(again->root() == link.root());
        check(again->size() == link.size());
        if (again->name() && link.name())
            check(link.name()->contains(*again->name()));
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto link = IncomingLink::parsing(text)) {
        if (const MagnetLink *magnet = link->asMagnet())
            checkMagnet(*magnet);
        if (const IncomingLink::Hub *hub = link->asHub()) {
            const auto again = HubLink::address(hub->address);
            check(again.ok() && *again == hub->address);
            check(HubLink::schemes().contains(hub->address.section(QStringLiteral("://"), 0, 0)));
        }
    }
    check(TransferLinkText::decode(TransferLinkText::encode(text)) == text);
    (void)TransferLinkText::decode(text);
    return 0;
}
