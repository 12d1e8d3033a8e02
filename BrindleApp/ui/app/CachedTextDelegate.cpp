#include "BrindleApp/ui/app/CachedTextDelegate.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

void CachedTextDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    const Qt::Alignment horizontal = opt.displayAlignment & Qt::AlignHorizontal_Mask;
    // A style sheet may colour or pad the text its own way.
    const bool plain = !style->inherits("QStyleSheetStyle") && opt.showDecorationSelected
                       && !(opt.features & QStyleOptionViewItem::WrapText) && (horizontal == Qt::AlignLeft || horizontal == Qt::AlignLeading) && opt.direction == Qt::LeftToRight
                       && !(opt.state & QStyle::State_Editing)
                       && !opt.text.contains(QChar::LineFeed) && !opt.text.contains(QChar::LineSeparator);
    if (!plain || opt.text.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Background, selection, check, icon and focus as the style draws them; with the whole cell
    // highlighted the text's place does not depend on the text.
    const QString text = std::exchange(opt.text, QString());
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);

    // The text where and as the style puts it: inside the focus frame's margin, cut to fit,
    // its line centred vertically on whole pixels.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    const QRect textRect = area.adjusted(margin, 0, -margin, 0);
    const QFontMetricsF metrics(opt.font);
    const int lineHeight = int(metrics.ascent() + metrics.descent());
    int top = textRect.top();
    if (opt.displayAlignment & Qt::AlignVCenter)
        top += (textRect.height() - lineHeight) / 2;
    else if (opt.displayAlignment & Qt::AlignBottom)
        top += textRect.height() - lineHeight;
    QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    painter->save();
    painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(opt.font);
    // A kept layout's top left is its line's top: its baseline falls at the ascent below, where
    // the style's own drawing puts it.
    painter->drawStaticText(QPointF(textRect.left(), top), m_texts.laidOut(text, opt.font, opt.textElideMode, textRect.width()));
    painter->restore();
}
