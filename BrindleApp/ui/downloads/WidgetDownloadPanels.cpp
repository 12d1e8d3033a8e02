#include "BrindleApp/ui/downloads/WidgetDownloadPanels.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace {

QWidget *visibleWindow(const DownloadWindow &window)
{
    auto *widget = qobject_cast<QWidget *>(window.data());
    return widget && widget->isVisible() ? widget->window() : nullptr;
}

void present(QDialog *dialog, QWidget *parent)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
}

void askForPath(QFileDialog *dialog, QWidget *parent, std::function<void(std::optional<QString>)> done)
{
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done, answered](int result) {
        if (*answered)
            return;
        *answered = true;
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            done(files.front());
        else
            done(std::nullopt);
    });
    present(dialog, parent);
}

} // namespace

void WidgetDownloadPanels::saveFile(const DownloadSavePanel &panel, DownloadWindow window,
                                    std::function<void(std::optional<QString>)> done)
{
    QWidget *parent = visibleWindow(window);
    auto *dialog = new QFileDialog(parent, panel.title, panel.directory);
    dialog->setObjectName(QStringLiteral("downloads.savePanel"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::Accept, panel.button);
    dialog->selectFile(panel.proposedName);
    askForPath(dialog, parent, std::move(done));
}

void WidgetDownloadPanels::chooseFolder(const DownloadFolderPanel &panel, DownloadWindow window,
                                        std::function<void(std::optional<QString>)> done)
{
    QWidget *parent = visibleWindow(window);
    auto *dialog = new QFileDialog(parent, panel.title);
    dialog->setObjectName(QStringLiteral("downloads.folderPanel"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, panel.button);
    askForPath(dialog, parent, std::move(done));
}

QDialog *WidgetDownloadPanels::makeAlert(const DownloadAlert &alert, QWidget *parent,
                                         std::function<void(DownloadAlertAnswer)> done)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("downloads.confirmation"));
    dialog->setWindowTitle(alert.title);
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = new QLabel(alert.title, dialog);
    heading->setObjectName(QStringLiteral("downloads.confirmation.title"));
    heading->setWordWrap(true);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto *text = new QLabel(alert.text, dialog);
    text->setObjectName(QStringLiteral("downloads.confirmation.text"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);

    QComboBox *choice = nullptr;
    if (alert.priority) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *label = new QLabel(L10n::tr(ru("Приоритет:")), dialog);
        choice = new QComboBox(dialog);
        choice->setObjectName(priorityName);
        choice->setAccessibleName(L10n::tr(ru("Приоритет")));
        label->setBuddy(choice);
        choice->addItem(SingleDownloadStore::autoPriorityTitle(alert.priority->bySize), -1);
        choice->insertSeparator(1);
        for (const QueuePriority p : allQueuePriorities)
            choice->addItem(title(p), rawValue(p));
        const int wanted = alert.priority->selected ? rawValue(*alert.priority->selected) : -1;
        choice->setCurrentIndex(choice->findData(wanted));
        row->addWidget(label);
        row->addWidget(choice);
        row->addStretch();
        layout->addLayout(row);
    }

    auto *buttons = new QDialogButtonBox(dialog);
    auto answered = std::make_shared<bool>(false);
    const auto answer = [dialog, choice, done, answered](int index) {
        if (*answered)
            return;
        *answered = true;
        DownloadAlertAnswer a;
        a.button = index;
        if (choice && choice->currentIndex() >= 0) {
            const int tag = choice->currentData().toInt();
            if (tag >= 0)
                a.priority = queuePriorityFromRaw(tag);
        }
        done(a);
        dialog->close();
    };
    for (int i = 0; i < alert.buttons.size(); ++i) {
        const auto role = i == 0 ? QDialogButtonBox::AcceptRole
                                 : (i == 1 ? QDialogButtonBox::RejectRole : QDialogButtonBox::ActionRole);
        QPushButton *button = buttons->addButton(alert.buttons[i], role);
        button->setObjectName(QStringLiteral("downloads.confirmation.button%1").arg(i));
        if (i == 0)
            button->setDefault(true);
        QObject::connect(button, &QPushButton::clicked, dialog, [answer, i] { answer(i); });
    }
    // Closing the window any other way is the cancel button.
    QObject::connect(dialog, &QDialog::rejected, dialog, [answer] { answer(1); });
    // So is its going away unanswered (the window it was over closed first): the one asking
    // waits for an answer, and every later question waits behind it.
    QObject::connect(dialog, &QObject::destroyed, [done, answered] {
        if (*answered)
            return;
        *answered = true;
        DownloadAlertAnswer a;
        a.button = 1;
        done(a);
    });
    layout->addWidget(buttons);
    return dialog;
}

namespace {

// The confirmation comes up in pieces, each in a turn of the event loop of its own with the
// loop's timers run between them: made, laid out, painted the first time and shown in the turn
// that brought the answer it asks about, it held the main thread for several milliseconds while
// downloads ran. The pieces take a few milliseconds in all, well within a frame: it still opens
// at once.
QCoro::Task<> openInPieces(DownloadAlert alert, DownloadWindow window, std::function<void(DownloadAlertAnswer)> done)
{
    using namespace std::chrono_literals;
    const bool overWindow = !window.isNull();
    co_await QCoro::sleepFor(1ms);
    if (overWindow && window.isNull()) {
        // The window it was to ask over closed meanwhile: nobody is there to answer it.
        DownloadAlertAnswer cancel;
        cancel.button = 1;
        done(cancel);
        co_return;
    }
    QPointer<QWidget> parent = visibleWindow(window);
    QPointer<QDialog> dialog = WidgetDownloadPanels::makeAlert(alert, parent, std::move(done));
    co_await QCoro::sleepFor(1ms);
    if (!dialog)
        co_return;
    // What showing it would do first: styles, fonts and the sizes of its wrapped texts.
    dialog->ensurePolished();
    if (QLayout *layout = dialog->layout())
        layout->activate();
    dialog->adjustSize();
    // A first paint shapes every text, loads the bold title's font and draws the controls'
    // frames into the style's caches: drawn off screen part by part, the paint as the window
    // shows finds all that made.
    QList<QPointer<QWidget>> parts;
    for (QWidget *child : dialog->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        parts.append(child);
    for (const QPointer<QWidget> &part : parts) {
        co_await QCoro::sleepFor(1ms);
        if (!dialog)
            co_return;
        if (part)
            part->grab();
    }
    co_await QCoro::sleepFor(1ms);
    if (!dialog)
        co_return;
    present(dialog, parent);
    // Each child shown with the window asks for a repaint of its own by a posted event; arriving
    // after the window's first paint, they would paint it all a second time. Handed over now,
    // they go into that first paint.
    for (QWidget *child : dialog->findChildren<QWidget *>())
        QCoreApplication::sendPostedEvents(child, QEvent::UpdateLater);
}

} // namespace

void WidgetDownloadPanels::alert(const DownloadAlert &alert, DownloadWindow window,
                                 std::function<void(DownloadAlertAnswer)> done)
{
    openInPieces(alert, std::move(window), std::move(done));
}

bool WidgetDownloadPanels::openWithDesktop(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
