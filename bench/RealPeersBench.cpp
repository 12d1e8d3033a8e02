// Transfer speed against real peers on 127.0.0.1: uhub, ncdc and eiskaltdcpp-daemon, each in
// folders of its own, and our side as the application the executable makes. Every way between
// the three clients is timed with plain and with TLS client-to-client connections: eight files
// (1 GiB in all unless --size-mib says less) go from one client to another, every received
// file's SHA-256 is checked against its source, and a table of MiB/s is printed with our
// directions' ratio to the same work done by the other peer, and our CPU time per MiB.
//
// We download through the store the window queues with and serve uploads from our share; ncdc
// downloads a whole folder from a user's list, eiskaltdcpp-daemon a magnet link per file once it
// has the user's list. A direction that does not finish within its bound prints "n/a" and the
// reason, and the rest still runs.
#include "BrindleApp/downloads/SingleDownloadSelection.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "Hubwarden/support/UhubProcess.h"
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

#include <array>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace realpeers;

constexpr int fileCount = 8;
constexpr qint64 mib = qint64(1) << 20;
// Every wait is bounded: a direction, a peer's hashing, a list.
constexpr int directionMs = 10 * 60 * 1000;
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
    case Client::kestrix: return QStringLiteral("kxbench");
    case Client::ncdc: return QStringLiteral("ncbench");
    case Client::eiskalt: return QStringLiteral("ekbench");
    }
    return {};
}
// The folder each client shares.
QString sharedFolder(Client c) { return QStringLiteral("bench_") + nick(c); }
// The name the client's list gives that folder at its top (ncdc's share is named "files").
QString listFolder(Client c) { return c == Client::ncdc ? QStringLiteral("files") : sharedFolder(c); }

struct Direction {
    Client to;
    Client from;
};
// The order of the table; each one of ours is set against the peer pair doing the same work.
constexpr std::array<Direction, 6> directions{{{Client::kestrix, Client::ncdc},
                                               {Client::eiskalt, Client::ncdc},
                                               {Client::kestrix, Client::eiskalt},
                                               {Client::ncdc, Client::eiskalt},
                                               {Client::ncdc, Client::kestrix},
                                               {Client::eiskalt, Client::kestrix}}};

std::optional<Direction> pairOf(Direction d)
{
    if (d.to == Client::kestrix)
        return Direction{Client::eiskalt == d.from ? Client::ncdc : Client::eiskalt, d.from};
    if (d.from == Client::kestrix)
        return Direction{d.to, d.to == Client::ncdc ? Client::eiskalt : Client::ncdc};
    return std::nullopt;
}

QString label(Direction d) { return title(d.to) + QStringLiteral(" ← ") + title(d.from); }

// With --only, just the directions from that peer to us run (and are printed); a whole table
// takes an hour, one peer's two directions minutes.
std::optional<Client> g_onlyFrom;
bool selected(Direction d) { return !g_onlyFrom || (d.to == Client::kestrix && d.from == *g_onlyFrom); }

struct Outcome {
    std::optional<double> mibPerSecond;
    std::optional<double> cpuMsPerMiB;
    QString note; // why there is no figure, or what to know about it
};

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void progress(const QString &line) { std::cerr << "[realpeers] " << line.toStdString() << std::endl; }

// Eight random files for `who` to share, with their digests.
std::vector<SourceFile> makeSources(const QString &folder, Client who, qint64 fileSize)
{
    std::vector<SourceFile> files;
    for (int i = 1; i <= fileCount; ++i) {
        SourceFile f;
        f.name = QStringLiteral("kxbench_%1_%2.bin").arg(nick(who)).arg(i);
        f.size = fileSize;
        const QString path = folder + u'/' + f.name;
        f.tth = kxtest::writeRandomFile(path, fileSize);
        f.sha256 = kxtest::sha256(path);
        if (f.tth.size() != 39 || f.sha256.isEmpty())
            return {};
        files.push_back(f);
    }
    return files;
}

