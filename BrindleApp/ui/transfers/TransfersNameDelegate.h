#pragma once
// The name cell: a disclosure chevron (or the room for one), the indent of a connection row,
// the row's icon and its name.
#include "BrindleApp/ui/app/CachedTextDelegate.h"

class TransfersNameDelegate : public CachedTextDelegate {
public:
    // The width of the chevron a click opens or closes a row by.
    static constexpr int chevronWidth = 14;

    using CachedTextDelegate::CachedTextDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
