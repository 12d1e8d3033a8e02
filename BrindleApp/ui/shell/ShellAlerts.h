#pragma once
// The shell's alerts. Each is window-modal on `window` when there is one (shown with open(),
// returning at once), else application-modal and waited for. The history alert is always modal:
// the quit decision waits for it.
#include <QString>

class QMessageBox;
class QWidget;

namespace ShellAlerts {

// A message box with one "OK" button, not shown yet.
QMessageBox *make(const QString &message, const QString &informative, QWidget *window);
void show(const QString &message, const QString &informative, QWidget *window);

void historySaveFailure(QWidget *window);
void linkNotOpened(const QString &reason, QWidget *window);
void searchNotOpened(const QString &reason, QWidget *window);

} // namespace ShellAlerts
