/*
 * Turns a list of folders into menu actions, each of which hands `put` a download place: a listed
 * folder gives its own path, and the last entry gives the place that asks.
 */
#include "BrindleApp/ui/downloads/DownloadPlaceItems.h"

#include "AppLocalization/L10n.h"

#include <QAction>
#include <QMenu>
#include <QUrl>

void DownloadPlaceItems::fill(QMenu &menu, const DownloadPlaceMenu &places, std::function<void(DownloadPlace)> put)
{
    const auto add = [&](const DownloadPlaceMenu::Item &item) {
        QAction *action = menu.addAction(item.title);
        action->setEnabled(item.isEnabled);
        action->setToolTip(item.folder);
        action->setStatusTip(item.folder);
        // The folder and `put` are copied, as the action fires after fill() has returned.
        QObject::connect(action, &QAction::triggered, &menu,
                         [put, folder = item.folder] { put(DownloadPlace::into(QUrl::fromLocalFile(folder))); });
    };
    for (const auto &item : places.named)
        add(item);
    // An empty group gets no separator, so the menu does not open with a stray line.
    if (!places.named.isEmpty())
        menu.addSeparator();
    for (const auto &item : places.recent)
        add(item);
    if (!places.recent.isEmpty())
        menu.addSeparator();
    QAction *other = menu.addAction(L10n::tr(ru("Другая папка…")));
    QObject::connect(other, &QAction::triggered, &menu, [put] { put(DownloadPlace::ask()); });
}
