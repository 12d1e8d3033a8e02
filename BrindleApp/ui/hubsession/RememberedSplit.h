#pragma once
// Two panes side by side whose leading pane's share of the width is kept in one Double setting.
// The widths follow from the stored share and the current width at every layout, within the
// panes' minimums; dragging the divider writes every accepted step back.
#include <QString>
#include <QWidget>

class PaneDivider;
class UserDefaults;

class RememberedSplit : public QWidget {
    Q_OBJECT
public:
    static constexpr double dividerWidth = 8;

    struct Widths {
        double floor = 0;
        double ceiling = 0;
        double leading = 0;
        friend bool operator==(const Widths &, const Widths &) = default;
    };
    // The leading pane's bounds and width for a split `width` wide with the share `fraction`.
    static Widths widths(double width, double fraction, double leadingMinimum, double trailingMinimum);

    RememberedSplit(UserDefaults &defaults, QString key, double initial, double leadingMinimum, double trailingMinimum,
                    QWidget *leading, QWidget *trailing, QWidget *parent = nullptr);

    double fraction() const;
    Widths current() const { return widths(width(), fraction(), m_leadingMinimum, m_trailingMinimum); }
    // What a drag of the divider does: the offered width, clamped, stored as a share.
    void offer(double leadingWidth);
    PaneDivider *divider() const { return m_divider; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    UserDefaults &m_defaults;
    QString m_key;
    double m_initial;
    double m_leadingMinimum;
    double m_trailingMinimum;
    QWidget *m_leading;
    QWidget *m_trailing;
    PaneDivider *m_divider;
    double m_laidOutWidth = 0;
};
