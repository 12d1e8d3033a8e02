#pragma once
// The rules of the sharing views, apart from any toolkit: what the search spy, the uploads table,
// the sharing status bar and the own-files pane show, worked out afresh from the stores' values.
// Every text is looked up in the current interface language at the call.
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/sharing/model/SearchSpyFeed.h"
#include "BrindleApp/uploads/UploadServer.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <utility>

// The colour a text is drawn in.
enum class SharingTone { primary, secondary, failure };

struct SharingText {
    QString text;
    SharingTone tone = SharingTone::primary;
    QString help;
};

namespace SearchSpyRows {
inline constexpr int capacity = 500;

QString queryText(const SeenSearch &entry);
// The entries that pass the filter, sorted by time (newest first unless `ascending`); equal
// times keep their log order.
QList<SeenSearch> rows(const QList<SeenSearch> &seen, const QString &filter, bool ascending);
// The query texts of the entries with these ids, in log order, one per line; empty when none.
QString copyText(const QList<SeenSearch> &seen, const QSet<int> &ids);
// Words of at least three characters of searches without a TTH, most frequent first.
QList<std::pair<QString, int>> popularTerms(const QList<SeenSearch> &seen, int limit);

SharingText query(const SeenSearch &entry);
SharingText answers(const SeenSearch &entry);
SharingText who(const SeenSearch &entry);
QString time(const QDateTime &at);
QString copyTitle(int count);

QString countText(qsizetype seen);
std::optional<QString> popularText(const QList<std::pair<QString, int>> &terms);
QString popularHelp();
QString answeredText(qint64 answered);
// True when the no-results placeholder (naming the filter) shows over an empty table.
bool filterHidesAll(const QList<SeenSearch> &seen, const QString &filter);
}

namespace UploadRows {
QString name(const UploadRecord &record);
QString folder(const UploadRecord &record);
QString nameHelp(const UploadRecord &record);
QList<UploadRecord> rows(const QList<UploadRecord> &records, const QString &filter);
SharingText state(const UploadRecord &record);
QString part(const UploadRecord &record);
QString speed(const UploadRecord &record);
double progress(const UploadRecord &record);
QString sentHelp(const UploadRecord &record);
QStringList magnets(const QList<UploadRecord> &records, const QSet<QUuid> &ids);
QSet<QUuid> stoppable(const QList<UploadRecord> &records, const QSet<QUuid> &selection);
bool anyRunning(const QList<UploadRecord> &records, const QSet<QUuid> &ids);
bool anyFinished(const QList<UploadRecord> &records);

// What lies over an empty uploads table.
struct Placeholder {
    enum class Kind { noResults, nothingShared, nobodyDownloading, preparing };
    Kind kind = Kind::nothingShared;
    QString title;
    QString description;
};
Placeholder placeholder(const QString &filter, const QList<UploadRecord> &records, const ShareStore &share);
}

namespace SharingStatus {
struct ShareState {
    SharingText text;
    std::optional<std::pair<qint64, qint64>> progress; // done, total: the mini circle while hashing
};
ShareState shareState(const ShareStore::Phase &phase, const QList<ShareStore::Folder> &folders,
                      const std::optional<ShareCatalog> &catalog, qint64 outdated);
QString folderNames(const QList<ShareStore::Folder> &folders);
SharingText uploadCount(const QList<UploadRecord> &records, int slotCount, int running);
QString finished(int served, qint64 bytesSent);
QString answers(const SearchCounters &counters);
QString roots(const SearchCounters &counters);
QString searchHelp();
}

namespace SharedFilesTexts {
QString title(bool hasFolders);
QString description(const std::optional<QString> &problem, bool hasFolders);
QString displayName();
}

namespace SharingDrop {
// Shares every dropped file URL in order. None when nothing dropped is a local file (the drop
// is refused); otherwise the problem lines (one per refused item, joined by line feeds), or an
// empty text when everything was shared.
std::optional<QString> share(const QList<QUrl> &urls, ShareStore &share);
}
