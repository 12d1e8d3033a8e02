#pragma once
// The user's automatic-download rules and their master switch, kept in the settings, applied to
// every file list the user opens. The matches of queueing rules go to the application's queueing
// action, which places them by the download front end's file-name and folder-layout rules; a rule
// never picks a place itself. The outcome of the last application feeds the rules pane's summary.
// Main thread; the walk over a list runs on a worker and gives the same matches in the same order.
#include "BrindleApp/autosource/ADLRule.h"
#include "BrindleApp/filelists/RemoteFileListSource.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

class SingleDownloadStore;
class UserDefaults;

// What applying the rules to one list did.
struct ADLRun {
    QString listName;
    std::vector<ADLMatch> matches;
    qint64 queued = 0;
    qint64 refused = 0;
    std::optional<QString> refusal;
    std::optional<QDateTime> at;
    friend bool operator==(const ADLRun &, const ADLRun &) = default;
};

class ADLRulesStore : public QObject {
    Q_OBJECT
public:
    static inline const QString rulesKey = QStringLiteral("adl.rules.v1");
    static inline const QString onKey = QStringLiteral("adl.on.v1");
    // Longest stretch of queueing on the main thread before it lets other work in.
    static constexpr qint64 sliceMilliseconds = 8;

    // Queues the file of one match (or adds the source to the same file already queued); the
    // error is the user-readable reason it could not.
    using QueueMatch = std::function<Result<Unit, QString>(const ADLMatch &, const DCFileList &,
                                                           const RemoteFileListSource &)>;

    explicit ADLRulesStore(UserDefaults &defaults, QObject *parent = nullptr);

    const std::vector<ADLRule> &rules() const { return m_rules; }
    bool isOn() const { return m_isOn; }
    const std::optional<ADLRun> &lastRun() const { return m_lastRun; }

    void setOn(bool on);
    void add(const ADLRule &rule);
    void remove(const QSet<QUuid> &ids);
    void update(const ADLRule &rule);

    // Set by the application at start-up.
    QueueMatch queueMatch;
    std::function<bool()> hasDownloadFolder = [] { return false; };
    // The production wiring: files go through the front end's rule entry, and a download folder
    // is whatever the queue's download root is.
    void queueThrough(SingleDownloadStore &frontEnd);

    // Applies the rules to one opened list (`source` is absent for a list opened from a file).
    QCoro::Task<ADLRun> run(DCFileList list, QString name, std::optional<RemoteFileListSource> source);

    static QString summary(const std::optional<ADLRun> &run);

signals:
    void rulesChanged();
    void isOnChanged();
    void lastRunChanged();

private:
    void save();
    void publish(quint64 sequence, std::optional<ADLRun> run);

    UserDefaults &m_defaults;
    std::vector<ADLRule> m_rules;
    bool m_isOn = false;
    std::optional<ADLRun> m_lastRun;
    // Runs are numbered as they start; a run that ends after a newer one was published keeps quiet.
    quint64 m_started = 0;
    quint64 m_published = 0;
};
