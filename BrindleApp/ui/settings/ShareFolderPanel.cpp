/*
 * Opens a dialog for picking folders or single files and hands the picks to the share, one item at
 * a time. Both entry points use the same dialog builder, and accepting the dialog leads to the
 * adding step, which gathers the refusals into one alert. Dialog and alert are opened without
 * waiting for an answer, so the caller goes on at once, and each deletes itself when closed.
 */
#include "BrindleApp/ui/settings/ShareFolderPanel.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/share/ShareStore.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

namespace ShareFolderPanel {
namespace {
void run(ShareStore &store, QWidget *window, bool files)
{
    auto *panel = new QFileDialog(window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(files ? QFileDialog::ExistingFiles : QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, !files);
    // A picked symbolic link reaches the store as the link's own path, not as its target.
    panel->setOption(QFileDialog::DontResolveSymlinks, true);
    if (!files) {
        // Several folders at once: the desktops' own folder choosers take one, Qt's takes several
        // once its views allow it.
        panel->setOption(QFileDialog::DontUseNativeDialog, true);
        // These views belong to Qt's own dialog, so the option above has to be set before they are
        // looked up by name.
        for (auto *view : panel->findChildren<QAbstractItemView *>()) {
            if (view->objectName() == QLatin1String("listView") || view->objectName() == QLatin1String("treeView"))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }
    panel->setLabelText(QFileDialog::Accept, L10n::tr(ru("Раздавать")));
    panel->setWindowTitle(files ? L10n::tr(ru("Выберите файлы для раздачи. Приложение будет только читать их."))
                                : L10n::tr(ru("Выберите папки для раздачи. Приложение будет только читать их.")));
    // The dialog outlives this call, so the store is held weakly and a pick made after its end is
    // dropped. The window needs no such guard: the dialog is its child and goes with it.
    QPointer<ShareStore> target(&store);
    QObject::connect(panel, &QFileDialog::filesSelected, panel, [target, window, files](const QStringList &paths) {
        if (target)
            add(paths, *target, window, files);
    });
    panel->open();
}
}

void choose(ShareStore &store, QWidget *window) { run(store, window, false); }
void chooseFiles(ShareStore &store, QWidget *window) { run(store, window, true); }

void add(const QStringList &paths, ShareStore &store, QWidget *window, bool files)
{
    QStringList failures;
    for (const QString &path : paths) {
        const auto result = files ? store.addFile(path) : store.addFolder(path);
        if (!result)
            failures.append(L10n::tr(result.error().userText()));
    }
    if (failures.isEmpty())
        return;
    // The count is of refusals, not of picks: one refusal among five files gives the singular
    // title, two give the plural one.
    const QString title = failures.size() == 1 ? (files ? L10n::tr(ru("Файл не добавлен")) : L10n::tr(ru("Папка не добавлена")))
                                               : (files ? L10n::tr(ru("Не все файлы добавлены")) : L10n::tr(ru("Не все папки добавлены")));
    auto *alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, window);
    alert->setInformativeText(failures.join(QLatin1Char('\n')));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    alert->open();
}
}
