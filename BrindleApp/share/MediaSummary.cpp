/*
 * Builds, cleans, formats and serialises the facts of one media file. Measured values enter
 * through make, which drops what is out of bounds, while fromJson goes through raw and keeps what
 * it reads. The display methods therefore test the numbers again before showing them: zero or a
 * negative value leaves its part out. Nothing here changes a summary once it is built.
 */
#include "BrindleApp/share/MediaSummary.h"

#include "AppLocalization/L10n.h"

#include "BrindleApp/share/ShareJson.h"

#include <QTextBoundaryFinder>

MediaSummary MediaSummary::raw(qint64 seconds, QString resolution, qint64 bitrate, QString video, QString audio)
{
    MediaSummary m;
    m.seconds = seconds;
    m.resolution = std::move(resolution);
    m.bitrate = bitrate;
    m.video = std::move(video);
    m.audio = std::move(audio);
    return m;
}

MediaSummary MediaSummary::make(qint64 seconds, const QString &resolution, qint64 bitrate, const QString &video,
                                const QString &audio)
{
    // A number out of range is replaced by 0, not clamped to the limit: 2,592,001 seconds becomes
    // unknown, 2,592,000 stays.
    return raw(seconds >= 0 && seconds <= kMaximumSeconds ? seconds : 0, resolutionText(resolution),
               bitrate >= 0 && bitrate <= kMaximumBitrate ? bitrate : 0, text(video), text(audio));
}

const MediaSummary &MediaSummary::empty()
{
    static const MediaSummary value = make(0, {}, 0, {}, {});
    return value;
}

QString MediaSummary::text(const QString &value)
{
    QString out;
    int kept = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value);
    qsizetype start = 0;
    // The limit counts grapheme clusters, not UTF-16 units, so an accented letter or a joined
    // emoji is never cut in half. Dropped clusters do not count towards the 64.
    while (kept < 64 && start < value.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder gives -1 when it has no further boundary; taking the rest of the text then
        // ends the loop.
        if (end < 0)
            end = value.size();
        const QStringView cluster = QStringView(value).mid(start, end - start);
        // Only the first code point decides for the whole cluster: "\r\n" is one cluster and goes
        // as a whole.
        const char32_t first = cluster.isEmpty() ? 0 : QStringView(cluster).toUcs4().value(0);
        const bool control = first < 0x20 || (first >= 0x7F && first <= 0x9F) || first == 0x2028 || first == 0x2029;
        if (!control) {
            out += cluster;
            ++kept;
        }
        start = end;
    }
    return out;
}

QString MediaSummary::resolutionText(const QString &value)
{
    const QStringList sides = value.split(QLatin1Char('x'));
    if (sides.size() != 2)
        return {};
    qint64 numbers[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const QString &side = sides[i];
        // Six digits at most keep each side below 1,000,000, so the conversion cannot overflow.
        if (side.isEmpty() || side.size() > 6)
            return {};
        for (QChar c : side)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return {};
        numbers[i] = side.toLongLong();
        if (numbers[i] < 1)
            return {};
    }
    // Writing the numbers anew drops leading zeros: "01920x1080" gives "1920x1080", while "0x1080"
    // was refused above.
    return QString::number(numbers[0]) + QLatin1Char('x') + QString::number(numbers[1]);
}

QString MediaSummary::length() const
{
    if (seconds <= 0)
        return {};
    if (seconds < 3600)
        return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
    // From one hour on, minutes are padded too: 3725 gives "1:02:05", while 3599 is still "59:59"
    // by the branch above.
    return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

QString MediaSummary::summary() const
{
    QStringList parts;
    if (!resolution.isEmpty())
        parts << resolution;
    if (const QString l = length(); !l.isEmpty())
        parts << l;
    if (bitrate >= 1)
        parts << L10n::tr(ru("{0} кбит/с", bitrate));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString MediaSummary::details() const
{
    QStringList lines;
    if (!resolution.isEmpty())
        lines << L10n::tr(ru("Разрешение: {0}", resolution));
    if (const QString l = length(); !l.isEmpty())
        lines << L10n::tr(ru("Длительность: {0}", l));
    if (bitrate >= 1)
        lines << L10n::tr(ru("Битрейт: {0} кбит/с", bitrate));
    if (!video.isEmpty())
        lines << L10n::tr(ru("Видео: {0}", video));
    if (!audio.isEmpty())
        lines << L10n::tr(ru("Аудио: {0}", audio));
    return lines.join(QLatin1Char('\n'));
}

QJsonObject MediaSummary::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("seconds"), seconds);
    o.insert(QStringLiteral("resolution"), resolution);
    o.insert(QStringLiteral("bitrate"), bitrate);
    o.insert(QStringLiteral("video"), video);
    o.insert(QStringLiteral("audio"), audio);
    return o;
}

std::optional<MediaSummary> MediaSummary::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto s = sharejson::integer(o.value(QStringLiteral("seconds")));
    const auto b = sharejson::integer(o.value(QStringLiteral("bitrate")));
    const QJsonValue r = o.value(QStringLiteral("resolution"));
    const QJsonValue v = o.value(QStringLiteral("video"));
    const QJsonValue a = o.value(QStringLiteral("audio"));
    // All five keys must be there with the right type; unknown facts are stored as 0 or an empty
    // string, not left out.
    if (!s || !b || !r.isString() || !v.isString() || !a.isString())
        return std::nullopt;
    return raw(*s, r.toString(), *b, v.toString(), a.toString());
}
