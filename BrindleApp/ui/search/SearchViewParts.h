#pragma once
// Small pieces the search views share: the red error line under a criteria editor, and the look
// of the placeholder (image, title, description) laid over an empty table.
#include "BrindleApp/ui/app/PlaceholderView.h"

#include <QString>

class QLabel;
class QWidget;

namespace SearchViewParts {
// A red, selectable, wrapping line with 12 pixels of padding; hidden until it has a text.
QLabel *errorLine(const QString &objectName, QWidget *parent);

// The look of the placeholder (PlaceholderView) laid over an empty table: a large title,
// letting clicks through to the table.
PlaceholderView::Look placeholderLook();
}
