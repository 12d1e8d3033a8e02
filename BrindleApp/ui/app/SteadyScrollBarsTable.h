#pragma once
// A table view whose scroll bars are repainted when they change, not whenever the view lays out
// its parts. Qt lays out a scroll area's viewport and scroll bars on every relayout of the table
// (each change of its row count, each header resize) and raises both scroll bar holders each
// time, which repaints both scroll bars (and the frame around them) though neither moved: with
// both on show that was most of the table's repaint while a download's rows come and go.
// The holders are kept from repainting while the table lays out; a holder that moved, resized,
// appeared or went is repainted where it was and where it is. A scroll bar's own changes (its
// range, value, hover) repaint it as before.
#include <QTableView>

class SteadyScrollBarsTable : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;

protected:
    void updateGeometries() override;
    bool event(QEvent *event) override;

private:
    class Hold;
    int m_holding = 0;
};
