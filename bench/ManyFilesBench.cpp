// Many small files against real peers on 127.0.0.1: uhub, ncdc and eiskaltdcpp-daemon, each in
// folders of its own, and our side as the application the executable makes (its download queue,
// scheduler, runner, history and tree helper). Two sets of random files, 2,000 × 16 KiB and
// 200 × 1 MiB (200 × 16 KiB and 20 × 1 MiB with KX_MANYFILES_QUICK=1), go from ncdc and from
// EiskaltDC++ to us, and from ncdc to EiskaltDC++ in the same run; every received file's SHA-256
// is checked against its source. The table gives files per second, our ratio to EiskaltDC++ ←
// ncdc on the same set, and the longest gap of a 1 ms timer on our main thread while we download
// (once every file is queued)
// (beside it the most CPU time the main thread spent within one gap: on a loaded machine a gap
// is also time the thread waited for a processor).
//
// Plain client connections only. A direction that does not finish within its bound prints "n/a"
// and the reason, and the rest still runs. Everything started is stopped at the end.
#include "BrindleApp/downloads/SingleDownloadSelection.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/share/ShareStore.h"
#include "Hubwarden/support/UhubProcess.h"
#include "StallMeter.h"
#include "RealPeersSupport.h"
#include "support/FileDigests.h"
#include "support/TestEnv.h"

#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "BrindleApp/ui/shell/live/ConnectWindowTyping.h"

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
    QString name; // the folder it is shared in
    int count = 0;
    qint64 size = 0;
    QString label() const
    {
        return size >= 1024 * kib ? QStringLiteral("%1 × %2 MiB").arg(count).arg(size / (1024 * kib))
                                  : QStringLiteral("%1 × %2 KiB").arg(count).arg(size / kib);
    }
};

struct Direction {
    Client to;
    Client from;
};
QString label(Direction d) { return title(d.to) + QStringLiteral(" ← ") + title(d.from); }

struct Outcome {
    std::optional<double> filesPerSecond;
    std::optional<double> stallMs; // ours only
    std::optional<double> stallCpuMs; // the main thread's own time within its longest-working gap
    QString note;
};

void progress(const QString &line) { std::cerr << "[manyfiles] " << line.toStdString() << std::endl; }

