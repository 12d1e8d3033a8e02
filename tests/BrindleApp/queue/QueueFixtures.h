#pragma once
// Small builders of queue entries for the queue tests.
#include "BrindleApp/queue/DownloadQueue.h"

#include <QUuid>

#include <random>

namespace queuefixtures {

inline const QString hub1 = QStringLiteral("adc://hub1.example:411/");
inline const QString hub2 = QStringLiteral("adc://hub2.example:411/");

// A valid tree root made from a number: 38 Base32 characters and a final "A".
inline QString root(quint64 n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString text;
    for (int i = 0; i < 38; ++i) {
        text += QLatin1Char(alphabet[n % 32]);
        n /= 32;
    }
    return text + QLatin1Char('A');
}

inline DownloadSource source(const QString &hub, const QString &nick, const QString &path = {})
{
    return DownloadSource{hub, nick, path};
}

struct Spec {
    QString name = QStringLiteral("file.bin");
    QString directory = QStringLiteral("/home/u/Downloads");
    bool destination = true;
    std::vector<DownloadSource> sources;
    SingleDownloadState state = SingleDownloadState::authorized();
    quint64 content = 1; // picks the tree root
    qint64 size = 1000;
    qint64 order = 0;
    QueuePriority priority = QueuePriority::normal;
    RemoteFileListSource current; // the job's own source; empty unless set
};

inline DownloadQueueEntry entry(const Spec &spec)
{
    SingleDownloadJob job;
    job.id = QUuid::createUuid();
    job.selection.source = spec.current;
    job.selection.remotePath = QStringLiteral("Share/") + spec.name;
    job.selection.remoteName = spec.name;
    job.selection.size = spec.size;
    job.selection.tth = *TigerTreeRoot::validating(root(spec.content));
    if (spec.destination)
        job.destination = SingleDownloadDestination{spec.directory, spec.name};
    job.state = spec.state;
    return DownloadQueueEntry::make(std::move(job), spec.priority, spec.order, spec.sources);
}

} // namespace queuefixtures
