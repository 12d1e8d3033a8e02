#pragma once
// The settings window's view of the download side: the queue's tidy measurement and actions
// with the slow-source count, and the favourite download places. Automatic sourcing and the
// automatic-download rules have no store in this tree yet; until they land the settings window
// gets the inert stand-ins below, which keep their switches off and store nothing (the
// composition root swaps in adapters over the real stores at the same place).
#include "BrindleApp/settings/SettingsSources.h"

#include <QPointer>

class DownloadQueueScheduler;
class DownloadQueueStore;
class NamedDownloadPlaces;

class QueueTidyView final : public SettingsQueueTidy {
    Q_OBJECT
public:
    QueueTidyView(DownloadQueueStore &queue, DownloadQueueScheduler &scheduler, QObject *parent = nullptr);

    std::optional<Tidy> tidy() const override;
    QCoro::Task<> measure() override;
    qint64 orderBySize() override;
    Removal removeHopeless() override;
    Removal removeDuplicates() override;
    qint64 droppedSlow() const override;
    double slowBytesPerSecond() const override;

private:
    QPointer<DownloadQueueStore> m_queue;
    QPointer<DownloadQueueScheduler> m_scheduler;
};

class NamedPlacesView final : public SettingsNamedPlaces {
    Q_OBJECT
public:
    explicit NamedPlacesView(NamedDownloadPlaces &places, QObject *parent = nullptr);

    std::vector<Place> places() const override;
    Place add(const QString &folder) override;
    void rename(const QUuid &id, const QString &name) override;
    void remove(const QSet<QUuid> &ids) override;
    void move(const QList<int> &offsets, int destination) override;

private:
    QPointer<NamedDownloadPlaces> m_places;
};

class InertAlternateSearch final : public SettingsAlternateSearch {
    Q_OBJECT
public:
    using SettingsAlternateSearch::SettingsAlternateSearch;
    bool isOn() const override { return false; }
    void setOn(bool) override {}
    qint64 intervalSeconds() const override { return 300; }
    void setIntervalMinutes(int) override {}
    bool searching() const override { return false; }
    std::optional<Outcome> last() const override { return std::nullopt; }
};

class InertRules final : public SettingsRulesStore {
    Q_OBJECT
public:
    using SettingsRulesStore::SettingsRulesStore;
    std::vector<SettingsRule> rules() const override { return {}; }
    bool isOn() const override { return false; }
    void setOn(bool) override {}
    void update(const SettingsRule &) override {}
    void add(const SettingsRule &) override {}
    void remove(const QSet<QUuid> &) override {}
    QString lastRunSummary() const override { return {}; }
};
