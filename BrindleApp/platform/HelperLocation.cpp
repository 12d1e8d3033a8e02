/*
 * Picks the copy beside the running executable if it is an executable file, else the libexec path,
 * which is returned without checking that it exists.
 */
#include "BrindleApp/platform/HelperLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString HelperLocation::helperPath(const QString &name)
{
    const QString appDir = QCoreApplication::applicationDirPath();
    const QFileInfo beside(appDir + QLatin1Char('/') + name);
    if (beside.isFile() && beside.isExecutable())
        return beside.absoluteFilePath();
    return QDir::cleanPath(appDir + QStringLiteral("/../libexec/kestrixdc/") + name);
}
