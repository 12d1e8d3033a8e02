#pragma once
// The settings window: ten tabs, each showing the pane of the stores it edits; the open tab is
// remembered under "settings.pane". A switch of the interface language rebuilds the panes and
// retitles the tabs and the window while it stays open.
#include "BrindleApp/settings/SettingsPane.h"

#include <QWidget>

#include <functional>

class ChatFilterStore;
class DownloadQueueStore;
class IPFilterStore;
class PartialShare;
class PublicHubListStore;
class QTabWidget;
class SessionLog;
class SessionNotifications;
class SettingsAlternateSearch;
class SettingsHubRegistry;
class SettingsNamedPlaces;
class SettingsQueueTidy;
class SettingsRulesStore;
class ShareStore;
class TransferLimits;
class UploadSlots;
class UserDefaults;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    // The application's single instances, owned by the application and only passed on.
    struct Stores {
        UserDefaults *defaults = nullptr;
        SettingsHubRegistry *registry = nullptr;
        PublicHubListStore *publicHubs = nullptr;
        ShareStore *share = nullptr;
        UploadSlots *uploadSlots = nullptr;
        TransferLimits *limits = nullptr;
        SettingsAlternateSearch *alternates = nullptr;
        DownloadQueueStore *queue = nullptr;
        SettingsQueueTidy *tidy = nullptr;
        SettingsNamedPlaces *namedPlaces = nullptr;
        SessionLog *logs = nullptr;
        SessionNotifications *notices = nullptr;
        ChatFilterStore *chatFilter = nullptr;
        PartialShare *partial = nullptr;
        IPFilterStore *ipFilter = nullptr;
        SettingsRulesStore *rules = nullptr;
        // How the links tab reads and sets the desktop's handlers (the system's xdg-mime when empty).
        QString xdgMime;
        // Shows a path in the file manager (the desktop's own when empty).
        std::function<void(const QString &)> reveal;
    };

    explicit SettingsWindow(Stores stores, QWidget *parent = nullptr);

    SettingsPane pane() const;
    // Shows a tab and remembers it.
    void select(SettingsPane pane);
    QTabWidget *tabs() const { return m_tabs; }
    QWidget *paneWidget(SettingsPane pane) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void fitToPane();
    QWidget *makePane(SettingsPane pane);

    Stores m_stores;
    QTabWidget *m_tabs;
    bool m_rebuildQueued = false;
};
