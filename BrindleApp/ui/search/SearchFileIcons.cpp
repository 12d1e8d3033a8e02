/*
 * Finds an icon from the name alone: the extension selects a MIME type, and that type's name is
 * the key into a bounded cache, so no file is opened.
 */
#include "BrindleApp/ui/search/SearchFileIcons.h"

#include <QCache>
#include <QFileInfo>
#include <QMimeDatabase>

namespace {
int requests = 0;

QCache<QString, QIcon> &cache()
{
    static QCache<QString, QIcon> icons(SearchFileIcons::cacheLimit);
    return icons;
}
}

QIcon SearchFileIcons::icon(const QString &name, bool isDirectory)
{
    static const QIcon folder = QIcon::fromTheme(QStringLiteral("folder"));
    static const QIcon generic = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (isDirectory)
        return folder;
    const QString extension = QFileInfo(name).suffix().toLower();
    if (extension.isEmpty())
        return generic;
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return generic;
    if (const QIcon *known = cache().object(type.name()))
        return *known;
    ++requests;
    auto *made = new QIcon(QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), generic)));
    // QCache takes ownership of the pointer and may delete it as early as the insert, so the icon
    // is copied out first and the pointer is not used again afterwards.
    const QIcon result = *made;
    cache().insert(type.name(), made);
    return result;
}

int SearchFileIcons::themeRequests()
{
    return requests;
}
