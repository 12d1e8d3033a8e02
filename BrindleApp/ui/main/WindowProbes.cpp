/*
 * Gives clicked tables the keyboard focus and keeps a widget's content alive only while its window
 * is open. The first helper filters the whole application's mouse presses, finds the table under
 * the point and sets the focus one event-loop turn later, with a generation number to drop
 * outdated steps. The second filters the events of the window it sits in: observe keeps that
 * window current, and setOpen builds or deletes the content.
 */
#include "BrindleApp/ui/main/WindowProbes.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

WorkspaceTableFocus::WorkspaceTableFocus(QWidget *window) : QObject(window), m_window(window)
{
    // The filter sits on the application because a press goes to the innermost widget; eventFilter
    // then narrows it to m_window.
    qApp->installEventFilter(this);
}

WorkspaceTableFocus::~WorkspaceTableFocus()
{
    stop();
}

namespace {
QAbstractItemView *candidate(QWidget *view, const QPoint &global)
{
    if (!view->isVisible()) // hidden itself or under a hidden ancestor
        return nullptr;
    if (auto *table = qobject_cast<QAbstractItemView *>(view)) {
        QWidget *port = table->viewport();
        const QPoint local = port->mapFromGlobal(global);
        // A table without a row at this point is not the answer, but the search goes on into its
        // children.
        if (port->rect().contains(local) && table->indexAt(local).isValid())
            return table;
    }
    const QObjectList &children = view->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) // front-most first
        if (auto *child = qobject_cast<QWidget *>(*it); child && !child->isWindow())
            if (QAbstractItemView *found = candidate(child, global))
                return found;
    return nullptr;
}

bool isControl(QWidget *widget)
{
    if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget) || qobject_cast<QTextEdit *>(widget) ||
        qobject_cast<QPlainTextEdit *>(widget))
        return true;
    // A read-only line edit counts as text, so a click on it still focuses the table.
    auto *field = qobject_cast<QLineEdit *>(widget);
    return field && !field->isReadOnly();
}
}

QAbstractItemView *WorkspaceTableFocus::clickedTable(const QPoint &globalPoint, QWidget *root)
{
    QAbstractItemView *table = root ? candidate(root, globalPoint) : nullptr;
    if (!table)
        return nullptr;
    // Row widgets (index widgets) sit on the viewport: a click on a control there is the control's.
    QWidget *hit = table->viewport()->childAt(table->viewport()->mapFromGlobal(globalPoint));
    // Climbs from the innermost widget to the table, so a click on a label inside a button counts
    // as the button's. With no child under the point the loop is skipped.
    for (QWidget *w = hit; w && w != table; w = w->parentWidget())
        if (isControl(w))
            return nullptr;
    return table;
}

bool WorkspaceTableFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress || !m_window)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    auto *widget = qobject_cast<QWidget *>(watched);
    if (mouse->button() != Qt::LeftButton || !widget || widget->window() != m_window)
        return false;
    // Raised before the table is looked up, so a left click beside any table also cancels the
    // pending step.
    const qint64 generation = ++m_generation;
    QPointer<QAbstractItemView> table = clickedTable(mouse->globalPosition().toPoint(), m_window);
    if (!table)
        return false;
    // The zero timer lets the press be delivered first; the table may be deleted or hidden, or the
    // window deactivated, by then, so everything is checked again.
    QTimer::singleShot(0, this, [this, table, generation] {
        if (!table || !m_window || generation != m_generation)
            return;
        if (QApplication::activeWindow() != m_window || table->window() != m_window || !table->isVisible())
            return;
        QWidget *focus = QApplication::focusWidget();
        // Focus on a descendant of the table, such as an open cell editor, stays there; taking it
        // could end the edit.
        const bool editing = focus && focus != table && table->isAncestorOf(focus);
        if (editing || focus == table)
            return;
        table->setFocus(Qt::MouseFocusReason);
    });
    // The press is never consumed here, so selection and buttons work as usual.
    return false;
}

WhileWindowIsOpen::WhileWindowIsOpen(Build build, QWidget *parent) : QWidget(parent), m_build(std::move(build))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Builds the content at once, without waiting for a Show event; the layout above must exist by
    // then.
    setOpen(true);
}

void WhileWindowIsOpen::setOpen(bool open)
{
    if (open == isOpen())
        return;
    if (open) {
        m_content = m_build(this);
        layout()->addWidget(m_content);
    } else {
        // Deleting clears the QPointer, which is what isOpen reads.
        delete m_content;
    }
}

void WhileWindowIsOpen::observe()
{
    QWidget *window = this->window();
    if (window == m_observed)
        return;
    if (m_observed)
        m_observed->removeEventFilter(this);
    m_observed = window != this ? window : nullptr;
    if (m_observed)
        m_observed->installEventFilter(this);
}

bool WhileWindowIsOpen::event(QEvent *event)
{
    // ParentChange covers a new direct parent; Show catches the case where an ancestor was moved
    // to another window.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        observe();
    return QWidget::event(event);
}

bool WhileWindowIsOpen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_observed) {
        switch (event->type()) {
        case QEvent::Close:
            if (event->isAccepted())
                setOpen(false);
            break;
        case QEvent::WindowActivate:
        case QEvent::Show:
            if (m_observed->isVisible())
                setOpen(true);
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
