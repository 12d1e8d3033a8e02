#pragma once
// A table cell drawn as the style draws it, with its one-line text cut and measured once per
// text, font and width rather than on every paint. The style lays a cell's text out twice per
// paint (to size it and to draw it), and a table repaints its cells many times a second while
// transfers run with texts that seldom change. Cells the shortcut cannot draw the same way
// (wrapped or multi-line text, alignment other than left, a view that highlights only the text,
// a style sheet) are left to the style.
#include "BrindleApp/ui/app/ElidedTextCache.h"

#include <QStyledItemDelegate>

class CachedTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // How many texts were laid out so far.
    qint64 layouts() const { return m_texts.layouts(); }

private:
    mutable ElidedTextCache m_texts;
};
