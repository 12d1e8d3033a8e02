/*
 * Turns the stored speed settings and the current hour into two rates and hands them to the shared
 * upload and download throttles. Settings come from the defaults through decode and sanitized, or
 * from update, which clamps, stores and applies them at once. Both ways end in apply, which a
 * timer also calls, so the hour is judged again without any change by the user.
 */
#include "BrindleApp/uploads/TransferLimits.h"

#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace {

QJsonObject limitObject(const TransferLimits::Limit &limit)
{
    return {{QStringLiteral("enabled"), limit.enabled}, {QStringLiteral("kibPerSecond"), limit.kibPerSecond}};
}

// Every key is required and must have its own type; whole numbers only.
std::optional<int> wholeNumber(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // JSON numbers arrive as doubles: 7.5 is refused because its cast gives 7, while 7.0 passes.
    // The int bounds keep the conversion below in range.
    if (d != double(qint64(d)) || d < double(std::numeric_limits<int>::min()) || d > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(d);
}

std::optional<TransferLimits::Limit> readLimit(const QJsonObject &object, const QString &key)
{
    const QJsonValue v = object.value(key);
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue enabled = o.value(QStringLiteral("enabled"));
    const auto kib = wholeNumber(o, QStringLiteral("kibPerSecond"));
    if (!enabled.isBool() || !kib)
        return std::nullopt;
    return TransferLimits::Limit{enabled.toBool(), *kib};
}

}

const QString &TransferLimits::settingsKey()
{
    static const QString key = QStringLiteral("transfer.limits.v1");
    return key;
}

TransferLimits::TransferLimits(UserDefaults *defaults, std::shared_ptr<TransferThrottle> uploads,
                               std::shared_ptr<TransferThrottle> downloads, std::function<QDateTime()> now,
                               QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_uploads(std::move(uploads))
    , m_downloads(std::move(downloads))
    , m_now(std::move(now))
{
    // With no defaults store, no stored value or one that decode refuses, the built-in settings
    // stay. decode checks types but not ranges, hence the clamping.
    if (m_defaults)
        if (const auto stored = m_defaults->data(settingsKey()))
            if (const auto read = decode(*stored))
                m_settings = sanitized(*read);
    emit settingsChanged();
    // The parameter now has been moved from and hides the method, so this-> is needed. Both
    // throttles must be non-null, as apply calls them right away. onUploadLimit is still empty
    // here, so an owner learns the first rate from effective().
    apply(this->now());
    m_clock.setInterval(reapplyMilliseconds);
    m_clock.setTimerType(Qt::PreciseTimer);
    connect(&m_clock, &QTimer::timeout, this, [this] { apply(this->now()); });
    m_clock.start();
}

TransferLimits::Settings TransferLimits::sanitized(Settings s)
{
    // The lower bound also keeps an enabled limit from being 0, which effective uses for no limit:
    // 0 becomes 8.
    for (Limit *l : {&s.upload, &s.download, &s.scheduledUpload, &s.scheduledDownload})
        l->kibPerSecond = std::clamp(l->kibPerSecond, minimumKiB, maximumKiB);
    s.startHour = std::clamp(s.startHour, 0, 23);
    s.endHour = std::clamp(s.endHour, 0, 23);
    return s;
}

TransferLimits::Effective TransferLimits::effective(const Settings &s, int hour)
{
    bool window = false;
    if (s.scheduled) {
        // The end hour lies outside the window. With 23 to 7 the second branch runs: 23 and 6 are
        // inside, 7 and 12 outside. Equal hours match neither branch, so 5 to 5 means no window,
        // not a whole day.
        if (s.startHour < s.endHour)
            window = s.startHour <= hour && hour < s.endHour;
        else if (s.startHour > s.endHour)
            window = hour >= s.startHour || hour < s.endHour;
    }
    const Limit &up = window ? s.scheduledUpload : s.upload;
    const Limit &down = window ? s.scheduledDownload : s.download;
    return {up.enabled ? up.kibPerSecond : 0, down.enabled ? down.kibPerSecond : 0, window};
}

QByteArray TransferLimits::encode(const Settings &s)
{
    const QJsonObject o{
        {QStringLiteral("upload"), limitObject(s.upload)},
        {QStringLiteral("download"), limitObject(s.download)},
        {QStringLiteral("scheduled"), s.scheduled},
        {QStringLiteral("startHour"), s.startHour},
        {QStringLiteral("endHour"), s.endHour},
        {QStringLiteral("scheduledUpload"), limitObject(s.scheduledUpload)},
        {QStringLiteral("scheduledDownload"), limitObject(s.scheduledDownload)},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<TransferLimits::Settings> TransferLimits::decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const auto upload = readLimit(o, QStringLiteral("upload"));
    const auto download = readLimit(o, QStringLiteral("download"));
    const auto scheduledUpload = readLimit(o, QStringLiteral("scheduledUpload"));
    const auto scheduledDownload = readLimit(o, QStringLiteral("scheduledDownload"));
    const QJsonValue scheduled = o.value(QStringLiteral("scheduled"));
    const auto startHour = wholeNumber(o, QStringLiteral("startHour"));
    const auto endHour = wholeNumber(o, QStringLiteral("endHour"));
    // All or nothing: one absent or mistyped key discards the whole record, so adding a required
    // key makes settings saved without it unreadable.
    if (!upload || !download || !scheduledUpload || !scheduledDownload || !scheduled.isBool() || !startHour || !endHour)
        return std::nullopt;
    return Settings{*upload, *download, scheduled.toBool(), *startHour, *endHour, *scheduledUpload, *scheduledDownload};
}

void TransferLimits::apply(const QDateTime &now)
{
    const Effective next = effective(m_settings, now.time().hour());
    m_uploads->setLimit(qint64(next.upload) * 1024);
    m_downloads->setLimit(qint64(next.download) * 1024);
    if (next == m_effective)
        return;
    // The new state is stored before the signal, so slots that call effective() see it. The old
    // rate is kept because the callback is for upload changes alone.
    const int oldUpload = m_effective.upload;
    m_effective = next;
    emit effectiveChanged();
    if (next.upload != oldUpload && onUploadLimit)
        onUploadLimit(next.upload);
}

void TransferLimits::update(const Settings &settings)
{
    // Compared after clamping: asking for 5 KiB/s while 8 is set is no change, so nothing is
    // emitted or written.
    const Settings candidate = sanitized(settings);
    if (candidate == m_settings)
        return;
    m_settings = candidate;
    emit settingsChanged();
    if (m_defaults)
        m_defaults->set(settingsKey(), encode(candidate));
    apply(now());
}
