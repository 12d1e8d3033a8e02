// Many small files against real peers on 127.0.0.1: uhub, ncdc and eiskaltdcpp-daemon, each in
// folders of its own, and our side as the application the executable makes (its download queue,
// scheduler, runner, history and tree helper). Sets of random files, by default 2,000 × 16 KiB
// and 200 × 1 MiB (200 × 16 KiB and 20 × 1 MiB with KX_MANYFILES_QUICK=1), or those listed in
// KX_MANYFILES_SETS (e.g. "500x16K,2000x16K,200x1M,100x4K"), go from ncdc and from EiskaltDC++
// to us, and from ncdc to EiskaltDC++ in the same run; every received file's SHA-256 is checked
// against its source. We queue file by file through the store the window queues with; with
// KX_MANYFILES_WINDOW=1 also through the window, as a person does: the source's list opened from
// a search result, the set's folder downloaded from the list's menu and the queueing confirmed
// (each source shares a second copy of every set for that, since files downloaded before are
// refused). The table gives files per second, our ratio to EiskaltDC++ ← ncdc on the same set,
// and the longest gap of a 1 ms timer on our main thread while we download (from the store: once
// every file is queued; through the window: from the menu's action on, the queueing included)
// (beside it the most CPU time the main thread spent within one gap: on a loaded machine a gap
// is also time the thread waited for a processor).
//
// KX_MANYFILES_SLICES=N also prints, for each of our rows, the N slices of main-thread work that
// took the most CPU time while the stall meter ran, each with its event and receiver, and its
// start and end on CLOCK_MONOTONIC for `perf record -k CLOCK_MONOTONIC` (see the README), and the
// N gaps of the stall meter that held the most CPU, each with the events it held in order.
//
// Plain client connections only. A direction that does not finish within its bound prints "n/a"
// and the reason, and the rest still runs. Everything started is stopped at the end.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/downloads/SingleDownloadSelection.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/share/ShareStore.h"
#include "Hubwarden/support/UhubProcess.h"
#include "SliceLog.h"
#include "StallMeter.h"
#include "RealPeersSupport.h"
#include "support/FileDigests.h"
#include "support/TestEnv.h"

#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "BrindleApp/ui/shell/live/ConnectWindowTyping.h"
#include "BrindleApp/ui/shell/live/ListFolderDownload.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include <unistd.h>

