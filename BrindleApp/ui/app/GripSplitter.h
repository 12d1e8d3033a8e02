#pragma once
// A splitter whose dividers carry a small grip (3 by 28) and a tooltip, so the user sees where
// panes can be resized. Qt's splitter handle already drags and shows the resize cursor; a
// divider next to a collapsed or hidden pane shows no grip.
#include <QSplitter>
#include <QSplitterHandle>

class GripSplitterHandle : public QSplitterHandle {
    Q_OBJECT
public:
    GripSplitterHandle(Qt::Orientation orientation, QSplitter *parent);
    // Whether the grip is drawn: both neighbouring panes are shown and not collapsed.
    bool showsGrip() const;
    QRect gripRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
};

class GripSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit GripSplitter(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    QSplitterHandle *createHandle() override;
};
