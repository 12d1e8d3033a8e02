#pragma once
// An 8-pixel bar between two panes that changes a length (a pane's height, or its width) within
// a closed range when dragged, or with the arrow keys (steps of 20) when it has the focus. The
// caller owns the value and its persistence: `get` reads it, `set` writes it, and a write
// happens only when the clamped value differs from the current one.
#include <QWidget>

#include <functional>
#include <optional>

class PaneDivider : public QWidget {
    Q_OBJECT
public:
    enum class Orientation { horizontal, vertical }; // horizontal: changes a height; vertical: a width
    static constexpr int thickness = 8;
    static constexpr double step = 20;

    explicit PaneDivider(Orientation orientation, QWidget *parent = nullptr);

    void bind(std::function<double()> get, std::function<void(double)> set, double lower, double upper);
    double value() const;
    double lower() const { return m_lower; }
    double upper() const { return m_upper; }
    bool vertical() const { return m_orientation == Orientation::vertical; }

    // The accessibility actions: the value plus or minus 20, clamped.
    void increment();
    void decrement();
    void setValue(double proposed);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    double along(const QPointF &global) const;

    Orientation m_orientation;
    std::function<double()> m_get;
    std::function<void(double)> m_set;
    double m_fallback = 170;
    double m_lower = 120;
    double m_upper = 600;
    struct Drag {
        double position;
        double value;
    };
    std::optional<Drag> m_drag;
};

// PaneDivider(Orientation::horizontal): the transfers pane's height; dragging up makes it larger.
// PaneDivider(Orientation::vertical): a pane's width; dragging right makes it larger.
