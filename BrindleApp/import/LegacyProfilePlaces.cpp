// Where the other client's settings may lead us: the folders its queue writes to, the folders
// it shares and the hubs it connects to on its own. A crafted settings folder must not make us
// write beside the user's programs, share the whole home folder unasked, or dial into the LAN.
#include "BrindleApp/import/LegacyProfile.h"

#include "BrindleApp/hublink/HostScope.h"

#include <QDir>

namespace {

// The cleaned absolute text without a trailing slash ("/" stays "/"); empty when not absolute
// or when it still climbs above the root.
QString cleanAbsolute(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(QLatin1Char('/')) || clean.contains(QLatin1String("/../")) || clean.endsWith(QLatin1String("/..")))
        return {};
    return clean;
}

} // namespace

bool LegacyProfile::isBelow(const QString &path, const QStringList &roots)
{
    const QString target = cleanAbsolute(path);
    if (target.isEmpty() || target != path)
        return false; // a target that needs cleaning is not one the other client wrote itself
    for (const QString &root : roots) {
        const QString folder = cleanAbsolute(root);
        if (folder.isEmpty())
            continue;
        const QString prefix = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
        if (target.size() > prefix.size() && target.startsWith(prefix))
            return true;
    }
    return false;
}

bool LegacyProfile::exposesHome(const QString &folder, const QString &home)
{
    const QString shared = cleanAbsolute(folder);
    const QString own = cleanAbsolute(home);
    if (shared.isEmpty() || own.isEmpty())
        return false;
    return shared == own || shared == QLatin1String("/") || own.startsWith(shared + QLatin1Char('/'));
}

bool LegacyProfile::isPrivateHost(const QString &host)
{
    // A name that only its addresses could place is taken as public: the import does not resolve.
    return HostScope::internalByText(host).value_or(false);
}
