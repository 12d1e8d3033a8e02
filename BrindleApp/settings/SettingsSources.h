#pragma once
// What the settings panes read and change of stores that are not part of this tree yet, or that
// are too large to hand a pane whole: the hub registry's connection and launch settings, the
// alternate-source search, the automatic-download rules, the favourite download places and the
// queue's tidy measurement. The application adapts its stores to these; tests pass fakes. Each
// emits `changed` after any published value changed, and every setter persists at once in the
// owning store under that store's own key.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

class HubPinStore;

// The hub registry (active mode, port, TLS, launch and limit settings).
class SettingsHubRegistry : public QObject {
    Q_OBJECT
public:
    struct Connectivity {
        enum class Kind { off, listening, failed };
        Kind kind = Kind::off;
        int port = 0;
        QString reason; // failed: already localized
    };
    struct ConnectedHub { // one hub whose session is connected, in the registry's order
        bool active = false;        // the snapshot carries an active endpoint
        bool awaitsAddress = false; // the snapshot's mode is pending
        std::optional<QString> externalIP;
    };
    struct Favorite {
        QString address;
        QString name;
        QString displayName() const { return name.isEmpty() ? address : name; }
    };

    using QObject::QObject;

    virtual Connectivity connectivity() const = 0;
    virtual int activePort() const = 0;
    // False, nothing changed, outside 1024...65535 or while listening.
    virtual bool setActivePort(int port) = 0;
    virtual bool activeAtLaunch() const = 0;
    virtual void setActiveAtLaunch(bool on) = 0;
    virtual bool requireTLS() const = 0;
    virtual void setRequireTLS(bool on) = 0;
    virtual int inboundConnections() const = 0;
    virtual QCoro::Task<> startActiveMode() = 0;
    virtual QCoro::Task<> stopActiveMode() = 0;
    virtual QCoro::Task<> prepareTLS() = 0;
    virtual bool hasTLSIdentity() const = 0;
    virtual std::optional<QString> tlsFailure() const = 0;
    virtual bool tlsCapable() const = 0;
    virtual std::vector<ConnectedHub> connectedHubs() const = 0;
    virtual HubPinStore &pins() = 0;

    virtual bool autoConnectEnabled() const = 0;
    virtual void setAutoConnect(bool on) = 0;
    virtual std::optional<QSet<QString>> launchHubAddresses() const = 0;
    virtual void setLaunchHubs(const std::optional<QSet<QString>> &addresses) = 0;
    virtual std::vector<Favorite> autoConnectHubs() const = 0;
    virtual int maximumConnectedHubs() const = 0;
    virtual void setConnectionLimit(int limit) = 0;

    // The marked favourites connected at launch: all of them, or those in the launch set.
    std::vector<Favorite> launchHubs() const
    {
        const auto chosen = launchHubAddresses();
        std::vector<Favorite> out;
        for (const Favorite &f : autoConnectHubs())
            if (!chosen || chosen->contains(f.address))
                out.push_back(f);
        return out;
    }

signals:
    void changed();
};

// The search for more sources of waiting files.
class SettingsAlternateSearch : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        QDateTime at;
        QString file;
        int hubs = 0;
        int found = 0;
        int added = 0;
    };
    using QObject::QObject;
    virtual bool isOn() const = 0;
    virtual void setOn(bool on) = 0;
    virtual qint64 intervalSeconds() const = 0;
    // Only 1, 2, 5 or 10.
    virtual void setIntervalMinutes(int minutes) = 0;
    virtual bool searching() const = 0;
    virtual std::optional<Outcome> last() const = 0;
signals:
    void changed();
};

// One automatic-download rule as the rules pane shows and edits it.
struct SettingsRule {
    enum class Scope { fileName, folderName, fullPath };
    enum class SizeBound { any, atLeast, atMost };
    QUuid id = QUuid::createUuid();
    QString pattern;
    Scope scope = Scope::fileName;
    SizeBound sizeBound = SizeBound::any;
    qint64 sizeBytes = 0;
    bool isOn = true;
    bool queues = false;
    QString collects;

    // The words: split at white space, each in NFC and lower case, empty ones dropped.
    QStringList terms() const;
    bool isUsable() const { return isOn && !terms().isEmpty() && (sizeBound == SizeBound::any || sizeBytes >= 0); }
    friend bool operator==(const SettingsRule &, const SettingsRule &) = default;
};

class SettingsRulesStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::vector<SettingsRule> rules() const = 0;
    virtual bool isOn() const = 0;
    virtual void setOn(bool on) = 0;
    virtual void update(const SettingsRule &rule) = 0;
    virtual void add(const SettingsRule &rule) = 0;
    virtual void remove(const QSet<QUuid> &ids) = 0;
    // The store's one-line summary of the last application of the rules (already localized).
    virtual QString lastRunSummary() const = 0;
signals:
    void changed();
};

// The favourite download folders in menu order.
class SettingsNamedPlaces : public QObject {
    Q_OBJECT
public:
    struct Place {
        QUuid id;
        QString name;
        QString path;
        // The trimmed name, or the folder's own name when that is empty.
        QString title() const;
        bool isUsable() const;
    };
    using QObject::QObject;
    virtual std::vector<Place> places() const = 0;
    // The existing place for the same standardized path, or a new one (saved).
    virtual Place add(const QString &folder) = 0;
    virtual void rename(const QUuid &id, const QString &name) = 0;
    virtual void remove(const QSet<QUuid> &ids) = 0;
    // The platform list move: the rows at `offsets` go before position `destination`; saved.
    virtual void move(const QList<int> &offsets, int destination) = 0;
signals:
    void changed();
};

// The queue's tidy measurement and actions, and the slow-source count, of the download queue.
class SettingsQueueTidy : public QObject {
    Q_OBJECT
public:
    struct Tidy {
        qint64 hopeless = 0;
        qint64 hopelessBytes = 0;
        qint64 misordered = 0;
        qint64 duplicates = 0;
        qint64 duplicateBytes = 0;
    };
    // A removal's outcome: the list file's name, nothing when nothing was left to remove, or
    // the failure (nothing removed).
    struct Removal {
        std::optional<QString> fileName;
        std::optional<QString> failure;
    };
    using QObject::QObject;
    virtual std::optional<Tidy> tidy() const = 0;
    virtual QCoro::Task<> measure() = 0;
    // Stops a measurement still running (the pane showing it went away).
    virtual void cancelMeasure() {}
    virtual qint64 orderBySize() = 0;
    virtual Removal removeHopeless() = 0;
    virtual Removal removeDuplicates() = 0;
    virtual qint64 droppedSlow() const = 0;
    virtual double slowBytesPerSecond() const = 0;
signals:
    void changed();
};
