#include "BrindleApp/settings/SettingsSources.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QStringList SettingsRule::terms() const
{
    // Every character with the Unicode White_Space property parts words (a plain \s would see only
    // ASCII blanks), as the rules themselves split them when they are applied.
    static const QRegularExpression blanks(QStringLiteral(
        "[\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]+"));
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
