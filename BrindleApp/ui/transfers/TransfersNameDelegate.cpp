#include "BrindleApp/ui/transfers/TransfersNameDelegate.h"

#include "BrindleApp/ui/transfers/TransfersTableModel.h"

#include <QApplication>
#include <QPainter>

namespace {
// How far a connection row's name sits in from its download's.
constexpr int childIndent = 28;
} // namespace

void TransfersNameDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const int depth = index.data(TransfersTableModel::depthRole).toInt();
    const bool expandable = index.data(TransfersTableModel::expandableRole).toBool();
    const bool expanded = index.data(TransfersTableModel::expandedRole).toBool();
    const int lead = depth > 0 ? childIndent : chevronWidth;
    QStyleOptionViewItem back = opt;
    back.text.clear();
    back.icon = QIcon();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &back, painter, opt.widget);
    if (expandable) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool selected = opt.state & QStyle::State_Selected;
        painter->setPen(QPen(selected ? opt.palette.color(QPalette::HighlightedText)
                                      : opt.palette.color(QPalette::PlaceholderText),
                             1.6));
        const QPointF c(opt.rect.left() + 4 + chevronWidth / 2.0, opt.rect.center().y() + 0.5);
        if (expanded)
            painter->drawPolyline(QPolygonF{{c.x() - 3.5, c.y() - 2}, {c.x(), c.y() + 2}, {c.x() + 3.5, c.y() - 2}});
        else
            painter->drawPolyline(QPolygonF{{c.x() - 2, c.y() - 3.5}, {c.x() + 2, c.y()}, {c.x() - 2, c.y() + 3.5}});
        painter->restore();
    }
    QStyleOptionViewItem rest = option;
    rest.rect.setLeft(option.rect.left() + lead + 4);
    CachedTextDelegate::paint(painter, rest, index);
}
