/*
 * Draws a progress bar and a percentage over a cell that the base delegate has already painted.
 * Cells without a progress value keep just the base painting, and a total of zero gives an empty
 * track without a number.
 */
#include "BrindleApp/ui/queue/QueueProgressDelegate.h"

#include "BrindleApp/ui/queue/QueueTableModel.h"

#include <QLocale>
#include <QPainter>

#include <cmath>

void QueueProgressDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const QVariant value = index.data(QueueTableModel::progressRole);
    if (!value.isValid())
        return;
    const auto [done, total] = value.value<QPair<qint64, qint64>>();
    // A track 6 high, centred in the row. A cell 200 wide and 20 high at the origin gives x 4 to
    // 140 and y 7 to 13; the 60 left over hold a gap of 6 and the 54 of the percentage.
    const QRectF track = QRectF(option.rect).adjusted(4, option.rect.height() / 2.0 - 3, -60, -(option.rect.height() / 2.0 - 3));
    if (track.width() <= 4)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor back = option.palette.color(QPalette::PlaceholderText);
    back.setAlphaF(0.25f);
    painter->setPen(Qt::NoPen);
    painter->setBrush(back);
    painter->drawRoundedRect(track, 3, 3);
    if (total > 0 && done > 0) {
        QRectF filled = track;
        filled.setWidth(track.width() * std::min(1.0, double(done) / double(total)));
        painter->setBrush(option.palette.color(QPalette::Highlight));
        painter->drawRoundedRect(filled, 3, 3);
    }
    if (total > 0) {
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        // Rounded down, so 999 of 1000 reads 99 % and 100 % appears only when done has reached
        // total.
        const QString percent = QLocale().toString(std::floor(std::min(1.0, double(done) / double(total)) * 100), 'f', 0) + QStringLiteral(" %");
        painter->drawText(QRectF(track.right() + 6, option.rect.top(), 54, option.rect.height()), Qt::AlignVCenter | Qt::AlignLeft, percent);
    }
    painter->restore();
}
