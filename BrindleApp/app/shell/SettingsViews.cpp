/*
 * Adapts the download queue store, the scheduler and the named places to the interfaces the
 * settings window reads. Calls go straight to those objects and nothing is cached here, so a read
 * gives their present state, while their change signals are passed on as the interface's own
 * `changed`. Once one of them is gone, its calls return empty values or do nothing.
 */
#include "BrindleApp/app/shell/SettingsViews.h"

#include "BrindleApp/downloads/frontend/DownloadPlaces.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include <QFileInfo>

#include <algorithm>

namespace {
// Folds three outcomes into one value: a failure carries only the error, a success without a path
// gives an empty Removal, and a success with one gives the bare file name, so "/a/b/film.mkv"
// becomes "film.mkv".
SettingsQueueTidy::Removal removal(const Result<std::optional<QString>, QString> &done)
{
    if (!done.ok())
        return {std::nullopt, done.error()};
    if (!done.value())
        return {};
    return {QFileInfo(*done.value()).fileName(), std::nullopt};
}
}

QueueTidyView::QueueTidyView(DownloadQueueStore &queue, DownloadQueueScheduler &scheduler, QObject *parent)
    : SettingsQueueTidy(parent), m_queue(&queue), m_scheduler(&scheduler)
{
    connect(&queue, &DownloadQueueStore::willChange, this, &SettingsQueueTidy::changed);
    // A measurement ends without changing the queue: its counts must reach the pane by themselves,
    // or a quiet queue never shows what tidying would remove.
    connect(&queue, &DownloadQueueStore::tidyChanged, this, &SettingsQueueTidy::changed);
}

std::optional<SettingsQueueTidy::Tidy> QueueTidyView::tidy() const
{
    // No counts is not the same as zero counts: nullopt lets the caller tell "not measured" from
    // "nothing to tidy".
    if (!m_queue || !m_queue->tidy())
        return std::nullopt;
    const DownloadQueueStore::QueueTidy &t = *m_queue->tidy();
    return Tidy{t.hopeless, t.hopelessBytes, t.misordered, t.duplicates, t.duplicateBytes};
}

QCoro::Task<> QueueTidyView::measure()
{
    // The local copy means nothing of the view is read once the coroutine has suspended.
    QPointer<DownloadQueueStore> queue = m_queue;
    if (queue)
        co_await queue->measureTidyForSettings();
}

void QueueTidyView::cancelMeasure()
{
    if (m_queue)
        m_queue->cancelTidyMeasurement();
}

qint64 QueueTidyView::orderBySize()
{
    return m_queue ? m_queue->orderBySize() : 0;
}

SettingsQueueTidy::Removal QueueTidyView::removeHopeless()
{
    return m_queue ? removal(m_queue->removeHopeless()) : Removal{};
}

SettingsQueueTidy::Removal QueueTidyView::removeDuplicates()
{
    return m_queue ? removal(m_queue->removeDuplicates()) : Removal{};
}

qint64 QueueTidyView::droppedSlow() const
{
    return m_scheduler ? m_scheduler->droppedSlow() : 0;
}

double QueueTidyView::slowBytesPerSecond() const
{
    // Taken from a default-constructed QueueAutomation, so it needs no queue and is answered even
    // after the store is gone.
    return DownloadQueueStore::QueueAutomation{}.slowBytesPerSecond;
}

NamedPlacesView::NamedPlacesView(NamedDownloadPlaces &places, QObject *parent) : SettingsNamedPlaces(parent), m_places(&places)
{
    connect(&places, &NamedDownloadPlaces::changed, this, &SettingsNamedPlaces::changed);
}

std::vector<SettingsNamedPlaces::Place> NamedPlacesView::places() const
{
    std::vector<Place> out;
    if (!m_places)
        return out;
    for (const NamedDownloadPlace &place : m_places->places())
        out.push_back({place.id, place.name, place.path});
    return out;
}

SettingsNamedPlaces::Place NamedPlacesView::add(const QString &folder)
{
    if (!m_places)
        return {};
    const NamedDownloadPlace place = m_places->add(folder);
    return {place.id, place.name, place.path};
}

void NamedPlacesView::rename(const QUuid &id, const QString &name)
{
    if (m_places)
        m_places->rename(id, name);
}

void NamedPlacesView::remove(const QSet<QUuid> &ids)
{
    if (m_places)
        m_places->remove(ids);
}

void NamedPlacesView::move(const QList<int> &offsets, int destination)
{
    if (!m_places)
        return;
    // The rows at `offsets` go, in their order, before the row that was at `destination`.
    const QList<NamedDownloadPlace> &now = m_places->places();
    // Both lists are copies in the old order, whatever the order of `offsets`, and are complete
    // before setPlaces replaces the list `now` may refer to.
    QList<NamedDownloadPlace> moving;
    QList<NamedDownloadPlace> staying;
    int before = 0;
    for (int i = 0; i < now.size(); ++i) {
        if (offsets.contains(i)) {
            moving.append(now.at(i));
            if (i < destination)
                ++before;
        } else {
            staying.append(now.at(i));
        }
    }
    // `destination` counts rows of the old list, so the moved rows above it are subtracted. With A
    // B C D, offsets 0 and 2 and destination 3, B D stay, `before` is 2, and A C go in at 1: B A C
    // D. The clamp keeps a destination beyond either end inside the list.
    const int at = std::clamp(destination - before, 0, int(staying.size()));
    for (int i = 0; i < moving.size(); ++i)
        staying.insert(at + i, moving.at(i));
    m_places->setPlaces(std::move(staying));
    m_places->save();
}
