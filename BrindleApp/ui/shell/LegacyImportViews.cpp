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

namespace LegacyImportViews {

QMessageBox *makeRefusal(QWidget *window)
{
    QMessageBox *box = ShellAlerts::make(L10n::tr(ru("Сначала закройте EiskaltDC++")),
                                         L10n::tr(ru("Пока EiskaltDC++ работает, оба клиента входили бы на хабы под одним именем, а его очередь "))
                                             + L10n::tr(ru("менялась бы после переноса. Завершите EiskaltDC++ (Ctrl+Q) и выберите перенос ещё раз.")),
                                         window);
    box->setObjectName(QStringLiteral("legacyImportRefusal"));
    return box;
}

QFileDialog *makeFolderPanel(QWidget *window)
{
    auto *panel = new QFileDialog(window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("legacyImportFolder"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setOption(QFileDialog::DontResolveSymlinks);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setLabelText(QFileDialog::Accept, L10n::tr(ru("Прочитать")));
    panel->setWindowTitle(L10n::tr(ru("Выберите папку настроек EiskaltDC++, обычно это ~/.config/eiskaltdc++. "))
                          + L10n::tr(ru("Её файлы только читаются; старый клиент ничего не теряет.")));
    panel->setDirectory(QDir::homePath() + QStringLiteral("/.config/eiskaltdc++"));
    return panel;
}

void run(LegacyImportFlow &flow, QWidget *window)
{
    if (flow.legacyIsRunning()) {
        QMessageBox *box = makeRefusal(window);
        if (window) {
            box->setWindowModality(Qt::WindowModal);
            box->open();
        } else {
            box->exec();
        }
        return;
    }
    QFileDialog *panel = makeFolderPanel(window);
    QPointer<QWidget> where(window);
    LegacyImportFlow *target = &flow;
    QObject::connect(panel, &QFileDialog::accepted, panel, [panel, where, target] {
        const QStringList chosen = panel->selectedFiles();
        if (!chosen.isEmpty())
            target->read(chosen.first(), where.data());
    });
    if (window) {
        panel->setWindowModality(Qt::WindowModal);
        panel->open();
    } else {
        panel->exec();
    }
}

void showFailure(const QString &description, QWidget *window)
{
    ShellAlerts::show(L10n::tr(ru("Не прочитано")), description, window);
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
    for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
        const bool last = i == alert.buttons.size() - 1;
        QPushButton *button = box->addButton(alert.buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        button->setProperty("summaryIndex", int(i));
        if (i == 0)
            box->setDefaultButton(button);
    }
    if (alert.checkBox) {
        auto *check = new QCheckBox(*alert.checkBox, box);
        check->setChecked(true);
        box->setCheckBox(check);
    }
    if (window) {
        const QPoint middle = window->geometry().center();
        box->move(middle.x() - 200, middle.y());
    }
    return box;
}

QPair<LegacyImportSummary::Choice, bool> answerOf(const LegacyImportSummary::Input &input, QMessageBox *box)
{
    const QAbstractButton *clicked = box->clickedButton();
    const int index = clicked ? clicked->property("summaryIndex").toInt() : -1;
    const bool checked = box->checkBox() && box->checkBox()->isChecked();
    return LegacyImportSummary::answer(input, index, checked);
}

QPair<LegacyImportSummary::Choice, bool> confirm(const LegacyImportSummary::Input &input, QWidget *window)
{
    QMessageBox *box = makeSummary(input, window);
    box->exec();
    const auto result = answerOf(input, box);
    delete box;
    return result;
}

} // namespace LegacyImportViews
