#include "BrindleApp/ui/app/CurrentRowOnFocus.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QRegion>

bool CurrentRowOnFocus::handled(QAbstractItemView *view, QFocusEvent *event)
{
    const bool in = event->type() == QEvent::FocusIn;
    QWidget *viewport = view->viewport();
    if (!viewport->palette().isEqual(QPalette::Active, QPalette::Inactive) || !view->palette().isEqual(QPalette::Active, QPalette::Inactive))
        return false;
    const QModelIndex current = view->currentIndex();
    if (in && !current.isValid())
        return false;
    // What the view's own handlers do besides repainting.
    if (in)
        view->setAttribute(Qt::WA_InputMethodEnabled, bool(current.flags() & Qt::ItemIsEditable));
    else if (qApp->autoSipEnabled() && view->testAttribute(Qt::WA_InputMethodEnabled))
        QGuiApplication::inputMethod()->hide();
    // A style may draw the frame around the rows (not the headers within it) as the focus comes and goes.
    if (const int frame = view->frameWidth(); frame > 0)
        view->update(QRegion(view->rect()) - QRegion(view->rect().adjusted(frame, frame, -frame, -frame)));
    if (current.isValid())
        if (const QRect row = view->visualRect(current); row.isValid())
            viewport->update(QRect(0, row.top(), viewport->width(), row.height()));
    return true;
}
