#pragma once
// The count on the launcher tile: downloads receiving data now, unread private messages over
// the connected hubs, or nothing, as chosen under "workspace.dockBadge.v1".
//
// The hub registry and the queue store announce changes before they apply them; every
// announcement (and every settings change) restarts nothing but arms one 300 ms timer, so a
// burst costs one update that reads the state after the burst.
//
//     DockBadge badge({registry, queueStore, unread, liveConnections}, tile, defaults);
//     badge.watch(registry, &HubRegistry::willChange);
//     badge.watch(queueStore, &DownloadQueueStore::willChange);
#include "BrindleApp/app/DockBadgeMode.h"
#include "BrindleApp/app/DockTile.h"
#include "BrindleApp/downloads/runner/SingleDownloadRunner.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

class UserDefaults;

class DockBadge : public QObject {
    Q_OBJECT
public:
    using Connections = std::vector<SingleDownloadRunner::Connection>;
    struct Sources {
        QPointer<QObject> registry;  // the hub registry; once gone, the badge stops changing
        QPointer<QObject> downloads; // the download queue store; likewise
        // Unread private messages over the registry's connected hub stores.
        std::function<qint64()> unreadMessages;
        // The connections of every live download, one list per download.
        std::function<std::vector<Connections>()> liveDownloads;
    };
    static constexpr int throttleMs = 300;

    DockBadge(Sources sources, DockTile *tile, UserDefaults &defaults, QObject *parent = nullptr);

    // Makes `signal` of `sender` one of the change announcements.
    template <typename Sender, typename Signal>
    void watch(Sender *sender, Signal signal)
    {
        connect(sender, signal, this, &DockBadge::changeSignal);
    }

    // Downloads that have at least one connection transferring at a known speed above 0.
    static qint64 transferringDownloads(const std::vector<Connections> &downloads);
    // The label for `count`: the whole number in the locale's format, nothing below 1.
    static std::optional<QString> label(std::optional<qint64> count, const QLocale &locale);

public slots:
    void changeSignal();
    // The update itself, without waiting for the throttle.
    void update();

private:
    Sources m_sources;
    QPointer<DockTile> m_tile;
    UserDefaults &m_defaults;
    QTimer m_throttle;
};
