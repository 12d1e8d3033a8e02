#pragma once
// Recomputes every index of a download queue from its entries alone and compares.
#include "BrindleApp/queue/DownloadQueue.h"

#include <gtest/gtest.h>

namespace queuefixtures {

inline void expectConsistent(const DownloadQueue &q)
{
    const auto entries = q.entries();
    // Slots and their lookup.
    QSet<QUuid> ids;
    for (size_t i = 0; i < entries.size(); ++i) {
        ids.insert(entries[i].id());
        ASSERT_EQ(q.find(entries[i].id()), entries[i]);
        ASSERT_EQ(q.idAt(qsizetype(i)), entries[i].id());
        // The in-place eligibility read agrees with the entry's own rule.
        ASSERT_EQ(q.schedulePick(entries[i].id()).has_value(), entries[i].isEligible());
    }
    ASSERT_EQ(qsizetype(ids.size()), qsizetype(entries.size())) << "an id stands in two slots";

    // Counters.
    qsizetype problems = 0, restartHeld = 0;
    for (const auto &e : entries) {
        if (e.problem)
            ++problems;
        else if (e.restartHold)
            ++restartHeld;
    }
    EXPECT_EQ(q.problemCount(), problems);
    EXPECT_EQ(q.restartHeldCount(), restartHeld);

    // Routes: every person exactly with the entries that list them.
    QHash<DownloadPerson, QSet<QUuid>> routes;
    for (const auto &e : entries)
        for (const auto &p : DownloadQueue::people(e))
            routes[p].insert(e.id());
    EXPECT_EQ(q.routes(), routes);
    // Counters follow the people the queue routes to, so they cannot pile up.
    EXPECT_EQ(q.routeScheduleVersions().size(), routes.size());
    for (auto it = routes.constBegin(); it != routes.constEnd(); ++it)
        EXPECT_TRUE(q.routeScheduleVersions().contains(it.key()));

    // Targets: each path maps to an entry holding it; unfinished entries are always mapped.
    const auto targets = q.targets();
    for (auto it = targets.constBegin(); it != targets.constEnd(); ++it) {
        const auto e = q.find(it.value());
        ASSERT_TRUE(e.has_value()) << "target of a removed entry";
        EXPECT_EQ(e->target, it.key());
        EXPECT_EQ(q.targetHolder(it.key()), it.value());
    }
    for (const auto &e : entries)
        if (e.job.state.isUnfinished()) {
            EXPECT_EQ(targets.value(e.target), e.id());
        }

    // Same-file index: exactly the entries, grouped by content, in insertion order.
    QHash<DownloadQueue::FileKey, QList<QUuid>> files;
    for (const QUuid &id : q.sequence())
        if (const auto e = q.find(id))
            files[{e->job.selection.tth, e->job.selection.size}].append(id);
    EXPECT_EQ(q.files().size(), files.size());
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const auto found = q.files().constFind(it.key());
        ASSERT_NE(found, q.files().constEnd());
        QList<QUuid> listed;
        if (const auto *one = std::get_if<QUuid>(&*found))
            listed = {*one};
        else
            listed = std::get<QList<QUuid>>(*found);
        EXPECT_EQ(QSet<QUuid>(listed.begin(), listed.end()), QSet<QUuid>(it->begin(), it->end()));
        if (std::holds_alternative<QList<QUuid>>(*found)) {
            EXPECT_GE(listed.size(), 2);
        }
    }

    // Sequence: each entry once; removed ids only while waiting for compaction.
    QSet<QUuid> inSequence;
    for (const QUuid &id : q.sequence()) {
        EXPECT_FALSE(inSequence.contains(id)) << "an id twice in the sequence";
        inSequence.insert(id);
        EXPECT_TRUE(ids.contains(id) || q.removedFromSequence().contains(id));
    }
    for (const QUuid &id : ids)
        EXPECT_TRUE(inSequence.contains(id));
    for (const QUuid &id : q.removedFromSequence())
        EXPECT_FALSE(ids.contains(id));

    // Awaiting: every entry that waits now is listed under each of its names.
    for (const auto &e : entries)
        for (const QString &name : DownloadQueue::waitingFor(e)) {
            const auto listed = q.awaiting().constFind(DownloadPerson::key(name));
            ASSERT_NE(listed, q.awaiting().constEnd()) << name.toStdString();
            EXPECT_TRUE(listed->ids.contains(e.id()));
        }
    for (const auto &a : q.awaiting())
        EXPECT_FALSE(a.ids.isEmpty());

    // The engine records follow the entries in queue order.
    const auto records = q.records();
    const auto ordered = q.ordered();
    ASSERT_EQ(records.size(), ordered.size());
    for (size_t i = 0; i < ordered.size(); ++i) {
        const auto &e = ordered[i];
        const auto &state = e.job.state;
        const qint64 downloaded = state.hasReceived() ? state.received()
                                  : (state.kind() == SingleDownloadState::Kind::verifying ||
                                     state.kind() == SingleDownloadState::Kind::completed)
                                      ? e.job.selection.size
                                      : 0;
        EXPECT_EQ(records[i], QueueCoreRecord(e.target, e.job.selection.size,
                                              (e.held || e.restartHold) ? QueuePriority::paused : e.priority, downloaded));
    }

    // The text table holds exactly the texts the entries name.
    QSet<QString> texts;
    for (const auto &e : entries) {
        texts << e.job.selection.source.address << e.job.selection.source.nickname;
        if (e.job.destination)
            texts << e.job.destination->directory;
        for (const auto &s : e.sources)
            texts << s.hubAddress << s.nickname;
    }
    EXPECT_EQ(q.textCount(), texts.size());

    // Change marks never name an id both ways.
    for (const QUuid &id : q.unsaved())
        EXPECT_FALSE(q.unsavedRemovals().contains(id));
}

} // namespace queuefixtures
