#pragma once
// The framed lists of the settings panes: a list over a thin divider and a bar of small buttons,
// on the text background with a separator-coloured border; a list that removes its selection on
// Delete and hands row moves to its owner; and the panes' confirmation and problem alerts.
#include <QListWidget>

#include <functional>

class QFrame;
class QHBoxLayout;
class QMessageBox;
class QToolButton;

namespace SettingsListBox {
// A box `size` big (width only when height is 0) holding `content` above the bar; `bar` receives
// the bar's layout for the caller's buttons.
QFrame *make(QWidget *content, QSize size, QHBoxLayout **bar, QWidget *parent);
// A borderless 24 × 20 button with a theme icon (a plain sign where the theme has none).
QToolButton *barButton(const QString &icon, const QString &fallback, const QString &tip, QWidget *parent);
QFrame *barDivider(QWidget *parent);
}

// Rows reorder by dragging: the move goes to the owner, which rebuilds the list from its store.
class SettingsReorderList : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;
    std::function<void()> onDelete;
    std::function<void(QList<int> rows, int destination)> onMove;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

namespace SettingsAlerts {
// A window-modal confirmation with a destructive action and "Cancel"; `confirmed` runs on the action.
QMessageBox *confirm(QWidget *window, const QString &name, const QString &title, const QString &message, const QString &action,
                     std::function<void()> confirmed);
// A window-modal warning with one OK button.
QMessageBox *problem(QWidget *window, const QString &name, const QString &title, const QString &message);
}
