#pragma once
// Cuts a cell's text at its head, so the end of a long path (the folder's own name) stays readable.
#include <QStyledItemDelegate>

class HeadElidedDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideLeft;
    }
};
