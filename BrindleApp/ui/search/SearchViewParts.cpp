/*
 * Builds two presentation pieces for search views: a label for errors, which starts hidden, and a
 * set of placeholder settings returned by value.
 */
#include "BrindleApp/ui/search/SearchViewParts.h"

#include <QLabel>

QLabel *SearchViewParts::errorLine(const QString &objectName, QWidget *parent)
{
    auto *line = new QLabel(parent);
    line->setObjectName(objectName);
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setContentsMargins(12, 12, 12, 12);
    QPalette red = line->palette();
    // WindowText is the role a label draws its text with; the rest of the palette stays inherited.
    red.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    line->setPalette(red);
    line->hide();
    return line;
}

PlaceholderView::Look SearchViewParts::placeholderLook()
{
    PlaceholderView::Look look;
    look.titleScale = 1.5;
    look.titleWraps = false;
    look.descriptionDimmed = false;
    look.margin = std::nullopt;
    look.spacing = std::nullopt;
    look.passesClicks = true;
    return look;
}
