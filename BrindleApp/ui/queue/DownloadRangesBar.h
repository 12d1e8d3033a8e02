#pragma once
// A thin bar of the byte ranges of a file already on disk, in the accent colour over a dimmed
// track; a range however small is at least one pixel wide.
#include "BrindleApp/queue/ByteRanges.h"

#include <QWidget>

class QPainter;

class DownloadRangesBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 6;

    explicit DownloadRangesBar(QWidget *parent = nullptr);
    void setRanges(ByteRanges ranges, qint64 size);
    const ByteRanges &ranges() const { return m_ranges; }
    qint64 size() const { return m_size; }

    // Draws the bar into `rect`, the same on screen and on an image.
    static void draw(QPainter &painter, const QRectF &rect, const ByteRanges &ranges, qint64 size,
                     const QColor &track, const QColor &accent);

    QSize sizeHint() const override { return {120, barHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ByteRanges m_ranges;
    qint64 m_size = 0;
};
