#include "BrindleApp/ui/transfers/ToolbarSearchFocus.h"

#include <QLineEdit>
#include <QToolBar>

bool ToolbarSearchFocus::activate(QWidget *window)
{
    if (!window)
        return false;
    for (QToolBar *bar : window->findChildren<QToolBar *>()) {
        for (QLineEdit *field : bar->findChildren<QLineEdit *>()) {
            if (!field->property(searchFieldProperty).toBool() || !field->isEnabled())
                continue;
            field->setFocus(Qt::ShortcutFocusReason);
            field->selectAll();
            return true;
        }
    }
    return false;
}
