#pragma once
// The pieces every hub sheet and window shares: the red error line above the buttons, the
// dimmed callout text, and the button row with a cancel button (Escape) and a default one (Return).
#include <QIcon>
#include <QString>

class QAbstractButton;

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
// The theme's icon, or a null icon when the theme has none (callers then show a text or glyph).
QIcon themedIcon(const QString &name);
// A small padlock drawn in the dimmed text colour: the mark of a hub reached through TLS.
QIcon lockIcon();
// A tool button showing the theme's icon, or the glyph when the theme has none.
void setToolFace(QAbstractButton *button, const QString &iconName, const QString &glyph);
// A centred, dimmed, wrapping label over a table's viewport that always fills it; hidden at first.
QLabel *overlay(QWidget *viewport);
// The row of controls above a hub table: 20 pixels left and right, 8 above and below, 8 apart.
QHBoxLayout *controlBar(QWidget *bar);
// Opens a sheet the Linux way: window-modal over its parent, deleted when closed.
void present(QDialog *sheet);
}
