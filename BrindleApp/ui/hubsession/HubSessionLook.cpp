/*
 * Dims widget text through the palette and builds the button row for sheets.
 */
#include "BrindleApp/ui/hubsession/HubSessionLook.h"

#include "AppLocalization/L10n.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>

namespace HubSessionLook {

QColor secondary() { return QApplication::palette().color(QPalette::PlaceholderText); }

void dim(QWidget *widget)
{
    QPalette colours = widget->palette();
    // Only the WindowText role changes, the one a QLabel draws its plain text with; the widget's
    // other colours stay.
    colours.setColor(QPalette::WindowText, secondary());
    widget->setPalette(colours);
}

void addButtons(QBoxLayout *column, QDialog *sheet, QPushButton *primary)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(L10n::tr(ru("Отмена")), sheet);
    // An auto-default button becomes the dialog's default when focused, so Enter would then
    // cancel.
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    buttons->addWidget(cancel);
    primary->setDefault(true);
    buttons->addWidget(primary);
    column->addLayout(buttons);
}

}