namespace {

using namespace realpeers;

constexpr qint64 kib = 1024;
constexpr int directionMs = 20 * 60 * 1000;
constexpr int setupMs = 5 * 60 * 1000;
constexpr int settleMs = 300; // the window's turns after the bench selected what it queues

enum class Client { kestrix, ncdc, eiskalt };

QString title(Client c)
{
    switch (c) {
    case Client::kestrix: return QStringLiteral("KestrixDC");
    case Client::ncdc: return QStringLiteral("ncdc");
    case Client::eiskalt: return QStringLiteral("EiskaltDC++");
    }
    return {};
}
QString nick(Client c)
{
    switch (c) {
    case Client::kestrix: return QStringLiteral("kxmany");
    case Client::ncdc: return QStringLiteral("ncmany");
    case Client::eiskalt: return QStringLiteral("ekmany");
    }
    return {};
}
QString sharedFolder(Client c) { return QStringLiteral("bench_") + nick(c); }
// The name the client's list gives its shared folder (ncdc's share is named "files").
QString listFolder(Client c) { return c == Client::ncdc ? QStringLiteral("files") : sharedFolder(c); }

struct FileSet {
    QString name; // the folder it is shared in (its copy for the window's runs: windowFolder)
    int count = 0;
    qint64 size = 0;
    QString windowFolder() const { return name + QStringLiteral("-window"); }
    QString label() const
    {
        if (size % (1024 * kib) == 0)
            return QStringLiteral("%1 × %2 MiB").arg(count).arg(size / (1024 * kib));
        if (size % kib == 0)
            return QStringLiteral("%1 × %2 KiB").arg(count).arg(size / kib);
        return QStringLiteral("%1 × %2 B").arg(count).arg(size);
    }
};

// The sets of KX_MANYFILES_SETS: COUNTxSIZE, the size in bytes or with K (KiB) or M (MiB), comma
// separated; none when the text is not such a list or names a set twice.
std::optional<std::vector<FileSet>> parseSets(const QString &text)
{
    std::vector<FileSet> sets;
    for (const QString &item : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList parts = item.trimmed().split(u'x');
        if (parts.size() != 2 || parts[1].isEmpty())
            return std::nullopt;
        QString size = parts[1].toUpper();
        qint64 unit = 1;
        if (size.endsWith(u'K') || size.endsWith(u'M')) {
            unit = size.endsWith(u'K') ? kib : 1024 * kib;
            size.chop(1);
        }
        bool countOk = false, sizeOk = false;
        const int count = parts[0].toInt(&countOk);
        const qint64 amount = size.toLongLong(&sizeOk);
        // Sizes up to 1 GiB: larger files are another benchmark's.
        if (!countOk || !sizeOk || count < 1 || count > 200000 || amount < 1 || amount > 1024 * 1024 * kib / unit)
            return std::nullopt;
        const QString suffix = unit == 1 ? QString() : unit == kib ? QStringLiteral("K") : QStringLiteral("M");
        FileSet set{QString::number(count) + u'x' + QString::number(amount) + suffix, count, amount * unit};
        for (const FileSet &other : sets)
            if (other.name == set.name)
                return std::nullopt;
        sets.push_back(set);
    }
    if (sets.empty())
        return std::nullopt;
    return sets;
}

struct Direction {
    Client to;
    Client from;
    bool window = false; // ours queued through the window, not file by file through the store
};
QString label(Direction d)
{
    return title(d.to) + QStringLiteral(" ← ") + title(d.from) + (d.window ? QStringLiteral(" (window)") : QString());
}

// The application object, which times the slices when KX_MANYFILES_SLICES is set.
SliceLogApplication *g_app = nullptr;

struct Outcome {
    std::optional<double> filesPerSecond;
    std::optional<double> stallMs; // ours only
    std::optional<double> stallCpuMs; // the main thread's own time within its longest-working gap
    QString note;
    std::vector<SliceLogApplication::Slice> slices; // ours only, with KX_MANYFILES_SLICES
    std::vector<SliceLogApplication::Gap> gaps;     // likewise
    SliceLogApplication::Gap busiest;               // likewise: the gap that held the most events
};

void progress(const QString &line) { std::cerr << "[manyfiles] " << line.toStdString() << std::endl; }

// The files of `set` in `folder` (named after it), for `who` to share.
std::vector<SourceFile> makeSources(const QString &folder, Client who, const FileSet &set)
{
    std::vector<SourceFile> files;
    const QString name = QFileInfo(folder).fileName();
    for (int i = 1; i <= set.count; ++i) {
        SourceFile f;
        f.name = QStringLiteral("kxmany_%1_%2_%3.bin").arg(nick(who), name).arg(i);
        f.size = set.size;
        const QString path = folder + u'/' + f.name;
        f.tth = kxtest::writeRandomFile(path, set.size);
        f.sha256 = kxtest::sha256(path);
        if (f.tth.size() != 39 || f.sha256.isEmpty())
            return {};
        files.push_back(f);
    }
    return files;
}

// Every regular file below `folder` by name, with its path and size: one walk for the lot.
QHash<QString, std::pair<QString, qint64>> filesBelow(const QString &folder)
{
    QHash<QString, std::pair<QString, qint64>> found;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        found.insert(it.fileName(), {it.filePath(), it.fileInfo().size()});
    }
    return found;
}

bool allArrived(const QString &folder, const std::vector<SourceFile> &files)
{
    const auto found = filesBelow(folder);
    for (const SourceFile &f : files) {
        const auto at = found.constFind(f.name);
        if (at == found.cend() || at->second != f.size)
            return false;
    }
    return true;
}

// The files not below `folder` at their full size.
std::vector<SourceFile> notArrived(const QString &folder, const std::vector<SourceFile> &files)
{
    const auto found = filesBelow(folder);
    std::vector<SourceFile> left;
    for (const SourceFile &f : files)
        if (const auto at = found.constFind(f.name); at == found.cend() || at->second != f.size)
            left.push_back(f);
    return left;
}

// Empty when every file below `folder` has its source's SHA-256; then the folder is emptied.
QString checkAndClear(const QString &folder, const std::vector<SourceFile> &files)
{
    const auto found = filesBelow(folder);
    int missing = 0, differing = 0;
    for (const SourceFile &f : files) {
        const auto at = found.constFind(f.name);
        if (at == found.cend())
            ++missing;
        else if (kxtest::sha256(at->first) != f.sha256)
            ++differing;
    }
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    if (missing == 0 && differing == 0)
        return {};
    return QStringLiteral("%1 missing, %2 differing from their source").arg(missing).arg(differing);
}

class Round {
public:
    Round(const QString &home, const QString &url, const std::vector<FileSet> &sets,
          const std::map<Client, std::map<QString, std::vector<SourceFile>>> &sources, const QString &sourcesFolder)
        : m_home(home), m_url(url), m_sets(sets), m_sources(sources), m_sourcesFolder(sourcesFolder)
    {
        for (Client c : {Client::kestrix, Client::eiskalt}) {
            m_downloads[c] = home + QStringLiteral("/downloads-") + nick(c);
            QDir().mkpath(m_downloads[c]);
        }
        for (Client c : {Client::ncdc, Client::eiskalt})
            for (const auto &[set, files] : sources.at(c))
                for (const SourceFile &f : files)
                    m_total[c] += f.size;
    }
    ~Round() { stop(); }

