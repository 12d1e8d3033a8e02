/*
 * Keeps the last built lines and rebuilds them through the read callback, emitting linesChanged
 * only when the text differs. The first call to changing arms one timer, later calls fold into it,
 * and its firing starts the next interval.
 */
#include "BrindleApp/workspace/WorkspaceActivityModel.h"

#include "AppLocalization/LanguageSelection.h"

#include <QPointer>

// Members initialize in declaration order, so m_clock is ready before both times are taken from
// it.
WorkspaceActivityModel::WorkspaceActivityModel(Read read, std::shared_ptr<SearchClock> clock,
                                               std::optional<qint64> startedAtMs, QObject *parent)
    : QObject(parent)
    , m_read(std::move(read))
    , m_clock(clock ? std::move(clock) : SearchClock::system())
    , m_startedAtMs(startedAtMs.value_or(m_clock->monotonicMs()))
    , m_lastReadMs(m_clock->monotonicMs())
    , m_lines(m_read ? WorkspaceActivityLines(m_read()) : WorkspaceActivityLines())
{
    // A language switch shows at once and leaves the throttle alone.
    connect(&LanguageSelection::shared(), &LanguageSelection::languageDidChange, this,
            [this](LanguageSelection *selection) {
                if (selection == &LanguageSelection::shared())
                    updateLines();
            });
}

QString WorkspaceActivityModel::sessionText() const
{
    return WorkspaceActivityTexts::session((m_clock->monotonicMs() - m_startedAtMs) / 1000);
}

void WorkspaceActivityModel::changing()
{
    if (m_pending)
        return;
    m_pending = true;
    // A read 300 ms ago waits another 700 ms; one 1500 ms ago gives -500, which is raised to 0.
    const qint64 delay = std::max<qint64>(0, refreshIntervalMs - (m_clock->monotonicMs() - m_lastReadMs));
    QPointer<WorkspaceActivityModel> self(this);
    // Stores announce before they change: even without a wait the read happens a turn later.
    m_timer = m_clock->schedule(delay, [self] {
        if (!self)
            return;
        // Cleared before the read, so an announcement made during updateLines arms another refresh
        // instead of being lost.
        self->m_pending = false;
        self->m_lastReadMs = self->m_clock->monotonicMs();
        self->updateLines();
    });
}

void WorkspaceActivityModel::updateLines()
{
    WorkspaceActivityLines fresh = m_read ? WorkspaceActivityLines(m_read()) : WorkspaceActivityLines();
    if (fresh == m_lines)
        return;
    m_lines = std::move(fresh);
    emit linesChanged();
}
