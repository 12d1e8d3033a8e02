/*
 * Two adapters offer the queue store, the scheduler and the place list through the abstract
 * interfaces of SettingsSources.h. The three classes are only forward-declared here, and neither
 * adapter owns what it shows.
 */
#pragma once
// The settings window's view of the download side: the queue's tidy measurement and actions
// with the slow-source count, and the favourite download places.
#include "BrindleApp/settings/SettingsSources.h"

#include <QPointer>

class DownloadQueueScheduler;
class DownloadQueueStore;
class NamedDownloadPlaces;

class QueueTidyView final : public SettingsQueueTidy {
    Q_OBJECT
public:
    QueueTidyView(DownloadQueueStore &queue, DownloadQueueScheduler &scheduler, QObject *parent = nullptr);

    // Empty while the store has no counts, and once it is gone.
    std::optional<Tidy> tidy() const override;
    QCoro::Task<> measure() override;
    void cancelMeasure() override;
    qint64 orderBySize() override;
    Removal removeHopeless() override;
    Removal removeDuplicates() override;
    qint64 droppedSlow() const override;
    double slowBytesPerSecond() const override;

private:
    // Each pointer turns null when its object is destroyed, so the methods test it before use.
    QPointer<DownloadQueueStore> m_queue;
    QPointer<DownloadQueueScheduler> m_scheduler;
};

class NamedPlacesView final : public SettingsNamedPlaces {
    Q_OBJECT
public:
    explicit NamedPlacesView(NamedDownloadPlaces &places, QObject *parent = nullptr);

    // A fresh copy in list order; `move` counts its offsets in that same order.
    std::vector<Place> places() const override;
    Place add(const QString &folder) override;
    void rename(const QUuid &id, const QString &name) override;
    void remove(const QSet<QUuid> &ids) override;
    void move(const QList<int> &offsets, int destination) override;

private:
    QPointer<NamedDownloadPlaces> m_places;
};