    QString start()
    {
        QStringList ncdcNames;
        for (const auto &[set, files] : m_sources.at(Client::ncdc))
            for (const SourceFile &f : files)
                ncdcNames.append(f.name);
        progress(QStringLiteral("ncdc hashes its share"));
        if (!interop::startSharingFolder(m_ncdc, m_home + QStringLiteral("/ncdc"), shared(Client::ncdc), nick(Client::ncdc),
                                         ncdcNames, {QStringLiteral("/set slots 10")}))
            return QStringLiteral("ncdc did not share its files: ") + m_ncdc.screen();
        m_ncdc.type(QStringLiteral("/open bench ") + m_url);

        progress(QStringLiteral("eiskaltdcpp-daemon hashes its share"));
        if (const QString failure = startEiskalt(); !failure.isEmpty())
            return failure;
        const QJsonObject hubAdd{{QStringLiteral("huburl"), m_url}, {QStringLiteral("enc"), QString()}};

        progress(QStringLiteral("KestrixDC starts"));
        kxtest::enterHome(m_home + QStringLiteral("/home"));
        m_app = std::make_unique<shelllive::LiveApp>(kxtest::binDir() + QStringLiteral("/Hubwarden"),
                                                     shelllive::LiveSetup{m_home + QStringLiteral("/kestrix-settings"), true});
        if (!m_app->window() || !QTest::qWaitForWindowExposed(m_app->window()))
            return QStringLiteral("the application has no window");
        m_app->root->hubs().setRequireTLS(false);
        m_app->root->downloadQueue().setDownloadRoot(m_downloads[Client::kestrix]);
        ShareStore &share = m_app->root->share();
        if (!share.addFolder(shared(Client::kestrix)).ok())
            return QStringLiteral("our share refused its folder");
        if (!waitFor([&] { return share.catalog() && share.catalog()->fileCount() >= 1 && !share.isRunning() && !share.isWriting(); },
                     setupMs))
            return QStringLiteral("our share was not hashed: ") + share.phase().text;

        const auto opened = m_app->root->hubs().connect(m_url, nick(Client::kestrix), QString(), HubTextEncoding::utf8, false, true);
        if (!opened.ok())
            return QStringLiteral("the hub could not be opened");
        m_store = opened.value();
        if (!waitFor([&] { return m_store->isConnected(); }, 40000))
            return QStringLiteral("not connected to the hub: ") + m_store->status();
        m_address = m_store->activeAddress()->canonicalURL();
        int rounds = 0;
        const auto ready = [&](Client c) {
            const auto &users = m_store->users().directory().users;
            const auto user = users.constFind(nick(c));
            return user != users.cend() && !user->isPassive && user->share >= m_total[c];
        };
        const bool listed = shelllive::waitForActivePeer(*m_store, m_ncdc, nick(Client::ncdc), [&] {
            if (++rounds % 500 == 0) {
                if (!m_store->users().directory().users.contains(nick(Client::eiskalt)))
                    m_eiskalt.call(QStringLiteral("hub.add"), hubAdd);
                else if (!ready(Client::eiskalt))
                    m_eiskalt.refreshShare();
            }
            return g_interrupted || (ready(Client::ncdc) && ready(Client::eiskalt));
        }, setupMs);
        if (!listed || g_interrupted)
            return QStringLiteral("the peers were not listed as active and sharing everything");
        return {};
    }

    QString startEiskalt()
    {
        return startEiskaltOnHub(m_eiskalt, m_home + QStringLiteral("/eiskalt"), nick(Client::eiskalt), false, m_downloads[Client::eiskalt],
                                 shared(Client::eiskalt), sharedFolder(Client::eiskalt), m_url, setupMs);
    }

    // A fresh daemon on the same settings (its hashes kept), on the hub and sharing everything.
    QString restartEiskalt()
    {
        m_eiskalt.stop();
        // Its queue and the lists it had go with it: the set is queued afresh, from a list fetched again.
        const QString config = m_home + QStringLiteral("/eiskalt");
        QFile::remove(config + QStringLiteral("/Queue.xml"));
        QDir(config + QStringLiteral("/FileLists")).removeRecursively();
        if (const QString failure = startEiskalt(); !failure.isEmpty())
            return failure;
        const QJsonObject hubAdd{{QStringLiteral("huburl"), m_url}, {QStringLiteral("enc"), QString()}};
        int rounds = 0;
        const bool listed = waitFor([&] {
            const auto &users = m_store->users().directory().users;
            const auto user = users.constFind(nick(Client::eiskalt));
            if (++rounds % 500 == 0 && user == users.cend())
                m_eiskalt.call(QStringLiteral("hub.add"), hubAdd);
            return g_interrupted || (user != users.cend() && !user->isPassive && user->share >= m_total[Client::eiskalt]);
        }, setupMs);
        return listed && !g_interrupted ? QString() : QStringLiteral("eiskaltdcpp-daemon was not listed again");
    }

