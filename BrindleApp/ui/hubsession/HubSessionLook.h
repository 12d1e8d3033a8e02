#pragma once
// The few looks the hub session views share: the dimmed secondary text, and a sheet's row of
// Cancel and its default button at the right.
#include <QColor>

class QBoxLayout;
class QDialog;
class QPushButton;
class QWidget;

namespace HubSessionLook {
// The dimmed colour of secondary texts.
QColor secondary();
// Gives `widget`'s text the secondary colour; returns it.
template <typename W>
W *dimmed(W *widget);
void dim(QWidget *widget);
// Appends a row ending in "Отмена" (rejects `sheet`) and `primary` (the default button).
void addButtons(QBoxLayout *column, QDialog *sheet, QPushButton *primary);
}

template <typename W>
W *HubSessionLook::dimmed(W *widget)
{
    dim(widget);
    return widget;
}
