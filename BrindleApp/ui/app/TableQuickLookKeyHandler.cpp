/*
 * An event filter on the whole application picks out the few key presses and clicks that concern
 * one table and passes the keys to the owner's `preview` and `move` callbacks. Their result
 * becomes the filter's result: true swallows the key, false lets it go on to its widget. Clicks
 * are never swallowed; they only record whether the last one fell on the table and, if so, queue a
 * focus change.
 */
#include "BrindleApp/ui/app/TableQuickLookKeyHandler.h"

#include "BrindleApp/ui/app/TableColumns.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

namespace {
// The keypad modifier is left out: arrow keys carry it on macOS and must still count as plain
// keys.
constexpr Qt::KeyboardModifiers kChordModifiers = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool isTextEditor(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) || qobject_cast<const QPlainTextEdit *>(w);
}
}

TableQuickLookKeyHandler::TableQuickLookKeyHandler(QAbstractItemView *table, QObject *parent) : QObject(parent), m_table(table)
{
    // Like the application-wide event monitor it stands for: keys go to whatever has the focus,
    // which may be the table's viewport, an editor inside it or the preview window.
    qApp->installEventFilter(this);
}

TableQuickLookKeyHandler::~TableQuickLookKeyHandler()
{
    // The application object may already be gone when this is destroyed during shutdown.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool TableQuickLookKeyHandler::insideTable(QWidget *widget) const
{
    return widget && m_table && (widget == m_table || m_table->isAncestorOf(widget));
}

bool TableQuickLookKeyHandler::acceptsSpace() const
{
    if (!m_table || !m_table->isVisible())
        return false;
    // A window remembers its focus widget even while inactive, so this alone does not prove that
    // the user is typing here; the event filter checks for the active window as well.
    QWidget *focus = m_table->window()->focusWidget();
    if (!focus)
        return m_lastInteractionInside;
    return insideTable(focus) && !isTextEditor(focus);
}

bool TableQuickLookKeyHandler::eventFilter(QObject *watched, QEvent *event)
{
    // The filter also sees objects that are not widgets, such as windows and timers, and the cast
    // below is valid for widgets only.
    if (!m_table || !watched->isWidgetType())
        return false;
    auto *target = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::KeyPress: {
        // A key the focus widget ignores travels on to its parents; it is judged once, at the start.
        if (QWidget *focus = target->window()->focusWidget(); focus && target != focus)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const bool chord = (key->modifiers() & kChordModifiers) != 0;
        // Down gives a step of 1 and Up a step of -1. With the preview closed, or in another
        // window, arrows keep their usual meaning.
        if (isPreviewing && m_previewWindow && target->window() == m_previewWindow && !chord
            && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up))
            return move(key->key() == Qt::Key_Down ? 1 : -1);
        if (key->key() == Qt::Key_Space && !chord && target->window() == m_table->window() && m_table->window()->isActiveWindow()
            && acceptsSpace())
            return preview();
        return false;
    }
    case QEvent::MouseButtonPress: {
        // A click in another window, the preview's included, leaves the remembered place of the
        // last click as it was.
        if (target->window() != m_table->window())
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The press may have landed on the viewport or on an editor, whose local coordinates
        // differ from the table's.
        const QPoint at = m_table->mapFromGlobal(mouse->globalPosition().toPoint());
        m_lastInteractionInside = m_table->isVisible() && m_table->rect().contains(at);
        if (mouse->button() == Qt::LeftButton && m_lastInteractionInside && insideTable(target)) {
            QPointer<QAbstractItemView> table = m_table;
            // Queued so that the press is handled first and an editor it opens can be noticed. By
            // then the table may be gone or hidden, or another click may have landed elsewhere,
            // hence the repeated checks.
            QTimer::singleShot(0, this, [this, table] {
                if (!table || !m_lastInteractionInside || !table->isVisible())
                    return;
                // A cell being edited keeps the focus.
                if (TableEditing::editingRow(table) >= 0)
                    return;
                table->setFocus(Qt::MouseFocusReason);
            });
        }
        return false;
    }
    default:
        return false;
    }
}