    Outcome run(Direction d, const FileSet &set)
    {
        Outcome outcome;
        const std::vector<SourceFile> &files = m_sources.at(d.from).at(d.window ? set.windowFolder() : set.name);
        QElapsedTimer clock;
        std::optional<qint64> timedNs; // when the clock alone does not tell the time taken
        QString failure;
        StallMeter stalls;
        stalls.onTick = [](qint64 cpuNs, qint64 wallNs) { g_app->gapEnded(cpuNs, wallNs); };
        m_historyBefore = m_app->root->history().entries().size();
        if (d.to == Client::kestrix && d.window)
            failure = weDownloadThroughWindow(d.from, set, files, clock, stalls);
        else if (d.to == Client::kestrix)
            failure = weDownload(d.from, set, files, clock, stalls);
        else {
            qint64 lastArrivalNs = 0;
            failure = eiskaltDownloads(d.from, files, clock, &lastArrivalNs);
            // On a quiet machine ncdc closes its connection to the daemon mid-set (after about
            // 43 files of 1 MiB), and the daemon never closes its side (CLOSE-WAIT): one of its
            // threads spins at a full core, no file comes and every link after is refused. It is
            // started again and given the files that had not come, as many times as it takes; its
            // time is what it took up to its last file before each stop, plus the last part's,
            // and of each later part only the time from its first file on: the minutes it stood
            // still, its restarts and its waits for a new session are left out, so it starts once,
            // as we do. The row says in how many parts.
            int parts = 1;
            qint64 earlierNs = 0;
            qint64 firstArrivalNs = -1;
            while (failure.startsWith(QStringLiteral("eiskaltdcpp-daemon brought no file")) && !g_interrupted && parts < 12) {
                earlierNs += lastArrivalNs - (parts > 1 ? std::max<qint64>(firstArrivalNs, 0) : 0);
                const std::vector<SourceFile> left = notArrived(m_downloads[d.to], files);
                progress(failure + QStringLiteral("; starting eiskaltdcpp-daemon again for the %1 left").arg(left.size()));
                if (const QString again = restartEiskalt(); !again.isEmpty()) {
                    failure += QStringLiteral("; ") + again;
                    break;
                }
                ++parts;
                lastArrivalNs = 0;
                firstArrivalNs = -1;
                clock.invalidate();
                failure = eiskaltDownloads(d.from, left, clock, &lastArrivalNs, &firstArrivalNs);
            }
            if (parts > 1) {
                outcome.note = QStringLiteral("in %1 parts (the daemon stopped mid-set and was started again)").arg(parts);
                if (failure.isEmpty() && clock.isValid())
                    timedNs = earlierNs + clock.nsecsElapsed() - std::max<qint64>(firstArrivalNs, 0);
            }
        }
        const double seconds = timedNs ? double(*timedNs) / 1e9 : clock.isValid() ? double(clock.nsecsElapsed()) / 1e9 : 0;
        stalls.timer.stop();
        g_app->stopLogging();
        if (g_interrupted)
            failure = QStringLiteral("interrupted");
        const QString wrong = checkAndClear(m_downloads[d.to], files);
        ::sync();
        if (!failure.isEmpty() || !wrong.isEmpty()) {
            outcome.note = (outcome.note.isEmpty() ? QString() : outcome.note + QStringLiteral("; then ")) +
                           (failure.isEmpty() ? wrong : failure);
            return outcome;
        }
        outcome.filesPerSecond = double(files.size()) / seconds;
        if (d.to == Client::kestrix) {
            outcome.stallMs = stalls.worstMs();
            outcome.stallCpuMs = stalls.worstCpuMs();
            outcome.slices = g_app->worst();
            outcome.gaps = g_app->worstGaps();
            outcome.busiest = g_app->busiestGap();
        }
        return outcome;
    }

    void stop()
    {
        if (m_app) {
            m_app->quit(60000);
            m_app->close();
            m_app.reset();
        }
        m_eiskalt.stop();
        m_ncdc.stop();
    }

private:
    QString shared(Client c) const { return m_sourcesFolder + u'/' + sharedFolder(c); }

