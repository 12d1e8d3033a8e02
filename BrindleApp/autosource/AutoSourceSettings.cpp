/*
 * Lets the settings panes read and change two stores without owning them. Each adapter holds its
 * store through a QPointer, which turns null when the store is destroyed; reads then fall back to
 * a default and edits do nothing. Edits go down to the store and its signals come back as
 * `changed`. The adapters keep no copy of the state, so a listener has to read the values again.
 */
#include "BrindleApp/autosource/AutoSourceSettings.h"

// The pane's rule and ours list their cases in the same order, so a case converts by its number.
static_assert(int(SettingsRule::Scope::fileName) == int(ADLRule::Scope::fileName)
              && int(SettingsRule::Scope::folderName) == int(ADLRule::Scope::folderName)
              && int(SettingsRule::Scope::fullPath) == int(ADLRule::Scope::fullPath));
static_assert(int(SettingsRule::SizeBound::any) == int(ADLRule::SizeBound::any)
              && int(SettingsRule::SizeBound::atLeast) == int(ADLRule::SizeBound::atLeast)
              && int(SettingsRule::SizeBound::atMost) == int(ADLRule::SizeBound::atMost));

ADLRulesSettings::ADLRulesSettings(ADLRulesStore &store, QObject *parent) : SettingsRulesStore(parent), m_store(&store)
{
    // The braced list needs a single pointer type, so only signals of the same class and signature
    // can join it. Qt drops these connections when either object is destroyed.
    for (auto signal : {&ADLRulesStore::rulesChanged, &ADLRulesStore::isOnChanged, &ADLRulesStore::lastRunChanged})
        connect(&store, signal, this, &SettingsRulesStore::changed);
}

SettingsRule ADLRulesSettings::shown(const ADLRule &r)
{
    // Filled by position: a field added or moved in either struct must be matched here and in
    // `stored`, or values land in the wrong member.
    return SettingsRule{r.id, r.pattern, SettingsRule::Scope(int(r.scope)), SettingsRule::SizeBound(int(r.sizeBound)),
                        r.sizeBytes, r.isOn, r.queues, r.collects};
}

ADLRule ADLRulesSettings::stored(const SettingsRule &r)
{
    return ADLRule{r.id, r.pattern, ADLRule::Scope(int(r.scope)), ADLRule::SizeBound(int(r.sizeBound)),
                   r.sizeBytes, r.isOn, r.queues, r.collects};
}

std::vector<SettingsRule> ADLRulesSettings::rules() const
{
    std::vector<SettingsRule> out;
    if (m_store)
        for (const ADLRule &r : m_store->rules())
            out.push_back(shown(r));
    return out;
}

bool ADLRulesSettings::isOn() const { return m_store && m_store->isOn(); }

void ADLRulesSettings::setOn(bool on)
{
    if (m_store)
        m_store->setOn(on);
}

void ADLRulesSettings::update(const SettingsRule &rule)
{
    if (m_store)
        m_store->update(stored(rule));
}

void ADLRulesSettings::add(const SettingsRule &rule)
{
    if (m_store)
        m_store->add(stored(rule));
}

void ADLRulesSettings::remove(const QSet<QUuid> &ids)
{
    if (m_store)
        m_store->remove(ids);
}

QString ADLRulesSettings::lastRunSummary() const
{
    return ADLRulesStore::summary(m_store ? m_store->lastRun() : std::nullopt);
}

AlternateSearchSettings::AlternateSearchSettings(AlternateSourceSearch &store, QObject *parent)
    : SettingsAlternateSearch(parent), m_store(&store)
{
    for (auto signal : {&AlternateSourceSearch::isOnChanged, &AlternateSourceSearch::lastChanged,
                        &AlternateSourceSearch::searchingChanged, &AlternateSourceSearch::policyChanged})
        connect(&store, signal, this, &SettingsAlternateSearch::changed);
}

bool AlternateSearchSettings::isOn() const { return m_store && m_store->isOn(); }

void AlternateSearchSettings::setOn(bool on)
{
    if (m_store)
        m_store->setOn(on);
}

qint64 AlternateSearchSettings::intervalSeconds() const
{
    // Whole seconds, rounded down: 120'000 ms gives 120 and 1'500 ms gives 1. Without a store the
    // answer equals the default interval of Policy.
    return m_store ? std::chrono::duration_cast<std::chrono::seconds>(m_store->policy().interval).count() : 120;
}

void AlternateSearchSettings::setIntervalMinutes(int minutes)
{
    // The store ignores values other than 1, 2, 5 and 10, and also the minutes already in force,
    // so `changed` does not follow every call.
    if (m_store)
        m_store->setIntervalMinutes(minutes);
}

bool AlternateSearchSettings::searching() const { return m_store && m_store->searching().has_value(); }

std::optional<SettingsAlternateSearch::Outcome> AlternateSearchSettings::last() const
{
    if (!m_store || !m_store->last())
        return std::nullopt;
    const auto &l = *m_store->last();
    return Outcome{l.at, l.file, int(l.hubs), int(l.found), int(l.added)};
}
