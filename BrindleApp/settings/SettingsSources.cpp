#include "BrindleApp/settings/SettingsSources.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QStringList SettingsRule::terms() const
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList out;
    for (const QString &piece : pattern.split(blanks, Qt::SkipEmptyParts)) {
        const QString t = piece.normalized(QString::NormalizationForm_C).toLower();
        if (!t.isEmpty())
            out.append(t);
    }
    return out;
}

QString SettingsNamedPlaces::Place::title() const
{
    const QString t = name.trimmed();
    return t.isEmpty() ? QFileInfo(path).fileName() : t;
}

bool SettingsNamedPlaces::Place::isUsable() const
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isDir() && info.isWritable();
}
