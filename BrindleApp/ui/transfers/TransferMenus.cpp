#include "BrindleApp/ui/transfers/TransferMenus.h"

#include "AppLocalization/L10n.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

std::optional<QString> TransferMenus::openFolder(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return L10n::tr(ru("Папки больше нет."));
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return L10n::tr(ru("Нет программы, которая открывает папки."));
    return std::nullopt;
}

