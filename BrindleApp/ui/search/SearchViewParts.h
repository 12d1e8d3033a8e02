#pragma once
// Small pieces the search views share: the red error line under a criteria editor, and the
// placeholder (image, title, description) laid over an empty table, letting clicks through.
#include <QString>

class QLabel;
class QWidget;

namespace SearchViewParts {
// A red, selectable, wrapping line with 12 pixels of padding; hidden until it has a text.
QLabel *errorLine(const QString &objectName, QWidget *parent);

struct Placeholder {
    QWidget *widget = nullptr;
    QLabel *title = nullptr;
    QLabel *text = nullptr;
    // Shows the title and description; an empty title hides the placeholder.
    void show(const QString &titleText, const QString &description) const;
};
// Named `objectName`, with `objectName`.title and `objectName`.text inside.
Placeholder placeholder(const QString &objectName, const QString &icon, QWidget *parent);
}
