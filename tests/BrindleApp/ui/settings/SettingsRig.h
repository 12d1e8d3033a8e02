/*
 * Builds a complete set of stores for the settings window inside one temporary folder and hands
 * them over as a bundle of borrowed pointers. The real stores and most of the fakes share a single
 * settings object, so a change made through a pane can be read back from the file by a separate
 * reader. The fakes hold plain public fields that a test may preset or inspect, and their setters
 * announce changes with the signal the panes listen to. The rig has to outlive any window built
 * from it, and its destructor stops the queue store before the members go.
 */
#pragma once
// Every store the settings window edits, on a temporary settings folder: the real stores where
// they can run headless, small fakes for the rest (they keep what they are told under their
// owners' keys, so a test reads the settings file the same way for all of them).
#include "BrindleApp/foundation/SessionLog.h"
#include "BrindleApp/foundation/SessionNotifications.h"
#include "BrindleApp/hublink/HubPinStore.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/hubs/ChatFilterStore.h"
#include "BrindleApp/peers/IPFilterRules.h"
#include "BrindleApp/peers/IPFilterStore.h"
#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/settings/SettingsSources.h"
#include "BrindleApp/share/PartialShare.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/settings/SettingsWindow.h"
#include "BrindleApp/uploads/TransferLimits.h"
#include "BrindleApp/uploads/UploadSlots.h"
#include "support/SyncWait.h"

#include <QTemporaryDir>

namespace settingsrig {

// Keeps the maximum in memory and opens nothing; closeAll() finishes without suspending, so
// stopping the queue store has nothing to wait for here.
struct FakePool : QueueStoreSessionPool {
    int count = 5;
    int maximum() const override { return count; }
    void setMaximum(int n) override { count = n; }
    void setSamePerson(std::function<bool(const DownloadSource &, const DownloadSource &)>) override {}
    QCoro::Task<> closeAll() override { co_return; }
};

// Most setters change the field first, then write the owner's key, then emit changed(), so a slot
// that reads back during the signal already sees the new value. The port and the launch hubs
// depart from this, as noted at each.
struct FakeRegistry : SettingsHubRegistry {
    UserDefaults &defaults;
    HubPinStore pinStore;
    Connectivity state;
    int port = 3002;
    bool atLaunch = false, tls = false, autoConnect = false, identity = true, capable = true;
    int limit = 300;
    int starts = 0;
    std::optional<QSet<QString>> launch;
    // The second favourite has no title, which gives the panes an entry with nothing but its
    // address to show.
    std::vector<Favorite> marked{{QStringLiteral("adcs://hub.example.org:5001"), QStringLiteral("Example")},
                                 {QStringLiteral("dchub://other.example.net:411"), QString()}};
    std::vector<ConnectedHub> hubs{{true, false, QStringLiteral("203.0.113.7")}, {false, false, {}}};

