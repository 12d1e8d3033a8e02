/*
 * Shows which parts of a file are already on disk. setRanges stores the ranges and size, refreshes
 * the accessible description and tooltip and asks for a repaint; paintEvent then passes the stored
 * values and the palette's colours to the static draw, which keeps no state.
 */
#include "BrindleApp/ui/queue/DownloadRangesBar.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

DownloadRangesBar::DownloadRangesBar(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(L10n::tr(ru("Готовые части файла")));
}

void DownloadRangesBar::setRanges(ByteRanges ranges, qint64 size)
{
    m_ranges = std::move(ranges);
    m_size = size;
    setAccessibleDescription(QueueWindowTexts::rangesPercent(m_ranges, m_size));
    setToolTip(QueueWindowTexts::rangesHelp(m_ranges, m_size));
    update();
}

void DownloadRangesBar::draw(QPainter &painter, const QRectF &rect, const ByteRanges &ranges, qint64 size,
                             const QColor &track, const QColor &accent)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, 3, 3);
    painter.setClipPath(clip);
    QColor dimmed = track;
    dimmed.setAlphaF(0.25f);
    painter.fillRect(rect, dimmed);
    // A size of zero leaves just the dimmed track and avoids dividing by zero.
    if (size > 0) {
        const double width = rect.width();
        for (const auto &range : ranges.ranges()) {
            // On a bar 120 pixels wide, bytes 250 to 500 of 1000 start at 30 and are 30 wide. One
            // byte would be 0.12 wide and is raised to 1.
            const double x = rect.left() + width * double(range.lower) / double(size);
            const double w = std::max(1.0, width * double(range.upper - range.lower) / double(size));
            painter.fillRect(QRectF(x, rect.top(), w, rect.height()), accent);
        }
    }
    painter.restore();
}

void DownloadRangesBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    draw(painter, rect(), m_ranges, m_size, palette().color(QPalette::PlaceholderText),
         palette().color(QPalette::Highlight));
}