    // Every file queued through the store the window queues with, into our downloads folder.
    QString weDownload(Client from, const FileSet &set, const std::vector<SourceFile> &files, QElapsedTimer &clock,
                       StallMeter &stalls)
    {
        SingleDownloadStore &downloads = m_app->root->downloads();
        const QString folder = m_downloads[Client::kestrix];
        clock.start();
        // The bench queues file by file in one stretch of its own; the stalls counted are the
        // application's while it downloads.
        for (const SourceFile &f : files) {
            auto selection = SingleDownloadSelection::make(RemoteFileListSource{m_store->connectionID(), m_address, nick(from)},
                                                           u'/' + listFolder(from) + u'/' + set.name + u'/' + f.name, f.name,
                                                           f.size, f.tth);
            if (!selection)
                return QStringLiteral("no selection: ") + selection.error().errorDescription();
            downloads.enqueue(selection.value(), {}, folder + u'/' + f.name, std::nullopt);
        }
        return awaitOurs(files, stalls, StartMeter::afterLook);
    }

    // The set's folder from the source's list, as the window downloads it into our downloads
    // folder: the clock and the stall meter start at the list menu's action.
    QString weDownloadThroughWindow(Client from, const FileSet &set, const std::vector<SourceFile> &files,
                                    QElapsedTimer &clock, StallMeter &stalls)
    {
        QUuid list;
        if (QString failure = shelllive::openListFromSearch(*m_app, files[std::min<size_t>(6, files.size() - 1)].name, nick(from),
                                                            list, 60000);
            !failure.isEmpty())
            return failure;
        if (QString failure = shelllive::selectFolderInList(*m_app, list, set.windowFolder(), setupMs); !failure.isEmpty())
            return failure;
        // A person picks the menu's action in a list the window shows already, having clicked the
        // folder's row: the section's switch, the folder's rows, its selection and the list's
        // taking the focus are laid out and painted before the click, not in the action's first turn.
        if (SavedFileListPane *pane = shelllive::shownListPane(*m_app->window(), m_app->root->tabs(), list))
            pane->table().setFocus(Qt::MouseFocusReason);
        QTest::qWait(settleMs);
        const auto acting = [&] {
            stalls.start();
            g_app->startLogging();
            clock.start();
        };
        if (QString failure = shelllive::downloadSelectionFromMenu(*m_app, list, 30000, acting); !failure.isEmpty()) {
            clock.invalidate();
            return failure;
        }
        return awaitOurs(files, stalls, StartMeter::started);
    }

    // Until every one of `files` has left our queue and lies whole in our downloads folder; what
    // went wrong, empty when it went well. Whatever of them is left in the queue is taken out.
    // The stall meter stops once they have left the queue: the look at the folder is the bench's.
    // The stall meter runs already, or starts once the bench has looked at the queue it waits on.
    enum class StartMeter { started, afterLook };
    QString awaitOurs(const std::vector<SourceFile> &files, StallMeter &stalls, StartMeter start)
    {
        DownloadQueueStore &queue = m_app->root->downloadQueue();
        SingleDownloadStore &downloads = m_app->root->downloads();
        const QString folder = m_downloads[Client::kestrix];
        QSet<QString> names;
        for (const SourceFile &f : files)
            names.insert(f.name);
        const auto oursLeft = [&] {
            int left = 0;
            for (const DownloadQueueEntry &entry : queue.queue().entries())
                left += names.contains(entry.job.selection.remoteName);
            return left;
        };
        // The poll runs on the main thread the stall meter watches: a copy of every queue entry
        // and a walk of the folder took it for 10-20 ms at a time on a loaded machine, more than
        // the application's own slices. The entries are walked only once the queue holds no more
        // than the others it held at the start, and the folder only once ours have left.
        const qsizetype others = queue.queue().count() - oursLeft();
        // That look copies every entry of the queue: the bench's own work, not the application's.
        if (start == StartMeter::afterLook) {
            stalls.start();
            g_app->startLogging();
        }
        bool begun = false;
        bool left = false;
        QElapsedTimer waited;
        waited.start();
        const bool done = waitFor([&] {
            // Once begun, the live rows are not made again: they are the views' work, not the bench's.
            if (!begun)
                for (const DownloadQueueStore::LiveDownload &live : queue.liveDownloads())
                    begun = begun || live.received > 0;
            if (!begun)
                return waited.elapsed() > 120000;
            // The store takes a large folder into the queue in pieces: until every file of ours is
            // in the history, a queue without ours may just not hold the next piece yet.
            if (!left && (m_app->root->history().entries().size() < m_historyBefore + files.size() ||
                          queue.queue().count() > others || oursLeft() > 0))
                return false;
            if (!left) {
                stalls.timer.stop();
                g_app->stopLogging();
            }
            left = true;
            return allArrived(folder, files);
        }, directionMs);
        if (!done || !begun) {
            QStringList states;
            for (const DownloadQueueEntry &entry : queue.queue().entries())
                if (names.contains(entry.job.selection.remoteName))
                    states.append(entry.job.selection.remoteName + QStringLiteral(": ") + entry.problem.value_or(QStringLiteral("no problem told")));
            QSet<QUuid> ids;
            for (const DownloadQueueEntry &entry : queue.queue().entries())
                if (names.contains(entry.job.selection.remoteName))
                    ids.insert(entry.id());
            queue.remove(ids);
            return (begun ? QStringLiteral("not complete within %1 min (%2 left)").arg(directionMs / 60000).arg(ids.size())
                          : QStringLiteral("nothing received within 2 min")) +
                   QStringLiteral(" (") + states.mid(0, 3).join(QStringLiteral("; ")) + QStringLiteral(") ") +
                   downloads.message().value_or(QString());
        }
        return {};
    }

