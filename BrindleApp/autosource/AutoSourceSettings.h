#pragma once
// The settings panes' views of the automatic-sourcing stores: the rules pane edits the rules
// through SettingsRulesStore, the downloads pane switches the alternate-source search and reads
// its last round through SettingsAlternateSearch. Each forwards to its store and says `changed`
// whenever the store published something new.
#include "BrindleApp/autosource/ADLRulesStore.h"
#include "BrindleApp/autosource/AlternateSourceSearch.h"
#include "BrindleApp/settings/SettingsSources.h"

#include <QPointer>

class ADLRulesSettings : public SettingsRulesStore {
    Q_OBJECT
public:
    explicit ADLRulesSettings(ADLRulesStore &store, QObject *parent = nullptr);

    std::vector<SettingsRule> rules() const override;
    bool isOn() const override;
    void setOn(bool on) override;
    void update(const SettingsRule &rule) override;
    void add(const SettingsRule &rule) override;
    void remove(const QSet<QUuid> &ids) override;
    QString lastRunSummary() const override;

    static SettingsRule shown(const ADLRule &rule);
    static ADLRule stored(const SettingsRule &rule);

private:
    QPointer<ADLRulesStore> m_store;
};

class AlternateSearchSettings : public SettingsAlternateSearch {
    Q_OBJECT
public:
    explicit AlternateSearchSettings(AlternateSourceSearch &store, QObject *parent = nullptr);

    bool isOn() const override;
    void setOn(bool on) override;
    qint64 intervalSeconds() const override;
    void setIntervalMinutes(int minutes) override;
    bool searching() const override;
    std::optional<Outcome> last() const override;

private:
    QPointer<AlternateSourceSearch> m_store;
};
