#pragma once
// What a cell drawn by TrailingMarkDelegate shows: its text as laid out, and where its mark sits
// and whether something is drawn there in the view as it is on screen.
#include "BrindleApp/ui/app/TrailingMarkDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QStyle>

#include <optional>

namespace trailingmark {

struct Shown {
    QRect cell;
    QString text;      // the text as drawn (cut short when the cell is too narrow)
    int textLeft = 0;  // where the text starts
    QRect mark;        // empty without a mark
    bool markDrawn = false; // the mark's pixels are not all the same colour
};

inline std::optional<Shown> shown(QAbstractItemView &view, const QModelIndex &index)
{
    auto *delegate = dynamic_cast<TrailingMarkDelegate *>(view.itemDelegateForColumn(index.column()));
    if (!delegate)
        return std::nullopt;
    QStyleOptionViewItem option;
    option.initFrom(view.viewport());
    option.widget = &view;
    option.rect = view.visualRect(index);
    option.textElideMode = view.textElideMode();
    const int icon = view.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &view);
    option.decorationSize = view.iconSize().isValid() ? view.iconSize() : QSize(icon, icon);
    const TrailingMarkDelegate::Layout placed = delegate->layout(option, index);
    Shown out{option.rect, placed.text, placed.textRect.left(), placed.mark, false};
    if (!placed.mark.isEmpty()) {
        const QImage picture = view.viewport()->grab().toImage();
        const QRect within = placed.mark.intersected(picture.rect());
        for (int y = within.top(); y <= within.bottom() && !out.markDrawn; ++y)
            for (int x = within.left(); x <= within.right() && !out.markDrawn; ++x)
                out.markDrawn = picture.pixel(x, y) != picture.pixel(within.topLeft());
    }
    return out;
}

} // namespace trailingmark
