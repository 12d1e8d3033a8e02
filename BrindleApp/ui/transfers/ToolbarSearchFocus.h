#pragma once
// Puts the keyboard focus into a window's toolbar search field: the first line edit inside one
// of the window's toolbars that is marked as the search field (the property below set true).
// Nothing happens without a window or without such a field.
class QWidget;

namespace ToolbarSearchFocus {
inline constexpr char searchFieldProperty[] = "kx.toolbarSearchField";
// Whether a field took the focus.
bool activate(QWidget *window);
}
