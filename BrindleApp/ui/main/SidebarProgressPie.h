#pragma once
// The small pie of how much of a file list has arrived: a one-pixel ring and a wedge growing
// clockwise from twelve o'clock. Drawn by the sidebar's rows and usable as a widget.
#include <QWidget>

class QPainter;

class SidebarProgressPie : public QWidget {
    Q_OBJECT
public:
    static constexpr double side = 16;

    explicit SidebarProgressPie(double fraction = 0, QWidget *parent = nullptr);
    double fraction() const { return m_fraction; }
    void setFraction(double fraction);

    // Below 0 gives 0, above 1 gives 1.
    static double clamped(double fraction);
    // The percentage read out for the pie ("42 %" for 0.42), in the interface locale.
    static QString percentText(double fraction);
    // Draws the ring and the wedge into `rect` in `color`.
    static void paint(QPainter &painter, const QRectF &rect, double fraction, const QColor &color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction;
};
