#pragma once
// Typing that a widget hands over on its own as the focus leaves it or it is hidden (an item
// view's open editor, a folder renamed in place, a field saved when left) is handed over while
// the window holding it is whole: as the window closes, the focus is taken out of it and out of
// its sheets, so every such widget commits before anything of the window is torn down. The
// application's close-all at quit closes its windows the same way.
//
// A widget torn down without its window's close drops what is still being typed: the focus and
// hide events Qt sends it while a holder above it is already being destroyed never reach it, so
// no commit can run into a half-destroyed parent.
class QWidget;

namespace PendingEdits {
// Once, by the application, before its first window.
void install();
// While the window holding `widget` is closing: a field then keeps a valid value and quietly
// drops an invalid one instead of asking about it.
bool closing(const QWidget *widget);
}
