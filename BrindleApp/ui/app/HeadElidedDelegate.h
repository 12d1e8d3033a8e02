#pragma once
// Cuts a cell's text at its head, so the end of a long path (the folder's own name) stays readable.
#include "BrindleApp/ui/app/CachedTextDelegate.h"

class HeadElidedDelegate : public CachedTextDelegate {
public:
    using CachedTextDelegate::CachedTextDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideLeft;
    }
};
