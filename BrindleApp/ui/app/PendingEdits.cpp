#include "BrindleApp/ui/app/PendingEdits.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace {
const char *const builtAs = "pendingEdits.builtAs";

// Whether `widget` is being torn down with a holder above it (or itself) already past its own
// destructor. Two marks, both public behaviour of Qt and C++: a holder destroying its children
// takes each child out of its list before deleting it, so a link in the chain is missing; and a
// window whose own destructor has run answers with the meta-object of a plain QWidget, no longer
// with the class it was shown as.
bool tornDown(const QObject *widget)
{
    for (const QObject *child = widget, *parent = widget->parent(); parent; child = parent, parent = parent->parent()) {
        if (!parent->children().contains(const_cast<QObject *>(child)))
            return true;
    }
    for (const QWidget *w = static_cast<const QWidget *>(widget); w; w = w->parentWidget()) {
        if (!w->isWindow())
            continue;
        const QVariant shownAs = w->property(builtAs);
        if (shownAs.isValid() && shownAs.value<quintptr>() != quintptr(w->metaObject()))
            return true;
    }
    return false;
}

// Inside `window`, or inside one of the windows it holds (its sheets and panels).
bool within(const QWidget *window, const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w == window)
            return true;
    }
    return false;
}

class Filter : public QObject {
public:
    using QObject::QObject;
    QPointer<const QWidget> closingWindow;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Close:
            if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
                handOver(static_cast<QWidget *>(watched));
            return false;
        case QEvent::Show:
            if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow() && !watched->property(builtAs).isValid())
                watched->setProperty(builtAs, QVariant::fromValue(quintptr(watched->metaObject())));
            return false;
        // What a widget hands over as the focus leaves it or it is hidden is dropped while it
        // is being torn down.
        case QEvent::FocusAboutToChange:
        case QEvent::FocusOut:
        case QEvent::Hide:
            return watched->isWidgetType() && tornDown(watched);
        default:
            return false;
        }
    }

private:
    // The focus leaves the window (or one of its sheets) now, while the window is whole.
    void handOver(QWidget *window)
    {
        QWidget *focus = QApplication::focusWidget();
        if (!focus || !within(window, focus))
            return;
        const QPointer<const QWidget> before = closingWindow;
        closingWindow = window;
        focus->clearFocus();
        closingWindow = before;
    }
};

Filter *instance = nullptr;
}

void PendingEdits::install()
{
    if (instance)
        return;
    instance = new Filter(qApp);
    QObject::connect(instance, &QObject::destroyed, [] { instance = nullptr; });
    qApp->installEventFilter(instance);
}

bool PendingEdits::closing(const QWidget *widget)
{
    return instance && instance->closingWindow && within(instance->closingWindow, widget);
}
