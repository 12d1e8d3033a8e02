/*
 * Builds and opens the question that stands before queued files leave the queue. A property on the
 * top-level window marks that a sheet is up: confirm refuses while it is set, and the shared
 * finish closure clears it. Both buttons and a rejection of the dialog end in finish, which takes
 * the sheet down before it runs the caller's removal.
 */
#include "BrindleApp/ui/queue/QueueRemoval.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace QueueRemoval {

QString title(qint64 count)
{
    return QueueWindowTexts::removalTitle(count);
}

QDialog *confirm(qint64 count, QWidget *window, std::function<void()> remove)
{
    if (count <= 0)
        return nullptr;
    if (!window)
        window = QApplication::activeWindow();
    if (!window) {
        // The main window of the application: the first visible top-level one.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->isWindow() && !qobject_cast<QDialog *>(top)) {
                window = top;
                break;
            }
        }
    }
    if (!window)
        return nullptr;
    // The mark lives on the top-level window, so calls from two widgets of one window find the
    // same mark.
    window = window->window();
    if (window->property(sheetProperty).toBool())
        return nullptr;

    auto *sheet = new QDialog(window);
    sheet->setObjectName(QStringLiteral("queue.removeConfirmation"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowFlags(Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The sheet deletes itself once closed, so a caller that keeps the returned pointer needs a
    // guard such as QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedWidth(440);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto *question = new QLabel(title(count), sheet);
    QFont headline = question->font();
    headline.setBold(true);
    question->setFont(headline);
    question->setObjectName(QStringLiteral("queue.remove.title"));
    column->addWidget(question);
    auto *note = new QLabel(L10n::tr(ru("Незавершённые части удаляются, скачанные файлы остаются на месте.")), sheet);
    note->setWordWrap(true);
    column->addWidget(note);
    column->addSpacing(8);
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(L10n::tr(ru("Отмена")), sheet);
    cancel->setObjectName(QStringLiteral("queue.remove.cancel"));
    cancel->setAutoDefault(false);
    auto *confirmButton = new QPushButton(L10n::tr(ru("Удалить")), sheet);
    confirmButton->setObjectName(QStringLiteral("queue.remove.confirm"));
    // Return must not remove: no button is the default.
    confirmButton->setAutoDefault(false);
    QPalette red = confirmButton->palette();
    red.setColor(QPalette::ButtonText, QColor(0xc0, 0x1c, 0x28));
    confirmButton->setPalette(red);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(confirmButton);
    column->addLayout(buttons);

    window->setProperty(sheetProperty, true);
    QPointer<QWidget> owner = window;
    // One ending for all ways out. When the window is already gone its child sheet goes with it,
    // and the removal does not run.
    auto finish = [sheet, owner, remove = std::move(remove)](bool removing) {
        if (!owner)
            return;
        // The slot that runs this goes with the disconnection below: keep what is still needed.
        const std::function<void()> run = removing ? remove : std::function<void()>();
        owner->setProperty(sheetProperty, false);
        // Has to come before close(): closing a visible dialog rejects it, and the rejected signal
        // would enter finish a second time.
        sheet->disconnect();
        sheet->close();
        if (run)
            run();
    };
    QObject::connect(cancel, &QPushButton::clicked, sheet, [finish] { finish(false); });
    QObject::connect(confirmButton, &QPushButton::clicked, sheet, [finish] { finish(true); });
    // Escape rejects the dialog.
    QObject::connect(sheet, &QDialog::rejected, sheet, [finish] { finish(false); });
    // open() returns at once; the answer arrives later through the connections above.
    sheet->open();
    return sheet;
}
}