    // pinStore is built from the same settings object, so pins land in the file that Rig::stored()
    // reads.
    explicit FakeRegistry(UserDefaults &d) : defaults(d), pinStore(d) {}
    Connectivity connectivity() const override { return state; }
    int activePort() const override { return port; }
    bool setActivePort(int p) override
    {
        // The port is fixed while listening. Otherwise 1024 and 65535 are the outermost accepted
        // values: 1023 and 70000 are refused, and neither the field nor the file changes.
        if (state.kind == Connectivity::Kind::listening || p < 1024 || p > 65535)
            return false;
        port = p;
        // No changed() here: the caller learns the outcome from the returned value.
        defaults.set(QStringLiteral("hubBrowser.activePort.v1"), p);
        return true;
    }
    bool activeAtLaunch() const override { return atLaunch; }
    void setActiveAtLaunch(bool on) override { atLaunch = on; defaults.set(QStringLiteral("hubBrowser.activeAtLaunch.v1"), on); emit changed(); }
    bool requireTLS() const override { return tls; }
    void setRequireTLS(bool on) override { tls = on; defaults.set(QStringLiteral("connectivity.requireTLS.v1"), on); emit changed(); }
    int inboundConnections() const override { return 0; }
    QCoro::Task<> startActiveMode() override
    {
        // Counts calls, so a test can tell that an invalid port kept the pane from asking at all.
        ++starts;
        // Takes the port as it stands now; from here setActivePort() refuses until
        // stopActiveMode() resets the state.
        state = {Connectivity::Kind::listening, port, {}};
        emit changed();
        co_return;
    }
    QCoro::Task<> stopActiveMode() override
    {
        state = {};
        emit changed();
        co_return;
    }
    QCoro::Task<> prepareTLS() override { co_return; }
    bool hasTLSIdentity() const override { return identity; }
    std::optional<QString> tlsFailure() const override { return std::nullopt; }
    bool tlsCapable() const override { return capable; }
    std::vector<ConnectedHub> connectedHubs() const override { return hubs; }
    HubPinStore &pins() override { return pinStore; }
    bool autoConnectEnabled() const override { return autoConnect; }
    void setAutoConnect(bool on) override { autoConnect = on; defaults.set(QStringLiteral("hubBrowser.autoConnect.enabled.v1"), on); emit changed(); }
    std::optional<QSet<QString>> launchHubAddresses() const override { return launch; }
    // Held in memory only, with no key written, so tests read the field. Nullopt and an empty set
    // are different answers: no choice made, against a choice with no hub in it.
    void setLaunchHubs(const std::optional<QSet<QString>> &a) override { launch = a; emit changed(); }
    std::vector<Favorite> autoConnectHubs() const override { return marked; }
    int maximumConnectedHubs() const override { return limit; }
    void setConnectionLimit(int l) override
    {
        // The clamped number is what gets stored: 0 becomes 1 and 600 becomes 512.
        limit = std::clamp(l, 1, 512);
        defaults.set(QStringLiteral("hubBrowser.maximumConnections.v1"), limit);
        emit changed();
    }
};

// The switch and the interval are both written to the file; the last outcome is a constant, so the
// pane has something to show without a search.
struct FakeAlternates : SettingsAlternateSearch {
    UserDefaults &defaults;
    bool on = false;
    int minutes = 2;
    explicit FakeAlternates(UserDefaults &d) : defaults(d) {}
    bool isOn() const override { return on; }
    void setOn(bool v) override { on = v; defaults.set(QStringLiteral("downloads.searchAlternates.v1"), v); emit changed(); }
    // The setter takes minutes and this getter gives seconds: the initial 2 reads as 120.
    qint64 intervalSeconds() const override { return minutes * 60; }
    void setIntervalMinutes(int m) override { minutes = m; defaults.set(QStringLiteral("downloads.searchAlternates.intervalMinutes.v1"), m); emit changed(); }
    bool searching() const override { return false; }
    std::optional<Outcome> last() const override
    {
        return Outcome{QDateTime(QDate(2026, 12, 14), QTime(17, 40)), QStringLiteral("ubuntu-24.04.iso"), 2, 5, 1};
    }
};

// Rules live in the list alone and reach no settings file. A test may fill the list directly, but
// then no changed() is sent, so that belongs before the window is built.
struct FakeRules : SettingsRulesStore {
    std::vector<SettingsRule> list;
    bool on = true;
    std::vector<SettingsRule> rules() const override { return list; }
    bool isOn() const override { return on; }
    void setOn(bool v) override { on = v; emit changed(); }
    void update(const SettingsRule &r) override
    {
        // Matches by id and stops at the first hit. An unknown id changes nothing and sends no
        // signal.
        for (auto &x : list)
            if (x.id == r.id) {
                x = r;
                emit changed();
                return;
            }
    }
    void add(const SettingsRule &r) override { list.push_back(r); emit changed(); }
    void remove(const QSet<QUuid> &ids) override
    {
        // The signal goes out even when none of the ids was in the list.
        std::erase_if(list, [&](const SettingsRule &r) { return ids.contains(r.id); });
        emit changed();
    }
    QString lastRunSummary() const override { return QStringLiteral("Found: 2 · queued 1"); }
};

struct FakePlaces : SettingsNamedPlaces {
    std::vector<Place> list;
    std::vector<Place> places() const override { return list; }
    Place add(const QString &folder) override
    {
        // Paths are compared cleaned, so "/a/Music/" finds an existing "/a/Music". The existing
        // place is returned with its id and name, and no signal is sent.
        for (const auto &p : list)
            if (QDir::cleanPath(p.path) == QDir::cleanPath(folder))
                return p;
        // A new place starts with an empty name, which a test can tell apart from one given by
        // rename().
        list.push_back({QUuid::createUuid(), QString(), QDir::cleanPath(folder)});
        emit changed();
        return list.back();
    }
    void rename(const QUuid &id, const QString &name) override
    {
        for (auto &p : list)
            if (p.id == id && !name.trimmed().isEmpty())
                p.name = name;
        // Sent even when a blank name or an unknown id left the list as it was, so a listener can
        // count attempts to rename and not just successful ones.
        emit changed();
    }
    void remove(const QSet<QUuid> &ids) override
    {
        std::erase_if(list, [&](const Place &p) { return ids.contains(p.id); });
        emit changed();
    }
    // Reordering is ignored: the list stays in the order of the add() calls.
    void move(const QList<int> &, int) override {}
};

// Answers with fixed figures and counts the calls to measure() and cancelMeasure(), which is how a
// test sees the count start and stop. The removals report a result without touching the queue.
struct FakeTidy : SettingsQueueTidy {
    std::optional<Tidy> value = Tidy{3, 3'500'000, 2, 1, 700'000};
    std::optional<Tidy> tidy() const override { return value; }
    int measures = 0, cancels = 0;
    QCoro::Task<> measure() override
    {
        ++measures;
        co_return;
    }
    void cancelMeasure() override { ++cancels; }
    qint64 orderBySize() override { return 2; }
    Removal removeHopeless() override { return {QStringLiteral("removed-hopeless-1765000000.tsv"), {}}; }
    Removal removeDuplicates() override { return {{}, {}}; }
    qint64 droppedSlow() const override { return 0; }
    double slowBytesPerSecond() const override { return 1024; }
};

// Member order matters: the folder and the settings object come first, because the stores below
// are built from them and must be destroyed before them.
struct Rig {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("settings"))};
    // The rig keeps its own handle to the pool it passes to the queue store, so a test can look at
    // the count.
    std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();
    std::unique_ptr<DownloadQueueStore> queue;
    ShareStore share{defaults, ShareIndexStorage(dir.filePath(QStringLiteral("Share")))};
    UploadSlots slotBook{std::nullopt, &defaults};
    PartialShare partial{PartialShareDownloads{}, defaults};
    TransferLimits limits{&defaults, TransferThrottle::make(), TransferThrottle::make()};
    SessionLog logs{defaults, dir.filePath(QStringLiteral("Logs"))};
    SessionNotifications notices{defaults};
    ChatFilterStore chat{&defaults};
    // Never the internet: every hub list fails at once.
    PublicHubListStore publicHubs{defaults, [](QUrl, std::shared_ptr<PublicHubListCancel>) -> QCoro::Task<PublicHubListFetchResult> {
        co_return PublicHubListFetchResult{std::nullopt, PublicHubListFailure{QStringLiteral("offline"), false}};
    }};
    IPFilterStore ipFilter{defaults, IPFilterRules::shared()};
    FakeRegistry registry{defaults};
    FakeAlternates alternates{defaults};
    FakeRules rules;
    FakePlaces places;
    FakeTidy tidy;
    QStringList revealed;