    // The daemon gets the user's list, then a magnet link per file; a queued file learns its
    // source when the daemon matches its queue against the lists it has.
    QString eiskaltDownloads(Client from, const std::vector<SourceFile> &files, QElapsedTimer &clock, qint64 *lastArrivalNs,
                             qint64 *firstArrivalNs = nullptr)
    {
        const QString folder = m_downloads[Client::eiskalt];
        return realpeers::eiskaltDownloads(m_eiskalt, m_home + QStringLiteral("/eiskalt"), m_url, nick(from), folder, files, clock,
                                           [&] { return allArrived(folder, files); }, directionMs, lastArrivalNs, firstArrivalNs);
    }

    QString m_home;
    QString m_url;
    std::vector<FileSet> m_sets;
    const std::map<Client, std::map<QString, std::vector<SourceFile>>> &m_sources;
    QString m_sourcesFolder;
    std::map<Client, QString> m_downloads;
    std::map<Client, qint64> m_total;
    interop::NcdcPeer m_ncdc;
    interop::EiskaltPeer m_eiskalt;
    std::unique_ptr<shelllive::LiveApp> m_app;
    HubBrowserStore *m_store = nullptr;
    QString m_address;
    size_t m_historyBefore = 0; // the history's records as a direction of ours starts
};

QString figure(const std::optional<double> &value, int decimals, const QString &suffix = {})
{
    return value ? QString::number(*value, 'f', decimals) + suffix : QStringLiteral("n/a");
}

void interrupted(int) { g_interrupted = 1; }

void printGaps(const FileSet &set, Direction d, const std::vector<SliceLogApplication::Gap> &gaps, std::ostream &out)
{
    out << "\nThe main thread's gaps that held the most CPU, " << set.label().toStdString() << ", " << label(d).toStdString()
        << " (cpu ms, wall ms, start in CLOCK_MONOTONIC seconds; then the events in the order they ran, each with its start):\n";
    for (const SliceLogApplication::Gap &gap : gaps) {
        out << QStringLiteral("  %1 %2  %3  (%4 events under 0.05 ms: %5 ms)\n")
                   .arg(double(gap.cpuNs) / 1e6, 6, 'f', 2)
                   .arg(double(gap.wallNs) / 1e6, 6, 'f', 2)
                   .arg(double(gap.startNs) / 1e9, 0, 'f', 6)
                   .arg(gap.smallEvents)
                   .arg(double(gap.smallCpuNs) / 1e6, 0, 'f', 2)
                   .toStdString();
        for (const SliceLogApplication::Slice &slice : gap.events)
            out << QStringLiteral("      %1 %2  %3  %4\n")
                       .arg(double(slice.cpuNs) / 1e6, 6, 'f', 2)
                       .arg(double(slice.wallNs) / 1e6, 6, 'f', 2)
                       .arg(double(slice.startNs) / 1e9, 0, 'f', 6)
                       .arg(slice.what)
                       .toStdString();
    }
    out.flush();
}

void printBusiest(const FileSet &set, Direction d, const SliceLogApplication::Gap &gap, std::ostream &out)
{
    out << "\nThe main thread's gap that held the most events, " << set.label().toStdString() << ", "
        << label(d).toStdString()
        << QStringLiteral(": %1 events, %2 ms CPU, %3 ms wall, at %4; its %5 events under 0.05 ms went to:\n")
               .arg(qsizetype(gap.smallEvents) + qsizetype(gap.events.size()))
               .arg(double(gap.cpuNs) / 1e6, 0, 'f', 2)
               .arg(double(gap.wallNs) / 1e6, 0, 'f', 2)
               .arg(double(gap.startNs) / 1e9, 0, 'f', 6)
               .arg(gap.smallEvents)
               .toStdString();
    for (const auto &[what, count] : gap.smallKinds)
        out << QStringLiteral("  %1  %2\n").arg(count, 6).arg(what).toStdString();
    out.flush();
}

