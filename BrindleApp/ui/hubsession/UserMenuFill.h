#pragma once
// The shared user menu (open a list, compare with the queue, write, copy, friends, slots, queue
// sources) as Qt menu entries, and the clipboard the menus copy to.
#include "BrindleApp/workspace/UserMenu.h"

class QMenu;

namespace UserMenuFill {
// Appends the items to `menu`; each action runs on a copy of `items`, so the menu may outlive it.
void fill(QMenu &menu, const UserMenuItems &items);
// Replaces the clipboard's text with `text`.
void copy(const QString &text);
}
