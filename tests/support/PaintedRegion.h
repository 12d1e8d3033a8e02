// What a widget is painted again, gathered from its paint events, and where two pictures of it
// differ: together they show whether everything that changed on screen was painted.
#pragma once

#include <QEvent>
#include <QImage>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>

namespace painted {

// The paint events a widget gets, as one region.
class PaintedRegion : public QObject {
public:
    QRegion region;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

// The points where two pictures of the same size differ.
inline QRegion differences(const QImage &a, const QImage &b)
{
    QRegion out;
    for (int y = 0; y < a.height() && y < b.height(); ++y)
        for (int x = 0; x < a.width() && x < b.width(); ++x) {
            if (a.pixel(x, y) == b.pixel(x, y))
                continue;
            int end = x;
            while (end + 1 < a.width() && end + 1 < b.width() && a.pixel(end + 1, y) != b.pixel(end + 1, y))
                ++end;
            out += QRect(x, y, end - x + 1, 1);
            x = end;
        }
    return out;
}

} // namespace painted
