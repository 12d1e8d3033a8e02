#pragma once
// The pieces every hub sheet and window shares: the red error line above the buttons, the
// dimmed callout text, and the button row with a cancel button (Escape) and a default one (Return).
#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;
class QHBoxLayout;

namespace HubSheetParts {
// A wrapping, selectable label in the callout size; hidden while its text is empty.
QLabel *errorLine(QWidget *parent);
void showError(QLabel *line, const QString &text);
QLabel *note(const QString &text, QWidget *parent);
QLabel *headline(const QString &text, QWidget *parent);
struct Buttons {
    QHBoxLayout *row;
    QPushButton *cancel;
    QPushButton *confirm;
};
// A flexible space, then "Отмена" (rejects the dialog) and the default button.
Buttons buttons(QDialog *dialog, const QString &confirmTitle);
// Opens a sheet the Linux way: window-modal over its parent, deleted when closed.
void present(QDialog *sheet);
}
