#pragma once
// The segmented control of the workspace's section tab strips: capsule pills inset in a capsule
// track, every segment as wide as its label plus a margin, any spare width shared equally, a
// hover highlight while the window is active. Selecting a segment emits `activated`.
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class WorkspaceInsetSegmentedControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int labelMargin = 24;
    static constexpr int endInset = 2;
    static constexpr int trackInset = 2;
    static constexpr int emptyWidth = 4;

    explicit WorkspaceInsetSegmentedControl(QWidget *parent = nullptr);

    int segmentCount() const { return int(m_segments.size()); }
    void setSegmentCount(int count);
    // One segment per title, with its tooltip (none when `toolTips` has no entry for it), the
    // widths refitted to the labels.
    void setTabs(const QStringList &titles, const QStringList &toolTips);
    void setLabel(int segment, const QString &label);
    QString label(int segment) const;
    void setToolTip(int segment, const QString &tip);
    void setSegmentEnabled(int segment, bool enabled);
    bool isSegmentEnabled(int segment) const;
    int selectedSegment() const { return m_selected; }
    void setSelectedSegment(int segment);

    // The width of the label in the control's font.
    virtual double labelWidth(int segment) const;
    // Label width raised to the next whole pixel, plus the margin; no end insets.
    int segmentWidth(int segment) const;
    // segmentWidth plus the end insets of the first and last segment.
    int naturalWidth(int segment) const;
    // Sets every segment to its natural width after the labels changed.
    void updateSegmentWidths();
    QRectF hitFrame(int segment) const;
    std::optional<int> hoveredSegment() const { return m_hovered; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void activated(int segment);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Segment {
        QString label;
        QString toolTip;
        bool enabled = true;
    };
    void updateHover(const QPointF &at);
    std::optional<int> segmentAt(const QPointF &at) const;

    QList<Segment> m_segments;
    int m_selected = -1;
    std::optional<int> m_hovered;
};
