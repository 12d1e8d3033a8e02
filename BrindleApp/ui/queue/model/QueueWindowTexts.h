#pragma once
// The texts of the download queue window that carry numbers, sizes or paths, each built as one
// translated sentence; and the few measurements behind them.
#include "BrindleApp/queue/ByteRanges.h"
#include "BrindleApp/queue/LegacySource.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QString>

#include <optional>

namespace QueueWindowTexts {
// A count with the grouping of the user's locale.
QString grouped(qint64 count);

// The question before queued files are removed.
QString removalTitle(qint64 count);

// Footer items.
QString footerCount(bool inFolder, qint64 count);
QString footerSelected(qint64 count, qint64 bytes);
QString footerFree(qint64 bytes);
QString footerFreeHelp(const QString &folder);
QString footerHeld(qint64 count);
QString footerActive(qint64 count);
// The free space of the volume holding `folder`; nothing when it cannot be read.
std::optional<qint64> freeSpace(const QString &folder);

// The inspector.
QString hubCount(qint64 count);
// The done share of a file, 0…1.
double rangesShare(const ByteRanges &ranges, qint64 size);
QString rangesPercent(const ByteRanges &ranges, qint64 size);
QString rangesHelp(const ByteRanges &ranges, qint64 size);

// The people section.
QString peopleSummary(const DownloadQueueStore::QueuePeopleSummary &summary, qint64 shown);
QString unreachable(const std::optional<LegacySource> &legacy);

// What is left of a download at its speed ("" when unknown).
QString timeLeft(qint64 size, qint64 downloaded, std::optional<double> speed);
}
