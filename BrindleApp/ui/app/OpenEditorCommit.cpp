/*
 * Takes the keyboard focus from whichever widget inside the holder has it.
 */
#include "BrindleApp/ui/app/OpenEditorCommit.h"

#include <QApplication>
#include <QWidget>

void OpenEditorCommit::beforeClosing(QWidget *holder)
{
    if (QWidget *focus = QApplication::focusWidget(); focus && holder->isAncestorOf(focus))
        focus->clearFocus();
}
