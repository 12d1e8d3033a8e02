#include "BrindleApp/ui/app/ButtonLabels.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

namespace ButtonLabels {

QIcon icon(const QString &themeName)
{
    if (QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    // A plain dot keeps the layout of the button the same without a theme.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x60, 0x60, 0x60));
    p.drawEllipse(QRectF(5, 5, 6, 6));
    return QIcon(pixmap);
}

int minimumLabelHeight(const QFont &font) { return QFontMetrics(font).boundingRect(QStringLiteral("Hg")).height(); }

void setButtonIcon(QAbstractButton *button, const QString &themeName)
{
    button->setIcon(icon(themeName));
    button->setText(QString());
    const QSize hint = button->sizeHint();
    // An icon-only label measures the hidden text "Hg", so it is never shorter than a text line.
    const int textButton = minimumLabelHeight(button->font()) + (hint.height() - button->iconSize().height());
    button->setMinimumHeight(std::max(hint.height(), textButton));
}

void setButtonTitle(QAbstractButton *button, const QString &title, const QString &themeName)
{
    button->setIcon(icon(themeName));
    // Qt puts its own gap between icon and text; the title is shown exactly as given.
    button->setText(title);
    if (auto *tool = qobject_cast<QToolButton *>(button))
        tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}
}
