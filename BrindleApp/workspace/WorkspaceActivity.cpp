/*
 * Turns one snapshot of figures into the footer's localized strings. The WorkspaceActivityLines
 * constructor works from its argument and the current language, so its results can be compared to
 * see whether the display would change. Speeds go through speed and sizes through the local bytes
 * helper, while the running time stays outside the lines and is formatted on request by session.
 */
#include "BrindleApp/workspace/WorkspaceActivity.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/RussianPlural.h"

#include <algorithm>
#include <cmath>

// With 5 running uploads and a count lowered to 3, the result is 3.
qint64 WorkspaceActivity::slotsInUse(qint64 runningUploads, qint64 slotCount) { return std::min(runningUploads, slotCount); }
qint64 WorkspaceActivity::shared(qint64 totalBytes, qint64 outdatedBytes)
{
    return std::max<qint64>(0, totalBytes - outdatedBytes);
}

namespace {
QString bytes(qint64 n) { return FileSize::text(n, std::nullopt, L10n::locale()); }
}

namespace WorkspaceActivityTexts {
QString speed(double bytesPerSecond)
{
    // Written as a negation so that NaN also takes the dash; a test for <= 0 would let it through
    // to llround.
    if (!(bytesPerSecond > 0))
        return QStringLiteral("—");
    return L10n::tr(ru("{0}/с", bytes(qint64(std::llround(bytesPerSecond)))));
}

QString session(qint64 s)
{
    const qint64 m = s < -59 ? 0 : std::max<qint64>(0, s / 60);
    QString duration;
    // The unit is picked from the seconds but the parts come from whole minutes: 3599 s gives 59
    // min, 3600 s gives 1 h 0 min, and 90061 s gives m = 1501, shown as 1 d 1 h 1 min.
    if (s < 3600)
        duration = L10n::tr(ru("{0} мин", m));
    else if (s < 86400)
        duration = L10n::tr(ru("{0} ч {1} мин", m / 60, m % 60));
    else
        duration = L10n::tr(ru("{0} д {1} ч {2} мин", m / 1440, (m / 60) % 24, m % 60));
    return L10n::tr(ru("Сеанс: {0}", duration));
}

QString sessionHelp() { return L10n::tr(ru("Длительность текущего запуска приложения.")); }
}

WorkspaceActivityLines::WorkspaceActivityLines(const WorkspaceActivity &a)
{
    transfers = QStringLiteral("↓ ") + WorkspaceActivityTexts::speed(a.downloadSpeed) + QStringLiteral("  ↑ ") +
                WorkspaceActivityTexts::speed(a.uploadSpeed);
    transfersHelp = L10n::tr(ru("Скорость загрузки и отдачи сейчас. За сеанс скачано {0}, ", bytes(a.downloadedBytes))) +
                    L10n::tr(ru("отдано {0}", bytes(a.uploadedBytes)));
    state = L10n::tr(ru("Скачано: {0} · {1}", RussianPlural::files(a.downloadedFiles), bytes(a.downloadedBytes)));
    // The last clause follows hasShare and not the size, so a share of zero bytes still reads as
    // shared.
    stateHelp = L10n::tr(ru("Количество и объём файлов, скачанных за текущий запуск. Слоты отдачи: {0} из {1}, хабов: {2}",
                            a.usedSlots, a.uploadSlots, a.connectedHubs)) +
                (a.hasShare ? L10n::tr(ru(", раздаётся {0}", bytes(a.sharedBytes))) : L10n::tr(ru(", раздача пуста")));
    uploads = L10n::tr(ru("Отдано: {0} · {1}", RussianPlural::files(a.uploadedFiles), bytes(a.uploadedBytes)));
    uploadsHelp = L10n::tr(ru("За текущий запуск: файлы, из которых переданы данные, и объём отправленных данных. ")) +
                  L10n::tr(ru("Части одного файла и отдача нескольким пользователям считаются одним файлом; все отправленные байты суммируются."));
}
