#pragma once
// The thin rules, the bar backgrounds and the empty-pane placeholder of the main window's parts.
class PlaceholderView;
class QFrame;
class QString;
class QWidget;

namespace WorkspaceSurfaces {
// A one-pixel horizontal rule in the palette's mid colour.
QFrame *line(QWidget *parent);
// The bars of the window draw on the window's own background, apart from the panes' base colour.
void bar(QWidget *bar);
// A pane standing empty: the section's symbol and a dimmed title on the panes' base colour, with
// `action` (taken over, may be none) under them. Named "workspace.placeholder".
PlaceholderView *placeholder(const QString &title, const QString &symbol, QWidget *action, QWidget *parent);
}
