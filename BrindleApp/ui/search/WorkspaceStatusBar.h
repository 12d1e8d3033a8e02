#pragma once
// The one look of every section's status bar: a smaller text, the dimmed text colour, one line
// (a text too long is cut, never wrapped), small controls, at least 20 pixels of content height,
// 20 pixels on the left and right and 6 above and below. The content (texts, spacers, controls)
// and the bar's background are the caller's; anything inside that sets its own colour or font
// keeps it, and what is added later gets the style too.
class QWidget;

namespace WorkspaceStatusBar {
inline constexpr int minimumContentHeight = 20;
inline constexpr int horizontalPadding = 20;
inline constexpr int verticalPadding = 6;

// Styles `bar` (a widget holding a row layout) as a status bar; returns it.
QWidget *workspaceStatusBar(QWidget *bar);
}
