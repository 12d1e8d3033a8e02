#pragma once
// Whether the user already has a file of another user's list: shared (same TTH), waiting in the
// download queue, or downloaded before; and the test for a user whose announced share is fake.
#include "QueueCore/DCFileList.h"

#include <QString>
#include <QStringList>

#include <optional>

class ShareStore;
class SingleDownloadStore;
class TransferHistoryStore;

struct OwnershipMark {
    QString text;
    QString help;
    friend bool operator==(const OwnershipMark &, const OwnershipMark &) = default;
};

namespace SavedFileListOwnership {
// The precedence of the marks: shared wins over queued and downloaded before, which combine.
std::optional<OwnershipMark> mark(const std::optional<QString> &sharedPath, const QStringList &queuedPlaces, bool downloadedBefore);
std::optional<OwnershipMark> of(const DCFileList::Node &node, const ShareStore *share, const SingleDownloadStore *downloads,
                                TransferHistoryStore *history);
// The claimed size when a whole, clean list holds no file although its user announces a share.
std::optional<qint64> claimedButEmpty(const std::optional<DCFileList> &list, std::optional<qint64> claimed);
QString fakeShareNote(const QString &nickname, qint64 claimed);
}
