/*
 * Formats counts, sizes, ranges and durations for display, and reads the free disk space. The
 * functions share no state. Larger counts mostly go through grouped(), byte sizes through
 * FileSize::text(), and the sentences through L10n::tr() with numbered placeholders; the
 * percentage texts rest on rangesShare().
 */
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"

#include <QLocale>
#include <QStorageInfo>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace QueueWindowTexts {

QString grouped(qint64 count)
{
    return QLocale().toString(count);
}

QString removalTitle(qint64 count)
{
    if (count == 1)
        return L10n::tr(ru("Удалить файл из очереди?"));
    return L10n::tr(ru("Удалить из очереди файлов: {0}?", grouped(count)));
}

QString footerCount(bool inFolder, qint64 count)
{
    return inFolder ? L10n::tr(ru("В папке: {0}", grouped(count))) : L10n::tr(ru("Всего в очереди: {0}", grouped(count)));
}

QString footerSelected(qint64 count, qint64 bytes)
{
    return L10n::tr(ru("Выбрано: {0} · {1}", grouped(count), FileSize::text(bytes)));
}

QString footerFree(qint64 bytes)
{
    return L10n::tr(ru("Свободно: {0}", FileSize::text(bytes)));
}

QString footerFreeHelp(const QString &folder)
{
    return L10n::tr(ru("Свободно на диске папки загрузок {0}", folder));
}

QString footerHeld(qint64 count)
{
    // Plain digits, without the separators that grouped() may insert.
    return L10n::tr(ru("Ожидают подтверждения после перезапуска: {0}", QString::number(count)));
}

QString footerActive(qint64 count)
{
    return L10n::tr(ru("Активных передач: {0}", QString::number(count)));
}

std::optional<qint64> freeSpace(const QString &folder)
{
    QStorageInfo info(folder);
    if (!info.isValid() || !info.isReady())
        return std::nullopt;
    // The bytes the current user may fill, which can be less than all free bytes on the volume; a
    // negative value means unknown.
    const qint64 available = info.bytesAvailable();
    if (available < 0)
        return std::nullopt;
    return available;
}

QString hubCount(qint64 count)
{
    // Three word forms, because Russian chooses by number: 1 хаб, 2 хаба, 5 хабов.
    const QString word = L10n::plural(count, L10n::tr(ru("хаб")), L10n::tr(ru("хаба")), L10n::tr(ru("хабов")),
                                      L10n::language());
    return grouped(count) + QLatin1Char(' ') + word;
}

double rangesShare(const ByteRanges &ranges, qint64 size)
{
    // An unknown or zero size reads as nothing done and keeps the division below from having a
    // zero divisor.
    if (size <= 0)
        return 0;
    double done = 0;
    // The upper end is exclusive: ranges 0–256 and 512–768 of a 1024 byte file add up to 512, a
    // share of 0.5.
    for (const auto &range : ranges.ranges())
        done += double(range.upper - range.lower);
    // Capped, so ranges that add up to more than the size still read as a full file.
    return std::min(1.0, done / double(size));
}

QString rangesPercent(const ByteRanges &ranges, qint64 size)
{
    // Rounds halves up: a share of 0.125 becomes 12.5, then 13.
    return QLocale().toString(std::floor(rangesShare(ranges, size) * 100 + 0.5), 'f', 0) + QStringLiteral(" %");
}

QString rangesHelp(const ByteRanges &ranges, qint64 size)
{
    return L10n::tr(ru("Готово: {0}, частей: {1}", rangesPercent(ranges, size),
                       QString::number(ranges.ranges().size())));
}

QString peopleSummary(const DownloadQueueStore::QueuePeopleSummary &summary, qint64 shown)
{
    // The measurement time doubles as the sign that there are figures to show; it is also printed
    // at the end of the summary.
    if (!summary.measured)
        return L10n::tr(ru("Считаем…"));
    QString text = L10n::tr(ru("Людей: {0} из {1}", grouped(shown), grouped(summary.people.size())));
    text += L10n::tr(ru(" · файлов пройдено {0}", grouped(summary.walked)));
    if (summary.awaiting > 0)
        text += L10n::tr(ru(" · ждут человека {0}", grouped(summary.awaiting)));
    text += L10n::tr(ru(" · посчитано {0}", L10n::locale().toString(summary.measured->time(), QLocale::ShortFormat)));
    return text;
}

QString unreachable(const std::optional<LegacySource> &legacy)
{
    if (!legacy)
        return L10n::tr(ru("Известен только по имени: хаб для него ещё не знаем"));
    // An empty hub name is treated like a missing one, so the sentence never has a gap where the
    // hub belongs.
    const QString hub = legacy->hub && !legacy->hub->isEmpty() ? *legacy->hub : L10n::tr(ru("его хабе"));
    return L10n::tr(ru("EiskaltDC++ помнил этого человека только по CID. Имя найдётся само, когда KestrixDC++ "
                       "будет на {0}, и файлы пойдут к нему.",
                       hub));
}

QString timeLeft(qint64 size, qint64 downloaded, std::optional<double> speed)
{
    // Written as !(speed > 0) so that NaN is rejected too; speed <= 0 would let it through.
    if (!speed || !(*speed > 0) || downloaded >= size)
        return {};
    const double seconds = double(size - downloaded) / *speed;
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("—");
    // At most two abbreviated units, of whole seconds (at least one): hours and minutes from an
    // hour, minutes and seconds from a minute, else seconds.
    const double rounded = std::max(1.0, std::round(seconds));
    // Keeps the value well inside the range of qint64 before the cast.
    if (rounded > 9.0e15)
        return QStringLiteral("—");
    const qint64 whole = qint64(rounded);
    if (seconds >= 3600) {
        // Seconds are dropped here: 3725 s is 62 whole minutes, shown as 1 ч 2 мин. Below an hour,
        // 125 s becomes 2 мин 5 с.
        const qint64 minutes = whole / 60;
        return minutes % 60 ? L10n::tr(ru("{0} ч {1} мин", minutes / 60, minutes % 60)) : L10n::tr(ru("{0} ч", minutes / 60));
    }
    if (seconds >= 60)
        return whole % 60 ? L10n::tr(ru("{0} мин {1} с", whole / 60, whole % 60)) : L10n::tr(ru("{0} мин", whole / 60));
    return L10n::tr(ru("{0} с", whole));
}
}
