#pragma once
// The import command on screen: the refusal while EiskaltDC++ runs, the folder panel, the
// failure alert of the reading phase, and the summary that asks how to carry the data over.
#include "BrindleApp/app/shell/LegacyImportFlow.h"
#include "BrindleApp/app/shell/LegacyImportSummary.h"

class QFileDialog;
class QMessageBox;
class QWidget;

namespace LegacyImportViews {

// The refusal alert, or the folder panel whose chosen folder goes to `flow.read`. Returns as
// soon as the alert or the panel is up; with a window both are window-modal on it.
void run(LegacyImportFlow &flow, QWidget *window);

QMessageBox *makeRefusal(QWidget *window);
QFileDialog *makeFolderPanel(QWidget *window);
// "Не прочитано" with the error's description; window-modal on `window`, else modal.
void showFailure(const QString &description, QWidget *window);

// The summary, application-modal; placed over `window`'s middle when there is one.
QMessageBox *makeSummary(const LegacyImportSummary::Input &input, QWidget *window);
QPair<LegacyImportSummary::Choice, bool> confirm(const LegacyImportSummary::Input &input, QWidget *window);
// The answer of a summary box that has ended.
QPair<LegacyImportSummary::Choice, bool> answerOf(const LegacyImportSummary::Input &input, QMessageBox *box);

} // namespace LegacyImportViews
