/*
 * Turns change announcements into updates of the launcher tile. changeSignal, fed by the settings
 * and by the signals passed to watch, starts a single-shot timer whose timeout runs update. That
 * reads the stored mode, asks the matching source function for a count and hands the tile a label;
 * no count is kept between runs.
 */
#include "BrindleApp/app/DockBadge.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/UserDefaults.h"

DockBadge::DockBadge(Sources sources, DockTile *tile, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_sources(std::move(sources)), m_tile(tile), m_defaults(defaults)
{
    m_throttle.setSingleShot(true);
    m_throttle.setInterval(throttleMs);
    connect(&m_throttle, &QTimer::timeout, this, &DockBadge::update);
    connect(&defaults, &UserDefaults::changed, this, &DockBadge::changeSignal);
}

void DockBadge::changeSignal()
{
    // The first announcement arms the timer; later ones in the same interval ride along, so the
    // update runs after the announced changes have been applied.
    if (!m_throttle.isActive())
        m_throttle.start();
}

qint64 DockBadge::transferringDownloads(const std::vector<Connections> &downloads)
{
    qint64 n = 0;
    for (const Connections &connections : downloads) {
        for (const SingleDownloadRunner::Connection &c : connections) {
            if (c.phase == SingleDownloadRunner::Connection::Phase::transferring && c.bytesPerSecond && *c.bytesPerSecond > 0) {
                ++n;
                // One receiving connection is enough: a download with three of them still counts
                // once.
                break;
            }
        }
    }
    return n;
}

std::optional<QString> DockBadge::label(std::optional<qint64> count, const QLocale &locale)
{
    if (!count || *count < 1)
        return std::nullopt;
    return locale.toString(*count);
}

void DockBadge::update()
{
    if (!m_sources.registry || !m_sources.downloads || !m_tile)
        return;
    // Stays empty for the mode none and for a source function that was not supplied; label then
    // yields nothing and the badge is cleared.
    std::optional<qint64> count;
    switch (DockBadgeModes::fromStored(m_defaults.string(DockBadgeModes::key))) {
    case DockBadgeMode::messages:
        if (m_sources.unreadMessages)
            count = m_sources.unreadMessages();
        break;
    case DockBadgeMode::downloads:
        if (m_sources.liveDownloads)
            count = transferringDownloads(m_sources.liveDownloads());
        break;
    case DockBadgeMode::none:
        break;
    }
    QLocale locale = L10n::locale();
    // With the default options 1234 reads 1,234 in a US English locale.
    locale.setNumberOptions(QLocale::DefaultNumberOptions); // grouping separators included
    m_tile->setBadge(label(count, locale), count.value_or(0));
}
