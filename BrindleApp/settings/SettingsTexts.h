#pragma once
// The texts the settings panes compute from their stores' values, in the current interface
// language. Pure functions, so each rule is tested without a window.
#include "BrindleApp/settings/SettingsSources.h"

#include <QString>

#include <optional>
#include <vector>

class SettingsTexts {
public:
    // --- connection
    // "Connected 3: active on 2, passive on 1", or "None connected".
    static QString hubSummary(const std::vector<SettingsHubRegistry::ConnectedHub> &hubs);
    // The line under the active-mode switch; nothing while active mode is off.
    static std::optional<QString> activeState(const SettingsHubRegistry::Connectivity &c, int inbound);
    static QString portError();
    // The encryption line and whether it is a problem (red).
    static std::pair<QString, bool> tlsLine(const std::optional<QString> &failure, bool hasIdentity, bool capable);
    static std::pair<QString, bool> tlsNote(bool requireTLS, bool capable);

    // --- hubs
    static QString autoConnectNote(bool enabled, qsizetype marked, qsizetype launching);

    // --- chat
    static QString chatSummary(const std::optional<QString> &error, qint64 hidden);

    // --- downloads
    static QString searchSummary(const std::optional<SettingsAlternateSearch::Outcome> &last, bool searching, bool isOn);
    static int intervalMinutes(qint64 seconds);
    static QString slowNote(double slowBytesPerSecond, qint64 droppedSlow);
    static QString sizeNote();
    static QString folderNote(int mode); // DownloadLayout::Mode as int
    static QString layoutExample(int mode, const std::optional<QString> &root);
    static QString removeTitle(const std::optional<SettingsQueueTidy::Tidy> &tidy);
    static QString duplicateTitle(const std::optional<SettingsQueueTidy::Tidy> &tidy);
    static QString tidyNote(const std::optional<SettingsQueueTidy::Tidy> &tidy);

    // --- rules
    static QString rulesNote(bool on, const QString &lastRun, bool queueingRuleWithoutFolder);
    static QString does(const SettingsRule &rule);
    static QString scopeTitle(SettingsRule::Scope scope);
    static QString boundTitle(SettingsRule::SizeBound bound);

    // --- speed
    static QList<int> filesChoices(int current);
    static QString filesTitle(int n);
    static QString speedSummary(int upload, int download, bool scheduled);
    static QString hourTitle(int hour);

    // --- logs
    static QString logsSummary(const std::optional<QString> &failure, bool anyEnabled, qint64 written);

    // --- sharing
    static QString refreshTitle(int minutes);

private:
    static QString integer(qint64 n);
};
