#pragma once
// The downloads section's toolbar: pause, resume, remove and the priority menu for the chosen
// jobs, "continue all" while a restart left holds, and the switch of the side pane.
#include <QHash>
#include <QSet>
#include <QToolBar>
#include <QUuid>

#include <functional>

class DownloadQueueStore;

class DownloadQueueToolbar : public QToolBar {
public:
    struct Hooks {
        std::function<QSet<QUuid>()> chosen;               // the jobs the buttons act on
        std::function<void(const QSet<QUuid> &)> remove;   // asks before removing
        std::function<void()> toggleInspector;
    };
    DownloadQueueToolbar(DownloadQueueStore &store, Hooks hooks, QWidget *parent = nullptr);

    // Texts in the current language; the job buttons work while `usable`.
    void update(bool usable, bool inspectorShown);

private:
    QAction *add(const QString &id, const char *icon, std::function<void()> run);

    DownloadQueueStore &m_store;
    Hooks m_hooks;
    QHash<QString, QAction *> m_actions;
};
