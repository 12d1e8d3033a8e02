#pragma once
// A cell whose text is followed by a small mark (a missing file's warning, a hub's padlock): the
// cell's own icon and text as usual, then the mark 4 pixels after the text, which is cut short
// where needed so that the mark stays inside the cell. The model gives the mark under `markRole`
// (a QIcon); a cell without one is drawn as usual.
#include <QStyledItemDelegate>

class TrailingMarkDelegate : public QStyledItemDelegate {
public:
    static constexpr int markRole = Qt::UserRole + 0x4d4b;
    static constexpr int gap = 4;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // What goes where in a cell laid out by `option`: the text as drawn (cut short to make room
    // for the mark), the rectangle it is drawn in, and the mark's (none when the cell has none).
    struct Layout {
        QString text;
        QRect textRect;
        QRect mark;
    };
    Layout layout(const QStyleOptionViewItem &option, const QModelIndex &index) const;
};
