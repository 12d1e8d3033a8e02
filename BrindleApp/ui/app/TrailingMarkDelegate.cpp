/*
 * Places and draws a small icon straight after a cell's text. layout() does the geometry: it takes
 * the text area from the style, shortens the text to leave room and puts the mark behind what
 * remains. paint() lets the style draw the cell with that shortened text and then adds the mark,
 * while sizeHint() asks for the extra width. Cells without a mark go through the base class's
 * drawing.
 */
#include "BrindleApp/ui/app/TrailingMarkDelegate.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {
QStyle *styleOf(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

QIcon markOf(const QModelIndex &index) { return index.data(TrailingMarkDelegate::markRole).value<QIcon>(); }

// The mark is square and as high as the cell's icon, or 16 pixels when no icon height is set.
int side(const QStyleOptionViewItem &option) { return option.decorationSize.height() > 0 ? option.decorationSize.height() : 16; }
}

TrailingMarkDelegate::Layout TrailingMarkDelegate::layout(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QStyle *style = styleOf(opt);
    // All the room right of the icon (without this the style gives the text its own width), less
    // the small margin the style keeps on each side of the text.
    QStyleOptionViewItem room = opt;
    room.showDecorationSelected = true;
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &room, opt.widget).adjusted(margin, 0, -margin, 0);
    if (markOf(index).isNull())
        return {opt.text, textRect, QRect()};
    // A row lower than the icon size shrinks the mark, so it does not reach into the neighbouring
    // rows.
    const int size = std::min(side(opt), opt.rect.height());
    // A text area 100 wide with a 16 pixel mark leaves 80 for the text. In a very narrow column
    // the width stops at 0 instead of going negative.
    const QString text = opt.fontMetrics.elidedText(opt.text, opt.textElideMode, std::max(0, textRect.width() - gap - size));
    const int advance = opt.fontMetrics.horizontalAdvance(text);
    // Measured from the shortened text: with the area starting at 20 and a text 50 wide, the mark
    // starts at 74. Right to left it is mirrored; the + 1 is there because QRect::right() is the
    // last pixel inside the rectangle.
    const int left = opt.direction == Qt::RightToLeft ? textRect.right() - advance - gap - size + 1 : textRect.left() + advance + gap;
    return {text, textRect, QRect(left, opt.rect.top() + (opt.rect.height() - size) / 2, size, size)};
}

void TrailingMarkDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QIcon mark = markOf(index);
    if (mark.isNull()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const Layout placed = layout(option, index);
    // The style must get the shortened text, or it could draw text where the mark goes.
    opt.text = placed.text;
    styleOf(opt)->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const bool selected = opt.state & QStyle::State_Selected;
    // Drawn last, since the style's drawing includes the cell's background and selection and would
    // cover it.
    mark.paint(painter, placed.mark, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
}

QSize TrailingMarkDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Without an icon height this adds 4 + 16 = 20 pixels, so a column fitted to its contents need
    // not shorten the text.
    if (!markOf(index).isNull())
        size.rwidth() += gap + side(option);
    return size;
}
