#pragma once
// For an item view whose rows look the same with and without the keyboard focus but for the
// current row's focus frame: Qt's views repaint all of their rows, and the frame around them,
// whenever they gain or lose the focus. A view loses it each time a dialog opens over its window
// and gains it back as the dialog closes: a long list spent milliseconds of the dialog's first
// turn drawing what was on screen already. Called from the view's own focusInEvent and
// focusOutEvent (never from an event filter: a view being destroyed still loses the focus, after
// its item view part is gone), only the current row (across the whole width) and the view's
// frame are repainted. A palette with other inactive colours draws the selection otherwise
// without the focus: that view repaints as before, and so does a view given the focus without a
// current row (it picks its first row then).
class QAbstractItemView;
class QFocusEvent;

namespace CurrentRowOnFocus {
// Whether the focus change was handled; if not, the view's base class handles it.
bool handled(QAbstractItemView *view, QFocusEvent *event);
} // namespace CurrentRowOnFocus