std::vector<SourceFile> makeSources(const QString &folder, Client who, const FileSet &set)
{
    std::vector<SourceFile> files;
    for (int i = 1; i <= set.count; ++i) {
        SourceFile f;
        f.name = QStringLiteral("kxmany_%1_%2_%3.bin").arg(nick(who), set.name).arg(i);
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
        if (const QString failure = startEiskaltSharing(m_eiskalt, m_home + QStringLiteral("/eiskalt"), nick(Client::eiskalt), false,
                                                   m_downloads[Client::eiskalt], shared(Client::eiskalt), sharedFolder(Client::eiskalt),
                                                   setupMs);
            !failure.isEmpty())
            return failure;
        const QJsonObject hubAdd{{QStringLiteral("huburl"), m_url}, {QStringLiteral("enc"), QString()}};
        m_eiskalt.call(QStringLiteral("hub.add"), hubAdd);

        progress(QStringLiteral("KestrixDC starts"));
        kxtest::enterHome(m_home + QStringLiteral("/home"));
        m_app = std::make_unique<shelllive::LiveApp>(kxtest::binDir() + QStringLiteral("/Hubwarden"),
                                                     shelllive::LiveSetup{m_home + QStringLiteral("/kestrix-settings"), true});
        if (!m_app->window())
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

    Outcome run(Direction d, const FileSet &set)
    {
        Outcome outcome;
        const std::vector<SourceFile> &files = m_sources.at(d.from).at(set.name);
        QElapsedTimer clock;
        QString failure;
        StallMeter stalls;
        if (d.to == Client::kestrix)
            failure = weDownload(d.from, set, files, clock, stalls);
        else
            failure = eiskaltDownloads(d.from, files, clock);
        const double seconds = clock.isValid() ? double(clock.nsecsElapsed()) / 1e9 : 0;
        stalls.timer.stop();
        if (g_interrupted)
            failure = QStringLiteral("interrupted");
        const QString wrong = checkAndClear(m_downloads[d.to], files);
        ::sync();
        if (!failure.isEmpty() || !wrong.isEmpty()) {
            outcome.note = failure.isEmpty() ? wrong : failure;
            return outcome;
        }
        outcome.filesPerSecond = double(files.size()) / seconds;
        if (d.to == Client::kestrix) {
            outcome.stallMs = stalls.worstMs();
            outcome.stallCpuMs = stalls.worstCpuMs();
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
        DownloadQueueStore &queue = m_app->root->downloadQueue();
        SingleDownloadStore &downloads = m_app->root->downloads();
        const QString folder = m_downloads[Client::kestrix];
        QSet<QString> names;
        for (const SourceFile &f : files)
            names.insert(f.name);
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
        stalls.start();
        const auto oursLeft = [&] {
            int left = 0;
            for (const DownloadQueueEntry &entry : queue.queue().entries())
                left += names.contains(entry.job.selection.remoteName);
            return left;
        };
        bool begun = false;
        QElapsedTimer waited;
        waited.start();
        const bool done = waitFor([&] {
            for (const DownloadQueueStore::LiveDownload &live : queue.liveDownloads())
                begun = begun || live.received > 0;
            return (oursLeft() == 0 && allArrived(folder, files)) || (!begun && waited.elapsed() > 120000);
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
    QString eiskaltDownloads(Client from, const std::vector<SourceFile> &files, QElapsedTimer &clock)
    {
        const QString folder = m_downloads[Client::eiskalt];
        return realpeers::eiskaltDownloads(m_eiskalt, m_home + QStringLiteral("/eiskalt"), m_url, nick(from), folder, files, clock,
                                           [&] { return allArrived(folder, files); }, directionMs);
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
};

QString figure(const std::optional<double> &value, int decimals, const QString &suffix = {})
{
    return value ? QString::number(*value, 'f', decimals) + suffix : QStringLiteral("n/a");
}

void interrupted(int) { g_interrupted = 1; }

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        std::cerr << "usage: bench_manyfiles   (KX_MANYFILES_QUICK=1 for the small sets)\n";
        return 2;
    }
    const bool quick = qEnvironmentVariableIntValue("KX_MANYFILES_QUICK") != 0;
    const std::vector<FileSet> sets{{QStringLiteral("small"), quick ? 200 : 2000, 16 * kib},
                                    {QStringLiteral("large"), quick ? 20 : 200, 1024 * kib}};
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, interrupted);
    std::signal(SIGTERM, interrupted);

    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kxbench-manyfiles-XXXXXX"));
    if (!scratch.isValid())
        return 1;
    kxtest::enterHome(scratch.path() + QStringLiteral("/home"));
    QApplication application(argc, argv);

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
            sources[c][set.name] = makeSources(sourcesFolder + u'/' + sharedFolder(c) + u'/' + set.name, c, set);
            if (sources[c][set.name].empty()) {
                std::cerr << "could not write the files to share\n";
                return 1;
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

    const std::vector<Direction> directions{{Client::kestrix, Client::ncdc}, {Client::kestrix, Client::eiskalt},
                                            {Client::eiskalt, Client::ncdc}};
    std::map<QString, std::map<int, Outcome>> results;
    {
        Round round(scratch.path() + QStringLiteral("/round"), url, sets, sources, sourcesFolder);
        progress(QStringLiteral("starting the clients"));
        if (const QString failure = round.start(); !failure.isEmpty()) {
            progress(failure);
            for (const FileSet &set : sets)
                for (size_t i = 0; i < directions.size(); ++i)
                    results[set.name][int(i)] = Outcome{std::nullopt, std::nullopt, std::nullopt, failure.left(300)};
        } else {
            for (const FileSet &set : sets)
                for (size_t i = 0; i < directions.size() && !g_interrupted; ++i) {
                    progress(QStringLiteral("%1: %2").arg(set.label(), label(directions[i])));
                    results[set.name][int(i)] = round.run(directions[i], set);
                    const Outcome &o = results[set.name][int(i)];
                    progress(QStringLiteral("%1: %2: %3 files/s %4").arg(set.label(), label(directions[i]),
                                                                       figure(o.filesPerSecond, 1), o.note));
                }
        }
        round.stop();
    }
    hub.stop();

    std::cout << "\nMany files on 127.0.0.1, plain connections, every file's SHA-256 checked. \"ratio\": our files/s over\n"
                 "EiskaltDC++ ← ncdc on the same set. \"stall\": the longest gap of a 1 ms timer on our main thread;\n"
                 "\"cpu\": the most CPU time the main thread spent within one gap.\n\n";
    const auto cell = [](const QString &text, int width) { return text.rightJustified(width).toStdString(); };
    std::cout << QStringLiteral("set").leftJustified(16).toStdString() << QStringLiteral("direction").leftJustified(26).toStdString()
              << cell(QStringLiteral("files/s"), 10) << cell(QStringLiteral("ratio"), 8) << cell(QStringLiteral("stall ms"), 10)
              << cell(QStringLiteral("cpu ms"), 8) << '\n';
    QStringList notes;
    for (const FileSet &set : sets) {
        const auto &row = results[set.name];
        const auto pair = row.find(2);
        for (size_t i = 0; i < directions.size(); ++i) {
            const auto found = row.find(int(i));
            const Outcome none{std::nullopt, std::nullopt, std::nullopt, QStringLiteral("not run")};
            const Outcome &o = found != row.end() ? found->second : none;
            std::optional<double> ratio;
            if (directions[i].to == Client::kestrix && o.filesPerSecond && pair != row.end() && pair->second.filesPerSecond)
                ratio = *o.filesPerSecond / *pair->second.filesPerSecond;
            std::cout << set.label().leftJustified(16).toStdString() << label(directions[i]).leftJustified(26).toStdString()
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
    std::cout.flush();
    return g_interrupted ? 130 : 0;
}
