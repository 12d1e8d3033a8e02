#pragma once
// The open panels that add folders or single files to the share, and the alert that lists what
// the share refused.
#include <QStringList>

class QWidget;
class ShareStore;

namespace ShareFolderPanel {
void choose(ShareStore &store, QWidget *window);
void chooseFiles(ShareStore &store, QWidget *window);
// Shares each item in turn; one refusal never stops the others. The refusals, if any, in one alert.
void add(const QStringList &paths, ShareStore &store, QWidget *window, bool files);
}
