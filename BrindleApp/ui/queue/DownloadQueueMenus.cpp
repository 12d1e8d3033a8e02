// The downloads section's menus: the row menu for files, the queue actions for folders with
// files, copying, and moving a queue folder.
#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/frontend/DownloadPreview.h"
#include "BrindleApp/links/MagnetLink.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/queue/QueueFolderOutline.h"
#include "BrindleApp/ui/queue/QueueFolderOutlineModel.h"
#include "BrindleApp/ui/queue/QueueRemoval.h"

#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroTask>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QTreeView>
#include <QUrl>

#include <algorithm>

namespace {
// Highest first, the order in which both priority submenus list them.
constexpr QueuePriority choosable[] = {QueuePriority::highest, QueuePriority::high, QueuePriority::normal,
                                       QueuePriority::low, QueuePriority::lowest};

// Cleaning the path first drops a trailing slash, so "/data/films/" gives "films". The root has no
// last component and comes back whole as "/".
QString lastComponent(const QString &path)
{
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    return name.isEmpty() ? path : name;
}

// The jobs under a set of folders; a folder inside another of the set adds nothing more.
QSet<QUuid> jobsIn(const QStringList &folders, const DownloadQueueStore &store)
{
    QSet<QUuid> ids;
    for (const QString &folder : folders) {
        // The slash is added before comparing so that only whole path components match. Of "/a/b",
        // "/a/b/c" and "/a/bc", the second is inside the first and is skipped, while the third is
        // looked up on its own. Skipping relies on jobIDs() covering subfolders.
        const bool inner = std::any_of(folders.cbegin(), folders.cend(), [&](const QString &other) {
            // Without this a path ending in a slash, such as "/", would count as lying inside
            // itself and be dropped.
            if (other == folder)
                return false;
            return folder.startsWith(other.endsWith(QLatin1Char('/')) ? other : other + QLatin1Char('/'));
        });
        if (!inner)
            ids.unite(store.jobIDs(folder));
    }
    return ids;
}

// Returns at once, as open() does not wait for the answer; the box deletes itself when closed.
// Without a window it blocks the whole application instead of one window.
void alert(QWidget *window, const QString &text, const QString &informative)
{
    auto *box = new QMessageBox(QMessageBox::Warning, text, text, QMessageBox::Ok, window);
    box->setInformativeText(informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

// The parameters are taken by value because the coroutine goes on after its caller has returned,
// when references would dangle. The store must be alive at the call; it is tested again only after
// the wait.
QCoro::Task<> moveInto(QPointer<DownloadQueueStore> store, QString folder, QString into, QPointer<QWidget> window)
{
    const auto result = co_await store->moveFolder(folder, into);
    // The store may have been destroyed during the wait, and then nothing is reported. A window
    // that has gone is no obstacle, since alert() accepts null.
    if (!store)
        co_return;
    if (!result) {
        alert(window, L10n::tr(ru("Папка не перенесена")), DownloadQueueStore::errorDescription(result.error()));
        co_return;
    }
    const QStringList &left = result.value().left;
    const QStringList &problems = result.value().problems;
    if (left.isEmpty() && problems.isEmpty())
        co_return;
    // The number covers everything left behind but at most five names follow: with 8 left the text
    // says 8 and lists the first 5.
    QString text = L10n::tr(ru("Осталось на прежнем месте: {0}. ", QString::number(left.size()))) + left.mid(0, 5).join(QStringLiteral(", "));
    if (!problems.isEmpty())
        text += QLatin1Char('\n') + DownloadQueueStore::movedLeftText(problems);
    alert(window, L10n::tr(ru("Перенесено не всё")), text);
}
}

QString DownloadQueueView::fileName(const DownloadQueueEntry &entry)
{
    return entry.job.destination ? entry.job.destination->fileName : entry.job.selection.remoteName;
}

// Where no link can be made the result is an empty string, which copy() leaves out.
QString DownloadQueueView::magnet(const DownloadQueueEntry &entry)
{
    return MagnetLink::text(fileName(entry), entry.job.selection.size, entry.job.selection.tth.base32()).value_or(QString());
}

// Puts one line for each entry on the clipboard in queue order, which needs the sort because a
// QSet has none. Ids gone from the queue and empty texts are left out: the paths of three files,
// one without a destination, make two lines. With no lines left it returns false and the clipboard
// keeps its content.
bool DownloadQueueView::copy(const DownloadQueueStore &store, const QSet<QUuid> &ids,
                             const std::function<QString(const DownloadQueueEntry &)> &text)
{
    std::vector<DownloadQueueEntry> entries;
    for (const QUuid &id : ids) {
        if (auto entry = store.queue().entry(id))
            entries.push_back(std::move(*entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.order < b.order; });
    QStringList lines;
    for (const DownloadQueueEntry &entry : entries) {
        const QString line = text(entry);
        if (!line.isEmpty())
            lines.append(line);
    }
    if (lines.isEmpty())
        return false;
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    return true;
}

// Builds the menu for a fixed set of files: the actions keep the ids found now, whatever is
// selected later. An empty set passed in `given` still counts as given and does not fall back to
// the selection.
QMenu *DownloadQueueView::rowMenu(std::optional<QSet<QUuid>> given, QWidget *parent)
{
    const QSet<QUuid> ids = given ? *given : selectedFiles();
    const bool resolving = m_store.resolvingSelection();
    // While the store is still resolving a selection the commands that act on the queue are
    // disabled; copying needs only some ids.
    const bool usable = !ids.isEmpty() && !resolving;
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("downloads.rowMenu"));
    DownloadQueueStore &store = m_store;
    QPointer<DownloadQueueStore> held = &store;
    if (m_searchSources) {
        // Both conditions are tested again on the click, as the menu may still be open after the
        // callback has been cleared.
        QAction *search = menu->addAction(L10n::tr(ru("Искать другие источники")), this, [this, ids] {
            if (m_searchSources && ids.size() == 1)
                m_searchSources(*ids.cbegin());
        });
        search->setEnabled(ids.size() == 1 && !resolving);
        menu->addSeparator();
    }
    menu->addAction(L10n::tr(ru("Пауза")), this, [held, ids] { if (held) held->pause(ids); })->setEnabled(usable);
    menu->addAction(L10n::tr(ru("Продолжить")), this, [held, ids] { if (held) held->resume(ids); })->setEnabled(usable);
    // Offered for one file that is still queued. The action keeps a copy of the entry as it is
    // now, and whether there is something to preview is also judged now, not at the click.
    if (const auto entry = ids.size() == 1 ? store.queue().entry(*ids.cbegin()) : std::nullopt; m_preview && entry) {
        const SingleDownloadPolicy policy; // the limits the queue itself downloads with
        QPointer<DownloadPreview> preview = m_preview;
        menu->addAction(DownloadPreview::title(*entry), this, [preview, entry = *entry, policy] {
                if (preview)
                    preview->show(entry, policy);
            })->setEnabled(usable && !std::holds_alternative<DownloadPreview::Nothing>(DownloadPreview::readiness(*entry, policy)));
    }
    menu->addSeparator();
    QMenu *priority = menu->addMenu(L10n::tr(ru("Приоритет")));
    for (QueuePriority p : choosable)
        priority->addAction(title(p), this, [held, p, ids] { if (held) held->setPriority(p, ids); })->setEnabled(usable);
    menu->addSeparator();

    // The folder commands work on the folder of the entry looked up here and are left out when it
    // has no destination.
    std::optional<QString> folder;
    if (!ids.isEmpty()) {
        if (const auto entry = store.queue().entry(*ids.cbegin()); entry && entry->job.destination)
            folder = entry->job.destination->directory;
    }
    if (folder) {
        menu->addAction(L10n::tr(ru("Перенести папку «{0}»…", lastComponent(*folder))), this,
                        [this, held, f = *folder] { if (held) chooseNewPlace(f, *held, window()); })
            ->setEnabled(usable);
    }
    QMenu *copying = menu->addMenu(L10n::tr(ru("Копировать")));
    copying->setEnabled(!ids.isEmpty());
    // The reference capture is only used before this function returns; the action made inside
    // copies what it needs, since it runs much later.
    const auto addCopy = [&](const QString &title, std::function<QString(const DownloadQueueEntry &)> text) {
        copying->addAction(title, this, [held, ids, text] { if (held) copy(*held, ids, text); });
    };
    addCopy(L10n::tr(ru("Имя файла")), &DownloadQueueView::fileName);
    addCopy(L10n::tr(ru("Путь")), [](const DownloadQueueEntry &entry) {
        return entry.job.destination ? QDir(entry.job.destination->directory).filePath(entry.job.destination->fileName) : QString();
    });
    addCopy(QStringLiteral("TTH"), [](const DownloadQueueEntry &entry) { return entry.job.selection.tth.base32(); });
    addCopy(L10n::tr(ru("Magnet-ссылку")), &DownloadQueueView::magnet);
    menu->addSeparator();
    menu->addAction(L10n::tr(ru("Удалить из очереди")), this, [this, ids] { askToRemove(ids); })->setEnabled(usable);
    if (folder) {
        menu->addAction(L10n::tr(ru("Удалить папку «{0}» из очереди", lastComponent(*folder))), this,
                        [this, held, f = *folder] {
                            if (!held)
                                return;
                            // The question states how many files the folder holds at the click,
                            // but the removal passes on the folder's path, not those ids. The
                            // store is tested once more because it may go away while the question
                            // is open.
                            QueueRemoval::confirm(held->jobIDs(f).size(), window(), [held, f] {
                                if (held)
                                    held->removeFolder(f);
                            });
                        })
            ->setEnabled(usable);
    }
    return menu;
}

// Joins the chosen files with the jobs of the chosen folders; rows of other kinds add nothing.
// Being a set, it counts a file once even when its folder is chosen too: a folder of three files,
// one of those files and one from elsewhere make 4.
QSet<QUuid> DownloadQueueView::outlineSelectionJobs() const
{
    QStringList folders;
    QSet<QUuid> files;
    const QueueFolderOutlineModel *model = m_outline->outlineModel();
    for (const QModelIndex &index : m_outline->selectionModel()->selectedRows()) {
        if (const QueueRow *row = model->file(index)) {
            if (const auto id = m_outline->jobOf(*row))
                files.insert(*id);
        } else if (model->kind(index) == QueueFolderOutlineModel::Kind::folder) {
            folders.append(model->folder(index));
        }
    }
    return folders.isEmpty() ? files : jobsIn(folders, m_store).unite(files);
}

QMenu *DownloadQueueView::folderMenu(const QStringList &folders, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("downloads.folderMenu"));
    // The single files are fixed as the menu is built, unlike the files of the folders, which
    // `target` looks up on the click.
    const QSet<QUuid> extra = selectedFiles();
    QPointer<DownloadQueueStore> held = &m_store;
    // Each action finds the files when chosen: files queued meanwhile count too.
    const auto target = [held, folders, extra] { return held ? jobsIn(folders, *held).unite(extra) : QSet<QUuid>(); };
    menu->addAction(L10n::tr(ru("Пауза")), this, [held, target] { if (held) held->pause(target()); });
    menu->addAction(L10n::tr(ru("Продолжить")), this, [held, target] { if (held) held->resume(target()); });
    QMenu *priority = menu->addMenu(L10n::tr(ru("Приоритет")));
    for (QueuePriority p : choosable)
        priority->addAction(title(p), this, [held, p, target] { if (held) held->setPriority(p, target()); });
    // These commands take a folder and not a set of files, so they need exactly one folder and no
    // separate files beside it.
    if (folders.size() == 1 && extra.isEmpty()) {
        const QString folder = folders.first();
        menu->addSeparator();
        QAction *reveal = menu->addAction(L10n::tr(ru("Показать в файловом менеджере")), this,
                                          [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
        // Disabled when nothing exists at that path on disk as the menu is built.
        reveal->setEnabled(QFileInfo::exists(folder));
        menu->addAction(L10n::tr(ru("Перенести папку «{0}»…", lastComponent(folder))), this,
                        [this, held, folder] { if (held) chooseNewPlace(folder, *held, window()); });
    }
    menu->addSeparator();
    menu->addAction(L10n::tr(ru("Удалить из очереди…")), this, [this, held, folders, extra] {
        if (!held)
            return;
        // Worked out once and then kept, unlike `target`, so the files removed are the ones the
        // user was asked about. A file queued while the question is open stays.
        const QSet<QUuid> ids = jobsIn(folders, *held).unite(extra);
        if (ids.isEmpty())
            return;
        QueueRemoval::confirm(ids.size(), window(), [held, ids] { if (held) held->remove(ids); });
    });
    return menu;
}

// Only opens the dialog and returns; the move starts when a folder is picked. The store comes as a
// reference but is kept as a QPointer, since it may be gone by then.
void DownloadQueueView::chooseNewPlace(const QString &folder, DownloadQueueStore &store, QWidget *window)
{
    auto *dialog = new QFileDialog(window);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // Keeps the path as the user chose it, so a folder reached through a symbolic link is not
    // replaced by the link's target.
    dialog->setOption(QFileDialog::DontResolveSymlinks);
    dialog->setLabelText(QFileDialog::Accept, L10n::tr(ru("Перенести")));
    dialog->setWindowTitle(L10n::tr(ru("Выберите, куда перенести «{0}». Загруженные байты переедут вместе с очередью.",
                                       lastComponent(folder))));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DownloadQueueStore> held = &store;
    QPointer<QWidget> owner = window;
    // The callback holds its own copies and does not use the dialog, which deletes itself on
    // closing. The task moveInto() returns is dropped here; a QCoro task runs on without its
    // handle, and reports problems by itself.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [held, folder, owner](const QString &chosen) {
        if (held && !chosen.isEmpty())
            moveInto(held, folder, chosen, owner);
    });
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
}
