#pragma once
// An item view's open editor hands its text over when the focus leaves it. When the widget that
// holds the view is destroyed, the focus leaves only inside QWidget's (or QDialog's) own
// destructor, once the holder's members are gone, so that last hand-over would reach a
// half-destroyed holder. A holder of item editors calls this first in its destructor: the editor
// hands over and closes while the holder is still whole.
class QWidget;

namespace OpenEditorCommit {
void beforeClosing(QWidget *holder);
}
