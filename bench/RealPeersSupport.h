// What the benchmarks against real peers share: the wait they run the event loop with, the files
// they write to share, and how they drive eiskaltdcpp-daemon to share a folder and to download.
#pragma once

#include "BrindleApp/peers/interop/EiskaltPeer.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QString>
#include <QTimer>

#include <csignal>
#include <functional>
#include <vector>

namespace realpeers {

// Set by the signal handler; every wait gives up when it is.
inline volatile std::sig_atomic_t g_interrupted = 0;

struct SourceFile {
    QString name;
    qint64 size = 0;
    QByteArray sha256;
    QString tth;
};

// Runs the event loop as the application does (no sleeping between turns, which would slow our
// side's transfers) and looks at `done` every 50 ms; false after `ms` or on an interrupt.
inline bool waitFor(const std::function<bool()> &done, int ms)
{
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    bool met = false;
    bool looking = false; // `done` may run an event loop of its own, where the timer fires again
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (looking)
            return;
        looking = true;
        if (g_interrupted || clock.elapsed() > ms)
            loop.quit();
        else if (done()) {
            met = true;
            loop.quit();
        }
        looking = false;
    });
    // Named, so that a slice log tells the bench's own look apart from the application's timers.
    poll.setObjectName(QStringLiteral("bench.poll"));
    poll.start(50);
    loop.exec();
    return met && !g_interrupted;
}

// Starts the daemon active on 127.0.0.1 with `downloads` as its download folder and `folder`
// shared as `virtualName`; empty once it has hashed the share, or what went wrong.
inline QString startEiskaltSharing(interop::EiskaltPeer &eiskalt, const QString &config, const QString &nick, bool tls,
                                   const QString &downloads, const QString &folder, const QString &virtualName, int setupMs)
{
    if (!eiskalt.start(config, nick, tls, QStringLiteral("<DownloadDirectory type=\"string\">%1/</DownloadDirectory>\n").arg(downloads)))
        return QStringLiteral("eiskaltdcpp-daemon did not start");
    if (!eiskalt.call(QStringLiteral("share.add"), {{QStringLiteral("directory"), folder + u'/'}, {QStringLiteral("virtname"), virtualName}}))
        return QStringLiteral("eiskaltdcpp-daemon refused its share");
    eiskalt.refreshShare();
    // Its hasher is seen busy and then idle; one too quick to be seen busy is done in 20 s.
    bool hashing = false;
    QElapsedTimer hashed;
    hashed.start();
    waitFor([&] {
        const bool idle = eiskalt.hashingIdle();
        hashing = hashing || !idle;
        return idle && (hashing || hashed.elapsed() > 20000);
    }, setupMs);
    eiskalt.refreshShare();
    return {};
}

// The same, then on the hub at `url`.
inline QString startEiskaltOnHub(interop::EiskaltPeer &eiskalt, const QString &config, const QString &nick, bool tls,
                                 const QString &downloads, const QString &folder, const QString &virtualName, const QString &url,
                                 int setupMs)
{
    if (const QString failure = startEiskaltSharing(eiskalt, config, nick, tls, downloads, folder, virtualName, setupMs);
        !failure.isEmpty())
        return failure;
    eiskalt.call(QStringLiteral("hub.add"), {{QStringLiteral("huburl"), url}, {QStringLiteral("enc"), QString()}});
    return {};
}

// The daemon (its settings in `config`) gets the list of `from` on the hub at `url`, then a
// magnet link per file into `downloads`; a queued file learns its source when the daemon matches
// its queue against the lists it has. `clock` starts with the first link; empty once `arrived`.
inline QString eiskaltDownloads(interop::EiskaltPeer &eiskalt, const QString &config, const QString &url, const QString &from,
                                const QString &downloads, const std::vector<SourceFile> &files, QElapsedTimer &clock,
                                const std::function<bool()> &arrived, int directionMs, qint64 *lastArrivalNs = nullptr,
                                qint64 *firstArrivalNs = nullptr)
{
    const auto hasList = [&] {
        QDirIterator it(config, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (it.next().contains(QStringLiteral("/FileLists/")) && QFileInfo(it.filePath()).fileName().startsWith(from))
                return true;
        return false;
    };
    QElapsedTimer asked;
    if (!waitFor([&] {
            if (!asked.isValid() || asked.elapsed() > 10000) {
                eiskalt.call(QStringLiteral("list.download"), {{QStringLiteral("huburl"), url}, {QStringLiteral("nick"), from}});
                asked.restart();
            }
            return hasList();
        }, 60000))
        return QStringLiteral("eiskaltdcpp-daemon did not get the list of ") + from;
    const QString folder = downloads + u'/';
    clock.start();
    for (const SourceFile &f : files) {
        const QString magnet = QStringLiteral("magnet:?xt=urn:tree:tiger:%1&xl=%2&dn=%3").arg(f.tth).arg(f.size).arg(f.name);
        if (!eiskalt.call(QStringLiteral("magnet.add"), {{QStringLiteral("magnet"), magnet}, {QStringLiteral("directory"), folder}}))
            return QStringLiteral("eiskaltdcpp-daemon refused a magnet link");
    }
    // Each "queue.matchlists" matches the daemon's whole queue against every list it has: work
    // the timed daemon would do again every second. It is asked once the links are in, and again
    // only when no file has arrived for a while (a file whose source was not matched yet); a
    // daemon that brings nothing for a minute is reported, not waited on (files of a set come a
    // few a second even on a busy machine).
    constexpr qint64 kStillMs = 60000;
    const auto count = [&] { return int(QDir(folder).entryList(QDir::Files).size()); };
    int seen = -1;
    QElapsedTimer still;
    still.start();
    asked.invalidate();
    bool stalled = false;
    const bool done = waitFor([&] {
        if (const int now = count(); now != seen) {
            const bool arrival = seen >= 0; // the first look finds what earlier parts left
            seen = now;
            still.restart();
            if (lastArrivalNs)
                *lastArrivalNs = clock.nsecsElapsed();
            if (arrival && firstArrivalNs && *firstArrivalNs < 0)
                *firstArrivalNs = clock.nsecsElapsed();
        }
        if (!asked.isValid() || (still.elapsed() > 5000 && asked.elapsed() > 5000)) {
            eiskalt.call(QStringLiteral("queue.matchlists"), {});
            asked.restart();
        }
        stalled = still.elapsed() > kStillMs;
        return stalled || arrived();
    }, directionMs);
    if (stalled)
        return QStringLiteral("eiskaltdcpp-daemon brought no file for %1 s (%2 files in its folder, %3 asked for)")
            .arg(kStillMs / 1000)
            .arg(seen)
            .arg(files.size());
    return done ? QString() : QStringLiteral("not complete within %1 min").arg(directionMs / 60000);
}

} // namespace realpeers
