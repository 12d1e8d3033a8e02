/*
 * Swallows window activation changes at the viewports of a view and its headers when the palettes
 * make no difference between the two states. One filter object, owned by the view, serves all of
 * these viewports.
 */
#include "BrindleApp/ui/app/SameWhenInactive.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

SameWhenInactive::SameWhenInactive(QAbstractItemView *view) : QObject(view), m_view(view) {}

void SameWhenInactive::apply(QAbstractItemView *view)
{
    auto *filter = new SameWhenInactive(view);
    view->viewport()->installEventFilter(filter);
    const auto header = [&](QHeaderView *h) {
        if (h)
            h->viewport()->installEventFilter(filter);
    };
    if (auto *table = qobject_cast<QTableView *>(view)) {
        header(table->horizontalHeader());
        header(table->verticalHeader());
    } else if (auto *tree = qobject_cast<QTreeView *>(view)) {
        header(tree->header());
    }
}

bool SameWhenInactive::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::WindowActivate && event->type() != QEvent::WindowDeactivate)
        return false;
    auto *viewport = qobject_cast<QWidget *>(watched);
    // Both palettes must match, the viewport's own and the view's, since either may have been set
    // separately; otherwise the event takes its normal course.
    if (!viewport || !viewport->palette().isEqual(QPalette::Active, QPalette::Inactive)
        || !m_view->palette().isEqual(QPalette::Active, QPalette::Inactive))
        return false;
    // What the viewport would do besides repainting: pass the change on to its children.
    for (QObject *child : viewport->children())
        if (auto *w = qobject_cast<QWidget *>(child); w && w->isVisible() && !w->isWindow())
            QCoreApplication::sendEvent(w, event);
    // Stops the event before the viewport sees it, which is why the children had to be told first.
    return true;
}
