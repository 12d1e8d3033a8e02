/*
 * Keeps the automatic-download rules in the user defaults and applies them to a given file list. A
 * change of the rules writes the whole list back before its signal goes out. run walks the list on
 * a worker thread, then hands the queueing matches one by one to the queueMatch action, which
 * queueThrough connects to the download store, and publishes the counts as the last run. Runs may
 * overlap, so they are numbered at the start and an older one cannot replace a newer result.
 */
#include "BrindleApp/autosource/ADLRulesStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace std::chrono_literals;

ADLRulesStore::ADLRulesStore(UserDefaults &defaults, QObject *parent) : QObject(parent), m_defaults(defaults)
{
    // An unreadable list starts empty and stays on disk untouched until the next change of the
    // rules replaces it.
    if (const auto data = m_defaults.data(rulesKey))
        if (auto rules = ADLRule::decode(*data))
            m_rules = std::move(*rules);
    m_isOn = m_defaults.boolValue(onKey).value_or(false);
}

void ADLRulesStore::setOn(bool on)
{
    if (on == m_isOn)
        return;
    m_isOn = on;
    m_defaults.set(onKey, on);
    emit isOnChanged();
}

void ADLRulesStore::save() { m_defaults.set(rulesKey, ADLRule::encode(m_rules)); }

void ADLRulesStore::add(const ADLRule &rule)
{
    m_rules.push_back(rule);
    save();
    emit rulesChanged();
}

void ADLRulesStore::remove(const QSet<QUuid> &ids)
{
    std::erase_if(m_rules, [&](const ADLRule &r) { return ids.contains(r.id); });
    save();
    emit rulesChanged();
}

// The rule keeps its position, which decides precedence, since a file goes to the first usable
// rule it satisfies. An unknown id changes and saves nothing.
void ADLRulesStore::update(const ADLRule &rule)
{
    const auto it = std::find_if(m_rules.begin(), m_rules.end(), [&](const ADLRule &r) { return r.id == rule.id; });
    if (it == m_rules.end())
        return;
    *it = rule;
    save();
    emit rulesChanged();
}

void ADLRulesStore::queueThrough(SingleDownloadStore &frontEnd)
{
    // Both callbacks may outlive the front end; the guarded pointer then makes them refuse instead
    // of reaching a deleted object.
    QPointer<SingleDownloadStore> front(&frontEnd);
    queueMatch = [front](const ADLMatch &match, const DCFileList &list,
                         const RemoteFileListSource &source) -> Result<Unit, QString> {
        if (!front)
            return Result<Unit, QString>::failure(L10n::tr(ru("Очередь загрузок недоступна.")));
        return front->enqueueByRule(list, match.nodeID, source);
    };
    hasDownloadFolder = [front] { return front && front->queue() && front->queue()->downloadRoot().has_value(); };
}

void ADLRulesStore::publish(quint64 sequence, std::optional<ADLRun> run)
{
    // If run 1 finishes after run 2 has published, 1 is below 2 and is dropped here; its caller
    // still receives the result.
    if (sequence < m_published)
        return;
    m_published = sequence;
    m_lastRun = std::move(run);
    emit lastRunChanged();
}

QCoro::Task<ADLRun> ADLRulesStore::run(DCFileList list, QString name, std::optional<RemoteFileListSource> source)
{
    ADLRun run;
    run.listName = name;
    run.at = QDateTime::currentDateTime();
    // Taken before the early exit, so a run that finds the rules off or empty clears the last
    // result and also outdates walks still under way.
    const quint64 sequence = ++m_started;
    if (!m_isOn || m_rules.empty()) {
        publish(sequence, std::nullopt);
        co_return run;
    }
    QPointer<ADLRulesStore> self(this);
    // A large list takes a while to walk: the walk works on copies, off the main thread.
    QFuture<std::vector<ADLMatch>> walk = QtConcurrent::run(
        [](DCFileList l, std::vector<ADLRule> rules) { return ADLRules::matches(l, rules, ADLRules::storeLimit); },
        list, m_rules);
    run.matches = co_await walk;
    if (!self)
        co_return run;

    // The pointers lead into run.matches, which must not change until the loop below is done.
    std::vector<const ADLMatch *> queueing;
    for (const ADLMatch &m : run.matches)
        if (m.queues)
            queueing.push_back(&m);
    if (queueing.empty()) {
        publish(sequence, run);
        co_return run;
    }
    // hasDownloadFolder is called unchecked, so it has to be set together with queueMatch, as
    // queueThrough does.
    if (source && queueMatch && hasDownloadFolder()) {
        QElapsedTimer slice;
        slice.start();
        for (const ADLMatch *m : queueing) {
            // Queueing happens outside the worker thread; once a slice is used up, the zero sleep
            // lets the event loop handle other events before the next match.
            if (slice.elapsed() >= sliceMilliseconds) {
                co_await QCoro::sleepFor(0ms);
                if (!self)
                    co_return run;
                slice.restart();
            }
            // The action may have been taken away meanwhile: what is left is refused like any other.
            const auto queued = queueMatch ? queueMatch(*m, list, *source)
                                           : Result<Unit, QString>::failure(
                                                 L10n::tr(ru("Не задана папка загрузок: правило не должно выбирать место само.")));
            if (queued) {
                ++run.queued;
            } else {
                ++run.refused;
                if (!run.refusal)
                    run.refusal = queued.error();
            }
        }
    } else {
        run.refused = qint64(queueing.size());
        run.refusal = source ? L10n::tr(ru("Не задана папка загрузок: правило не должно выбирать место само."))
                             : L10n::tr(ru("Список открыт из файла: добавлять в очередь некого."));
    }
    publish(sequence, run);
    co_return run;
}

// Counts above zero are appended one after another: 5 matches with 3 queued and 1 refused show 5,
// 3, 1 and then the reason of the first refusal.
QString ADLRulesStore::summary(const std::optional<ADLRun> &run)
{
    if (!run)
        return L10n::tr(ru("Списки ещё не открывались"));
    if (run->matches.empty())
        return L10n::tr(ru("Правила не нашли ничего"));
    const QLocale locale = L10n::locale();
    QString text = L10n::tr(ru("Найдено: {0}", locale.toString(qint64(run->matches.size()))));
    if (run->queued > 0)
        text += L10n::tr(ru(" · в очередь {0}", locale.toString(run->queued)));
    if (run->refused > 0)
        text += L10n::tr(ru(" · не добавлено {0}", locale.toString(run->refused)));
    if (run->refusal)
        text += QStringLiteral(" \u00B7 ") + *run->refusal;
    return text;
}
