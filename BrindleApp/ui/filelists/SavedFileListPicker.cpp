/*
 * Lets the user pick one stored file list, through a dialog or a drop. choose() builds the dialog
 * with makePanel(), opens it and returns at once; the callback runs later, when the dialog reports
 * that it has finished. Both ways end in the same test of the file name, and a drop must also be
 * an existing local file.
 */
#include "BrindleApp/ui/filelists/SavedFileListPicker.h"

#include "BrindleApp/filelists/ReceivedFileLists.h"

#include <QFileInfo>
#include <QMimeData>
#include <QPointer>

namespace SavedFileListPicker {
namespace {
const char *panelName = "saved-filelist.openPanel";
}

QFileDialog *makePanel(QWidget *window)
{
    auto *panel = new QFileDialog(window);
    panel->setObjectName(QString::fromLatin1(panelName));
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setOption(QFileDialog::ReadOnly, true);
    panel->setNameFilters({QStringLiteral("XML (*.xml *.xml.bz2 *.bz2)")});
    // A folder that cannot be made is given all the same; the panel then shows its own choice.
    panel->setDirectory(ReceivedFileLists::openFolder());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    return panel;
}

void choose(QWidget *window, std::function<void(const QUrl &)> selected)
{
    // Finds a panel by the name makePanel() gave it; the panel is a direct child of the window, so
    // deeper widgets are not searched.
    if (window && window->findChild<QFileDialog *>(QString::fromLatin1(panelName), Qt::FindDirectChildrenOnly))
        return;
    QFileDialog *panel = makePanel(window);
    panel->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, selected = std::move(selected)](int result) {
        const QList<QUrl> urls = panel->selectedUrls();
        // A closed panel may still be found until it is deleted; the name goes with the answer.
        panel->setObjectName(QString());
        // The dialog's name filter does not decide what is accepted, so the name is tested again.
        // Cancelling or a wrong name ends without a call.
        if (result == QDialog::Accepted && !urls.isEmpty() && isListFile(urls.front().fileName()))
            selected(urls.front());
    });
    panel->open();
}

bool isListFile(const QString &name)
{
    // Only the ending counts, in either case: "a.XML" passes, "a.xml.gz" does not.
    return name.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) || name.endsWith(QLatin1String(".bz2"), Qt::CaseInsensitive);
}

QUrl droppedList(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl &url : data->urls())
        if (url.isLocalFile() && isListFile(url.fileName()) && QFileInfo(url.toLocalFile()).isFile())
            return url;
    return {};
}
} // namespace SavedFileListPicker