    Rig()
    {
        DownloadQueueStore::Options o;
        o.journal = DownloadQueueJournal(dir.filePath(QStringLiteral("SingleDownload")));
        o.pool = pool;
        o.defaults = &defaults;
        // Built in the constructor body because its options have to be filled in first.
        queue = std::make_unique<DownloadQueueStore>(std::move(o));
    }
    ~Rig()
    {
        // The queue comes in as a parameter and not as a capture: a parameter is copied into the
        // coroutine's frame, while a capture would live in the temporary lambda. The wait happens
        // in the destructor body, while every member still exists.
        syncwait::wait([](DownloadQueueStore *q) -> QCoro::Task<int> {
            co_await q->stop();
            co_return 0;
        }(queue.get()));
    }

    // Apart from the path and the callback, these are plain pointers into the rig. Tests declare
    // the rig before the window, so the window is destroyed first.
    SettingsWindow::Stores stores()
    {
        SettingsWindow::Stores s;
        s.defaults = &defaults;
        s.registry = &registry;
        s.publicHubs = &publicHubs;
        s.share = &share;
        s.uploadSlots = &slotBook;
        s.limits = &limits;
        s.alternates = &alternates;
        s.queue = queue.get();
        s.tidy = &tidy;
        s.namedPlaces = &places;
        s.logs = &logs;
        s.notices = &notices;
        s.chatFilter = &chat;
        s.partial = &partial;
        s.ipFilter = &ipFilter;
        s.rules = &rules;
        // Names a file in the temporary folder that the rig does not create, in place of the
        // desktop's own tool.
        s.xdgMime = dir.filePath(QStringLiteral("no-xdg-mime"));
        // Records the path instead of opening a file manager.
        s.reveal = [this](const QString &path) { revealed << path; };
        return s;
    }

    // The settings file as another reader of it sees it now.
    QVariant stored(const QString &key) const
    {
        // A fresh reader on the same file shows what was really written, not what the shared
        // object holds in memory. Tests take an invalid value to mean that the key is absent.
        UserDefaults reader(dir.filePath(QStringLiteral("settings")));
        return reader.value(key);
    }
};
}
