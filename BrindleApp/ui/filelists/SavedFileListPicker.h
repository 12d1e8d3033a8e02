#pragma once
// The open panel for one stored file list (plain XML or bzip2), starting in the received-lists
// folder, and the test of what a drop onto the file-list views may open.
#include <QFileDialog>
#include <QUrl>

#include <functional>

class QMimeData;

namespace SavedFileListPicker {
QFileDialog *makePanel(QWidget *window);
// Shows the panel on the window unless a panel is already shown there; `selected` gets the file.
void choose(QWidget *window, std::function<void(const QUrl &)> selected);
// Whether a file name is that of a list the views open.
bool isListFile(const QString &name);
// The first local list file among the dropped data, or an empty URL.
QUrl droppedList(const QMimeData *data);
}
