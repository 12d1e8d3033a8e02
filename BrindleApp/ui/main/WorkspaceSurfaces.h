#pragma once
// The thin rules and the bar backgrounds of the main window's parts.
class QFrame;
class QWidget;

namespace WorkspaceSurfaces {
// A one-pixel horizontal rule in the palette's mid colour.
QFrame *line(QWidget *parent);
// The bars of the window draw on the window's own background, apart from the panes' base colour.
void bar(QWidget *bar);
}
