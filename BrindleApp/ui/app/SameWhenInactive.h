#pragma once
// For an item view whose rows look the same in an inactive window: Qt's views repaint all of
// their rows whenever their window goes to the back or comes to the front, since a selection
// may be drawn in other colours in an inactive window. When the view's palette has the same
// colours for both, that repaint draws what is on screen already; a window of several long
// lists spent milliseconds on it each time a dialog opened or closed over it. The view's own
// children are still told, as Qt tells them; a palette with other inactive colours (a desktop
// theme's) repaints as before. Not for views that draw more than the palette differently in an
// inactive window (faded icons).
#include <QObject>

class QAbstractItemView;

class SameWhenInactive : public QObject {
public:
    // Laid onto the view's viewport and those of its headers; owned by the view.
    static void apply(QAbstractItemView *view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit SameWhenInactive(QAbstractItemView *view);
    QAbstractItemView *m_view;
};
