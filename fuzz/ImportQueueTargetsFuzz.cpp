// Another client's Queue.xml through the import's place check: every file the reader hands on
// has no "." or ".." folder, and a target judged below the download folders really lies inside
// one of them as written. The same bytes as a path and a host only have to be judged, never crash.
#include "BrindleApp/import/LegacyProfile.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
using LP = LegacyProfile;

const QStringList &roots()
{
    static const QStringList folders{QStringLiteral("/home/u/Downloads/DC++"), QStringLiteral("/srv/dl/")};
    return folders;
}

void check(const QString &target)
{
    for (const QStringView piece : QStringView(target).split(QLatin1Char('/')))
        if (piece == QLatin1String(".") || piece == QLatin1String(".."))
            std::abort();
    if (!LP::isBelow(target, roots()))
        return;
    if (QDir::cleanPath(target) != target)
        std::abort();
    const bool inside = target.startsWith(QLatin1String("/home/u/Downloads/DC++/")) || target.startsWith(QLatin1String("/srv/dl/"));
    if (!inside)
        std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        LP::queueFrom(bytes, {}, {}, [](const QString &) { return false; }, 4096,
                      [](const LP::QueuedFile &f) { check(f.target()); });
    } catch (const LP::Trouble &) {
    }
    const QString text = QString::fromUtf8(bytes.left(4096));
    if (LP::isBelow(text, roots()))
        check(text);
    (void)LP::exposesHome(text, QStringLiteral("/home/u"));
    (void)LP::isPrivateHost(text);
    return 0;
}
