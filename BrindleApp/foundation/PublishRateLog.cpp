/*
 * Counts store announcements by name and appends their per-second rates to a text file on a
 * repeating timer. Each subscription made through count() increments an entry of m_counts; write()
 * turns that map into one line, clears it and starts the next period. Hubs that connect later are
 * picked up because a registry announcement leads to another pass over the connected stores. The
 * log object is the context of its subscriptions, so they end with it.
 */
#include "BrindleApp/foundation/PublishRateLog.h"

#include "BrindleApp/platform/AtomicFileWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
PublishRateLog *g_running = nullptr;
}

PublishRateLog *PublishRateLog::running() { return g_running; }

void PublishRateLog::startIfAsked(const PublishRateHubs &hubs, const QList<PublishSource> &stores,
                                  const QProcessEnvironment &environment)
{
    if (g_running)
        return;
    const QString file = environment.value(QString::fromLatin1(environmentVariable));
    if (file.isEmpty())
        return;
    // Kept for the rest of the process; there is no stop.
    g_running = new PublishRateLog(file, hubs, stores, {}, QCoreApplication::instance());
}

PublishRateLog::PublishRateLog(const QString &file, PublishRateHubs hubs, const QList<PublishSource> &stores, WallClock clock,
                               QObject *parent)
    : QObject(parent), m_file(file), m_hubs(std::move(hubs)), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTime(); };
    m_since = m_clock();
    for (const PublishSource &source : stores)
        count(source);
    PublishSource registry = m_hubs.registry;
    registry.name = QStringLiteral("registry");
    count(registry);
    if (m_hubs.registry.subscribe) {
        // A will-change announcement comes before the change: look at the hubs once it is done.
        m_watches.append(m_hubs.registry.subscribe(this, [this] { QTimer::singleShot(0, this, [this] { watchHubs(); }); }));
    }
    // Hubs already connected at this point would otherwise stay uncounted until the registry's
    // next announcement.
    watchHubs();
    m_timer.setInterval(periodSeconds * 1000);
    connect(&m_timer, &QTimer::timeout, this, &PublishRateLog::write);
    m_timer.start();
}

PublishRateLog::~PublishRateLog()
{
    // A log constructed directly is not the registered one and must leave the pointer alone.
    if (g_running == this)
        g_running = nullptr;
}

void PublishRateLog::count(const PublishSource &source)
{
    if (!source.subscribe)
        return;
    const QString name = source.name;
    // The name is captured by value because the source may be a local of watchHubs(). Sources with
    // the same name add to one entry, so "hubs" is the sum over the watched hubs.
    m_watches.append(source.subscribe(this, [this, name] { ++m_counts[name]; }));
}

void PublishRateLog::watchHubs()
{
    if (!m_hubs.connectedStores)
        return;
    for (const PublishRateHubs::Hub &hub : m_hubs.connectedStores()) {
        // Without this, a later pass would subscribe again and count each announcement of the hub
        // twice.
        if (m_watchedHubs.contains(hub.identity))
            continue;
        m_watchedHubs.insert(hub.identity);
        PublishSource store = hub.store;
        store.name = QStringLiteral("hubs");
        count(store);
        PublishSource users = hub.users;
        users.name = QStringLiteral("people");
        count(users);
    }
}

QString PublishRateLog::timeText(const QDateTime &now) const
{
    // The locale's own time style, with seconds even where its short style has none.
    const QLocale locale = QLocale::system();
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1Char('s'))) {
        // The seconds go right after the minutes: "h:mm AP" becomes "h:mm:ss AP".
        const qsizetype minutes = format.indexOf(QStringLiteral("mm"));
        if (minutes >= 0)
            format.insert(minutes + 2, QStringLiteral(":ss"));
        else
            format = locale.timeFormat(QLocale::LongFormat);
    }
    return locale.toString(now.time(), format);
}

QString PublishRateLog::line(const QString &timeText, const QMap<QString, qint64> &counts, double seconds)
{
    QStringList entries;
    // 45 announcements in 30 seconds give 1.5. The floor of 1 keeps a very short period, or a
    // clock set back, from dividing by zero or a negative number.
    const double divisor = qMax(seconds, 1.0);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        entries.append(it.key() + QLatin1Char(' ') + QString::asprintf("%.1f", double(it.value()) / divisor));
    return timeText + QStringLiteral(" per second: ") + entries.join(QStringLiteral(", ")) + QLatin1Char('\n');
}

void PublishRateLog::write()
{
    const QDateTime now = m_clock();
    const double seconds = double(m_since.msecsTo(now)) / 1000.0;
    const QByteArray data = line(timeText(now), m_counts, seconds).toUtf8();
    m_counts.clear();
    m_since = now;

    // Every failure is ignored: this is a diagnostic aid, and the period's counts are lost.
    const QByteArray path = QFile::encodeName(m_file);
    // There is no O_CREAT: a missing file makes the open fail, and the line then goes through
    // AtomicFileWriter.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        (void)AtomicFileWriter::write(m_file, data, 0644);
        return;
    }
    const char *at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        left -= n;
    }
    ::close(fd);
}
