/*
 * Builds the import's dialogs and turns the way each one ended into the value the command waits
 * for. The make functions only construct a box; confirm() and letsOut() run it, read the clicked
 * button through a property set on it, and delete it. The folder panel differs: on a window it
 * opens without blocking and the coroutine waits for it to finish. dialogs() ties all this to one
 * window through a guarded pointer, so a window that closes midway leaves the hooks usable.
 */
#include "BrindleApp/ui/shell/LegacyImportViews.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/shell/ShellAlerts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <QCoro/QCoroSignal>

namespace LegacyImportViews {

QFileDialog *makeFolderPanel(const QString &start, QWidget *window)
{
    auto *panel = new QFileDialog(window);
    // Suits a caller that just opens the panel; chooseFolder() turns this off and deletes the
    // panel itself.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("legacyImportFolder"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setOption(QFileDialog::DontResolveSymlinks);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setLabelText(QFileDialog::Accept, L10n::tr(ru("Прочитать")));
    panel->setWindowTitle(L10n::tr(ru("Выберите папку настроек EiskaltDC++, обычно это ~/.config/eiskaltdc++. "))
                          + L10n::tr(ru("Её файлы только читаются; старый клиент ничего не теряет.")));
    panel->setDirectory(start);
    return panel;
}

// The parameters are taken by value because the coroutine can be suspended after the caller's own
// arguments are gone.
QCoro::Task<std::optional<QString>> chooseFolder(QString start, QPointer<QWidget> window)
{
    // Deleted here once read, not on close: the answer is read after the dialog has finished.
    QPointer<QFileDialog> panel = makeFolderPanel(start, window.data());
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    int result = QDialog::Rejected;
    if (window) {
        panel->setWindowModality(Qt::WindowModal);
        panel->open();
        result = co_await qCoro(panel.data(), &QDialog::finished);
    } else {
        result = panel->exec();
    }
    // The panel is a child of the window, so it is deleted with it if the window goes during the
    // wait. That counts as a cancel.
    if (!panel)
        co_return std::nullopt;
    const QStringList chosen = panel->selectedFiles();
    panel->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

void alert(const QString &message, const QString &informative, QWidget *window)
{
    ShellAlerts::show(message, informative, window);
}

QMessageBox *makeSummary(const LegacyImportSummary::Input &input, QWidget *window)
{
    const LegacyImportSummary::Alert alert = LegacyImportSummary::alert(input);
    auto *box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("legacyImportSummary"));
    box->setWindowModality(Qt::ApplicationModal);
    box->setIcon(QMessageBox::Question);
    box->setText(alert.message);
    box->setInformativeText(alert.informative);
    // The last button rejects and the ones before it accept: of three, 0 and 1 accept and 2
    // rejects. A single button is both first and last, so it rejects and is the default.
    for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
        const bool last = i == alert.buttons.size() - 1;
        QPushButton *button = box->addButton(alert.buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        // Buttons are laid out by role in the platform's order, so the place in alert.buttons is
        // kept on the button for answerOf() to read.
        button->setProperty("summaryIndex", int(i));
        if (i == 0)
            box->setDefaultButton(button);
    }
    if (!alert.details.isEmpty())
        box->setDetailedText(alert.details);
    if (alert.checkBox) {
        auto *check = new QCheckBox(*alert.checkBox, box);
        check->setChecked(true);
        box->setCheckBox(check);
    }
    if (window) {
        // Puts the box's top left corner 200 pixels left of the window's centre, at its middle
        // height. A window at x 100 and 1000 wide has its centre at 599, so the box starts at 399.
        const QPoint middle = window->geometry().center();
        box->move(middle.x() - 200, middle.y());
    }
    return box;
}

QPair<LegacyImportSummary::Choice, bool> answerOf(const LegacyImportSummary::Input &input, QMessageBox *box)
{
    const QAbstractButton *clicked = box->clickedButton();
    // -1 stands for a box that ended with no button clicked.
    const int index = clicked ? clicked->property("summaryIndex").toInt() : -1;
    const bool checked = box->checkBox() && box->checkBox()->isChecked();
    return LegacyImportSummary::answer(input, index, checked);
}

QPair<LegacyImportSummary::Choice, bool> confirm(const LegacyImportSummary::Input &input, QWidget *window)
{
    QMessageBox *box = makeSummary(input, window);
    box->exec();
    // The clicked button and the check box belong to the box, so they are read before it is
    // deleted.
    const auto result = answerOf(input, box);
    delete box;
    return result;
}

namespace {
// A warning whose first button lets the place out and whose second, the default, keeps it in.
QMessageBox *makeWarning(const LegacyImportSummary::Alert &alert, const QString &name, QWidget *window)
{
    auto *box = new QMessageBox(window);
    box->setObjectName(name);
    box->setWindowModality(Qt::ApplicationModal);
    box->setIcon(QMessageBox::Warning);
    // Under the automatic format, a message with markup-like characters, as a folder name may
    // have, could be shown as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.message);
    box->setInformativeText(alert.informative);
    box->setDetailedText(alert.details);
    // value() gives an empty label where the list is too short, instead of reading past its end.
    QPushButton *carry = box->addButton(alert.buttons.value(0), QMessageBox::AcceptRole);
    carry->setProperty("carriesOutside", true);
    QPushButton *leave = box->addButton(alert.buttons.value(1), QMessageBox::RejectRole);
    box->setDefaultButton(leave);
    // Escape and closing the box count as leaving things as they are.
    box->setEscapeButton(leave);
    return box;
}

// Takes over the box and deletes it. Only the first button carries the property, so the other
// button, or no button, gives false.
bool letsOut(QMessageBox *box)
{
    box->exec();
    const QAbstractButton *clicked = box->clickedButton();
    const bool carries = clicked && clicked->property("carriesOutside").toBool();
    delete box;
    return carries;
}
}

QMessageBox *makeOutsideQuestion(const QStringList &outside, const QStringList &roots, QWidget *window)
{
    return makeWarning(LegacyImportSummary::outsideAlert(outside, roots), QStringLiteral("legacyImportOutside"), window);
}

bool confirmOutside(const QStringList &outside, const QStringList &roots, QWidget *window)
{
    return letsOut(makeOutsideQuestion(outside, roots, window));
}

QMessageBox *makeDownloadFolderQuestion(const QString &folder, const QStringList &roots, QWidget *window)
{
    return makeWarning(LegacyImportSummary::downloadFolderAlert(folder, roots), QStringLiteral("legacyImportDownloadFolder"),
                       window);
}

bool confirmDownloadFolder(const QString &folder, const QStringList &roots, QWidget *window)
{
    return letsOut(makeDownloadFolderQuestion(folder, roots, window));
}

LegacyImportCommand::Dialogs dialogs(QPointer<QWidget> window)
{
    LegacyImportCommand::Dialogs out;
    // Passes its own copy of the guarded pointer into the coroutine, which therefore does not
    // depend on this closure while it is suspended.
    out.chooseFolder = [window](QString start) { return chooseFolder(std::move(start), window); };
    // Never suspends: exec() runs its own event loop, and the task is already finished when the
    // command receives it. The window is read at that time and not when the hooks were made.
    out.confirm = [window](LegacyImportCommand::Summary summary) -> QCoro::Task<LegacyImportCommand::Answer> {
        const LegacyImportSummary::Input input = LegacyImportSummary::inputOf(summary);
        co_return LegacyImportSummary::commandAnswer(confirm(input, window.data()));
    };
    out.confirmOutside = [window](std::vector<QString> outside, QStringList roots) -> QCoro::Task<bool> {
        co_return confirmOutside(QStringList(outside.begin(), outside.end()), roots, window.data());
    };
    out.confirmDownloadFolder = [window](QString folder, QStringList roots) -> QCoro::Task<bool> {
        co_return confirmDownloadFolder(folder, roots, window.data());
    };
    out.alert = [window](const QString &message, const QString &informative) { alert(message, informative, window.data()); };
    return out;
}

} // namespace LegacyImportViews