void printSlices(const FileSet &set, Direction d, const std::vector<SliceLogApplication::Slice> &slices, std::ostream &out)
{
    out << "\nThe longest main-thread slices, " << set.label().toStdString() << ", " << label(d).toStdString()
        << " (cpu ms, wall ms, start and end in CLOCK_MONOTONIC seconds, what ran):\n";
    for (const SliceLogApplication::Slice &slice : slices)
        out << QStringLiteral("  %1 %2  %3 %4  %5\n")
                   .arg(double(slice.cpuNs) / 1e6, 6, 'f', 2)
                   .arg(double(slice.wallNs) / 1e6, 6, 'f', 2)
                   .arg(double(slice.startNs) / 1e9, 0, 'f', 6)
                   .arg(double(slice.startNs + slice.wallNs) / 1e9, 0, 'f', 6)
                   .arg(slice.what)
                   .toStdString();
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    const char *usage = "usage: bench_manyfiles   (KX_MANYFILES_QUICK=1 for the small sets; KX_MANYFILES_SETS=COUNTxSIZE,...\n"
                        "    with SIZE in bytes or with K or M, e.g. 500x16K,2000x16K,200x1M,100x4K; KX_MANYFILES_WINDOW=1\n"
                        "    to queue through the window as well; KX_MANYFILES_SLICES=N to print our N longest main-thread slices)\n";
    if (argc > 1) {
        std::cerr << usage;
        return 2;
    }
    const bool quick = qEnvironmentVariableIntValue("KX_MANYFILES_QUICK") != 0;
    const bool window = qEnvironmentVariableIntValue("KX_MANYFILES_WINDOW") != 0;
    std::vector<FileSet> sets{{QStringLiteral("small"), quick ? 200 : 2000, 16 * kib},
                              {QStringLiteral("large"), quick ? 20 : 200, 1024 * kib}};
    if (const QString asked = qEnvironmentVariable("KX_MANYFILES_SETS"); !asked.isEmpty()) {
        const auto chosen = parseSets(asked);
        if (!chosen) {
            std::cerr << "KX_MANYFILES_SETS: not a list of distinct sets: " << asked.toStdString() << '\n' << usage;
            return 2;
        }
        sets = *chosen;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, interrupted);
    std::signal(SIGTERM, interrupted);

    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kxbench-manyfiles-XXXXXX"));
    if (!scratch.isValid())
        return 1;
    kxtest::enterHome(scratch.path() + QStringLiteral("/home"));
    SliceLogApplication application(argc, argv, qEnvironmentVariableIntValue("KX_MANYFILES_SLICES"));
    g_app = &application;
    // The window's steps read its Russian texts.
    LanguageSelection::shared().select(AppLanguage::russian);

    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux", "eiskaltdcpp-daemon", "rhash"})) {
        std::cerr << "cannot run: " << why->toStdString() << '\n';
        return 1;
    }
    for (const char *helper : {"Hubwarden", "Treewarden"})
        if (!QFileInfo(kxtest::binDir() + u'/' + QLatin1String(helper)).isExecutable()) {
            std::cerr << helper << " is not built\n";
            return 1;
        }

    const QString sourcesFolder = scratch.path() + QStringLiteral("/sources");
    std::map<Client, std::map<QString, std::vector<SourceFile>>> sources;
    progress(QStringLiteral("writing the files to share"));
    for (Client c : {Client::ncdc, Client::eiskalt})
        for (const FileSet &set : sets) {
            QStringList folders{set.name};
            if (window)
                folders.append(set.windowFolder());
            for (const QString &folder : folders) {
                sources[c][folder] = makeSources(sourcesFolder + u'/' + sharedFolder(c) + u'/' + folder, c, set);
                if (sources[c][folder].empty()) {
                    std::cerr << "could not write the files to share\n";
                    return 1;
                }
            }
        }
    // Our share: one file, so that the peers see a sharing user.
    if (kxtest::writeRandomFile(sourcesFolder + u'/' + sharedFolder(Client::kestrix) + QStringLiteral("/ours.bin"), 64 * kib).size() != 39)
        return 1;

    hubtest::UhubProcess hub;
    if (!hub.start({})) {
        std::cerr << "uhub did not start\n";
        return 1;
    }
    const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());

    std::vector<Direction> directions{{Client::kestrix, Client::ncdc}, {Client::kestrix, Client::eiskalt}};
    if (window)
        directions.insert(directions.end(), {{Client::kestrix, Client::ncdc, true}, {Client::kestrix, Client::eiskalt, true}});
    directions.push_back({Client::eiskalt, Client::ncdc});
    const int pairIndex = int(directions.size()) - 1; // EiskaltDC++ ← ncdc, what ours are set beside
    std::map<QString, std::map<int, Outcome>> results;
    {
        Round round(scratch.path() + QStringLiteral("/round"), url, sets, sources, sourcesFolder);
        progress(QStringLiteral("starting the clients"));
        if (const QString failure = round.start(); !failure.isEmpty()) {
            progress(failure);
            for (const FileSet &set : sets)
                for (size_t i = 0; i < directions.size(); ++i)
                    results[set.name][int(i)] = Outcome{std::nullopt, std::nullopt, std::nullopt, failure.left(300), {}, {}, {}};
        } else {
            for (const FileSet &set : sets)
                for (size_t i = 0; i < directions.size() && !g_interrupted; ++i) {
                    progress(QStringLiteral("%1: %2").arg(set.label(), label(directions[i])));
                    results[set.name][int(i)] = round.run(directions[i], set);
                    const Outcome &o = results[set.name][int(i)];
                    progress(QStringLiteral("%1: %2: %3 files/s %4").arg(set.label(), label(directions[i]),
                                                                       figure(o.filesPerSecond, 1), o.note));
                    if (!o.slices.empty())
                        printSlices(set, directions[i], o.slices, std::cerr);
                    if (!o.gaps.empty())
                        printGaps(set, directions[i], o.gaps, std::cerr);
                    if (!o.gaps.empty())
                        printBusiest(set, directions[i], o.busiest, std::cerr);
                }
        }
        round.stop();
    }
    hub.stop();

    std::cout << "\nMany files on 127.0.0.1, plain connections, every file's SHA-256 checked. \"ratio\": our files/s over\n"
                 "EiskaltDC++ ← ncdc on the same set. \"stall\": the longest gap of a 1 ms timer on our main thread;\n"
                 "\"cpu\": the most CPU time the main thread spent within one gap. From the store the clock starts with the\n"
                 "first file queued and the stall is counted once all are; \"(window)\": both from the list menu's action on.\n\n";
    const auto cell = [](const QString &text, int width) { return text.rightJustified(width).toStdString(); };
    std::cout << QStringLiteral("set").leftJustified(16).toStdString() << QStringLiteral("direction").leftJustified(35).toStdString()
              << cell(QStringLiteral("files/s"), 10) << cell(QStringLiteral("ratio"), 8) << cell(QStringLiteral("stall ms"), 10)
              << cell(QStringLiteral("cpu ms"), 8) << '\n';
    QStringList notes;
    for (const FileSet &set : sets) {
        const auto &row = results[set.name];
        const auto pair = row.find(pairIndex);
        for (size_t i = 0; i < directions.size(); ++i) {
            const auto found = row.find(int(i));
            const Outcome none{std::nullopt, std::nullopt, std::nullopt, QStringLiteral("not run"), {}, {}, {}};
            const Outcome &o = found != row.end() ? found->second : none;
            std::optional<double> ratio;
            if (directions[i].to == Client::kestrix && o.filesPerSecond && pair != row.end() && pair->second.filesPerSecond)
                ratio = *o.filesPerSecond / *pair->second.filesPerSecond;
            std::cout << set.label().leftJustified(16).toStdString() << label(directions[i]).leftJustified(35).toStdString()
                      << cell(figure(o.filesPerSecond, 1), 10)
                      << cell(directions[i].to == Client::kestrix ? figure(ratio, 2, QStringLiteral("x")) : QStringLiteral("-"), 8)
                      << cell(directions[i].to == Client::kestrix ? figure(o.stallMs, 0) : QStringLiteral("-"), 10)
                      << cell(directions[i].to == Client::kestrix ? figure(o.stallCpuMs, 0) : QStringLiteral("-"), 8) << '\n';
            if (!o.note.isEmpty())
                notes.append(set.label() + QStringLiteral(", ") + label(directions[i]) + QStringLiteral(": ") + o.note);
        }
    }
    for (const QString &note : notes)
        std::cout << "  " << note.toStdString() << '\n';
    for (const FileSet &set : sets)
        for (size_t i = 0; i < directions.size(); ++i) {
            const auto found = results[set.name].find(int(i));
            if (found != results[set.name].end() && !found->second.slices.empty())
                printSlices(set, directions[i], found->second.slices, std::cout);
            if (found != results[set.name].end() && !found->second.gaps.empty())
                printGaps(set, directions[i], found->second.gaps, std::cout);
            if (found != results[set.name].end() && !found->second.gaps.empty())
                printBusiest(set, directions[i], found->second.busiest, std::cout);
        }
    std::cout.flush();
    return g_interrupted ? 130 : 0;
}
