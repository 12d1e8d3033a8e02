#pragma once
// The progress column of the queue table: a bar of the bytes done with the figure over it.
#include <QStyledItemDelegate>

class QueueProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