// Where a file named `name` is below `folder` now, or empty.
QString findBelow(const QString &folder, const QString &name)
{
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

bool allArrived(const QString &folder, const std::vector<SourceFile> &files)
{
    for (const SourceFile &f : files) {
        const QString path = findBelow(folder, f.name);
        if (path.isEmpty() || QFileInfo(path).size() != f.size)
            return false;
    }
    return true;
}

// Empty when every file below `folder` has its source's SHA-256; then they are removed.
QString checkAndClear(const QString &folder, const std::vector<SourceFile> &files)
{
    QString problem;
    for (const SourceFile &f : files) {
        const QString path = findBelow(folder, f.name);
        if (path.isEmpty())
            problem += f.name + QStringLiteral(" missing; ");
        else if (kxtest::sha256(path) != f.sha256)
            problem += f.name + QStringLiteral(" differs from its source; ");
    }
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return problem;
}

// One run of every direction with the three clients started for it, plain or TLS.
class Round {
public:
    Round(const QString &home, const QString &url, bool tls, const std::map<Client, std::vector<SourceFile>> &sources,
          const QString &sourcesFolder)
        : m_home(home), m_url(url), m_tls(tls), m_sources(sources), m_sourcesFolder(sourcesFolder)
    {
        for (Client c : {Client::kestrix, Client::ncdc, Client::eiskalt}) {
            m_downloads[c] = home + QStringLiteral("/downloads-") + nick(c);
            QDir().mkpath(m_downloads[c]);
        }
        m_total = 0;
        for (const SourceFile &f : sources.at(Client::kestrix))
            m_total += f.size;
    }
    ~Round() { stop(); }

    // Empty once every client is up, sharing, and on the hub seeing the others.
    QString start()
    {
        // ncdc, listening on 127.0.0.1.
        QStringList ncdcExtra{QStringLiteral("/set download_dir ") + m_downloads[Client::ncdc]};
        if (m_tls)
            ncdcExtra.append(QStringLiteral("/set tls_policy prefer"));
        QStringList ncdcNames;
        for (const SourceFile &f : m_sources.at(Client::ncdc))
            ncdcNames.append(f.name);
        progress(QStringLiteral("ncdc hashes its share"));
        if (!interop::startSharingFolder(m_ncdc, m_home + QStringLiteral("/ncdc"), shared(Client::ncdc), nick(Client::ncdc), ncdcNames,
                                         ncdcExtra))
            return QStringLiteral("ncdc did not share its files: ") + m_ncdc.screen();
        m_ncdc.type(QStringLiteral("/open bench ") + m_url);

        // eiskaltdcpp-daemon, active on 127.0.0.1; it offers its files once it has hashed them.
        progress(QStringLiteral("eiskaltdcpp-daemon hashes its share"));
        if (const QString failure = startEiskaltOnHub(m_eiskalt, m_home + QStringLiteral("/eiskalt"), nick(Client::eiskalt), m_tls,
                                                 m_downloads[Client::eiskalt], shared(Client::eiskalt), sharedFolder(Client::eiskalt),
                                                 m_url, setupMs);
            !failure.isEmpty())
            return failure;
        const QJsonObject hubAdd{{QStringLiteral("huburl"), m_url}, {QStringLiteral("enc"), QString()}};

        // Our side: the application with its share hashed, its downloads folder, the TLS choice.
        progress(QStringLiteral("KestrixDC hashes its share"));
        // A profile of its own as well: what the other round downloaded is not "downloaded before".
        kxtest::enterHome(m_home + QStringLiteral("/home"));
        m_app = std::make_unique<shelllive::LiveApp>(kxtest::binDir() + QStringLiteral("/Hubwarden"),
                                                     shelllive::LiveSetup{m_home + QStringLiteral("/kestrix-settings"), true});
        if (!m_app->window())
            return QStringLiteral("the application has no window");
        m_app->root->hubs().setRequireTLS(m_tls);
        m_app->root->downloadQueue().setDownloadRoot(m_downloads[Client::kestrix]);
        ShareStore &share = m_app->root->share();
        if (!share.addFolder(shared(Client::kestrix)).ok())
            return QStringLiteral("our share refused its folder");
        if (!waitFor([&] { return share.catalog() && share.catalog()->fileCount() == fileCount && !share.isRunning() && !share.isWriting(); },
                     setupMs))
            return QStringLiteral("our share was not hashed: ") + share.phase().text;

        const auto opened = m_app->root->hubs().connect(m_url, nick(Client::kestrix), QString(), HubTextEncoding::utf8, false, true);
        if (!opened.ok())
            return QStringLiteral("the hub could not be opened");
        m_store = opened.value();
        if (!waitFor([&] { return m_store->isConnected(); }, 40000))
            return QStringLiteral("not connected to the hub: ") + m_store->status();
        m_address = m_store->activeAddress()->canonicalURL();
        // Both peers listen and show their whole share (with TLS when it is asked for).
        int rounds = 0;
        const auto ready = [&](Client c) {
            const auto &users = m_store->users().directory().users;
            const auto user = users.constFind(nick(c));
            return user != users.cend() && !user->isPassive && user->share >= m_total && (!m_tls || user->speaksTLS);
        };
        const bool listed = shelllive::waitForActivePeer(*m_store, m_ncdc, nick(Client::ncdc), [&] {
            if (++rounds % 500 == 0) {
                // The daemon sometimes misses its first connection, or tells an older share.
                if (!m_store->users().directory().users.contains(nick(Client::eiskalt)))
                    m_eiskalt.call(QStringLiteral("hub.add"), hubAdd);
                else if (!ready(Client::eiskalt))
                    m_eiskalt.refreshShare();
            }
            // A peer whose directions do not run need not be ready: its slow start fails nothing.
            return g_interrupted || ((ready(Client::ncdc) || g_onlyFrom == Client::eiskalt) &&
                                     (ready(Client::eiskalt) || g_onlyFrom == Client::ncdc));
        }, setupMs);
        if (!listed || g_interrupted)
            return QStringLiteral("the peers were not listed as active and sharing everything: ") +
                   QStringList(m_store->users().directory().users.keys()).join(u',');
        return {};
    }

    Outcome run(Direction d)
    {
        Outcome outcome;
        const std::vector<SourceFile> &files = m_sources.at(d.from);
        const double cpuBefore = cpuSeconds();
        QElapsedTimer clock;
        QString failure;
        switch (d.to) {
        case Client::kestrix: failure = weDownload(d.from, files, clock); break;
        case Client::ncdc: failure = ncdcDownloads(d.from, files, clock); break;
        case Client::eiskalt: failure = eiskaltDownloads(d.from, files, clock); break;
        }
        const double seconds = clock.isValid() ? double(clock.nsecsElapsed()) / 1e9 : 0;
        const double cpu = cpuSeconds() - cpuBefore;
        if (g_interrupted)
            failure = QStringLiteral("interrupted");
        const QString wrong = checkAndClear(m_downloads[d.to], files);
        // The next direction starts with no write-back of this one still going: otherwise the
        // later of two directions into one client pays for the earlier one's disk writes.
        ::sync();
        if (!failure.isEmpty()) {
            outcome.note = failure;
            return outcome;
        }
        if (!wrong.isEmpty()) {
            outcome.note = wrong;
            return outcome;
        }
        const double total = double(fileCount) * double(files.front().size) / double(mib);
        outcome.mibPerSecond = total / seconds;
        if (d.to == Client::kestrix || d.from == Client::kestrix)
            outcome.cpuMsPerMiB = cpu * 1000 / total;
        if (d.from == Client::kestrix)
            outcome.note = uploadSecurity(d.to);
        else if (d.to == Client::kestrix)
            outcome.note = m_downloadSecurity;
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
    QString weDownload(Client from, const std::vector<SourceFile> &files, QElapsedTimer &clock)
    {
        DownloadQueueStore &queue = m_app->root->downloadQueue();
        SingleDownloadStore &downloads = m_app->root->downloads();
        const QString folder = m_downloads[Client::kestrix];
        bool plain = false, secure = false;
        const auto notePeers = [&] {
            for (const DownloadQueueStore::LiveDownload &live : queue.liveDownloads())
                for (const SingleDownloadRunner::Connection &c : live.connections)
                    if (c.phase == SingleDownloadRunner::Connection::Phase::transferring)
                        (c.secure ? secure : plain) = true;
        };
        QObject watching;
        QObject::connect(&queue, &DownloadQueueStore::willChange, &watching, notePeers);
        clock.start();
        for (const SourceFile &f : files) {
            auto selection = SingleDownloadSelection::make(RemoteFileListSource{m_store->connectionID(), m_address, nick(from)},
                                                           u'/' + listFolder(from) + u'/' + f.name, f.name, f.size, f.tth);
            if (!selection)
                return QStringLiteral("no selection: ") + selection.error().errorDescription();
            downloads.enqueue(selection.value(), {}, folder + u'/' + f.name, std::nullopt);
        }
        const auto ours = [&] {
            QSet<QUuid> ids;
            for (const DownloadQueueEntry &entry : queue.queue().entries())
                for (const SourceFile &f : files)
                    if (entry.job.selection.remoteName == f.name)
                        ids.insert(entry.id());
            return ids;
        };
        // A download that has not begun to receive within two minutes will not.
        bool begun = false;
        QElapsedTimer waited;
        waited.start();
        const bool done = waitFor([&] {
            notePeers();
            for (const DownloadQueueStore::LiveDownload &live : queue.liveDownloads())
                begun = begun || live.received > 0;
            return (ours().isEmpty() && allArrived(folder, files)) || (!begun && waited.elapsed() > 120000);
        }, directionMs);
        if (!done || !begun) {
            // What the queue says of each file it still holds.
            QStringList states;
            for (const DownloadQueueEntry &entry : queue.queue().entries())
                if (ours().contains(entry.id()))
                    states.append(entry.job.selection.remoteName + QStringLiteral(": ") + entry.problem.value_or(QStringLiteral("no problem told")));
            for (const DownloadQueueStore::LiveDownload &live : queue.liveDownloads())
                states.append(live.name + QStringLiteral(" ") + live.status);
            queue.remove(ours());
            return (begun ? QStringLiteral("not complete within %1 min").arg(directionMs / 60000)
                          : QStringLiteral("nothing received within 2 min")) +
                   QStringLiteral(" (") + states.mid(0, 3).join(QStringLiteral("; ")) + QStringLiteral(") ") +
                   downloads.message().value_or(QString());
        }
        m_downloadSecurity = secure == m_tls && plain != m_tls ? QString()
                                                               : QStringLiteral("connections were %1 (plain %2, TLS %3)")
                                                                     .arg(m_tls ? QStringLiteral("not all TLS") : QStringLiteral("not all plain"))
                                                                     .arg(plain)
                                                                     .arg(secure);
        return {};
    }

    // Our uploads to `to`: each connection plain or TLS as the round asks.
    QString uploadSecurity(Client to) const
    {
        bool plain = false, secure = false;
        for (const UploadRecord &record : m_app->root->uploadServer().records())
            if (record.peer == nick(to))
                (record.secure ? secure : plain) = true;
        if (secure == m_tls && plain != m_tls)
            return {};
        return QStringLiteral("uploads were %1").arg(m_tls ? QStringLiteral("not all TLS") : QStringLiteral("not all plain"));
    }

    // ncdc fetches the user's list anew; its tab opens third, behind the main and the hub tab,
    // without the focus. There "d" downloads the list's one top folder, the shared one.
    QString ncdcDownloads(Client from, const std::vector<SourceFile> &files, QElapsedTimer &clock)
    {
        m_ncdc.key(QStringLiteral("M-2")); // commands are typed on the hub tab
        m_ncdc.type(QStringLiteral("/browse -f ") + nick(from));
        if (!waitFor([&] {
                m_ncdc.key(QStringLiteral("M-3"));
                const QString screen = m_ncdc.screen();
                return screen.contains(QStringLiteral("Browsing file list of ") + nick(from)) && screen.contains(u'/' + listFolder(from))
                       && screen.contains(QStringLiteral("%1 items,").arg(fileCount));
            }, 60000))
            return QStringLiteral("ncdc did not show the list: ") + m_ncdc.screen().simplified().right(300);
        clock.start();
        m_ncdc.key(QStringLiteral("d"));
        const bool done = waitFor([&] { return allArrived(m_downloads[Client::ncdc], files); }, directionMs);
        m_ncdc.key(QStringLiteral("M-c")); // closes the list's tab
        return done ? QString() : QStringLiteral("not complete within %1 min").arg(directionMs / 60000);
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
    bool m_tls;
    const std::map<Client, std::vector<SourceFile>> &m_sources;
    QString m_sourcesFolder;
    std::map<Client, QString> m_downloads;
    qint64 m_total = 0;
    interop::NcdcPeer m_ncdc;
    interop::EiskaltPeer m_eiskalt;
    std::unique_ptr<shelllive::LiveApp> m_app;
    HubBrowserStore *m_store = nullptr;
    QString m_address;
    QString m_downloadSecurity;
};

QString figure(const std::optional<double> &value, int decimals, const QString &suffix = {})
{
    return value ? QString::number(*value, 'f', decimals) + suffix : QStringLiteral("n/a");
}

void printTable(const std::map<bool, std::map<int, Outcome>> &results, qint64 totalMiB)
{
    const auto indexOf = [](Direction d) {
        for (size_t i = 0; i < directions.size(); ++i)
            if (directions[i].to == d.to && directions[i].from == d.from)
                return int(i);
        return -1;
    };
    std::cout << "\nReal peers on 127.0.0.1: " << fileCount << " files, " << totalMiB
              << " MiB each way, every file's SHA-256 checked. \"vs pair\": our MiB/s over the peer pair's doing the same\n"
                 "(KestrixDC ← X over EiskaltDC++/ncdc ← X; X ← KestrixDC over X ← ncdc/EiskaltDC++). CPU: this process, ms per MiB.\n\n";
    const auto cell = [](const QString &text, int width) { return text.rightJustified(width).toStdString(); };
    std::cout << QStringLiteral("direction").leftJustified(26).toStdString() << cell(QStringLiteral("plain MiB/s"), 12)
              << cell(QStringLiteral("vs pair"), 9) << cell(QStringLiteral("CPU"), 8) << cell(QStringLiteral("TLS MiB/s"), 12)
              << cell(QStringLiteral("vs pair"), 9) << cell(QStringLiteral("CPU"), 8) << "   pair\n";
    QStringList notes;
    for (size_t i = 0; i < directions.size(); ++i) {
        const Direction d = directions[i];
        if (!selected(d))
            continue;
        std::cout << label(d).leftJustified(26).toStdString();
        for (bool tls : {false, true}) {
            const auto found = results.find(tls);
            const Outcome none{std::nullopt, std::nullopt, QStringLiteral("not run")};
            const Outcome &o = found != results.end() && found->second.count(int(i)) ? found->second.at(int(i)) : none;
            std::optional<double> ratio;
            if (const auto pair = pairOf(d); pair && o.mibPerSecond && found != results.end()) {
                const auto other = found->second.find(indexOf(*pair));
                if (other != found->second.end() && other->second.mibPerSecond)
                    ratio = *o.mibPerSecond / *other->second.mibPerSecond;
            }
            std::cout << cell(figure(o.mibPerSecond, 1), 12) << cell(pairOf(d) ? figure(ratio, 2, QStringLiteral("x")) : QStringLiteral("-"), 9)
                      << cell(d.to == Client::kestrix || d.from == Client::kestrix ? figure(o.cpuMsPerMiB, 2) : QStringLiteral("-"), 8);
            if (!o.note.isEmpty())
                notes.append(label(d) + (tls ? QStringLiteral(" (TLS): ") : QStringLiteral(" (plain): ")) + o.note);
        }
        if (const auto pair = pairOf(d))
            std::cout << "   " << label(*pair).toStdString();
        std::cout << '\n';
    }
    for (const QString &note : notes)
        std::cout << "  " << note.toStdString() << '\n';
    std::cout.flush();
}

void interrupted(int) { g_interrupted = 1; }

} // namespace

int main(int argc, char **argv)
{
    qint64 sizeMiB = 1024;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--size-mib" && i + 1 < argc) {
            sizeMiB = QByteArray(argv[++i]).toLongLong();
        } else if (arg == "--only" && i + 1 < argc && (QByteArray(argv[i + 1]) == "ncdc" || QByteArray(argv[i + 1]) == "eiskalt")) {
            g_onlyFrom = QByteArray(argv[++i]) == "ncdc" ? Client::ncdc : Client::eiskalt;
        } else {
            std::cerr << "usage: bench_realpeers [--size-mib N] [--only ncdc|eiskalt]   (N MiB each way in " << fileCount
                      << " files, at least " << fileCount << "; 1024 by default; --only: just that peer's directions to us)\n";
            return 2;
        }
    }
    if (sizeMiB < fileCount) {
        std::cerr << "--size-mib must be at least " << fileCount << '\n';
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, interrupted);
    std::signal(SIGTERM, interrupted);

    // Everything the run writes, the peers' folders and our profile included, stays below one
    // temporary folder removed at the end.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kxbench-realpeers-XXXXXX"));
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

    const qint64 fileSize = sizeMiB * mib / fileCount;
    const QString sourcesFolder = scratch.path() + QStringLiteral("/sources");
    std::map<Client, std::vector<SourceFile>> sources;
    progress(QStringLiteral("writing %1 files of %2 MiB for each client").arg(fileCount).arg(double(fileSize) / double(mib)));
    for (Client c : {Client::kestrix, Client::ncdc, Client::eiskalt}) {
        sources[c] = makeSources(sourcesFolder + u'/' + sharedFolder(c), c, fileSize);
        if (sources[c].empty()) {
            std::cerr << "could not write the files to share\n";
            return 1;
        }
    }

    hubtest::UhubProcess hub;
    if (!hub.start({})) {
        std::cerr << "uhub did not start\n";
        return 1;
    }
    const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());

    std::map<bool, std::map<int, Outcome>> results;
    for (bool tls : {false, true}) {
        if (g_interrupted)
            break;
        const QString mode = tls ? QStringLiteral("TLS") : QStringLiteral("plain");
        Round pass(scratch.path() + u'/' + mode, url, tls, sources, sourcesFolder);
        progress(QStringLiteral("%1: starting the clients").arg(mode));
        if (const QString failure = pass.start(); !failure.isEmpty()) {
            progress(mode + QStringLiteral(": ") + failure);
            for (size_t i = 0; i < directions.size(); ++i)
                results[tls][int(i)] = Outcome{std::nullopt, std::nullopt, failure.left(300)};
            continue;
        }
        for (size_t i = 0; i < directions.size() && !g_interrupted; ++i) {
            if (!selected(directions[i]))
                continue;
            progress(QStringLiteral("%1: %2").arg(mode, label(directions[i])));
            results[tls][int(i)] = pass.run(directions[i]);
            const Outcome &o = results[tls][int(i)];
            progress(QStringLiteral("%1: %2: %3 MiB/s %4").arg(mode, label(directions[i]), figure(o.mibPerSecond, 1), o.note));
        }
        pass.stop();
    }
    hub.stop();
    printTable(results, sizeMiB);
    return g_interrupted ? 130 : 0;
}
