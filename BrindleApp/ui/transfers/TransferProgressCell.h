#pragma once
// How far a transfer has got, as the transfers table draws it: a small pie and the done size
// with the percentage in parentheses ("1,5 МБ (42,5 %)"); and a bar whose value only moves
// forward (a lower value is shown by a fresh bar).
#include "BrindleApp/ui/app/ElidedTextCache.h"

#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QWidget>

class TransferProgressCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The model gives done and total bytes in these roles of the progress column.
    static constexpr int doneRole = Qt::UserRole + 0x5401;
    static constexpr int totalRole = Qt::UserRole + 0x5402;
    static constexpr int pieSize = 16;
    static constexpr int spacing = 6;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    static void paintPie(QPainter *painter, const QRectF &rect, double fraction, const QColor &color);

private:
    mutable ElidedTextCache m_texts;
};

class ForwardProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ForwardProgressBar(QWidget *parent = nullptr);
    // Clamped to 0…1; returns the bar now on show.
    QProgressBar *show(double value);
    QProgressBar *bar() const { return m_bar; }
    QSize sizeHint() const override;

private:
    QProgressBar *m_bar = nullptr;
};
