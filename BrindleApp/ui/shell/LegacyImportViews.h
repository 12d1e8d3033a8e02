#pragma once
// The import command's windows, which the command opens through its dialog hooks: the folder
// panel, its alerts (the refusal while EiskaltDC++ runs, "not read", the closing report) and the
// summary that asks how to carry the data over.
#include "BrindleApp/app/shell/LegacyImportSummary.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QFileDialog;
class QMessageBox;

namespace LegacyImportViews {

// Directories only, one of them, links not followed, "Прочитать" on its default button, opened
// at `start`. Window-modal on `window` when there is one, else modal.
QFileDialog *makeFolderPanel(const QString &start, QWidget *window);
// The chosen folder; none when the panel is cancelled.
QCoro::Task<std::optional<QString>> chooseFolder(QString start, QPointer<QWidget> window);

// An alert of the command with one "OK" button: a sheet on `window`, else modal.
void alert(const QString &message, const QString &informative, QWidget *window);

// The summary, application-modal also with a window (then placed over its middle).
QMessageBox *makeSummary(const LegacyImportSummary::Input &input, QWidget *window);
QPair<LegacyImportSummary::Choice, bool> confirm(const LegacyImportSummary::Input &input, QWidget *window);
// The answer of a summary box that has ended.
QPair<LegacyImportSummary::Choice, bool> answerOf(const LegacyImportSummary::Input &input, QMessageBox *box);

// The question about queued files outside the download folders: their places in its details,
// "leave them" the default. True when the user carries them too.
QMessageBox *makeOutsideQuestion(const QStringList &outside, const QStringList &roots, QWidget *window);
bool confirmOutside(const QStringList &outside, const QStringList &roots, QWidget *window);
// The question about the other client's download folder outside ours: "keep ours" the default.
// True when the user takes that folder.
QMessageBox *makeDownloadFolderQuestion(const QString &folder, const QStringList &roots, QWidget *window);
bool confirmDownloadFolder(const QString &folder, const QStringList &roots, QWidget *window);

// The command's windows on `window` (or modal when it is gone): the folder panel, its alerts
// and the summary.
LegacyImportCommand::Dialogs dialogs(QPointer<QWidget> window);

} // namespace LegacyImportViews
