#pragma once
// The logic behind the transfers section's widgets: the direction filter and its setting, the
// visible and expanded rows, the people behind rows, the footer's figures, the toolbar's and the
// row menu's targets, and the texts of the progress and time-left cells. No widgets here.
#include "BrindleApp/transfers/TransferRow.h"
#include "BrindleApp/workspace/UserMenu.h"
#include "BrindleApp/workspace/WorkspaceSectionTabs.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

class UserDefaults;

enum class TransferDirectionFilter { all, downloads, uploads };

namespace TransferDirection {
inline const QString key = QStringLiteral("transfers.direction.v1");
QString raw(TransferDirectionFilter filter);
// Exactly the three raw texts, letter case included; anything else is nothing.
std::optional<TransferDirectionFilter> fromRaw(const QString &raw);
QList<WorkspaceSectionTab<TransferDirectionFilter>> tabs();
TransferDirectionFilter load(const UserDefaults &defaults);
void store(UserDefaults &defaults, TransferDirectionFilter filter);
bool passes(TransferDirectionFilter filter, FinishedTransfer::Direction direction);
}

namespace TransfersSection {
using Rows = std::vector<TransferRow>;
using Less = std::function<bool(const TransferRow &, const TransferRow &)>;

// The rows that match `filter` and pass the direction, sorted (children keep their order).
Rows visible(const Rows &rows, const QString &filter, TransferDirectionFilter direction, const Less &less);
// Each top-level row, followed by its children when its id is in `expanded`.
Rows shown(const Rows &rows, const QSet<QString> &expanded);
// Each top-level row followed by all its children.
Rows flattened(const Rows &rows);
// The rows of `flattened(rows)` whose ids are in `selection`, in that order.
Rows selected(const Rows &rows, const QSet<QString> &selection);

// The distinct people behind rows, first seen first. `uploadPeer` gives an upload record's
// peer and hub address (none when the record is gone).
using UploadPeer = std::function<std::optional<std::pair<QString, QString>>(const QUuid &record)>;
QList<UserMenuPerson> people(const Rows &rows, const UploadPeer &uploadPeer);

struct Footer {
    int files = 0;
    int activeFiles = 0;
    int connections = 0;
    int waiting = 0;
    int uploads = 0;
    int activeUploads = 0;
    double downloadSpeed = 0;
    double uploadSpeed = 0;
    int connectingFiles() const { return files - activeFiles; }
};
Footer footer(const Rows &visibleRows);
// "0 Б/с" without speed, else the speed text.
QString footerSpeed(double bytesPerSecond);

struct Targets {
    QSet<QUuid> jobs;      // of selected file and connection rows
    QSet<QUuid> uploads;   // of selected upload rows
    QSet<QUuid> files;     // of selected file rows only
    QStringList folders;   // absolute folders, distinct, ascending
    std::vector<DownloadPerson> waitingPeople;
    std::vector<std::pair<QUuid, DownloadSource>> connections;
};
Targets targets(const Rows &selectedRows);

// The first row of `flattened(rows)` in `clicked` that belongs to a download job.
std::optional<QUuid> primaryJob(const Rows &rows, const QSet<QString> &clicked);

// The placeholder title of an empty table.
QString emptyTitle(TransferDirectionFilter direction);

// "1 ч 5 мин"-style time left, or "—".
QString timeLeftText(const TransferRow &row);
// A duration of whole seconds (at least one) in at most two abbreviated units: hours and
// minutes from an hour, minutes and seconds from a minute, else seconds.
QString durationText(double seconds);
}

namespace TransferProgressText {
QString percent(qint64 done, qint64 total);
QString text(qint64 done, qint64 total);
QString help(qint64 done, qint64 total);
// The pie's fraction, none when nothing is done or nothing is to do.
std::optional<double> pie(qint64 done, qint64 total);
}

// The row menu's content as data: which blocks show, titles, enablement; the view turns it into
// a QMenu and wires the actions.
struct TransfersMenuModel {
    enum class Item {
        userMenu,
        openFolders,
        showInQueue,
        searchSources,
        copyMagnets,
        pause,
        retryNow,
        closeConnections,
        removeFromQueue,
        stopUploads,
    };
    struct Entry {
        Item item;
        QString title;
        bool enabled = true;
        QString toolTip;
    };
    std::vector<Entry> entries;
    TransfersSection::Targets targets;
    QList<UserMenuPerson> people;

    static TransfersMenuModel make(const TransfersSection::Rows &rows, const QSet<QString> &selection,
                                   bool hasUserMenu, bool hasSearchSources,
                                   const TransfersSection::UploadPeer &uploadPeer);
    bool contains(Item item) const;
    const Entry *entry(Item item) const;
};
