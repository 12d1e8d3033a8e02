#pragma once
// Uniform button labels: an icon-only button as tall as a one-line text button, and a button
// with an icon, 4 pixels, then its title (already localized by the caller).
#include <QIcon>
#include <QString>

class QAbstractButton;
class QFont;

namespace ButtonLabels {
// A themed icon by its freedesktop name, with a drawn fallback when the theme lacks it.
QIcon icon(const QString &themeName);
// At least the height of the text "Hg" in `font`.
int minimumLabelHeight(const QFont &font);
void setButtonIcon(QAbstractButton *button, const QString &themeName);
void setButtonTitle(QAbstractButton *button, const QString &title, const QString &themeName);
}
