/*
 * Connects the saved path and switch with the rules in force. load reads a list, takes its counts
 * and moves its ranges into the rules; setOn and forget change the saved settings and the rules
 * together. Each change is announced through changed, after the fields have been updated.
 */
#include "BrindleApp/peers/IPFilterStore.h"

#include "AppLocalization/L10n.h"

IPFilterStore::IPFilterStore(UserDefaults &defaults, IPFilterRules &rules, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_rules(rules)
{
    m_path = m_defaults.string(pathKey);
    // Must be read before load, which passes m_isOn on to the rules.
    m_isOn = onSetting.read(m_defaults);
    if (m_path)
        load(*m_path, false);
}

void IPFilterStore::load(const QString &path, bool remember)
{
    auto outcome = IPFilterList::read(path);
    if (!outcome) {
        // The earlier counts and the rules in force stay, but summary shows this error in their
        // place until a load succeeds or the list is forgotten.
        m_error = L10n::tr(IPFilterList::message(outcome.error()));
        emit changed();
        return;
    }
    m_ranges = int(outcome->ranges.size());
    m_addresses = 0;
    for (const IPRange &r : outcome->ranges)
        m_addresses += qint64(r.upper) - qint64(r.lower) + 1;
    m_skipped = outcome->skipped;
    m_truncated = outcome->truncated;
    m_error.reset();
    m_rules.replace(std::move(outcome->ranges), m_isOn);
    if (remember) {
        m_path = path;
        m_defaults.set(pathKey, path);
    }
    emit changed();
}

void IPFilterStore::setOn(bool on)
{
    if (on == m_isOn)
        return;
    m_isOn = on;
    onSetting.write(m_defaults, on);
    // With no list loaded the choice is only saved; the next successful load applies it.
    m_rules.setEnabled(on && m_ranges > 0);
    emit changed();
}

void IPFilterStore::forget()
{
    m_path.reset();
    m_defaults.remove(pathKey);
    m_ranges = 0;
    m_addresses = 0;
    m_skipped = 0;
    m_truncated = false;
    m_error.reset();
    m_rules.clear();
    emit changed();
}

QString IPFilterStore::summary() const
{
    if (m_error)
        return *m_error;
    if (!m_path || m_ranges < 1)
        return L10n::tr(ru("Список не выбран."));
    const QLocale locale = L10n::locale();
    // Whole millions are rounded down: 1999999 addresses are shown as 1 million.
    const QString addresses = m_addresses < 1000000
        ? L10n::tr(ru("{0} адресов", locale.toString(m_addresses)))
        : L10n::tr(ru("{0} млн адресов", locale.toString(m_addresses / 1000000)));
    QString text = L10n::tr(ru("Диапазонов: {0} · {1}", locale.toString(m_ranges), addresses));
    if (m_skipped > 0)
        text += L10n::tr(ru(" · строк пропущено: {0}", locale.toString(m_skipped)));
    if (m_truncated)
        text += L10n::tr(ru(" · файл длиннее, прочитано {0}", locale.toString(IPFilterList::entryLimit)));
    if (const qint64 refused = m_rules.refusals(); refused > 0)
        text += L10n::tr(ru(" · отказано соединений: {0}", locale.toString(refused)));
    return text;
}
