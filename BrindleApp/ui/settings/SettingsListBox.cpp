/*
 * Builds the framed box with its button bar, the reorderable list and the message boxes. The list
 * changes no rows itself on Delete or on a drop: it calls onDelete or onMove, and the owner
 * updates its data and refills the list. The message boxes are opened without blocking, so the
 * calls return while the box is still on screen and the answer arrives later through a signal.
 */
#include "BrindleApp/ui/settings/SettingsListBox.h"

#include "AppLocalization/L10n.h"

#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace SettingsListBox {
QFrame *make(QWidget *content, QSize size, QHBoxLayout **bar, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setFrameShape(QFrame::StyledPanel);
    if (size.height() > 0)
        box->setFixedSize(size);
    else
        box->setFixedWidth(size.width());
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    content->setParent(box);
    // The outer box already draws the border; a list keeping its own frame would show a second one
    // inside it.
    if (auto *frame = qobject_cast<QFrame *>(content))
        frame->setFrameShape(QFrame::NoFrame);
    column->addWidget(content, 1);
    auto *line = new QFrame(box);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    column->addWidget(line);
    *bar = new QHBoxLayout;
    (*bar)->setContentsMargins(4, 2, 4, 2);
    (*bar)->setSpacing(0);
    column->addLayout(*bar);
    return box;
}

QToolButton *barButton(const QString &icon, const QString &fallback, const QString &tip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setIcon(QIcon::fromTheme(icon));
    if (b->icon().isNull())
        b->setText(fallback);
    b->setAutoRaise(true);
    b->setFixedSize(24, 20);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    return b;
}

QFrame *barDivider(QWidget *parent)
{
    auto *divider = new QFrame(parent);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(14);
    return divider;
}
}

void SettingsReorderList::keyPressEvent(QKeyEvent *event)
{
    // While an item's text is being edited, Delete and Backspace belong to the editor. Without a
    // handler the key goes to the base class as well.
    if (state() != EditingState && onDelete && (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace)) {
        onDelete();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void SettingsReorderList::dropEvent(QDropEvent *event)
{
    // The rows come in the selection's order, which need not be ascending.
    QList<int> rows;
    for (const QModelIndex &i : selectedIndexes())
        rows.append(i.row());
    const QModelIndex target = indexAt(event->position().toPoint());
    // The destination is a gap between rows, counted with the dragged rows still in place. In a
    // list of five, a drop below row 2 gives 3, on or above row 2 gives 2, and on the empty area
    // gives 5.
    int destination = target.isValid() ? target.row() : count();
    if (target.isValid() && dropIndicatorPosition() == QAbstractItemView::BelowItem)
        ++destination;
    // The list itself does not move anything: the store does, and the list is rebuilt from it.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (onMove)
        onMove(rows, destination);
}

namespace SettingsAlerts {
namespace {
// Prepares a box without opening it, so callers can add their buttons first. It deletes itself on
// closing, so a returned pointer must not be kept beyond that. Without a window to attach to, it
// blocks the whole application.
QMessageBox *alert(QWidget *window, const QString &name, const QString &title, const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, window);
    box->setObjectName(name);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}
}

QMessageBox *confirm(QWidget *window, const QString &name, const QString &title, const QString &message, const QString &action,
                     std::function<void()> confirmed)
{
    QMessageBox *box = alert(window, name, title, message);
    QPushButton *go = box->addButton(action, QMessageBox::DestructiveRole);
    box->addButton(L10n::tr(ru("Отменить")), QMessageBox::RejectRole);
    // Only the action button runs the callback; cancelling or dismissing the box does nothing. The
    // callback runs after confirm() has returned, so whatever it captures must still be alive
    // then.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [go, confirmed](QAbstractButton *button) {
        if (button == go)
            confirmed();
    });
    box->open();
    return box;
}

QMessageBox *problem(QWidget *window, const QString &name, const QString &title, const QString &message)
{
    QMessageBox *box = alert(window, name, title, message);
    box->addButton(QMessageBox::Ok);
    box->open();
    return box;
}
}
