/*
 * Builds warning boxes with one button and shows them. make() sets up a box without showing it;
 * the callers choose the modality and whether to wait for the answer.
 */
#include "BrindleApp/ui/shell/ShellAlerts.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/app/shell/termination/ApplicationTermination.h"

#include <QMessageBox>
#include <QPushButton>

namespace ShellAlerts {

QMessageBox *make(const QString &message, const QString &informative, QWidget *window)
{
    auto *box = new QMessageBox(window);
    // The box is deleted once it is closed, so callers keep no pointer to it after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(message);
    box->setInformativeText(informative);
    box->setStandardButtons(QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    return box;
}

void show(const QString &message, const QString &informative, QWidget *window)
{
    QMessageBox *box = make(message, informative, window);
    if (window) {
        box->setWindowModality(Qt::WindowModal);
        // open() returns at once, so code after show() runs while the box is still up.
        box->open();
    } else {
        box->exec();
    }
}

void historySaveFailure(QWidget *window)
{
    QMessageBox *box = make(ApplicationTermination::historyFailureMessage(), ApplicationTermination::historyFailureInformative(), window);
    box->setObjectName(QStringLiteral("historySaveFailure"));
    // Blocks input to all of the application's windows, not just the given one, until exec()
    // returns.
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
}

void linkNotOpened(const QString &reason, QWidget *window)
{
    show(L10n::tr(ru("Ссылка не открыта")), reason, window);
}

void searchNotOpened(const QString &reason, QWidget *window)
{
    show(L10n::tr(ru("Нельзя открыть поиск")), reason, window);
}

} // namespace ShellAlerts
